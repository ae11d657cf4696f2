#pragma once
#include <string>

namespace korva {

// Starts the trace file ("OPEN": a free name is found and stored in traceFile) or
// closes and deletes it (any other action).
void TraceControl(std::string& traceFile, const std::string& action);
void ShowBanner();
// The fixed run sequence for one command line; returns when the run is complete,
// throws FatalError when it stops.
void RunSequence(const std::string& commandLine);
// Its first steps, shared with --list: the lock, the trace file, the banner and the
// configuration; then the catalogue as far as the selection screen.
void StartRun(const std::string& commandLine);
void PrepareAreaInformation();

// The command line of argv: the arguments joined by single blanks.
std::string JoinArguments(int argc, char** argv);

}  // namespace korva

#pragma once
// The lines that follow a fatal line on standard error: the host paths of the DOS
// paths it names and where their drives come from, what the sysop can do about it,
// and the trace file left behind.
#include <string>
#include <vector>

#include "app/options.h"

namespace korva {

// text: the words of the fatal line (FatalError::text); dosPath and error: the failed
// file operation's path and errno, when it was one. Read from the program state at
// the moment the run stopped; each line is UTF-8 text, indented by two blanks.
// options: those of the run's command line (whether it waited for the run lock).
std::vector<std::string> FatalHints(const std::string& text, const std::string& dosPath, int error,
                                    const Options& options = {});

// What to do about a file the run may not change although the host would let it: one
// without any write bit (read-only, as a file with the DOS read-only attribute) or a
// symbolic link (read through, never replaced); empty for any other failure.
std::string RefusedChangeAdvice(const std::string& dosPath, int error);

// "NETWORKID=3x is read as NETWORKID=3": how the run reads the number after
// NETWORKID= in the command line, when that is not what was typed; empty when it is,
// and when the line holds no NETWORKID=.
std::string NetworkIdReading(const std::string& commandLine);

// The same, as a warning before the run: only for a number the run can work on (a
// reading of 0 ends the run with a fatal line whose help says it).
std::string NetworkIdWarning(const std::string& commandLine);

// "the trace file KORVA296.LOG is left in /srv/bbs/ZYNK": what a run stopped by a
// signal leaves behind (none in a dry run, whose trace file is in the view).
std::string TraceLeftNote();

}  // namespace korva

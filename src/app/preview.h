#pragma once
// Runs that look before they leap: --dry-run (through the view, then the report),
// --quiet (a recorded run that reports only what it changed), --list and --check.
#include <string>

#include "app/options.h"

namespace korva {

using PreviewOptions = Options;

// Before the run (the console started): the record or the view is set up, and the
// quit signals remove the view on their way out.
void BeginPreview(const PreviewOptions& options);
// After the run (the console stopped) with the run's exit status: prints the report
// the options ask for, removes the view; returns the exit status. fatalLine: the
// line a stopped run ended with, for the report file.
int EndPreview(const PreviewOptions& options, int status, const std::string& fatalLine = "");

// Writes a report to standard output; false (with a line on standard error) when it
// could not be written whole, which turns a complete run's status into 1.
bool WriteReport(const std::string& text);
// Writes the whole report to the host file path (--report FILE); false, with a line on
// standard error naming the file, when it could not be written whole.
bool WriteReportFile(const std::string& path, const std::string& text);
// Whether the report file can be written (it is made if missing): asked before the run,
// so that a run is not made for a report that cannot be kept. False with a line on
// standard error.
bool ReportFileWritable(const std::string& path);

// --list: the catalogue as the selection screen shows it; exit status.
int RunList(const std::string& commandLine, bool json);
// --check: what a run of the command line would stop at or pass over, found through
// the view; as JSON with json. Exit status.
int RunCheck(const std::string& commandLine, bool json);

}  // namespace korva

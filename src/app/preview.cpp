// --dry-run and --quiet around the run: the view or the record set up before it (a
// file system in place of the host's, held in memory), the report printed after it.
#include "app/preview.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "app/report.h"
#include "platform/fs/file_system.h"
#include "platform/fs/changes.h"
#include "platform/base/clock.h"
#include "state.h"

namespace korva {

namespace {

ClockReading runStarted{};  // for the report's heading

}  // namespace

void BeginPreview(const PreviewOptions& options) {
  runStarted = ClockNow();
  g.quiet = options.quiet;
  if (options.dryRun)
    StartChanges(ChangeMode::View);
  else if (options.quiet)
    StartChanges(ChangeMode::Record);
}

int EndPreview(const PreviewOptions& options, int status, const std::string& fatalLine) {
  if (!options.dryRun && !options.quiet) return status;
  const RunFacts facts{runStarted, options.dryRun, status != 0, status, fatalLine};
  std::string text, whole;
  try {
    const bool full = options.dryRun && !options.quiet;
    const RunReport report = BuildReport(full || !options.reportFile.empty());
    text = full ? FullReport(report, true, facts.stopped) : ShortReport(report, facts);
    if (!options.reportFile.empty()) whole = options.json ? ReportJson(report, facts) : ReportText(report, facts);
  } catch (const std::exception& error) {
    StopChanges();
    std::fprintf(stderr, "korva: the report of changes could not be made: %s\n", error.what());
    return status == 0 ? 1 : status;
  }
  StopChanges();
  bool written = options.reportFile.empty() || WriteReportFile(options.reportFile, whole);
  if (!text.empty()) {
    if (options.dryRun && !options.quiet) text = "\n" + text;  // a blank line after the run's own output
    written = WriteReport(text) && written;
  }
  return written || status != 0 ? status : 1;
}

bool WriteReport(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "korva: cannot write the report to standard output (%s)\n", std::strerror(errno));
  return false;
}

// Written by the program itself, not through the run's file layer: the report is no
// file of the BBS and no change of the run.
bool ReportFileWritable(const std::string& path) {
  fs::OpenMode mode;
  mode.access = fs::Access::Write;
  mode.create = true;  // made now if missing; its bytes stay until the report replaces them
  std::unique_ptr<fs::File> file;
  int error = fs::Host().Open(path, mode, file);
  if (error == 0) error = file->Close();
  if (error == 0) return true;
  std::fprintf(stderr, "korva: cannot write the report to %s (%s)\n", HostText(path).c_str(), std::strerror(error));
  return false;
}

bool WriteReportFile(const std::string& path, const std::string& text) {
  fs::OpenMode mode;
  mode.access = fs::Access::Write;
  mode.create = mode.truncate = true;
  std::unique_ptr<fs::File> file;
  int error = fs::Host().Open(path, mode, file);
  if (error == 0) error = fs::WriteFully(*file, text.data(), text.size());
  if (file) {
    const int closed = file->Close();
    if (error == 0) error = closed;
  }
  if (error == 0) return true;
  std::fprintf(stderr, "korva: cannot write the report to %s (%s)\n", HostText(path).c_str(), std::strerror(error));
  return false;
}

}  // namespace korva

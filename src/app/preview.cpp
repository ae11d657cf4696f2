// --dry-run and --quiet around the run: the view or the record set up before it (a
// file system in place of the host's, held in memory), the report printed after it.
#include "app/preview.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/report.h"
#include "platform/changes.h"
#include "state.h"

namespace korva {

void BeginPreview(const PreviewOptions& options) {
  g.quiet = options.quiet;
  if (options.dryRun)
    StartChanges(ChangeMode::View);
  else if (options.quiet)
    StartChanges(ChangeMode::Record);
}

int EndPreview(const PreviewOptions& options, int status) {
  if (!options.dryRun && !options.quiet) return status;
  std::string text;
  try {
    const RunReport report = BuildReport();
    text = options.dryRun && !options.quiet ? FullReport(report, status != 0) : ShortReport(report);
  } catch (const std::exception& error) {
    StopChanges();
    std::fprintf(stderr, "korva: the report of changes could not be made: %s\n", error.what());
    return status == 0 ? 1 : status;
  }
  StopChanges();
  if (text.empty()) return status;
  if (options.dryRun && !options.quiet) text = "\n" + text;  // a blank line after the run's own output
  return WriteReport(text) || status != 0 ? status : 1;
}

bool WriteReport(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  std::fprintf(stderr, "korva: cannot write the report to standard output (%s)\n", std::strerror(errno));
  return false;
}

}  // namespace korva

// --dry-run and --quiet around the run: the view or the record set up before it,
// the report printed after it, the view removed on every way out.
#include "app/preview.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#include "app/report.h"
#include "platform/changes.h"
#include "platform/clock.h"
#include "state.h"

namespace korva {

namespace {

ClockReading runStarted{};  // for the report's heading

// The signals that end a run, and SIGPIPE: a report piped into a reader that leaves.
constexpr int GuardedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE};
struct sigaction previousActions[std::size(GuardedSignals)];

// Removes the view, then does what the signal did before (the console's handler, or
// the default action).
extern "C" void RemoveViewOnSignal(int signal, siginfo_t* info, void* context) {
  RemoveViewForSignal();
  for (size_t i = 0; i < std::size(GuardedSignals); ++i) {
    if (GuardedSignals[i] != signal) continue;
    const struct sigaction& previous = previousActions[i];
    if (previous.sa_flags & SA_SIGINFO) {
      previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(signal);
    } else {
      struct sigaction fallback = {};
      fallback.sa_handler = SIG_DFL;
      sigaction(signal, &fallback, nullptr);
      raise(signal);
    }
  }
}

}  // namespace

// Chains to the handlers in place now; a signal the run was started with ignored
// stays ignored.
void GuardViewAgainstQuitSignals() {
  if (!ViewActive()) return;
  struct sigaction action = {};
  action.sa_sigaction = RemoveViewOnSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal : GuardedSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < std::size(GuardedSignals); ++i) {
    struct sigaction current = {};
    sigaction(GuardedSignals[i], nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == RemoveViewOnSignal) continue;
    previousActions[i] = current;
    sigaction(GuardedSignals[i], &action, nullptr);
  }
}

void BeginPreview(const PreviewOptions& options) {
  runStarted = ClockNow();
  g.quiet = options.quiet;
  if (options.dryRun)
    StartChanges(ChangeMode::View);
  else if (options.quiet)
    StartChanges(ChangeMode::Record);
  GuardViewAgainstQuitSignals();
}

int EndPreview(const PreviewOptions& options, int status) {
  if (CurrentChangeMode() == ChangeMode::Off) return status;
  GuardViewAgainstQuitSignals();  // the console's handlers are gone
  const RunFacts facts{runStarted, options.dryRun, status != 0, status};
  std::string text, whole;
  try {
    const RunReport report = BuildReport();
    text = options.dryRun && !options.quiet ? FullReport(report, true, facts.stopped) : ShortReport(report, facts);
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
bool WriteReportFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int error = fd < 0 ? errno : 0;
  for (size_t done = 0; fd >= 0 && error == 0 && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : EIO;
    else done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0) return true;
  std::fprintf(stderr, "korva: cannot write the report to %s (%s)\n", HostText(path).c_str(), std::strerror(error));
  return false;
}

}  // namespace korva

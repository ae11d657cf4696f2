// --dry-run and --quiet around the run: the view or the record set up before it,
// the report printed after it, the view removed on every way out.
#include "app/preview.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>

#include "app/report.h"
#include "platform/changes.h"
#include "state.h"

namespace korva {

namespace {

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

// korva: the ZYNK Area Subscriber.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/hints.h"
#include "app/networks.h"
#include "app/options.h"
#include "app/preview.h"
#include "app/run.h"
#include "app/show.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/base/memory.h"
#include "platform/fs/files.h"
#include "state.h"

namespace {

constexpr int UsageErrorStatus = 2;

void PrintError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// "30 seconds", "1 second", "0.5 seconds".
std::string FormatSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return std::string(text) + (seconds == 1 ? " second" : " seconds");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korva;
  KeepMemoryLean();
  const CommandLine line = ParseCommandLine(JoinArguments(argc, argv));
  // Options come first: an unknown one stops before anything is read or written.
  if (!line.unknownOptions.empty()) {
    const std::string& word = line.unknownOptions.front();
    const std::string meant = NearestOption(word);
    PrintError(HostText(word) + " is not an option of korva; " +
               (meant.empty() ? "see korva --help" : "did you mean " + meant + "?"));
    return UsageErrorStatus;
  }
  if (!line.optionErrors.empty()) {
    PrintError(HostText(line.optionErrors.front()) + "; see korva --help");
    return UsageErrorStatus;
  }
  if (line.options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (line.options.version) {
    std::printf("%s %s\n", ProgramTitle.c_str(), ProgramVersion.c_str());
    return 0;
  }
  for (const std::string& word : line.ignoredSwitches) {
    const std::string meant = NearestSwitch(word);
    PrintError(HostText(word) + " is not a switch of korva; " + (meant.empty() ? "" : "did you mean " + meant + "? ") +
               "ignored");
  }

  const std::string reading = NetworkIdWarning(line.run);
  if (!reading.empty()) PrintError(reading);

  char start[PATH_MAX];
  if (!getcwd(start, sizeof start)) {
    std::perror("korva: cannot read the current directory");
    return 1;
  }
  ResetFileSystem(start);
  g.receipts = line.options.receipts;
  if (line.options.networks) return RunNetworks();
  if (!line.options.showFile.empty()) return RunShow(line.options.showFile, line.options.json);
  if (line.options.list) return RunList(line.run, line.options.json);
  if (line.options.check) return RunCheck(line.run, line.options.json);
  // The fatal line may carry bytes of the BBS's files (paths, commands): it is shown
  // like every other line, as the glyphs of code page 437, never as control bytes.
  // The help after it is read once the files are closed (the trace file complete).
  auto stop = [&line](const std::string& fatalLine, const std::string& text, const std::string& dosPath, int error) {
    CloseAllFiles(true);
    // What the run appended before it stopped (a mail request, a log line) is kept.
    try {
      SyncPending();
    } catch (const FatalError&) {
    }
    ConsoleStop();
    PrintError(Cp437ToUtf8(fatalLine));
    std::vector<std::string> hints;
    try {
      hints = FatalHints(text, dosPath, error, line.options);
    } catch (const std::exception&) {
      hints.clear();  // the help is extra: the fatal line has been shown
    }
    for (const std::string& hint : hints) PrintError(hint);
    return 1;
  };
  if (!line.options.reportFile.empty() && !ReportFileWritable(line.options.reportFile)) return 1;
  try {
    // --wait: the lock is taken before the screen is set up, so that the wait's line
    // stays readable.
    if (line.options.wait) {
      const double seconds = line.options.waitSeconds;
      WaitForRunLock(StartDirectory(), seconds, [seconds](const std::string& holder) {
        const std::string wait = seconds < 0 ? "" : ", at most " + FormatSeconds(seconds);
        PrintError("korva: waiting for " + (holder.empty() ? std::string("another run of korva") : holder) +
                   ", which holds the run lock of " + HostText(StartDirectory()) + wait);
      });
    }
    ConsoleStart(isatty(STDOUT_FILENO) ? ConsoleFace::Terminal : ConsoleFace::Plain);
    BeginPreview(line.options);
    RunSequence(line.run);
    CloseAllFiles();  // a failed last write is a failed run
  } catch (const FatalError& error) {
    return EndPreview(line.options, stop(error.what(), error.text(), error.dosPath(), error.error()),
                      Cp437ToUtf8(error.what()));
  } catch (const std::exception& error) {
    // Anything else (no memory, a broken record) ends the run the same way, with
    // the terminal restored.
    const std::string fatalLine = std::string("*** Fatal Error - ") + error.what() + " ***";
    return EndPreview(line.options, stop(fatalLine, "", "", 0), Cp437ToUtf8(fatalLine));
  }
  ConsoleStop();
  for (const std::string& warning : g.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  return EndPreview(line.options, 0);
}

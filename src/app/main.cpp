// korva: the ZYNK Area Subscriber.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/run.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "state.h"

int main(int argc, char** argv) {
  using namespace korva;
  const std::string commandLine = JoinArguments(argc, argv);
  if (HandleInfoRequest(commandLine)) return 0;

  char start[PATH_MAX];
  if (!getcwd(start, sizeof start)) {
    std::perror("korva: cannot read the current directory");
    return 1;
  }
  ResetFileSystem(start);
  // The fatal line may carry bytes of the BBS's files (paths, commands): it is shown
  // like every other line, as the glyphs of code page 437, never as control bytes.
  auto stop = [](const std::string& line) {
    CloseAllFiles(true);
    // What the run appended before it stopped (a mail request, a log line) is kept.
    try {
      SyncPending();
    } catch (const FatalError&) {
    }
    ConsoleStop();
    std::fprintf(stderr, "%s\n", Cp437ToUtf8(line).c_str());
    return 1;
  };
  try {
    ConsoleStart(isatty(STDOUT_FILENO) ? ConsoleFace::Terminal : ConsoleFace::Plain);
    RunSequence(commandLine);
    CloseAllFiles();  // a failed last write is a failed run
  } catch (const FatalError& error) {
    return stop(error.what());
  } catch (const std::exception& error) {
    // Anything else (no memory, a broken record) ends the run the same way, with
    // the terminal restored.
    return stop(std::string("*** Fatal Error - ") + error.what() + " ***");
  }
  ConsoleStop();
  for (const std::string& warning : g.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  return 0;
}

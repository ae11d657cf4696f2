// korva: the ZYNK Area Subscriber.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/run.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"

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
  ConsoleStart(isatty(STDOUT_FILENO) ? ConsoleFace::Terminal : ConsoleFace::Plain);
  try {
    RunSequence(commandLine);
  } catch (const FatalError& error) {
    CloseAllFiles();
    ConsoleStop();
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  CloseAllFiles();
  ConsoleStop();
  return 0;
}

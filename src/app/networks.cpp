// --networks: the network table as the run's own loader fills it. The loader goes
// through the view, since its file tests delete empty files (syspaths.cfg, NET.n);
// nothing of the tree is written. The run lock is not taken: reading the configuration
// beside a run is harmless, and the shell's completion calls this at any time.
#include "app/networks.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/hints.h"
#include "app/preview.h"
#include "config/config.h"
#include "platform/fs/changes.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {


namespace {

// Network 1 is always in the table, so naming it lets the loader read everything
// without the operator choosing a network.
constexpr const char* AnyNetwork = "NETWORKID=1";

std::string NetworkLines() {
  std::string text;
  for (int n = 1; n <= g.networkCount; ++n) {
    const NetworkRecord& network = g.networkTable[static_cast<size_t>(n)];
    const std::string name = TrimRight(network.name);
    // A number without a line in networks.lst is only a gap in the table.
    if (name.empty() && network.kind == 0 && n != 1) continue;
    text += std::to_string(n) + "\t" + Cp437ToUtf8(name) + "\n";
  }
  return text;
}

int Stop(const std::string& fatalLine, const std::string& text, const std::string& dosPath, int error) {
  CloseAllFiles(true);
  StopChanges();
  ConsoleStop();
  std::fprintf(stderr, "%s\n", Cp437ToUtf8(fatalLine).c_str());
  try {
    for (const std::string& hint : FatalHints(text, dosPath, error)) std::fprintf(stderr, "%s\n", hint.c_str());
  } catch (const std::exception&) {
    // the help is extra: the fatal line has been shown
  }
  return 1;
}

}  // namespace

int RunNetworks() {
  std::string text;
  try {
    ConsoleStart(ConsoleFace::Memory);
    StartChanges(ChangeMode::View);
    g.commandLine = AnyNetwork;
    LoadConfiguration();
    text = NetworkLines();
    CloseAllFiles();
  } catch (const FatalError& error) {
    return Stop(error.what(), error.text(), error.dosPath(), error.error());
  } catch (const std::exception& error) {
    return Stop(std::string("*** Fatal Error - ") + error.what() + " ***", "", "", 0);
  }
  StopChanges();
  ConsoleStop();
  return WriteReport(text) ? 0 : 1;
}

}  // namespace korva

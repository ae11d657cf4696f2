// The configuration readers: syspaths.cfg, main.cfg, networks.lst, NET.n and the
// NETWORKID= of the command line.
#include <string>

#include "catalogue/catalogue.h"
#include "config/config.h"
#include "harness.h"
#include "platform/fs/files.h"
#include "state.h"

namespace korva::fuzz {
namespace {

// The table has one slot more than there are networks, and at least one network must remain
// whatever the input was. The loop takes in slot 0 too, so the spare record has to keep its widths
// as well.
void CheckNetworks() {
  Require(g.networkCount >= 1 && g.networkTable.size() == static_cast<size_t>(g.networkCount) + 1,
          "network table does not match the network count");
  for (const NetworkRecord& n : g.networkTable)
    Require(n.systemId.size() == 80 && n.name.size() == 12, "network record fields lost their width");
}

// The directories are fixed-width fields of 40 characters; a reader that stores a trimmed or
// overlong value is caught here.
void CheckPaths() {
  for (const std::string* field : {&g.mainDir, &g.dataDir, &g.messageDir, &g.networkDir})
    Require(field->size() == 40, "a directory lost its width");
  Require(g.mainConfig.bbsName.size() == 40 && g.mainConfig.signatureLine.size() == 40,
          "main.cfg fields lost their width");
}

// Replaces the command line FreshBbs set and loads everything again, now with the input in place.
// The network table is checked before LoadNetworkDir runs, so a broken table is reported as such.
void Configure(const std::string& commandLine) {
  g.commandLine = commandLine;
  LoadConfiguration();
  CheckNetworks();
  LoadNetworkDir();
  CheckPaths();
  (void)LocalNode();
}

// The input is put down after FreshBbs, which would otherwise delete it with the old tree.
void RunSysPaths(const std::string& input) {
  FreshBbs();
  Put("ZYNK/SYSPATHS.CFG", input);
  Configure("NETWORKID=1");
}

void RunMainCfg(const std::string& input) {
  FreshBbs();
  Put("ZYNK/MAIN.CFG", input);
  Configure("NETWORKID=1");
}

// Calls LoadNetworks alone, so neither the other configuration files nor the directories are
// loaded again.
void RunNetworks(const std::string& input) {
  FreshBbs();
  Put("ZYNK/DATA/NETWORKS.LST", input);
  LoadNetworks();
  CheckNetworks();
}

// NET.1: the system id (first line) and the network directory (netdir=).
void RunNetFile(const std::string& input) {
  // The same order as in Configure, but starting at LoadNetworks and keeping the default command
  // line of FreshBbs.
  FreshBbs();
  Put("ZYNK/DATA/NET.1", input);
  LoadNetworks();
  CheckNetworks();
  LoadNetworkDir();
  CheckPaths();
  (void)LocalNode();
  (void)HostPath(NetworkPath("subslist.net"));
}

const Registration syspaths{"syspaths", RunSysPaths, 4096};
const Registration maincfg{"maincfg", RunMainCfg, 4096};
const Registration networks{"networks", RunNetworks, 1 << 14};
const Registration netfile{"netfile", RunNetFile, 4096};

}  // namespace
}  // namespace korva::fuzz

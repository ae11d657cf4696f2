#pragma once
// Network configuration: NETWORKID= from the command line, syspaths.cfg, main.cfg,
// networks.lst, the NET.n files and the selected network's directory.
namespace korva {

constexpr int SystemPathsLength = 360;
constexpr int MainConfigLength = 362;

void LoadConfiguration();
void LoadNetworks();
void LoadNetworkDir();

}  // namespace korva

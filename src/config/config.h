#pragma once
// Network configuration: NETWORKID= from the command line, syspaths.cfg, main.cfg,
// networks.lst, the NET.n files and the selected network's directory.
#include <string>

namespace korva {

constexpr int SystemPathsLength = 360;
constexpr int MainConfigLength = 362;

void LoadConfiguration();
void LoadNetworks();
void LoadNetworkDir();
// The directory that the bytes of a NET.n file name on their netdir= line.
std::string NetworkDirOf(const std::string& netFile);

}  // namespace korva

#pragma once
// Network configuration: NETWORKID= from the command line, syspaths.cfg, main.cfg,
// networks.lst, the NET.n files and the selected network's directory.
#include <string>
#include <vector>

#include "state.h"

namespace korva {

constexpr int SystemPathsLength = 360;
constexpr int MainConfigLength = 362;

// The fields of syspaths.cfg that the run uses, and the directory each one fills.
struct SystemPathField {
  const char* name;  // "DataDir"
  int number;        // its place among the record's nine fields, from 1
  int offset;        // its first byte in the record
  std::string ProgramState::*directory;
};
const std::vector<SystemPathField>& SystemPathFields();

void LoadConfiguration();
void LoadNetworks();
void LoadNetworkDir();
// The directory that the bytes of a NET.n file name on their netdir= line.
std::string NetworkDirOf(const std::string& netFile);

}  // namespace korva

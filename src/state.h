#pragma once
// Program-wide state of one run: what the phases hand on to each other. Loaded by
// configuration, built by the catalogue, read and changed by the later phases.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/number_table.h"

namespace korva {

inline const std::string ProgramTitle = "ZYNK Area Subscriber";
inline const std::string ProgramShortName = "KORVA";
inline const std::string ProgramVersion = "6.10.00";
inline const std::string ProgramDate = "1st June 1993";

struct RunJournal;

struct NetworkRecord {
  std::string systemId = std::string(80, ' ');  // this BBS's node number there, as text
  int16_t kind = 0;
  std::string name = std::string(12, ' ');
};

struct MainConfigRecord {
  std::string bbsName = std::string(40, ' ');
  std::string signatureLine = std::string(40, ' ');
};

struct SubscriptionEntry {
  int32_t subNumber = 0;
  int32_t hostNode = 0;
  char historyState = 'N';  // 'N' new, 'E' known, 'C' host changed
  char subscribed = 'N';    // 'Y' or 'N'
};

struct AreaNameRecord {
  std::string description = std::string(32, ' ');
  std::string topic = std::string(24, ' ');
  std::string baseName = std::string(8, ' ');
};

struct ProgramState {
  std::string commandLine;
  std::string traceFile;      // trace file name, relative to the starting directory
  std::string traceHostPath;  // where it was created

  // Configuration (read-only after loading).
  int16_t networkId = 0;
  int16_t networkCount = 0;
  std::vector<NetworkRecord> networkTable;  // entries 1..networkCount; [0] unused
  std::string mainDir = std::string(40, ' ');
  std::string dataDir = std::string(40, ' ');
  std::string messageDir = std::string(40, ' ');
  std::string networkDir = std::string(40, ' ');
  MainConfigRecord mainConfig;

  // The catalogue. Entries 1..subCount; [0] unused. The count is not limited to
  // 16 bits: nothing stored depends on it.
  std::vector<SubscriptionEntry> subscriptionTable;
  int32_t subCount = 0;
  // First table index of each sub number, built once after the table is filled.
  NumberTable<int32_t> firstIndexOfSub;
  AreaNameRecord areaRecord;  // the area-name record buffer
  int32_t coordinatorNode = 0;

  std::mt19937_64 random;

  // Lines for standard error after a complete run (shown once the terminal is restored).
  std::vector<std::string> warnings;

  // --quiet: the banner, phase headings and status lines are not shown.
  bool quiet = false;
  // --receipts: requests answered with a receipt as host; this system's own requests
  // and the receipts for them kept in the network's record of receipts.
  bool receipts = false;

  // The intent journal of the run (requests/journal.cpp); made when first needed.
  std::shared_ptr<RunJournal> journal;
};

extern ProgramState g;

// Resets every value to its start (tests; the program starts with it).
void ResetProgramState();

}  // namespace korva

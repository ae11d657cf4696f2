#pragma once
// The area catalogue: the SubscriptionTable (in ProgramState), the area-name file
// "korva.nam", SUBSLIST.NET, the history "korva.dat" and the co-ordinator lookup.
#include <cstdint>
#include <string>

#include "state.h"

namespace korva {

constexpr int32_t AreaNameRecordLength = 64;
constexpr int32_t HistoryRecordLength = 8;

// --- table helpers (table.cpp) ---
// Rebuilds g.firstIndexOfSub from the table (first index of every sub number).
void BuildSubIndex();
// Index of the first entry with this sub number; 0 when none.
int32_t FirstEntryOf(int32_t subNumber);
// "AutoReq" below 10000, "Secured" 10000-99999, "AutoSub" from 100000.
std::string SubKind(int32_t subNumber);
// This system's node number on the current network: the numeric value of its
// systemId, not rounded (a node number of 27.4 is no node 27).
double LocalNode();
// Entry hosted by this system: number above 9999 and host equal to LocalNode().
bool HostedHere(int32_t index);
// NetworkDir (trimmed) + "\" + name.
std::string NetworkPath(const std::string& name);
std::string AreaNamePath();  // ...\korva.nam

std::string EncodeAreaName(const AreaNameRecord& record);
AreaNameRecord DecodeAreaName(const std::string& bytes);
// Record index of the open area-name channel into / from g.areaRecord.
void ReadAreaRecord(int channel, int32_t index);
void WriteAreaRecord(int channel, int32_t index);

// A record of the history "korva.dat": a sub and its host at the last complete run.
struct HistoryRecord {
  int32_t subNumber = 0, hostNode = 0;
};
HistoryRecord DecodeHistory(const std::string& bytes);

// Sub line of SUBSLIST.NET: column 9 a digit and column 10 a blank.
bool IsSubLine(const std::string& line);
// "######### ######### " + title.
std::string FormatSubLine(int32_t subNumber, int32_t hostNode, const std::string& title);

// --- phases ---
void ReadSubsList();     // subslist.cpp
void LoadHistory();      // history.cpp
void SaveHistory();      // history.cpp
void FindCoordinator();  // coordinator.cpp

}  // namespace korva

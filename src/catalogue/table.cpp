/*
 * Finds subs by number in the in-memory table and converts area names to and from their file
 * records. Table entries count from 1, which leaves index 0 free to mean "none". Lookups by number
 * rely on g.firstIndexOfSub, so BuildSubIndex must run again after the table changes, as
 * ReadSubsList does at its end.
 */
#include <string>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"
#include "platform/base/record.h"
#include "platform/base/text.h"

namespace korva {

void BuildSubIndex() {
  g.firstIndexOfSub.clear();
  g.firstIndexOfSub.reserve(static_cast<size_t>(g.subCount));
  // Ascending order lets the lowest index stand for a repeated sub: with 10001 at 3 and 7,
  // FirstEntryOf gives 3.
  for (int32_t i = 1; i <= g.subCount; ++i) g.firstIndexOfSub.emplace(g.subscriptionTable[i].subNumber, i);
}

int32_t FirstEntryOf(int32_t subNumber) {
  const int32_t* index = g.firstIndexOfSub.Find(subNumber);
  return index ? *index : 0;
}

std::string SubKind(int32_t subNumber) {
  if (subNumber < 10000) return "AutoReq";
  if (subNumber < 100000) return "Secured";
  return "AutoSub";
}

double LocalNode() {
  if (g.networkId < 1 || g.networkId >= static_cast<int32_t>(g.networkTable.size())) return 0;
  return NumericValue(g.networkTable[g.networkId].systemId);
}

bool HostedHere(int32_t index) {
  const SubscriptionEntry& e = g.subscriptionTable[index];
  return e.subNumber > 9999 && e.hostNode == LocalNode();
}

std::string NetworkPath(const std::string& name) { return TrimPath(g.networkDir) + "\\" + name; }
std::string AreaNamePath() { return NetworkPath("korva.nam"); }

// The fields fill 32 + 24 + 8 = 64 bytes; DecodeAreaName must keep the same offsets.
std::string EncodeAreaName(const AreaNameRecord& record) {
  std::string bytes(AreaNameRecordLength, ' ');
  PutText(bytes, 0, 32, record.description);
  PutText(bytes, 32, 24, record.topic);
  PutText(bytes, 56, 8, record.baseName);
  return bytes;
}

AreaNameRecord DecodeAreaName(const std::string& bytes) {
  AreaNameRecord record;
  record.description = GetText(bytes, 0, 32);
  record.topic = GetText(bytes, 32, 24);
  record.baseName = GetText(bytes, 56, 8);
  return record;
}

void ReadAreaRecord(int channel, int32_t index) { g.areaRecord = DecodeAreaName(GetRecord(channel, index)); }

void WriteAreaRecord(int channel, int32_t index) { PutRecord(channel, index, EncodeAreaName(g.areaRecord)); }

bool IsSubLine(const std::string& line) { return line.size() >= 10 && line[8] >= '0' && line[8] <= '9' && line[9] == ' '; }

// Right-aligning to 9 puts the number's last digit in column 9, before a blank, as IsSubLine
// requires.
std::string FormatSubLine(int32_t subNumber, int32_t hostNode, const std::string& title) {
  return RightAlign(subNumber, 9) + " " + RightAlign(hostNode, 9) + " " + title;
}

}  // namespace korva

// Subscriber verification: subscriber lists and subscription markers of the list
// directory checked against BBSLIST.NET and the SubscriptionTable.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "log/network_log.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/record.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "state.h"
#include "verify/verify.h"
#include "verify/verify_internal.h"

namespace korva {

namespace {

constexpr int32_t NodeRecordLength = 4;

// Per sub number: whether some table entry names this system as host, and whether
// some entry names another host. Built once so that each file costs one lookup.
struct HostFlags {
  bool here = false;
  bool elsewhere = false;
};
using HostIndex = std::vector<std::pair<int32_t, HostFlags>>;  // by sub number

HostIndex BuildHostIndex(double localNode) {
  HostIndex index;
  index.reserve(static_cast<size_t>(g.subCount));
  for (int32_t i = 1; i <= g.subCount; ++i) {
    const SubscriptionEntry& e = g.subscriptionTable[i];
    HostFlags flags;
    if (e.hostNode == localNode)
      flags.here = true;
    else
      flags.elsewhere = true;
    index.emplace_back(e.subNumber, flags);
  }
  std::sort(index.begin(), index.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The entries of one sub number as one.
  size_t kept = 0;
  for (size_t i = 0; i < index.size(); ++i) {
    if (kept > 0 && index[kept - 1].first == index[i].first) {
      index[kept - 1].second.here |= index[i].second.here;
      index[kept - 1].second.elsewhere |= index[i].second.elsewhere;
    } else {
      index[kept++] = index[i];
    }
  }
  index.resize(kept);
  index.shrink_to_fit();
  return index;
}

HostFlags FlagsOf(const HostIndex& index, int32_t subNumber) {
  const auto it = std::lower_bound(index.begin(), index.end(), subNumber,
                                   [](const auto& e, int32_t n) { return e.first < n; });
  return it != index.end() && it->first == subNumber ? it->second : HostFlags{};
}

enum class FileKind { Marker, SubscriberList, Other };

bool IsDigit1To9(char c) { return c >= '1' && c <= '9'; }

// A name with a blank, a wildcard or a backslash can exist only on the host: the DOS
// commands that copy and delete files cannot carry it (a backslash would name a file
// in another directory), so such a file is listed and left alone.
bool DosName(const std::string& name) { return name.find_first_of(" *?\\") == std::string::npos; }

FileKind Classify(const std::string& name) {
  if (!DosName(name)) return FileKind::Other;
  if (name.size() >= 3 && UpperCase(name.substr(1, 1)) == "K" && IsDigit1To9(name[2])) return FileKind::Marker;
  if (name.size() >= 2 && IsDigit1To9(name[1])) return FileKind::SubscriberList;
  return FileKind::Other;
}

std::string BaseName(const std::string& name) { return TextBefore(name, "."); }

// A marker stays while its sub is listed with a host other than this system.
void CheckMarker(const std::string& dir, const std::string& name, const HostIndex& hosts) {
  const int32_t subNumber = LongValue(TextBefore(TextAfter(name, "KK"), "."));
  if (FlagsOf(hosts, subNumber).elsewhere) return;
  WriteNetworkLog("Removing " + name + " - Missing from SUBSLIST.NET");
  DeleteFile(dir + "\\" + name);
}

// Drops the nodes that left the network; the list is replaced only when a node was dropped.
void ThinList(const std::string& dir, const std::string& name, const NodeList& nodes) {
  const std::string listPath = dir + "\\" + name;
  const std::string workPath = dir + "\\" + BaseName(name) + ".NEW";
  bool changed = false;
  const int in = FreeChannel();
  OpenFile(listPath, "INPUT", "READ", in, 0);
  const int out = FreeChannel();
  OpenFile(workPath, "OUTPUT", "WRITE", out, 0);
  std::string line;
  while (ReadLine(in, line)) {
    const int32_t node = LongValue(line);
    if (IsMember(nodes, node)) {
      WriteLine(out, LongText(node));
    } else {
      WriteNetworkLog("Removing @" + LongText(node) + " from " + name + " - Not in BBSLIST.NET");
      changed = true;
    }
  }
  CloseFile(in);
  CloseFile(out);
  if (changed) RunDosCommand("copy " + workPath + " " + listPath + " > NUL");
  DeleteFile(workPath);
}

// A subscriber list is verified when this system hosts its sub; otherwise it is kept
// as base name + ".OLD" and removed. True when the presence test that follows each
// file has been made.
bool CheckSubscriberList(const std::string& dir, const std::string& name, const HostIndex& hosts,
                         const NodeList& nodes) {
  const int32_t subNumber = LongValue(TextBefore(TextAfter(name, "K"), "."));
  if (FlagsOf(hosts, subNumber).here) {
    ThinList(dir, name, nodes);
    return false;
  }
  WriteNetworkLog("Removing " + name + " - Not listed as host in SUBSLIST.NET");
  MoveFile(dir + "\\" + name, dir + "\\" + BaseName(name) + ".OLD");
  return false;
}

// Every marker and subscriber list of the directory, checked in the order of its search.
void CheckListDirectory(const std::string& dir, const HostIndex& hosts, const NodeList& nodes) {
  std::string name;
  FindFirstName(dir + "\\k*.net", name);
  while (!name.empty()) {
    ShowStatus("    " + name);
    bool tested = false;
    switch (Classify(name)) {
      case FileKind::Marker:
        CheckMarker(dir, name, hosts);
        break;
      case FileKind::SubscriberList:
        tested = CheckSubscriberList(dir, name, hosts, nodes);
        break;
      case FileKind::Other:
        break;
    }
    if (DosName(name) && !tested) FileExists(dir + "\\" + name);  // an emptied (or empty) file is deleted here
    FindNextName(name);
  }
}

}  // namespace

NodeList ReadNodeList(const std::string& dir) {
  NodeList nodes;
  const int bbsList = FreeChannel();
  OpenFile(dir + "\\bbslist.net", "INPUT", "READ", bbsList, 0);
  DeleteFile(dir + "\\korva.tmp");
  nodes.channel = FreeChannel();
  OpenFile(dir + "\\korva.tmp", "RANDOM", "", nodes.channel, NodeRecordLength);
  // The records, one after another, go to the file in one write (what was read of the
  // list is written too when reading it fails).
  std::string records;
  std::string record(NodeRecordLength, '\0');
  std::string line;
  try {
    while (ReadLine(bbsList, line)) {
      if (line.empty() || line[0] != '@') continue;
      const int32_t node = LongValue(line.substr(1, 9));
      ++nodes.count;
      PutInt32(record, 0, node);
      records += record;
      nodes.members.emplace(node, true);
    }
  } catch (const FatalError&) {
    if (!records.empty()) PutBytes(nodes.channel, 1, records);
    throw;
  }
  if (!records.empty()) PutBytes(nodes.channel, 1, records);
  CloseFile(bbsList);
  return nodes;
}

bool IsMember(const NodeList& nodes, int32_t node) { return nodes.members.Has(node); }

void VerifySubscribers() {
  ShowPhase("Verifying Subscribers");
  ShowStatus("    Reading BBSLIST");
  const std::string dir = TrimPath(g.networkDir);
  if (FileExists(dir + "\\bbslist.net") != "Y") return;
  // Lists thinned are replaced together, after the network-log lines that tell why.
  ChangeGroup group;
  const NodeList nodes = ReadNodeList(dir);
  const double localNode = LocalNode();
  CheckListDirectory(dir, BuildHostIndex(localNode), nodes);
  if (localNode == g.coordinatorNode) VerifyHosts(nodes);
  CloseFile(nodes.channel);
  DeleteFile(dir + "\\korva.tmp");
  group.End();
}

}  // namespace korva

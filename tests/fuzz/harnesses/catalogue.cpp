// SUBSLIST.NET, korva.dat and BBSLIST.NET through the catalogue's readers.
#include <string>

#include "catalogue/catalogue.h"
#include "harness.h"
#include "platform/fs/files.h"
#include "state.h"
#include "verify/verify_internal.h"

namespace korva::fuzz {
namespace {

// The table and the area-name file agree: one 64-byte record per entry, every first
// index found again, no reserved sub number taken in.
void CheckCatalogue() {
  // Entry 0 is a spare slot, hence the + 1: subs are numbered from 1. The sign is tested first
  // because a negative count would turn into a huge size in the cast.
  Require(g.subCount >= 0 && g.subscriptionTable.size() == static_cast<size_t>(g.subCount) + 1,
          "table size does not match the sub count");
  Require(Get("ZYNK/NET1/KORVA.NAM").size() == static_cast<size_t>(g.subCount) * AreaNameRecordLength,
          "korva.nam does not hold one record per sub");
  for (int32_t i = 1; i <= g.subCount; ++i) {
    const SubscriptionEntry& e = g.subscriptionTable[static_cast<size_t>(i)];
    Require(e.subNumber < 100 || e.subNumber > 199, "reserved sub number in the table");
    const int32_t first = FirstEntryOf(e.subNumber);
    // Duplicates may stand in the table. Since this is asked for every i, the lowest entry of a
    // number can only pass by leading to itself: for a sub at 3 and 7, i = 3 forces the answer 3.
    Require(first >= 1 && first <= i && g.subscriptionTable[static_cast<size_t>(first)].subNumber == e.subNumber,
            "sub index does not lead to the sub");
    Require(e.historyState == 'N' || e.historyState == 'E' || e.historyState == 'C', "history state out of range");
  }
}

// Checked after each step, so a failure shows whether the list or the history, here the standard
// one, upset the table.
void RunSubsList(const std::string& input) {
  FreshBbs();
  Put("ZYNK/NET1/SUBSLIST.NET", input);
  ReadSubsList();
  CheckCatalogue();
  LoadHistory();
  CheckCatalogue();
}

// The sub list is the standard one and is read first, so the history bytes meet a filled table.
void RunHistory(const std::string& input) {
  FreshBbs();
  Put("ZYNK/NET1/KORVA.DAT", input);
  ReadSubsList();
  LoadHistory();
  CheckCatalogue();
  SaveHistory();
  // Whatever length the input had, the file written back must hold whole records only.
  Require(Get("ZYNK/NET1/KORVA.DAT").size() % HistoryRecordLength == 0, "korva.dat written with a torn record");
}

void RunBbsList(const std::string& input) {
  FreshBbs();
  Put("ZYNK/NET1/BBSLIST.NET", input);
  FindCoordinator();
  NodeList nodes = ReadNodeList("C:\\ZYNK\\NET1");
  CloseFile(nodes.channel);
  // Four bytes per node line, measured once the channel is closed.
  Require(nodes.count >= 0 && Get("ZYNK/NET1/KORVA.TMP").size() == static_cast<size_t>(nodes.count) * 4,
          "korva.tmp does not hold one record per node line");
  Require(nodes.members.size() <= static_cast<size_t>(nodes.count), "more members than node lines");
}

const Registration subslist{"subslist", RunSubsList, 1 << 16};
const Registration history{"history", RunHistory, 1 << 14};
const Registration bbslist{"bbslist", RunBbsList, 1 << 16};

}  // namespace
}  // namespace korva::fuzz

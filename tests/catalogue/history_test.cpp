/*
 * Plays whole runs one after another against the same temporary tree, so the history one run saves
 * is what the next one loads. StartRun writes the list, reads it and loads the history, then
 * returns one state letter per table entry; SaveHistory is called separately, which lets a test
 * look at the file before and after it is replaced. The letters are E for a sub recorded with the
 * same host, C for one recorded with another host, and N for one the history does not hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Int32Bytes;
using test::StartBbs;
using test::TempTree;

const char* const ListFile = "ZYNK/NET1/SUBSLIST.NET";
// The program names the file korva.dat, as the failed save's message shows, but on disk it appears
// in upper case.
const char* const HistoryFile = "ZYNK/NET1/KORVA.DAT";

using Subs = std::vector<std::pair<int32_t, int32_t>>;  // sub number, host node

// The subs keep the order given here, so the letter at position i in States belongs to the i-th
// pair.
std::string ListOf(const Subs& subs) {
  std::vector<std::string> lines = {"   Area #           General"};
  for (const auto& [number, host] : subs) lines.push_back(FormatSubLine(number, host, "Sub"));
  return DosLines(lines);
}

// A record is eight bytes without a separator: the sub number, then the host node, four bytes
// each.
std::string HistoryOf(const Subs& subs) {
  std::string bytes;
  for (const auto& [number, host] : subs) bytes += Int32Bytes(number) + Int32Bytes(host);
  return bytes;
}

std::string States() {
  std::string states;
  // Table entries count from 1, so the loop runs up to and including subCount.
  for (int32_t i = 1; i <= g.subCount; ++i) states += g.subscriptionTable[i].historyState;
  return states;
}

// The catalogue half of one run: list read, history loaded.
std::string StartRun(const TempTree& tree, const std::string& commandLine, const Subs& subs) {
  // The list must be read before the history is loaded, since loading marks entries that are
  // already in the table.
  StartBbs(tree, "27", commandLine);
  tree.Write(ListFile, ListOf(subs));
  ReadSubsList();
  LoadHistory();
  return States();
}

TEST(History, InteractiveRunsRememberEverySub) {
  TempTree tree;
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {20, 2}, {30, 3}}), "NNN");
  SaveHistory();
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {20, 2}, {30, 3}}));

  // Sub 20 moved to host 5, sub 40 is new.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {20, 5}, {40, 4}, {30, 3}}), "ECNE");
  // The old history stays until the save replaces it: a run stopped before then
  // leaves it for the next run.
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {20, 2}, {30, 3}}));
  SaveHistory();
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {20, 5}, {40, 4}, {30, 3}}));

  // The save stored host 5 for sub 20 and added sub 40, so the same list now gives E throughout.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {20, 5}, {40, 4}, {30, 3}}), "EEEE");
}

TEST(History, AutomaticRunsKeepNewSubsOut) {
  TempTree tree;
  EXPECT_EQ(StartRun(tree, "NETWORKID=1 /AUTO", {{10, 1}, {20, 2}}), "NN");
  SaveHistory();
  // A save that leaves out every sub still creates the file, so its existence is checked apart
  // from its contents.
  ASSERT_TRUE(tree.Exists(HistoryFile));
  EXPECT_EQ(tree.Read(HistoryFile), "");

  // The empty history is no history.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1 /auto", {{10, 1}, {20, 2}}), "NN");
  SaveHistory();
  EXPECT_EQ(tree.Read(HistoryFile), "");

  // The automatic runs recorded nothing, so both subs are still new here; this interactive save is
  // the first to record them.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {20, 2}}), "NN");
  SaveHistory();

  // Sub 20 moved, sub 30 is new: the old history stays until it is replaced.
  EXPECT_EQ(StartRun(tree, "/Auto NETWORKID=1", {{10, 1}, {20, 7}, {30, 3}}), "ECN");
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {20, 2}}));
  SaveHistory();
  // The changed host of sub 20 is saved even on an automatic run; only sub 30, in state N, is left
  // out.
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {20, 7}}));

  // "C" lasts one run; sub 30 stays new until an interactive run.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1 /AUTO", {{10, 1}, {20, 7}, {30, 3}}), "EEN");
  SaveHistory();
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {20, 7}, {30, 3}}), "EEN");
  SaveHistory();
  // The interactive save just before recorded sub 30, so an automatic run now finds it known.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1 /AUTO", {{10, 1}, {20, 7}, {30, 3}}), "EEE");
}

TEST(History, RecordsApplyInFileOrder) {
  struct Case {
    const char* name;
    std::string history;
    std::string states;
  };
  // The list has sub 10 on host 6. Records {10, 5} then {10, 6} set C and then E, so the last
  // record for a sub decides. The partial tail holds a sub number without its host, four bytes of
  // eight, and leaves sub 30 at N.
  const std::vector<Case> cases = {
      {"later record matches the host", HistoryOf({{10, 5}, {10, 6}}), "ENN"},
      {"later record has another host", HistoryOf({{10, 6}, {10, 5}}), "CNN"},
      {"partial tail ignored", HistoryOf({{10, 6}, {20, 2}}) + Int32Bytes(30), "EEN"},
      {"order does not matter", HistoryOf({{30, 9}, {20, 2}, {10, 6}}), "EEC"},
      {"sub no longer listed", HistoryOf({{99, 1}}), "NNN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // Written before StartRun, as if an earlier run had left it.
    tree.Write(HistoryFile, c.history);
    EXPECT_EQ(StartRun(tree, "NETWORKID=1 /AUTO", {{10, 6}, {20, 2}, {30, 3}}), c.states);
  }
}

TEST(History, OnlyTheFirstOfTwinSubsIsKnown) {
  TempTree tree;
  tree.Write(HistoryFile, HistoryOf({{10, 1}, {20, 2}}));
  // Records are matched through the first entry with that number, so the second sub 10 stays N
  // although its host is the same. An automatic save therefore drops it, while the interactive one
  // below writes both.
  EXPECT_EQ(StartRun(tree, "NETWORKID=1 /AUTO", {{10, 1}, {10, 1}, {20, 2}}), "ENE");
  SaveHistory();
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {20, 2}}));

  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {10, 1}, {20, 2}}), "ENE");
  SaveHistory();
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}, {10, 1}, {20, 2}}));
}

TEST(History, FailedSaveKeepsTheOldHistory) {
  TempTree tree;
  tree.Write(HistoryFile, HistoryOf({{10, 1}}));
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", {{10, 1}, {20, 2}, {30, 3}}), "ENN");
  {
    // Three records need 24 bytes, so the save fails partway through the second one.
    test::FileSizeLimit full(12);  // room for one and a half records
    EXPECT_EQ(test::FatalLineOf(SaveHistory),
              "*** Fatal Error - Cannot write C:\\ZYNK\\NET1\\korva.dat (No space left on device) ***");
  }
  CloseAllFiles(true);  // as the stopping run does
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf({{10, 1}}));
  // The listing also shows that the broken save leaves no partly written file behind under another
  // name.
  EXPECT_EQ(tree.List("ZYNK/NET1"), (std::vector<std::string>{"KORVA.DAT", "KORVA.NAM", "SUBSLIST.NET"}));
}

TEST(History, ShowsItsStatusLines) {
  TempTree tree;
  StartBbs(tree);
  tree.Write(ListFile, ListOf({{10, 1}}));
  ReadSubsList();
  ShowPhase("Preparing Message & File Area Information");
  LoadHistory();
  SaveHistory();
  EXPECT_EQ(TrimRight(ConsoleRowText(10)), "    Loading Previous History");
  EXPECT_EQ(TrimRight(ConsoleRowText(11)), "    Writing Subscription History");
}

TEST(History, LargeTableRoundTrip) {
  TempTree tree;
  Subs subs;
  // Numbers run from 100001 to 140000, clear of the reserved 100 to 199. The count of 40000 takes
  // entry positions beyond the 16-bit signed limit of 32767.
  for (int32_t i = 1; i <= 40000; ++i) subs.push_back({100000 + i, i});
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", subs), std::string(40000, 'N'));
  SaveHistory();
  EXPECT_EQ(tree.Read(HistoryFile), HistoryOf(subs));

  subs[34999].second = 1;  // sub 135000 moved
  std::string expected(40000, 'E');
  // The string counts from 0 and the table from 1, so position 34999 is entry 35000.
  expected[34999] = 'C';
  EXPECT_EQ(StartRun(tree, "NETWORKID=1", subs), expected);
}

}  // namespace
}  // namespace korva

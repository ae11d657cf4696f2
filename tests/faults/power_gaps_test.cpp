// Which problems of a power-cut case are the program's known gap: with torn writes, what
// follows from a torn append; everything else fails the case (a lost log line too: a
// group's log lines are flushed before its changes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/scenarios.h"

namespace korva::faults {
namespace {

// Feeds lists of problem lines to PowerGaps and checks both halves of the split: the lines it
// returns as known gaps and those it leaves in the caller's vector. Both comparisons are of whole
// vectors, so the order of lines within each half counts too.
TEST(PowerGaps, OnlyTheKnownGapsAreSplitOff) {
  using Lines = std::vector<std::string>;
  const std::string lostLog = "after recovery: ZYNK/DATA/NETWORK.LOG: line lost: \"CH 0 x\"";
  const std::string lostFeedback = "after recovery: ZYNK/DATA/FEEDBACK.NET: line lost: \"x\"";
  const std::string tornSubs = "after the fault: ZYNK/NET1/SUBSLIST.NET: torn line at the end: \"   26882   \"";
  const std::string subsAfter = "after recovery: ZYNK/NET1/SUBSLIST.NET: differs from line 44: \"a\", clean run \"b\"";
  // Judged by its company: a gap beside tornSubs, but kept when it stands alone or beside
  // tornRecord.
  const std::string strangeLog = "after recovery: ZYNK/DATA/NETWORK.LOG: line not written by the clean run: \"y\"";
  const std::string tornWork = "after the fault: ZYNK/DATABASE.NEW: torn record: length 512";
  const std::string workLeft = "after recovery: ZYNK/DATABASE.NEW: left over (512 bytes)";
  // Worded like tornWork except for file and length, yet expected to be kept, so the words "torn
  // record" alone must not make a gap.
  const std::string tornRecord = "after the fault: ZYNK/DATABASE.CFG: torn record: length 200";
  // A differing mode stays a failure even in a list that holds a torn append.
  const std::string emptyList = "after recovery: ZYNK/NET1/KK100100.NET: mode 0600, clean run 0644";
  const std::string lostSubList = "after recovery: ZYNK/NET1/SUBSLIST.NET: line lost: \"x\"";
  const struct {
    const char* what;
    bool torn;
    // Together, gaps and kept must hold each line of problems once, in its original order.
    Lines problems, gaps, kept;
  } cases[] = {
      {"lost log lines are no gap", false, {lostLog, lostFeedback}, {}, {lostLog, lostFeedback}},
      {"nor a lost line elsewhere", false, {lostSubList, lostLog}, {}, {lostSubList, lostLog}},
      {"a torn append is no gap when writes are dropped", false, {tornSubs, subsAfter}, {}, {tornSubs, subsAfter}},
      {"a torn append and what follows from it", true,
       {tornSubs, subsAfter, strangeLog, emptyList},
       {tornSubs, subsAfter, strangeLog},
       {emptyList}},
      {"a torn work file", true, {tornWork, workLeft}, {tornWork, workLeft}, {}},
      {"strange log lines without a torn append", true, {strangeLog}, {}, {strangeLog}},
      {"a torn record file is no append", true, {tornRecord, strangeLog}, {}, {tornRecord, strangeLog}},
  };
  for (const auto& c : cases) {
    // The table is const and PowerGaps changes the vector it is given, so each case works on a
    // copy.
    Lines problems = c.problems;
    EXPECT_EQ(PowerGaps(problems, c.torn), c.gaps) << c.what;
    // Holds only after the call above, which has taken the gaps out of problems.
    EXPECT_EQ(problems, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace korva::faults

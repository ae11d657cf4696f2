// Which problems of a power-cut case are what the cut is bound to leave (a torn append,
// seen after the fault) and which fail the case: everything the recovery run leaves, and
// every other problem after the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/scenarios.h"

namespace korva::faults {
namespace {

// Every row calls TornAppends once and looks at both of its results: the lines it returns and the
// lines it leaves in the list it was given. The row texts differ by prefix, file name and kind of
// damage, so that each of the three is seen to decide.
TEST(TornAppends, OnlyWhatTheCutLeftIsSplitOff) {
  using Lines = std::vector<std::string>;
  const std::string tornSubs = "after the fault: ZYNK/NET1/SUBSLIST.NET: torn line at the end: \"   26882   \"";
  const std::string tornLog = "after the fault: ZYNK/DATA/NETWORK.LOG: torn line at the end";
  // 512 bytes are three whole records of 131 bytes and 119 bytes of a fourth, so the cut falls
  // inside a record.
  const std::string tornWork = "after the fault: ZYNK/DATABASE.NEW: torn record: length 512";
  const std::string tornRecord = "after the fault: ZYNK/DATABASE.CFG: torn record: length 200";
  const std::string tornPacket = "after the fault: ZYNK/DATA/SPOOL.NET: ends inside a message";
  // The same words as tornPacket but for the prefix, so only the stage of the run can tell the two
  // apart.
  const std::string packetAfter = "after recovery: ZYNK/DATA/SPOOL.NET: ends inside a message";
  // Worded like tornSubs but for another file in the same directory: the file name has to decide,
  // not the words "torn line at the end".
  const std::string tornList = "after the fault: ZYNK/NET1/K100027.NET: torn line at the end: \"5\"";
  const std::string subsAfter = "after recovery: ZYNK/NET1/SUBSLIST.NET: differs from line 44: \"a\", clean run \"b\"";
  const std::string strangeLog = "after recovery: ZYNK/DATA/NETWORK.LOG: line not written by the clean run: \"y\"";
  const std::string workLeft = "after recovery: ZYNK/DATABASE.NEW: left over (512 bytes)";
  const std::string lostLog = "after recovery: ZYNK/DATA/NETWORK.LOG: line lost: \"CH 0 x\"";
  const struct {
    const char* what;
    bool torn;
    // split is the expected return value and kept the expected rest. Both are compared as vectors,
    // so the order of the lines counts too.
    Lines problems, split, kept;
  } cases[] = {
      {"torn ends of appended files", true, {tornSubs, tornLog, tornWork, tornPacket},
       {tornSubs, tornLog, tornWork, tornPacket}, {}},
      {"a packet the recovery left torn fails", true, {tornPacket, packetAfter}, {tornPacket}, {packetAfter}},
      {"what recovery made of them fails", true,
       {tornSubs, subsAfter, strangeLog, workLeft, lostLog},
       {tornSubs},
       {subsAfter, strangeLog, workLeft, lostLog}},
      {"no torn end when writes are dropped", false, {tornSubs, tornWork}, {}, {tornSubs, tornWork}},
      {"a record file is replaced whole, never appended", true, {tornRecord}, {}, {tornRecord}},
      {"a subscriber list is replaced whole too", true, {tornList}, {}, {tornList}},
  };
  for (const auto& c : cases) {
    // TornAppends takes the list by reference and changes it, and the rows are const, so each call
    // works on a copy.
    Lines problems = c.problems;
    EXPECT_EQ(TornAppends(problems, c.torn), c.split) << c.what;
    // Holds only after the call above, which has taken the split lines out of problems.
    EXPECT_EQ(problems, c.kept) << c.what;
  }
}

}  // namespace
}  // namespace korva::faults

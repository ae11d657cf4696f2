// The fault library itself, on the probe program's fixed sequence of calls: what it
// counts, the call it fails, short writes, kills and the standing clock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "faults/scenarios.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva::faults {
namespace {

// Runs a probe program with the fault library preloaded and checks its exit status, its output,
// the files it leaves and the library's note and counts. Each test gets its own temporary tree,
// whose "in" directory is both the counted root and the probe's argument, while notes and counts
// go beside it. Most tests hand their settings to Probe and then read Note. The expected call
// numbers rest on the probe's fixed order of 18 counted calls, so adding or moving a call there
// shifts them.
class Library : public ::testing::Test {
 protected:
  // The root and note settings are written over whatever the caller passed, so a test that needs
  // no root has to call RunProgram itself.
  test::RunResult Probe(std::map<std::string, std::string> env, bool sleep = false) {
    test::RunOptions options;
    env["LD_PRELOAD"] = KORVA_FAULT_LIBRARY;
    env["KORVA_FAULT_ROOT"] = tree.Path("in");
    env["KORVA_FAULT_NOTE"] = tree.Path("note");
    options.setEnv = env;
    std::vector<std::string> args = {tree.Path("in")};
    if (sleep) args.push_back("--sleep");
    return test::RunProgram(KORVA_FAULT_PROBE, args, options);
  }
  // The library creates the note only when a fault or kill fires, so a missing file reads as ""
  // and means that neither did.
  std::string Note() const { return tree.Exists("note") ? tree.Read("note") : ""; }

  void SetUp() override { tree.MakeDir("in"); }
  test::TempTree tree;
};

TEST_F(Library, CountsTheCallsInTheTreeOnly) {
  // The probe also writes to /dev/null: outside the tree, never counted.
  const auto run = Probe({{"KORVA_FAULT_COUNTS", tree.Path("counts")}});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const Counts counts = ReadCounts(tree.Path("counts"));
  // Kinds that never occur are still written with 0, so they must be listed for the maps to be
  // equal; "any" is the sum of the others.
  const Counts expected = {{"open", 2},  {"read", 1},     {"write", 2},   {"sync", 1},     {"rename", 1},
                           {"unlink", 1}, {"stat", 1},     {"opendir", 1}, {"readdir", 4},  {"chmod", 1},
                           {"truncate", 0}, {"close", 3},  {"lock", 0},    {"any", 18}};
  EXPECT_EQ(counts, expected);
  // ".", ".." and the renamed file, then the end of the listing.
  EXPECT_NE(run.out.find("entries 3, read 16,"), std::string::npos) << run.out;
  EXPECT_EQ(Note(), "");
}

TEST_F(Library, FailsTheKthCallOfAKindWithTheChosenError) {
  // The note gives two numbers: the second readdir is "readdir 2" but call 11, because opendir is
  // call 9 and the listing starts at call 10.
  struct Case {
    std::string kind;
    long at;
    std::string error;
    std::string output;  // what the probe reports
    std::string note;    // the start of the library's note
  } cases[] = {
      {"open", 1, "EACCES", "open: Permission denied", "fail open 1 (call 1): open "},
      {"open", 2, "EIO", "open: Input/output error", "fail open 2 (call 15): open "},
      {"write", 2, "ENOSPC", "write: No space left on device", "fail write 2 (call 3): write "},
      {"sync", 1, "EIO", "fsync: Input/output error", "fail sync 1 (call 4): fsync "},
      {"close", 1, "EIO", "close: Input/output error", "fail close 1 (call 5): close "},
      {"stat", 1, "EACCES", "stat: Permission denied", "fail stat 1 (call 6): stat "},
      {"chmod", 1, "EPERM", "chmod: Operation not permitted", "fail chmod 1 (call 7): chmod "},
      {"rename", 1, "EIO", "rename: Input/output error", "fail rename 1 (call 8): rename "},
      {"opendir", 1, "EACCES", "opendir: Permission denied", "fail opendir 1 (call 9): opendir "},
      {"readdir", 2, "EIO", "readdir: Input/output error", "fail readdir 2 (call 11): readdir "},
      {"close", 2, "EIO", "closedir: Input/output error", "fail close 2 (call 14): closedir "},
      {"read", 1, "EIO", "read: Input/output error", "fail read 1 (call 16): read "},
      {"unlink", 1, "EACCES", "unlink: Permission denied", "fail unlink 1 (call 18): unlink "},
  };
  for (const Case& c : cases) {
    // The library appends to the note, so a line left by the previous case would stay in front and
    // be the one compared.
    std::remove(tree.Path("note").c_str());
    const auto run = Probe({{"KORVA_FAULT_KIND", c.kind}, {"KORVA_FAULT_AT", std::to_string(c.at)},
                            {"KORVA_FAULT_ERRNO", c.error}});
    const std::string label = c.kind + " " + std::to_string(c.at);
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_EQ(run.out, c.output + "\n") << label;
    // Searching backwards from position 0 can match only there, which makes this a "starts with"
    // test and leaves the path unchecked.
    EXPECT_EQ(Note().rfind(c.note, 0), 0u) << label << ": " << Note();
  }
  // The note names the file of a descriptor, and says when nothing was written through it.
  std::remove(tree.Path("note").c_str());
  // Call 17 closes the descriptor that was only read from, hence the suffix.
  Probe({{"KORVA_FAULT_KIND", "close"}, {"KORVA_FAULT_AT", "3"}, {"KORVA_FAULT_ERRNO", "EIO"}});
  EXPECT_EQ(Note(), "fail close 3 (call 17): close " + tree.Path("in") + "/b (nothing written)\n");
}

TEST_F(Library, ShortWriteMovesHalfAndTheFileCannotGrowAfter) {
  const auto run = Probe({{"KORVA_FAULT_KIND", "write"}, {"KORVA_FAULT_AT", "1"}, {"KORVA_FAULT_ERRNO", "SHORT"}});
  // The first write is cut from 10 bytes to 5; the next would start at the file's end, so it would
  // grow the file and gets ENOSPC.
  EXPECT_EQ(run.out, "write: 5 of 10\nwrite: No space left on device\n");
  EXPECT_EQ(tree.Read("in/a"), "01234");
  // Only the shortened call is noted; the refusal that follows it adds no line.
  EXPECT_EQ(Note(), "short write 1 (call 2): write " + tree.Path("in") + "/a\n");
}

TEST_F(Library, ShortReadMovesHalf) {
  const auto run = Probe({{"KORVA_FAULT_KIND", "read"}, {"KORVA_FAULT_AT", "1"}, {"KORVA_FAULT_ERRNO", "SHORT"}});
  EXPECT_EQ(run.status, 0);
  // Half of the 16 bytes that an undisturbed run reads.
  EXPECT_NE(run.out.find("read 8,"), std::string::npos) << run.out;
}

TEST_F(Library, KillsBeforeTheKthCallOfAnyKind) {
  // Call 3 is the second write: the first one's bytes are there, the second's are not.
  const auto run = Probe({{"KORVA_FAULT_KILL_AT", "3"}});
  EXPECT_EQ(run.status, 128 + SIGKILL);
  EXPECT_EQ(tree.Read("in/a"), "0123456789");
  // The counters go up and the note is written before the signal is sent, so the note names the
  // call that never ran.
  EXPECT_EQ(Note(), "kill before write 2 (call 3): write " + tree.Path("in") + "/a\n");
}

TEST_F(Library, ClockStandsStillAndMovesBySleeps) {
  const auto run = Probe({{"KORVA_FAULT_CLOCK", "739029909"}}, true);
  ASSERT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("time 739029909\nafter a second 739029910\n"), std::string::npos) << run.out;
}

TEST_F(Library, NothingHappensWithoutARoot) {
  test::RunOptions options;
  // A kill at call 1 would end the probe at once if anything were counted, so a normal exit shows
  // that nothing was.
  options.setEnv = {{"LD_PRELOAD", KORVA_FAULT_LIBRARY}, {"KORVA_FAULT_KILL_AT", "1"},
                    {"KORVA_FAULT_COUNTS", tree.Path("counts")}};
  const auto run = test::RunProgram(KORVA_FAULT_PROBE, {tree.Path("in")}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(ReadCounts(tree.Path("counts")).at("any"), 0);
}

}  // namespace
}  // namespace korva::faults

// --networks: the network table of a run, printed without writing anything.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using test::RunKorva;
using test::RunOptions;
using test::RunResult;
using test::TempTree;
using test::TreeSnapshot;

// One row of the table test: setUp edits a fresh tree before the run, status and out must match
// exactly, and errHolds need only occur somewhere in standard error.
struct NetworksCase {
  const char* name;
  std::function<void(const TempTree&)> setUp;  // after the standard configuration
  int status;
  std::string out;
  std::string errHolds;  // "" when standard error stays empty
};

TEST(Networks, PrintsTheTableTheRunLoadsAndWritesNothing) {
  // The two rows that end with status 1 expect an empty out, so a failed run must not print part
  // of a table.
  const std::vector<NetworksCase> cases = {
      {"the standard tree", [](const TempTree&) {}, 0, "1\tMarrowlink\n", ""},
      {"entry 1 built in, a gap skipped, a name cut to 12, an empty NET.n left alone",
       [](const TempTree& t) {
         // The file lists only network 4, yet a line for 1 is expected too. The 21-character name
         // is cut after 12, the space included, which gives "Fenwire Rela".
         t.Write("ZYNK/DATA/NETWORKS.LST", "4, 2, \"Fenwire Relay Network\"\r\n");
         t.Write("ZYNK/DATA/NET.2", "");  // the loader's file test deletes an empty file
       },
       0, "1\tMarrowlink\n4\tFenwire Rela\n", ""},
      {"the last line of a number wins, in any order",
       [](const TempTree& t) { t.Write("ZYNK/DATA/NETWORKS.LST", "2,1,Second\r\n1,1,Old\r\n1,1,Homenet\r\n"); }, 0,
       "1\tHomenet\n2\tSecond\n", ""},
      {"a name in code page 437", [](const TempTree& t) { t.Write("ZYNK/DATA/NETWORKS.LST", "1,1,K\x94ln\r\n"); },
       0, "1\tK\xC3\xB6ln\n", ""},
      {"an empty syspaths.cfg is no main directory and stays",
       [](const TempTree& t) { t.Write("ZYNK/SYSPATHS.CFG", ""); }, 1, "",
       "*** Fatal Error - Not being run from main ZYNK directory ***\n"},
      {"no networks.lst", [](const TempTree& t) { fs::remove(t.Path("ZYNK/DATA/NETWORKS.LST")); }, 1, "",
       "*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***\n"},
  };
  for (const NetworksCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    test::WriteBbsConfig(tree);
    c.setUp(tree);
    tree.MakeDir("tmp");
    // Taken after setUp and MakeDir, so the row's own edits are not counted as changes made by the
    // run.
    const auto before = TreeSnapshot(tree.Root());
    RunOptions options;
    options.directory = tree.Path("ZYNK");
    // A value inherited from the caller would win over the drive root inferred from the start
    // directory, and C: would lead out of this tree.
    options.unsetEnv = {"KORVA_DRIVE_C"};
    options.setEnv = {{"TMPDIR", tree.Path("tmp")}};  // the view is made here and must go
    const RunResult run = RunKorva({"--networks"}, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    // Searching for an empty string succeeds in any text, so rows without an expected error need
    // this exact comparison.
    if (c.errHolds.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.errHolds), std::string::npos) << run.err;
    // tmp lies under the root, so a view left behind fails here as well.
    EXPECT_EQ(TreeSnapshot(tree.Root()), before);
  }
}

TEST(Networks, OutsideAMainDirectoryIsAnErrorOnStandardError) {
  TempTree tree;
  RunOptions options;
  options.directory = tree.Root();
  const RunResult run = RunKorva({"--networks"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Searching backwards from position 0 can match only at the start, so the fatal line must come
  // first.
  EXPECT_EQ(run.err.rfind("*** Fatal Error - Not being run from main ZYNK directory ***\n", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(tree.Root()), std::string::npos) << run.err;  // where syspaths.cfg was looked for
  EXPECT_TRUE(tree.List("").empty());
}

TEST(Networks, AnswersWhileARunHoldsTheLock) {
  TempTree tree;
  test::WriteBbsConfig(tree);
  const int held = open(tree.Path("ZYNK").c_str(), O_RDONLY | O_DIRECTORY);
  // If open failed, flock gets -1 and fails too, so this one check covers both calls.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  const RunResult run = RunKorva({"--networks"}, options);
  // Closing the descriptor drops the lock, so it has to wait until the run has ended.
  close(held);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1\tMarrowlink\n");
}

}  // namespace
}  // namespace korva

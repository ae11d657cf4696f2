#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/base/clock.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

class Trace : public ::testing::Test {
 protected:
  void SetUp() override { test::StartBbs(tree); }
  void PinSeconds(double seconds) { ClockPin({1993, 6, 1, 0, 0, 0, seconds}); }
  test::TempTree tree;
};

TEST_F(Trace, NameFromTheSecondsSinceMidnight) {
  PinSeconds(42.4);
  std::string name;
  TraceControl(name, "open");
  EXPECT_EQ(name, "KORVA42.LOG");
  OpenFile("C:\\ZYNK\\x.dat", "RANDOM", "", 1, 8);
  CloseFile(1);
  EXPECT_EQ(tree.Read("ZYNK/KORVA42.LOG"), "C:\\ZYNK\\x.dat,RANDOM,,1,8\r\n");
  TraceControl(name, "CLOSE");
  EXPECT_FALSE(tree.Exists("ZYNK/KORVA42.LOG"));
}

TEST_F(Trace, LeftoversAreNeverOverwritten) {
  tree.Write("ZYNK/KORVA296.LOG", "a crashed run's trace\r\n");
  // A leftover kept elsewhere and linked in is read through the link, and kept too.
  tree.Write("keep/old.log", "linked trace\r\n");
  ASSERT_EQ(symlink(tree.Path("keep/old.log").c_str(), tree.Path("ZYNK/KORVA297.LOG").c_str()), 0);
  tree.Write("ZYNK/KORVA298.LOG", "");  // empty: free to reuse
  PinSeconds(50296.0);
  std::string name;
  TraceControl(name, "OPEN");
  EXPECT_EQ(name, "KORVA298.LOG");
  EXPECT_EQ(tree.Read("ZYNK/KORVA296.LOG"), "a crashed run's trace\r\n");
  EXPECT_EQ(tree.Read("keep/old.log"), "linked trace\r\n");
  TraceControl(name, "CLOSE");
}

TEST_F(Trace, NoFreeNameStopsTheRun) {
  // From 1000 seconds on the names keep three digits: KORVA000.LOG to KORVA999.LOG.
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZYNK/KORVA%03d.LOG", i);
    tree.Write(name, "held");
  }
  PinSeconds(1000.0);
  std::string name;
  try {
    TraceControl(name, "OPEN");
    FAIL() << "a name was found: " << name;
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "*** Fatal Error - No free trace file name ***");
  }
}

// The run's work is done when the trace is to go: a trace that cannot be deleted is a
// warning for standard error, not a failed run.
TEST_F(Trace, UndeletableTraceIsAWarning) {
  PinSeconds(8.0);
  std::string name;
  TraceControl(name, "OPEN");
  ASSERT_EQ(unlink(tree.Path("ZYNK/KORVA8.LOG").c_str()), 0);
  tree.MakeDir("ZYNK/KORVA8.LOG/in the way");  // a directory took its name meanwhile
  TraceControl(name, "CLOSE");
  EXPECT_EQ(g.warnings, std::vector<std::string>{"korva: warning: cannot delete the trace file " +
                                                  tree.Path("ZYNK/KORVA8.LOG") + " (Is a directory)"});
  g.warnings.clear();
  PinSeconds(9.0);
  TraceControl(name, "OPEN");
  ASSERT_EQ(unlink(tree.Path("ZYNK/" + name).c_str()), 0);  // already gone: nothing to report
  TraceControl(name, "CLOSE");
  EXPECT_TRUE(g.warnings.empty());
}

TEST_F(Trace, DeletedWhereItWasMadeWhateverMainDirSays) {
  PinSeconds(7.0);
  std::string name;
  TraceControl(name, "OPEN");
  g.mainDir = "C:\\ZYNK\\DATA";
  TraceControl(name, "CLOSE");
  EXPECT_FALSE(tree.Exists("ZYNK/KORVA7.LOG"));
}

}  // namespace
}  // namespace korva

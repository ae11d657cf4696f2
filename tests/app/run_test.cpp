// The real binary in temporary BBS trees: exit status, fatal lines, plain output,
// the trace file.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::RunKorva;
using test::RunOptions;
using test::TempTree;

std::vector<std::string> TraceFiles(const TempTree& tree) {
  std::vector<std::string> found;
  for (const auto& name : tree.List("ZYNK"))
    if (std::regex_match(name, std::regex("KORVA[0-9]{1,3}\\.LOG"))) found.push_back(name);
  return found;
}

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteBbsConfig(tree);
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General",
                                                     "     1234      5678 General chat",
                                                     "   100027        27 Retro Gaming"}));
    tree.Write("ZYNK/NET1/BBSLIST.NET",
               DosLines({"@1" + std::string(70, ' ') + "SC", "@27 Test BBS", "@5678 Far Away"}));
    options.directory = tree.Path("ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};  // drive C: is found from the starting directory
  }
  TempTree tree;
  RunOptions options;
};

TEST_F(Run, InformationRequests) {
  auto version = RunKorva({"--version"}, options);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ZYNK Area Subscriber 6.10.00\n");
  for (const char* ask : {"--help", "-h", "/?"}) {
    auto help = RunKorva({ask}, options);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: korva NETWORKID=n"), std::string::npos) << ask;
  }
  EXPECT_TRUE(TraceFiles(tree).empty());
}

TEST_F(Run, CompleteAutomaticRunInPlainMode) {
  auto run = RunKorva({"NETWORKID=1", "/auto"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string expectedStart =
      "ZYNK Area Subscriber 6.10.00\n"
      "============================\n"
      "\n";
  EXPECT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
  const size_t credits = expectedStart.size();
  const std::string firstCredit = run.out.substr(credits, run.out.find('\n', credits) - credits);
  EXPECT_TRUE(firstCredit.ends_with("1st June 1993")) << firstCredit;
  const std::string expectedEnd =
      "\n"
      "Loading Network Configuration\n"
      "Preparing Message & File Area Information\n"
      "    Reading SUBSLIST.NET\n"
      "    Processing SUBSLIST.NET\n"
      "    Loading Previous History\n"
      "    Adding Subscription Information\n"
      "    Finding SUBSLIST Co-ordinator\n"
      "Storing Subscription Information\n"
      "    Making Subscription Changes\n"
      "    Processing Remote Subscription Requests\n"
      "    Writing Subscription History\n";
  ASSERT_GE(run.out.size(), expectedEnd.size());
  EXPECT_EQ(run.out.substr(run.out.size() - expectedEnd.size()), expectedEnd) << run.out;
  // Credits: exactly four lines between the blank after the rule and the blank before the phases.
  const std::string middle = run.out.substr(credits, run.out.size() - expectedEnd.size() - credits);
  EXPECT_EQ(std::count(middle.begin(), middle.end(), '\n'), 4) << middle;
  EXPECT_TRUE(TraceFiles(tree).empty());  // deleted after a complete run
  EXPECT_TRUE(tree.Exists("ZYNK/NET1/KORVA.DAT"));
}

TEST_F(Run, CommandLineIsTheArgumentsJoined) {
  tree.Write("ZYNK/DATA/NETWORKS.LST", "1,1,Marrowlink\r\n2,1,Fenwire\r\n");
  tree.Write("ZYNK/DATA/NET.2", "systemid=9\r\nnetdir=C:\\ZYNK\\NET1\r\n");
  auto joined = RunKorva({"NETWORKID=2 /AUTO"}, options);
  EXPECT_EQ(joined.status, 0) << joined.err;
  auto glued = RunKorva({"networkid=2/Automatic"}, options);
  EXPECT_EQ(glued.status, 0) << glued.err;
  EXPECT_EQ(joined.out, glued.out);
}

TEST_F(Run, FatalErrorsLeaveTheTraceFile) {
  auto missing = RunKorva({"/AUTO"}, options);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "*** Fatal Error - NETWORKID= statement missing ***\n");
  auto traces = TraceFiles(tree);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(tree.Read("ZYNK/" + traces[0]), "");  // no file was opened yet

  for (const auto& name : traces) std::remove(tree.Path("ZYNK/" + name).c_str());
  tree.Write("ZYNK/NET1/SUBSLIST.NET", "");
  auto noList = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(noList.err, "*** Fatal Error - SUBSLIST.NET missing ***\n");
  EXPECT_NE(noList.out.find("Preparing Message & File Area Information\n"), std::string::npos);
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/SUBSLIST.NET"));  // the empty list was removed by the test
  traces = TraceFiles(tree);
  ASSERT_EQ(traces.size(), 1u);
  const std::string trace = tree.Read("ZYNK/" + traces[0]);
  EXPECT_NE(trace.find("main.cfg,RANDOM,READ,1,362\r\n"), std::string::npos);
  EXPECT_NE(trace.find("networks.lst,INPUT,READ,1,0\r\n"), std::string::npos);
  EXPECT_NE(trace.find("C:\\ZYNK\\NET1\\subslist.net,INPUT,READ,"), std::string::npos);

  tree.Write("ZYNK/SYSPATHS.CFG", "");
  auto notMain = RunKorva({"NETWORKID=1"}, options);
  EXPECT_EQ(notMain.status, 1);
  EXPECT_EQ(notMain.err, "*** Fatal Error - Not being run from main ZYNK directory ***\n");
}

TEST_F(Run, MissingNetworkListNamesTheFile) {
  tree.Write("ZYNK/DATA/NETWORKS.LST", "x");
  std::remove(tree.Path("ZYNK/DATA/NETWORKS.LST").c_str());
  auto run = RunKorva({"NETWORKID=1"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***\n");
}

TEST_F(Run, UnconfiguredNetworkStopsTheRun) {
  auto run = RunKorva({"NETWORKID=4"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "*** Fatal Error - NETWORKID=4 is not a configured network ***\n");
}

TEST_F(Run, StartedOutsideTheMainDirectoryWithoutMapping) {
  tree.MakeDir("elsewhere");
  std::string paths;
  for (const char* field : {"C:\\BBS\\ZYNK", "", "C:\\BBS\\ZYNK\\DATA", "", "", "", "", "C:\\BBS\\ZYNK\\MSGS", ""})
    paths += test::Padded(field, 40);
  tree.Write("ZYNK/SYSPATHS.CFG", paths);
  tree.Write("ZYNK/DATA/NET.1", "systemid=27\r\nnetdir=C:\\BBS\\ZYNK\\NET1\r\n");
  auto run = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "*** Fatal Error - Drive C: is not mapped (set KORVA_DRIVE_C) ***\n");
  // With the drive mapped the same BBS runs.
  tree.MakeDir("dos/BBS");
  std::rename(tree.Path("ZYNK").c_str(), tree.Path("dos/BBS/ZYNK").c_str());
  options.directory = tree.Path("dos/BBS/ZYNK");
  options.unsetEnv.clear();
  options.setEnv["KORVA_DRIVE_C"] = tree.Path("dos");
  auto mapped = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(mapped.status, 0) << mapped.err;
}

TEST_F(Run, KeyboardEndAndInterrupt) {
  auto ended = RunKorva({"NETWORKID=1"}, options);  // the selection screen waits for keys
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "*** Fatal Error - Keyboard input ended ***\n");
  EXPECT_NE(ended.out.find("{Spacebar subscribes/drops}"), std::string::npos);

  options.keepInputOpen = true;
  options.interruptAfterMs = 1500;
  auto interrupted = RunKorva({"NETWORKID=1"}, options);
  EXPECT_EQ(interrupted.status, 130);
}

}  // namespace
}  // namespace korva

// --check on small trees made to have one problem each, and on the sample BBS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using test::DosLines;
using test::RunKorva;
using test::RunOptions;
using test::RunResult;
using test::TempTree;
using test::TreeSnapshot;

const std::string SubsList = DosLines({"   Area #           General", "     1234      5678 General chat",
                                       "   100027        27 Retro Gaming"});
const std::string BbsList = DosLines({"@1" + std::string(70, ' ') + "SC", "@27 Test BBS", "@5678 Far Away"});

std::string SystemPaths(const std::string& mainDir, const std::string& dataDir) {
  std::string paths;
  for (const std::string& field :
       {mainDir, std::string("C:\\ZYNK\\GFILES"), dataDir, std::string(), std::string(), std::string(), std::string(),
        std::string("C:\\ZYNK\\MSGS"), std::string()})
    paths += PadText(field, 40);
  return paths;
}

void WriteSound(const TempTree& tree) {
  test::WriteBbsConfig(tree);
  tree.Write("ZYNK/NET1/SUBSLIST.NET", SubsList);
  tree.Write("ZYNK/NET1/BBSLIST.NET", BbsList);
}


RunResult Check(const TempTree& tree, const std::vector<std::string>& unset = {"KORVA_DRIVE_C"}) {
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = unset;
  return RunKorva({"--check", "NETWORKID=1"}, options);
}

struct BrokenTree {
  const char* name;
  std::function<void(const TempTree&)> breakIt;
  std::string dosPath;  // the problem's line names it
  std::string what;     // and its text holds this
};

TEST(Check, FindsEachProblemOfABrokenTree) {
  const std::vector<BrokenTree> cases = {
      {"NUL padding", [](const TempTree& t) {
         std::string paths = SystemPaths("C:\\ZYNK", "C:\\ZYNK\\DATA");
         paths.replace(7, 33, std::string(33, '\0'));
         t.Write("ZYNK/SYSPATHS.CFG", paths);
       }, "syspaths.cfg", "MainDir holds NUL bytes"},
      {"short syspaths", [](const TempTree& t) { t.Write("ZYNK/SYSPATHS.CFG", SystemPaths("C:\\ZYNK", "C:\\ZYNK\\DATA").substr(0, 300)); },
       "syspaths.cfg", "300 bytes, not 360"},
      {"missing data directory", [](const TempTree& t) { t.Write("ZYNK/SYSPATHS.CFG", SystemPaths("C:\\ZYNK", "C:\\ZYNK\\NODATA")); },
       "C:\\ZYNK\\NODATA", "DataDir of syspaths.cfg: the directory does not exist"},
      {"unmapped drive", [](const TempTree& t) { t.Write("ZYNK/SYSPATHS.CFG", SystemPaths("D:\\BBS", "D:\\BBS\\DATA")); },
       "drive D: of MainDir D:\\BBS is not mapped", ""},
      {"network not listed", [](const TempTree& t) { t.Write("ZYNK/DATA/NETWORKS.LST", "2,1,Otherlink\r\n"); },
       "C:\\ZYNK\\DATA\\networks.lst", "NETWORKID=1 is not one of its networks"},
      {"bad networks.lst line", [](const TempTree& t) { t.Write("ZYNK/DATA/NETWORKS.LST", "1,1,Marrowlink\r\nMarrowlink\r\n"); },
       "C:\\ZYNK\\DATA\\networks.lst", "names no network number"},
      {"no netdir", [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "systemid=27\r\n"); },
       "C:\\ZYNK\\DATA\\net.1", "no netdir= line"},
      {"blank systemId", [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "netdir=C:\\ZYNK\\NET1\r\n"); },
       "C:\\ZYNK\\DATA\\net.1", "gives no node number"},
      {"no SUBSLIST.NET", [](const TempTree& t) { fs::remove(t.Path("ZYNK/NET1/SUBSLIST.NET")); },
       "C:\\ZYNK\\NET1\\SUBSLIST.NET", "missing or empty"},
      {"no sub line", [](const TempTree& t) { t.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "General chat, sub 1234"})); },
       "C:\\ZYNK\\NET1\\SUBSLIST.NET", "no sub line"},
      {"no heading", [](const TempTree& t) { t.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"     1234      5678 General chat"})); },
       "C:\\ZYNK\\NET1\\SUBSLIST.NET", "1 sub lines come before the first heading"},
      {"no node lines", [](const TempTree& t) { t.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"Members:"})); },
       "C:\\ZYNK\\NET1\\BBSLIST.NET", "no node line"},
      {"no co-ordinator", [](const TempTree& t) { t.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@1", "@27 Test BBS"})); },
       "C:\\ZYNK\\NET1\\BBSLIST.NET", "no line marks the SUBSLIST co-ordinator"},
      {"not a member", [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "systemid=99\r\nnetdir=C:\\ZYNK\\NET1\r\n"); },
       "C:\\ZYNK\\NET1\\BBSLIST.NET", "this BBS's node 99 is not a member node"},
      {"main.cfg length", [](const TempTree& t) { t.Write("ZYNK/MAIN.CFG", PadText("Test BBS", 80)); },
       "main.cfg", "80 bytes, not its record length 362"},
      {"database.cfg length", [](const TempTree& t) { t.Write("ZYNK/DATABASE.CFG", std::string(200, ' ')); },
       "C:\\ZYNK\\database.cfg", "200 bytes are not whole records of 131"},
      {"email.dat length", [](const TempTree& t) { t.Write("ZYNK/MSGS/EMAIL.DAT", std::string(600, '\0')); },
       "C:\\ZYNK\\MSGS\\email.dat", "600 bytes are not whole records of 582"},
      {"read-only list", [](const TempTree& t) { chmod(t.Path("ZYNK/NET1/SUBSLIST.NET").c_str(), 0444); },
       "C:\\ZYNK\\NET1\\subslist.net", "is read-only"},
      {"linked marker", [](const TempTree& t) {
         t.Write("elsewhere.net", "5678\r\n");
         symlink(t.Path("elsewhere.net").c_str(), t.Path("ZYNK/NET1/KK1234.NET").c_str());
       }, "C:\\ZYNK\\NET1\\KK1234.NET", "is a symbolic link"},
      {"work file", [](const TempTree& t) { t.Write("ZYNK/NET1/KORVA.NAM", std::string(64, ' ')); },
       "C:\\ZYNK\\NET1\\KORVA.NAM", "work file left behind"},
      {"trace file", [](const TempTree& t) { t.Write("ZYNK/KORVA123.LOG", "C:\\ZYNK\\NET1\\subslist.net,INPUT,READ,1,0\r\n"); },
       "KORVA123.LOG", "trace file of a run that stopped"},
  };
  for (const BrokenTree& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    WriteSound(tree);
    c.breakIt(tree);
    const auto before = TreeSnapshot(tree.Root());
    const RunResult run = Check(tree);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(TreeSnapshot(tree.Root()), before);
    const std::string line = "\nproblem  " + c.dosPath + "\n";
    const size_t at = run.out.find(line);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string entry = run.out.substr(at, run.out.find("\n\n", at + 1) - at);
    EXPECT_NE(entry.find(c.what), std::string::npos) << entry;
    EXPECT_NE(entry.find("what to do: "), std::string::npos) << entry;
    if (c.dosPath.rfind("C:\\", 0) == 0) {
      EXPECT_NE(entry.find("\n         " + tree.Root() + "/ZYNK/"), std::string::npos) << entry;  // the host path
    }
  }
}

TEST(Check, AnotherRunHoldingTheLockIsAProblem) {
  TempTree tree;
  WriteSound(tree);
  const int held = open(tree.Path("ZYNK").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const RunResult run = Check(tree);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nproblem  another run of korva is using this BBS"), std::string::npos) << run.out;
  // --list waits for no one either: it stops as a run would.
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  const RunResult list = RunKorva({"NETWORKID=1", "--list"}, options);
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("Another run of korva is using this BBS"), std::string::npos) << list.err;
  close(held);
  EXPECT_EQ(Check(tree).status, 0);
}

TEST(Check, SoundTreePassesAndNamesItsMapping) {
  TempTree tree;
  WriteSound(tree);
  const RunResult inferred = Check(tree);
  EXPECT_EQ(inferred.status, 0) << inferred.out;
  EXPECT_NE(inferred.out.find("Drive C: is " + tree.Root() + ", inferred from the starting directory " +
                              tree.Path("ZYNK") + "\n"),
            std::string::npos)
      << inferred.out;
  EXPECT_NE(inferred.out.find("Networks in C:\\ZYNK\\DATA\\networks.lst: 1 Marrowlink (node 27)\n"), std::string::npos);
  EXPECT_TRUE(inferred.out.ends_with("\nNo problems found, 1 note.\n")) << inferred.out;  // new subs

  RunOptions mapped;
  mapped.directory = tree.Path("ZYNK");
  mapped.setEnv = {{"KORVA_DRIVE_C", tree.Root()}};
  const RunResult run = RunKorva({"NETWORKID=1", "--check"}, mapped);
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Drive C: is " + tree.Root() + " (KORVA_DRIVE_C)\n"), std::string::npos) << run.out;
}

TEST(Check, WhatTheNextRunChangesIsANote) {
  TempTree tree;
  WriteSound(tree);
  // A base linked to a sub that left the list.
  tree.Write("ZYNK/DATABASE.CFG", PadText("OLDNEWS", 131));
  tree.Write("ZYNK/MSGS/OLDNEWS.NET", "1=31337\r\n");
  const RunResult run = Check(tree);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\nnote     C:\\ZYNK\\MSGS\\OLDNEWS.NET\n         " + tree.Path("ZYNK/MSGS/OLDNEWS.NET") +
                         "\n         links sub 31337, which SUBSLIST.NET no longer lists: the next run removes the link\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2 subs are new since the last run"), std::string::npos) << run.out;
}

TEST(Check, SampleBbsPassesAndNothingChanges) {
  TempTree tree;
  tree.MakeDir("dos");
  fs::copy(std::string(KORVA_SOURCE_DIR) + "/examples/sample/ZYNK", tree.Path("dos/ZYNK"), fs::copy_options::recursive);
  const RunResult made = test::RunProgram(
      "/usr/bin/python3", {std::string(KORVA_SOURCE_DIR) + "/examples/make_binaries.py", tree.Path("dos/ZYNK")}, {});
  ASSERT_EQ(made.status, 0);
  const auto before = TreeSnapshot(tree.Root());
  RunOptions options;
  options.directory = tree.Path("dos/ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  const RunResult run = RunKorva({"--check", "NETWORKID=1"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("No problems found"), std::string::npos) << run.out;
  EXPECT_EQ(TreeSnapshot(tree.Root()), before);
}

}  // namespace
}  // namespace korva

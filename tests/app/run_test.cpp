// The real binary in temporary BBS trees: exit status, fatal lines, plain output,
// the trace file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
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

// The fatal line: the first line of standard error (help may follow it).
std::string FatalLine(const std::string& err) { return err.substr(0, err.find('\n')); }

// A small BBS on network 1 (node 27), started in tree/ZYNK with drive C: found from there.
RunOptions WriteSmallBbs(const TempTree& tree) {
  test::WriteBbsConfig(tree);
  tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General",
                                                   "     1234      5678 General chat",
                                                   "   100027        27 Retro Gaming"}));
  tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@1" + std::string(70, ' ') + "SC", "@27 Test BBS", "@5678 Far Away"}));
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  return options;
}

// Plain output of an automatic run after the banner, up to the remote requests.
const std::string PhasesUpToRemoteRequests =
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
      "    Processing Remote Subscription Requests\n";

class Run : public ::testing::Test {
 protected:
  void SetUp() override { options = WriteSmallBbs(tree); }
  TempTree tree;
  RunOptions options;
};

TEST(Screen, BannerAndPhaseHeadingRows) {
  TempTree tree;
  test::StartBbs(tree);
  ConsoleLocate(9, 1);
  ConsolePrint(std::string(80, 'x'));  // left from before: the banner clears it
  ShowBanner();
  EXPECT_EQ(ConsoleRow(), 10);
  EXPECT_EQ(TrimRight(ConsoleRowText(1)), "ZYNK Area Subscriber 6.10.00");
  EXPECT_EQ(TrimRight(ConsoleRowText(2)), std::string(28, '='));
  EXPECT_EQ(TrimRight(ConsoleRowText(3)), "");
  EXPECT_TRUE(TrimRight(ConsoleRowText(4)).ends_with("1st June 1993"));
  for (int row = 5; row <= 7; ++row) EXPECT_NE(TrimRight(ConsoleRowText(row)), "") << row;
  EXPECT_EQ(TrimRight(ConsoleRowText(8)), "");
  EXPECT_EQ(TrimRight(ConsoleRowText(9)), "");
  const std::string banner = ConsoleRowText(1) + ConsoleRowText(4);

  // A heading on row 9: 78 blanks first, so columns 79 and 80 stay; rows 10-24 cleared.
  ConsoleLocate(9, 1);
  ConsolePrint(std::string(80, 'y'));
  ConsoleLocate(15, 1);
  ConsolePrint("old progress");
  ShowPhase("Storing Subscription Information");
  EXPECT_EQ(ConsoleRowText(9), test::Padded("Storing Subscription Information", 78) + "yy");
  EXPECT_EQ(TrimRight(ConsoleRowText(15)), "");
  EXPECT_EQ(ConsoleRow(), 10);
  EXPECT_EQ(ConsoleRowText(1) + ConsoleRowText(4), banner);
  // Progress scrolls within rows 10-24 only.
  for (int i = 0; i < 30; ++i) ShowStatus("    line " + std::to_string(i));
  EXPECT_EQ(ConsoleRowText(1) + ConsoleRowText(4), banner);
  EXPECT_EQ(TrimRight(ConsoleRowText(9)).substr(0, 32), "Storing Subscription Information");
  EXPECT_EQ(TrimRight(ConsoleRowText(23)), "    line 29");
}

TEST(Switches, EachStepTestsTheCommandLineWhenReached) {
  struct Case {
    std::vector<std::string> args;
    std::string keys;
    bool screen, renamed, verified;
  } cases[] = {
      {{"NETWORKID=1", "/AUTO"}, "", false, false, false},
      {{"NETWORKID=1", "/auto", "/rename"}, "", false, true, false},
      {{"networkid=1/Automatic/Verify"}, "", false, false, true},
      {{"NETWORKID=1", "/Rename"}, "Q", true, true, false},  // renaming follows the screen
      {{"NETWORKID=1", "/VERIFY"}, "Q", true, false, true},
  };
  for (const Case& c : cases) {
    TempTree tree;
    RunOptions options = WriteSmallBbs(tree);
    options.input = c.keys;
    // No sub hosted here (its base would be asked for). The base GENERAL is linked to
    // sub 1234; its standard name is 01001234.
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "     1234      5678 General chat"}));
    tree.Write("ZYNK/DATABASE.CFG",
               test::Padded("GENERAL", 8) + std::string(32, '#') + test::Padded("General", 32) + std::string(59, ' '));
    tree.Write("ZYNK/MSGS/GENERAL.NET", "1=1234\r\n");
    tree.Write("ZYNK/MSGS/GENERAL.DAT", "messages");
    const auto run = RunKorva(c.args, options);
    const std::string line = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
    EXPECT_EQ(run.out.find("{Q Quits}") != std::string::npos, c.screen) << line;
    EXPECT_EQ(tree.Exists("ZYNK/MSGS/01001234.DAT"), c.renamed) << line;
    EXPECT_EQ(run.out.find("\nVerifying Subscribers\n") != std::string::npos, c.verified) << line;
    EXPECT_TRUE(TraceFiles(tree).empty()) << line;
  }
}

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
  const std::string expectedEnd = PhasesUpToRemoteRequests + "    Writing Subscription History\n";
  ASSERT_GE(run.out.size(), expectedEnd.size());
  EXPECT_EQ(run.out.substr(run.out.size() - expectedEnd.size()), expectedEnd) << run.out;
  // Credits: exactly four lines between the blank after the rule and the blank before the phases.
  const std::string middle = run.out.substr(credits, run.out.size() - expectedEnd.size() - credits);
  EXPECT_EQ(std::count(middle.begin(), middle.end(), '\n'), 4) << middle;
  EXPECT_TRUE(TraceFiles(tree).empty());  // deleted after a complete run
  EXPECT_TRUE(tree.Exists("ZYNK/NET1/KORVA.DAT"));
}

TEST_F(Run, VerifyingRunOfASmallBbsShowsEveryPhase) {
  auto run = RunKorva({"NETWORKID=1", "/AUTO", "/VERIFY"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string phases = PhasesUpToRemoteRequests +
                             "Verifying Subscribers\n"
                             "    Reading BBSLIST\n"
                             "    Writing Subscription History\n";
  // The banner's seven lines, then the phases (this system is not the co-ordinator).
  size_t at = 0;
  for (int line = 0; line < 7; ++line) at = run.out.find('\n', at) + 1;
  EXPECT_EQ(run.out.substr(at), phases) << run.out;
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
  EXPECT_EQ(FatalLine(missing.err), "*** Fatal Error - NETWORKID= statement missing ***");
  auto traces = TraceFiles(tree);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(tree.Read("ZYNK/" + traces[0]), "");  // no file was opened yet

  for (const auto& name : traces) std::remove(tree.Path("ZYNK/" + name).c_str());
  tree.Write("ZYNK/NET1/SUBSLIST.NET", "");
  auto noList = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(noList.status, 1);
  EXPECT_EQ(FatalLine(noList.err), "*** Fatal Error - SUBSLIST.NET missing ***");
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
  EXPECT_EQ(FatalLine(notMain.err), "*** Fatal Error - Not being run from main ZYNK directory ***");
}

TEST_F(Run, FatalLineShowsFileBytesAsGlyphs) {
  // A directory holding ESC [ 2 J: the line must not clear the operator's terminal.
  std::string paths;
  for (const char* field : {"C:\\ZYNK", "", "C:\\ZYNK\\D\x1b[2J\x82", "", "", "", "", "C:\\ZYNK\\MSGS", ""})
    paths += test::Padded(field, 40);
  tree.Write("ZYNK/SYSPATHS.CFG", paths);
  auto run = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalLine(run.err),
            "*** Fatal Error - Cannot change directory to C:\\ZYNK\\D\u2190[2J\u00e9 (No such file or directory) ***");
}

TEST_F(Run, MissingNetworkListNamesTheFile) {
  tree.Write("ZYNK/DATA/NETWORKS.LST", "x");
  std::remove(tree.Path("ZYNK/DATA/NETWORKS.LST").c_str());
  auto run = RunKorva({"NETWORKID=1"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalLine(run.err), "*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***");
}

TEST_F(Run, UnconfiguredNetworkStopsTheRun) {
  auto run = RunKorva({"NETWORKID=4"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalLine(run.err), "*** Fatal Error - NETWORKID=4 is not a configured network ***");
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
  EXPECT_EQ(FatalLine(run.err), "*** Fatal Error - Drive C: is not mapped (set KORVA_DRIVE_C) ***");
  // With the drive mapped the same BBS runs.
  tree.MakeDir("dos/BBS");
  std::rename(tree.Path("ZYNK").c_str(), tree.Path("dos/BBS/ZYNK").c_str());
  options.directory = tree.Path("dos/BBS/ZYNK");
  options.unsetEnv.clear();
  options.setEnv["KORVA_DRIVE_C"] = tree.Path("dos");
  auto mapped = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(mapped.status, 0) << mapped.err;
}

// A run held on the selection screen (its standard input open, no key coming), in a
// process of its own that the test can kill.
class HeldRun {
 public:
  explicit HeldRun(const std::string& directory) {
    if (pipe(input_) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(input_[0], 0);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      close(input_[1]);
      if (chdir(directory.c_str()) != 0) _exit(126);
      unsetenv("KORVA_DRIVE_C");
      signal(SIGINT, SIG_DFL);
      execl(KORVA_BINARY, KORVA_BINARY, "NETWORKID=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input_[0]);
  }
  ~HeldRun() { Kill(); }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(input_[1]);
    pid_ = -1;
  }

 private:
  int input_[2];
  pid_t pid_ = -1;
};

TEST_F(Run, OneRunAtATimeOnABbs) {
  tree.Write("ZYNK/NET1/KORVA.DAT", "");
  HeldRun held(tree.Path("ZYNK"));
  // The held run has the lock once its trace file is there.
  for (int wait = 0; wait < 200 && TraceFiles(tree).empty(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(TraceFiles(tree).size(), 1u);
  const std::string heldTrace = TraceFiles(tree)[0];

  auto second = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(FatalLine(second.err), "*** Fatal Error - Another run of korva is using this BBS ***");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(TraceFiles(tree), std::vector<std::string>{heldTrace});  // it made no trace file either

  // The lock goes with the process, also when it is killed.
  held.Kill();
  auto third = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(third.status, 0) << third.err;
}

// Every sub's known host survives an interactive run that stops before its end.
TEST_F(Run, StoppedInteractiveRunKeepsTheHistory) {
  const std::string history = test::Int32Bytes(1234) + test::Int32Bytes(5678);
  tree.Write("ZYNK/NET1/KORVA.DAT", history);
  auto ended = RunKorva({"NETWORKID=1"}, options);  // keyboard input ends on the screen
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(tree.Read("ZYNK/NET1/KORVA.DAT"), history);
  EXPECT_NE(ended.out.find("General chat"), std::string::npos);
}

// A NET.1 that cannot be read is not taken for a missing one (which would make this
// system node 0 and hand its subscriber lists to verification).
TEST_F(Run, UnreadableNetworkFileStopsTheRun) {
  std::remove(tree.Path("ZYNK/DATA/NET.1").c_str());
  ASSERT_EQ(symlink("NET.1", tree.Path("ZYNK/DATA/NET.1").c_str()), 0);
  tree.Write("ZYNK/NET1/K100027.NET", "5678\r\n");
  auto run = RunKorva({"NETWORKID=1", "/AUTO", "/VERIFY"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalLine(run.err),
            "*** Fatal Error - Cannot access C:\\ZYNK\\DATA\\net.1 (Too many levels of symbolic links) ***");
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100027.NET"), "5678\r\n");
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/K100027.OLD"));
}

TEST_F(Run, LeftoverTemporaryFilesOfAKilledRunGo) {
  tree.Write("ZYNK/NET1/.korva-copy-Ab3xZ9", "half a history");
  tree.Write("ZYNK/NET1/.kept", "not ours");
  auto run = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/.korva-copy-Ab3xZ9"));
  EXPECT_TRUE(tree.Exists("ZYNK/NET1/.kept"));
}

TEST_F(Run, KeyboardEndAndInterrupt) {
  auto ended = RunKorva({"NETWORKID=1"}, options);  // the selection screen waits for keys
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(FatalLine(ended.err), "*** Fatal Error - Keyboard input ended ***");
  EXPECT_NE(ended.out.find("{Spacebar subscribes/drops}"), std::string::npos);

  options.keepInputOpen = true;
  options.interruptAfterMs = 0;
  options.interruptWhenShown = "{Spacebar subscribes/drops}";  // the screen waits for a key
  auto interrupted = RunKorva({"NETWORKID=1"}, options);
  EXPECT_EQ(interrupted.status, 130);
}

}  // namespace
}  // namespace korva

// The command line: options taken out before the run, unknown options refused with
// nothing touched, "/" words the run ignores named on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::RunKorva;
using test::RunOptions;
using test::TempTree;


RunOptions WriteSmallBbs(const TempTree& tree) {
  test::WriteBbsConfig(tree);
  tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "     1234      5678 General chat"}));
  tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@1" + std::string(70, ' ') + "SC", "@27 Test BBS", "@5678 Far Away"}));
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  return options;
}

TEST(ParseCommandLine, SplitsOptionsFromTheRunAndFindsIgnoredSwitches) {
  struct Case {
    std::string joined;
    std::string run;
    std::vector<std::string> unknown, ignored;
    bool help = false, version = false, dryRun = false;
  } cases[] = {
      // The command lines of a run reach it untouched, blanks and all.
      {"NETWORKID=1 /AUTO", "NETWORKID=1 /AUTO", {}, {}},
      {"NETWORKID=1  /auto ", "NETWORKID=1  /auto ", {}, {}},
      {"", "", {}, {}},
      {"networkid=2/auto", "networkid=2/auto", {}, {}},
      {"NETWORKID=1/Automatic/Verify /RENAMEALL", "NETWORKID=1/Automatic/Verify /RENAMEALL", {}, {}},
      {"/NETWORKID=3 /resubscribe", "/NETWORKID=3 /resubscribe", {}, {}},
      {"NETWORKID=1 /AUTO/ help", "NETWORKID=1 /AUTO/ help", {}, {}},
      // "/" words the run takes nothing from, cut at each "/" as the run reads them.
      {"NETWORKID=1 /AUOT", "NETWORKID=1 /AUOT", {}, {"/AUOT"}},
      {"networkid=1/auto/x / /?", "networkid=1/auto/x / /?", {}, {"/x", "/", "/?"}, true},
      {"NETWORKID=1 x/VERIFYALL/Auto", "NETWORKID=1 x/VERIFYALL/Auto", {}, {}},
      {"NETWORKID=1 /VERIFIED", "NETWORKID=1 /VERIFIED", {}, {"/VERIFIED"}},
      {"NETWORKID=1 /XAUTO", "NETWORKID=1 /XAUTO", {}, {"/XAUTO"}},
      // Options come out of the command line wherever they are.
      {"NETWORKID=1 --HELP /AUTO", "NETWORKID=1 /AUTO", {}, {}, true},
      {"--version", "", {}, {}, false, true},
      {"-h NETWORKID=1", "NETWORKID=1", {}, {}, true},
      // Unknown ones, also glued to an item or after a tab.
      {"NETWORKID=1 /AUTO --dryrun", "NETWORKID=1 /AUTO", {"--dryrun"}, {}},
      {"networkid=1/auto--dry-run", "networkid=1/auto", {}, {}, false, false, true},
      // A "--" inside a word that is no option is the run's ("x--y" is not an option word).
      {"networkid=1/auto--dryrun x--y", "networkid=1/auto--dryrun x--y", {}, {}},
      {"NETWORKID=1\t-x", "NETWORKID=1", {"-x"}, {}},
      {"--Version", "", {"--Version"}, {}},
      {"- NETWORKID=1 --x", "NETWORKID=1", {"-", "--x"}, {}},
      // Dashes of a typeset page are no options either, and never let the run start.
      {"NETWORKID=1 \u2010\u2010dry\u2010run \u2013help", "NETWORKID=1",
       {"\u2010\u2010dry\u2010run", "\u2013help"}, {}},
      // The whole-line forms of help.
      {"help", "", {}, {}, true},
      {" HeLp ", "", {}, {}, true},
      {"/?", "", {}, {}, true},
      {"-?", "", {}, {}, true},
      // "/?" asks for help anywhere, also glued to an item.
      {"NETWORKID=3 /?", "NETWORKID=3 /?", {}, {"/?"}, true},
      {"NETWORKID=3/AUTO/?", "NETWORKID=3/AUTO/?", {}, {"/?"}, true},
      {"NETWORKID=3 /?x", "NETWORKID=3 /?x", {}, {"/?x"}},
  };
  for (const Case& c : cases) {
    const CommandLine line = ParseCommandLine(c.joined);
    EXPECT_EQ(line.run, c.run) << c.joined;
    EXPECT_EQ(line.unknownOptions, c.unknown) << c.joined;
    EXPECT_EQ(line.ignoredSwitches, c.ignored) << c.joined;
    EXPECT_EQ(line.options.help, c.help) << c.joined;
    EXPECT_EQ(line.options.version, c.version) << c.joined;
    EXPECT_EQ(line.options.dryRun, c.dryRun) << c.joined;
  }
}

TEST(ParseCommandLine, OptionsThatMeanNothingAloneAreUsageErrors) {
  const struct {
    std::string joined;
    std::vector<std::string> errors;
  } cases[] = {
      {"NETWORKID=1 --json", {"--json needs --list, --check, --show or --report"}},
      {"NETWORKID=1 --json --list", {}},
      {"NETWORKID=1 --check --json", {}},
      {"--json --show KORVA.DAT", {}},
      {"NETWORKID=1 --report r.txt", {"--report needs --quiet or --dry-run"}},
      {"NETWORKID=1 --report=r.txt --dry-run", {}},
      {"NETWORKID=1 --quiet --json --report r.txt", {}},
      {"NETWORKID=1 --json --report r.txt", {"--report needs --quiet or --dry-run"}},
      // A FILE is never an option or an item of the run.
      {"NETWORKID=1 --quiet --report --json", {"--report needs a FILE", "--json needs --list, --check, --show or --report"}},
      {"NETWORKID=1 --quiet --report /AUTO", {"--report needs a FILE"}},
      {"--quiet --report NETWORKID=1", {"--report needs a FILE"}},
      {"--show", {"--show needs a FILE"}},
      // Asking for help is never an error of this kind.
      {"--json --help", {}},
      {"--json /?", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommandLine(c.joined).optionErrors, c.errors) << c.joined;
}

TEST(EditDistance, CountsInsertionsDeletionsChangesAndSwapsIgnoringCase) {
  const struct {
    std::string a, b;
    size_t distance;
  } cases[] = {
      {"/AUTO", "/auto", 0}, {"/AUOT", "/AUTO", 1}, {"--dryrun", "--dry-run", 1}, {"/XAUTO", "/AUTO", 1},
      {"/REANME", "/RENAME", 1}, {"--qiuet", "--quiet", 1}, {"--lsit", "--list", 1}, {"/VERIFIED", "/VERIFY", 3},
      {"", "--list", 6}, {"abc", "ca", 3},  // a swap is of neighbours, and each letter is edited once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
  }
}

TEST(NearestOption, OnlyAClearlyNearestOneIsOffered) {
  const struct {
    std::string word, option;
  } options[] = {
      {"--dryrun", "--dry-run"}, {"--VERSION", "--version"}, {"--qiet", "--quiet"}, {"--wiat=5", "--wait"},
      {"--reprot", "--report"}, {"\u2013\u2013dry\u2013run", "--dry-run"}, {"--jsn", "--json"}, {"--lis", "--list"},
      // Ties (-x is as near to -h as to -?), far words and one-letter options get none.
      {"-x", ""}, {"--x", ""}, {"-", ""}, {"--frobnicate", ""}, {"-j", ""},
  };
  for (const auto& c : options) EXPECT_EQ(NearestOption(c.word), c.option) << c.word;
  const struct {
    std::string piece, item;
  } switches[] = {
      {"/AUOT", "/AUTO"}, {"/auot", "/AUTO"}, {"/VERFY", "/VERIFY"}, {"/resubscibe", "/RESUBSCRIBE"},
      {"/Q", ""}, {"/VERIFIED", ""}, {"/", ""}, {"/x", ""},
  };
  for (const auto& c : switches) EXPECT_EQ(NearestSwitch(c.piece), c.item) << c.piece;
}

TEST(UsageText, NamesEveryOptionSwitchAndExitStatus) {
  const std::string usage = UsageText();
  for (const OptionRow& row : OptionTable()) EXPECT_NE(usage.find(row.word), std::string::npos) << row.word;
  for (const char* item : {"NETWORKID=n", "/AUTO", "/RENAME", "/VERIFY", "/RESUBSCRIBE", "KORVA_DRIVE_X"})
    EXPECT_NE(usage.find(item), std::string::npos) << item;
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  130 "})
    EXPECT_NE(usage.find(status), std::string::npos) << status;
  // Fits the 80 columns of a DOS screen and of a terminal.
  for (size_t at = 0, end; at < usage.size(); at = end + 1) {
    end = usage.find('\n', at);
    EXPECT_LE(end - at, 80u) << usage.substr(at, end - at);
  }
}

TEST(CommandLineOfTheBinary, ExitStatusOutputAndNothingTouched) {
  const std::string usage = UsageText();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"--HELP"}, 0, usage, ""},
      {{"-?"}, 0, usage, ""},
      {{"-H"}, 0, usage, ""},
      {{"/?"}, 0, usage, ""},
      {{"help"}, 0, usage, ""},
      {{"Help"}, 0, usage, ""},
      {{"NETWORKID=1", "/AUTO", "--help"}, 0, usage, ""},
      {{"--version"}, 0, "ZYNK Area Subscriber 6.10.00\n", ""},
      {{"NETWORKID=1", "/AUTO", "/?"}, 0, usage, ""},
      {{"--VERSION"}, 2, "", "--VERSION is not an option of korva; did you mean --version?\n"},
      {{"NETWORKID=1", "/auto", "--dryrun"}, 2, "", "--dryrun is not an option of korva; did you mean --dry-run?\n"},
      {{"NETWORKID=1 /AUTO --dryrun"}, 2, "", "--dryrun is not an option of korva; did you mean --dry-run?\n"},
      {{"-x", "--help"}, 2, "", "-x is not an option of korva; see korva --help\n"},
      {{"NETWORKID=1", "--frobnicate"}, 2, "", "--frobnicate is not an option of korva; see korva --help\n"},
      // Options that mean nothing alone stop before the run reads anything.
      {{"--json", "NETWORKID=1", "/AUTO"},
       2,
       "",
       "--json needs --list, --check, --show or --report; see korva --help\n"},
      {{"NETWORKID=1", "/AUTO", "--report", "r.txt"}, 2, "", "--report needs --quiet or --dry-run; see korva --help\n"},
      // An option word from the host is shown as text, never as control bytes.
      {{"NETWORKID=1", "-\x1b[2J"}, 2, "", "-\u2190[2J is not an option of korva; see korva --help\n"},
      {{"NETWORKID=1", "--f\xc3\xa4hre"}, 2, "", "--f\xc3\xa4hre is not an option of korva; see korva --help\n"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    RunOptions options = WriteSmallBbs(tree);
    const auto before = test::TreeSnapshot(tree.Root());
    const auto run = RunKorva(c.args, options);
    const std::string line = testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << line;
    EXPECT_EQ(run.out, c.out) << line;
    EXPECT_EQ(run.err, c.err) << line;
    EXPECT_EQ(test::TreeSnapshot(tree.Root()), before) << line;  // no trace file, nothing read into being
  }
}

// A word the run ignores is named on standard error; the run itself is the same run,
// on standard output and in every file.
TEST(CommandLineOfTheBinary, IgnoredSwitchIsNamedAndTheRunStaysTheSame) {
  TempTree plainTree, warnedTree;
  const auto plain = RunKorva({"NETWORKID=1", "/AUTO"}, WriteSmallBbs(plainTree));
  const auto warned = RunKorva({"NETWORKID=1", "/AUTO", "/AUOT", "/verify/Q"}, WriteSmallBbs(warnedTree));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(warned.err,
            "/AUOT is not a switch of korva; did you mean /AUTO? ignored\n/Q is not a switch of korva; ignored\n");
  // /verify still verifies, so compare with a plain verifying run.
  TempTree verifiedTree;
  const auto verified = RunKorva({"NETWORKID=1", "/AUTO", "/VERIFY"}, WriteSmallBbs(verifiedTree));
  EXPECT_EQ(warned.out, verified.out);
  EXPECT_EQ(test::TreeSnapshot(warnedTree.Root()), test::TreeSnapshot(verifiedTree.Root()));
  EXPECT_NE(plain.out, verified.out);
}

// The run lock of a directory held by this test process on an open directory, let go
// when the holder is destroyed, or as soon as a process blocks waiting for it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& directory) : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
    struct stat st {};
    fstat(fd_, &st);
    inode_ = std::to_string(st.st_ino);
  }
  ~LockHolder() {
    if (watcher_.joinable()) watcher_.join();
    if (fd_ >= 0) close(fd_);
  }
  // Lets the lock go once another process waits for it (a "->" line of its inode in
  // /proc/locks), or after a long while, so that a failing test cannot hang.
  void ReleaseWhenWaitedFor() {
    watcher_ = std::thread([this] {
      for (int round = 0; round < 2000 && !Waited(); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      close(fd_);
      fd_ = -1;
    });
  }

 private:
  bool Waited() const {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(":" + inode_ + " ") != std::string::npos) return true;
    return false;
  }
  int fd_;
  std::string inode_;
  std::thread watcher_;
};

TEST(RunLock, HeldByAnotherProcessNamedAndWaitedFor) {
  TempTree tree;
  RunOptions options = WriteSmallBbs(tree);
  const std::string directory = std::filesystem::canonical(tree.Path("ZYNK")).string();
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);
  const std::string holder = "process " + std::to_string(getpid()) + " (" + name + ")";
  const std::string fatal = "*** Fatal Error - Another run of korva is using this BBS ***\n";
  const std::string help = "  The " + holder + " holds the run lock of " + directory +
                           "\n  korva --wait waits for it to end, --wait=SECONDS at most that long\n";
  const std::string waiting = "korva: waiting for " + holder + ", which holds the run lock of " + directory;
  {
    LockHolder lock(directory);
    const auto before = test::TreeSnapshot(tree.Root());
    const auto failed = RunKorva({"NETWORKID=1", "/AUTO"}, options);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, fatal + help);
    const auto timedOut = RunKorva({"NETWORKID=1", "/AUTO", "--wait=0.2"}, options);
    EXPECT_EQ(timedOut.status, 1);
    EXPECT_EQ(timedOut.err, waiting + ", at most 0.2 seconds\n" + fatal + help.substr(0, help.find("\n") + 1) +
                                "  It held it for all of the --wait; without =N, --wait waits as long as it takes\n");
    EXPECT_EQ(test::TreeSnapshot(tree.Root()), before);  // the lock comes before the trace file
  }
  // Without a limit the run goes on once the lock is let go.
  LockHolder lock(directory);
  lock.ReleaseWhenWaitedFor();
  const auto waited = RunKorva({"NETWORKID=1", "/AUTO", "--wait"}, options);
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.err, waiting + "\n");
  EXPECT_NE(waited.out.find("Writing Subscription History"), std::string::npos);
}

}  // namespace
}  // namespace korva

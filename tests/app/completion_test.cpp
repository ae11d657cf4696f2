// The bash completion script, driven by bash itself: the completion function is called
// with COMP_WORDS and COMP_CWORD set, as bash calls it, and COMPREPLY is compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::RunOptions;
using test::RunProgram;
using test::RunResult;
using test::TempTree;

const std::string Script = KORVA_SOURCE_DIR "/tools/completion/korva.bash";

// COMPREPLY of completing the last of words (the words after the command) in
// directory, sorted; korva is COMP_WORDS[0].
// shellSetup runs first, as a user's settings would.
std::vector<std::string> Complete(const std::string& directory, const std::vector<std::string>& words,
                                  const std::string& korva = KORVA_BINARY, const std::string& shellSetup = "") {
  std::vector<std::string> args = {"--norc", "--noprofile", "-c",
                                   shellSetup + "\nsource \"$1\" || exit 9; shift; COMP_WORDS=(\"$@\"); "
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _korva; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                   "bash", Script, korva};
  args.insert(args.end(), words.begin(), words.end());
  RunOptions options;
  options.directory = directory;
  options.unsetEnv = {"KORVA_DRIVE_C"};
  const RunResult run = RunProgram("/bin/bash", args, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> reply;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) reply.push_back(line);
  std::sort(reply.begin(), reply.end());
  return reply;
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  }
};

struct CompletionCase {
  std::vector<std::string> words;
  std::vector<std::string> reply;
};

TEST_F(Completion, ItemsNetworkNumbersAndFileNamesInASampleTree) {
  TempTree tree;
  test::WriteBbsConfig(tree);
  tree.Write("ZYNK/DATA/NETWORKS.LST", "1,1,Marrowlink\r\n3,1,Fenwire\r\n");
  const std::vector<CompletionCase> cases = {
      {{""}, {"/AUTO", "/RENAME", "/RESUBSCRIBE", "/VERIFY", "NETWORKID="}},
      {{"n"}, {"NETWORKID="}},
      {{"/re"}, {"/RENAME", "/RESUBSCRIBE"}},
      {{"/auto", "/"}, {"/RENAME", "/RESUBSCRIBE", "/VERIFY"}},
      {{"networkid=3/verify", ""}, {"/AUTO", "/RENAME", "/RESUBSCRIBE"}},
      // "=" breaks words in bash by default: NETWORKID, =, and the number typed so far.
      {{"NETWORKID", "="}, {"1", "3"}},
      {{"networkid", "=", "3"}, {"3"}},
      {{"NETWORKID", "=", "2"}, {}},
      // Without "=" among the word breaks the word comes whole and is replaced whole.
      {{"NETWORKID=1"}, {"NETWORKID=1"}},
      {{"--ch"}, {"--check"}},
      {{"--report", "DATA/NET"}, {"DATA/NET.1", "DATA/NETWORKS.LST"}},
      {{"--show", "=", "MA"}, {"MAIN.CFG"}},
      {{"--show=MA"}, {"--show=MAIN.CFG"}},
      {{"--wait", "=", ""}, {}},
  };
  for (const CompletionCase& c : cases) {
    std::string typed;
    for (const std::string& word : c.words) typed += "[" + word + "]";
    SCOPED_TRACE(typed);
    EXPECT_EQ(Complete(tree.Path("ZYNK"), c.words), c.reply);
  }
}

TEST_F(Completion, OffersEveryLongOptionOfTheUsageText) {
  TempTree tree;
  const RunResult help = test::RunKorva({"--help"}, RunOptions{});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> options;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("  --", 0) == 0) options.insert(line.substr(2, line.find_first_of(" [=,", 2) - 2));
  ASSERT_FALSE(options.empty()) << help.out;
  const std::vector<std::string> reply = Complete(tree.Root(), {"--"});
  for (const std::string& option : options)
    EXPECT_NE(std::find(reply.begin(), reply.end(), option), reply.end()) << option;
}

// The numbers come from running korva only where syspaths.cfg is, in any letter case.
// A stand-in that always answers shows whether it was asked.
TEST_F(Completion, AsksForNetworksOnlyInAMainDirectory) {
  TempTree tree;
  tree.Write("korva", "#!/bin/sh\nprintf '7\\tStand-in\\n'\n");
  chmod(tree.Path("korva").c_str(), 0755);
  tree.MakeDir("elsewhere");
  tree.Write("main/SysPaths.Cfg", std::string(360, ' '));
  EXPECT_EQ(Complete(tree.Path("elsewhere"), {"NETWORKID", "="}, tree.Path("korva")), std::vector<std::string>{});
  EXPECT_EQ(Complete(tree.Path("main"), {"NETWORKID", "="}, tree.Path("korva")), std::vector<std::string>{"7"});
  // A glob that matches nothing must not stop the completion of a user with failglob.
  EXPECT_EQ(Complete(tree.Path("elsewhere"), {"NETWORKID", "="}, tree.Path("korva"), "shopt -s failglob"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace korva

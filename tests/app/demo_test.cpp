// make demo's script: each call leaves its own copy of the sample and removes the
// copies of earlier calls, and nothing else of the temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using test::RunOptions;
using test::RunProgram;
using test::RunResult;
using test::TempTree;

// The copy a demo printed in its first line ("Sample BBS copied to DIR/dos/ZYNK ...").
std::string CopyOf(const RunResult& run) {
  const std::string head = "Sample BBS copied to ";
  if (run.out.rfind(head, 0) != 0) return "";
  const std::string path = run.out.substr(head.size(), run.out.find(' ', head.size()) - head.size());
  return fs::path(path).parent_path().parent_path().filename().string();
}

TEST(Demo, RemovesOnlyTheCopiesOfEarlierDemos) {
  if (access("/usr/bin/python3", X_OK) != 0 && access("/bin/python3", X_OK) != 0)
    GTEST_SKIP() << "python3 is not installed";
  TempTree tree;
  // Look-alikes the demo did not make: a directory without its marker, one with a
  // marker of other words, a link to a marked directory, and a name of another length.
  tree.MakeDir("tmp/korva-demo-Plain1");
  tree.Write("tmp/korva-demo-Other1/.korva-demo", "something else\n");
  tree.Write("elsewhere/.korva-demo", "A copy of the sample BBS made by korva's examples/demo.sh\n");
  fs::create_directory_symlink(tree.Path("elsewhere"), tree.Path("tmp/korva-demo-Link12"));
  tree.Write("tmp/korva-demo-long1234/.korva-demo", "A copy of the sample BBS made by korva's examples/demo.sh\n");
  const std::vector<std::string> strangers = tree.List("tmp");

  RunOptions options;
  options.setEnv = {{"TMPDIR", tree.Path("tmp")}};
  const std::string script = KORVA_SOURCE_DIR "/examples/demo.sh";
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    const RunResult run = RunProgram("/bin/sh", {script, KORVA_BINARY}, options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string copy = CopyOf(run);
    ASSERT_FALSE(copy.empty()) << run.out;
    std::vector<std::string> expected = strangers;
    expected.push_back(copy);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree.List("tmp"), expected);
    EXPECT_TRUE(tree.Exists("elsewhere/.korva-demo"));
    EXPECT_EQ(run.out.find("The copy of the previous demo was removed.\n") != std::string::npos, call > 1) << run.out;
    EXPECT_NE(run.out.find("until the next demo removes it"), std::string::npos);
  }
}

}  // namespace
}  // namespace korva

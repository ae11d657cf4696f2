// The selection screen on a real terminal: korva runs in a tmux pane, keys are sent
// to it and the screen is read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::RunProgram;
using test::RunResult;

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    tmux = FindTmux();
    if (tmux.empty()) GTEST_SKIP() << "tmux is not installed";
    socket = "korva-test-" + std::to_string(getpid());
    test::WriteBbsConfig(tree);
    std::vector<std::string> lines = {"   Area #           General"};
    for (int i = 1; i <= 20; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "%9d %9d Sub number %d", 1000 + i, 5, i);
      lines.push_back(line);
    }
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines(lines));
    tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@1" + std::string(70, ' ') + "SC", "@5 Host"}));
  }
  void TearDown() override {
    if (!tmux.empty()) Tmux({"kill-server"});
  }

  static std::string FindTmux() {
    for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
      if (access(path, X_OK) == 0) return path;
    return "";
  }
  RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "-L", socket});
    return RunProgram(tmux, args, {});
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "korva"}).out; }
  // Waits until the screen shows text (the program draws asynchronously).
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  test::TempTree tree;
  std::string tmux, socket;
};

TEST_F(Terminal, SelectionScreenDrawsMovesAndQuits) {
  const std::string command = "cd '" + tree.Path("ZYNK") + "' && env -u KORVA_DRIVE_C TERM=xterm '" KORVA_BINARY
                              "' NETWORKID=1; echo \"exit=$?\"; sleep 30";
  ASSERT_EQ(Tmux({"new-session", "-d", "-s", "korva", "-x", "80", "-y", "25", command}).status, 0);
  ASSERT_TRUE(WaitFor("{Q Quits}")) << Screen();
  std::string screen = Screen();
  EXPECT_NE(screen.find("  │  Type │    │Description                     │Topic"), std::string::npos) << screen;
  EXPECT_NE(screen.find("->│AutoReq│ New│Sub number 1 "), std::string::npos) << screen;

  for (int i = 0; i < 9; ++i) Tmux({"send-keys", "-t", "korva", "Down"});
  Tmux({"send-keys", "-t", "korva", "Space"});
  Tmux({"send-keys", "-t", "korva", "Space"});  // subscribed and dropped again
  ASSERT_TRUE(WaitFor("->│AutoReq│ New│Sub number 10 ")) << Screen();
  screen = Screen();
  // The highlighted entry is the eighth list line once the list has moved.
  std::vector<std::string> rows;
  for (size_t at = 0, next; at < screen.size(); at = next + 1) {
    next = screen.find('\n', at);
    if (next == std::string::npos) next = screen.size();
    rows.push_back(screen.substr(at, next - at));
  }
  ASSERT_GE(rows.size(), 17u);
  EXPECT_NE(rows[16].find("Sub number 10 "), std::string::npos) << screen;
  EXPECT_NE(rows[9].find("Sub number 3 "), std::string::npos) << screen;

  Tmux({"send-keys", "-t", "korva", "q"});
  ASSERT_TRUE(WaitFor("exit=0")) << Screen();
  // The terminal is restored and the run's last screen stays readable.
  EXPECT_NE(Screen().find("Writing Subscription History"), std::string::npos) << Screen();
}

}  // namespace
}  // namespace korva

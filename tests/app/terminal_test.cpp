// The selection screen on a real terminal: korva runs in a tmux pane, keys are sent
// to it and the screen is read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/msgbase.h"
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
    // A server of each test's own: one being killed may still hold its socket
    // while the next test starts.
    static int tests = 0;
    socket = "korva-test-" + std::to_string(getpid()) + "-" + std::to_string(++tests);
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
    for (const std::string& used : sockets) {
      socket = used;
      Tmux({"kill-server"});
    }
  }

  static std::string FindTmux() {
    for (const char* path : {"/usr/bin/tmux", "/usr/local/bin/tmux", "/bin/tmux"})
      if (access(path, X_OK) == 0) return path;
    return "";
  }
  RunResult Tmux(std::vector<std::string> args) {
    if (args[0] == "new-session") sockets.insert(socket);
    args.insert(args.begin(), {"-u", "-L", socket});
    return RunProgram(tmux, args, {});
  }
  // Starts korva NETWORKID=1 in tree/ZYNK on a pane of the given size and terminal
  // type; the pane then shows the exit status and whether the terminal's modes are
  // those it had before.
  void StartKorva(const std::string& type, int columns = 80, int rows = 25) {
    const std::string command = "cd '" + tree.Path("ZYNK") + "' && modes=$(stty -g) && env -u KORVA_DRIVE_C TERM=" +
                                type + " '" KORVA_BINARY "' NETWORKID=1; echo \"exit=$?\"; " +
                                "[ \"$(stty -g)\" = \"$modes\" ] && echo modes=kept; sleep 30";
    ASSERT_EQ(Tmux({"new-session", "-d", "-s", "korva", "-x", std::to_string(columns), "-y", std::to_string(rows),
                    command})
                  .status,
              0);
  }
  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "korva"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  void Resize(int columns, int rows) {
    Tmux({"resize-window", "-t", "korva", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }
  std::string Screen() { return Tmux({"capture-pane", "-p", "-t", "korva"}).out; }
  // The screen with what has scrolled off it (plain output).
  std::string History() { return Tmux({"capture-pane", "-p", "-S", "-", "-t", "korva"}).out; }
  // Waits until the screen shows text (the program draws asynchronously).
  bool WaitFor(const std::string& text, bool history = false) {
    for (int i = 0; i < 100; ++i) {
      if ((history ? History() : Screen()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Waits until the shell's prompt stands alone on the last line it has written.
  bool WaitForPrompt() {
    for (int i = 0; i < 100; ++i) {
      std::string screen = Screen();
      while (!screen.empty() && (screen.back() == '\n' || screen.back() == ' ')) screen.pop_back();
      if (screen.ends_with("\n$")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Waits until the screen is exactly this.
  bool WaitForScreen(const std::string& wanted) {
    for (int i = 0; i < 100; ++i) {
      if (Screen() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  test::TempTree tree;
  std::string tmux, socket;
  std::set<std::string> sockets;  // of every server started
};

// The foreground process group of the terminal of process (from its stat line,
// whose eighth field it is); 0 when it cannot be read.
pid_t ForegroundOf(pid_t process) {
  FILE* file = std::fopen(("/proc/" + std::to_string(process) + "/stat").c_str(), "r");
  if (file == nullptr) return 0;
  char line[1024] = {};
  const size_t got = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  const std::string stat(line, got);
  const size_t end = stat.rfind(')');  // the name may hold blanks
  if (end == std::string::npos) return 0;
  int parent = 0, group = 0, session = 0, terminal = 0, foreground = 0;
  char state = 0;
  if (std::sscanf(stat.c_str() + end + 1, " %c %d %d %d %d %d", &state, &parent, &group, &session, &terminal,
                  &foreground) != 6)
    return 0;
  return foreground;
}

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  for (size_t at = 0, next; at < screen.size(); at = next + 1) {
    next = screen.find('\n', at);
    if (next == std::string::npos) next = screen.size();
    rows.push_back(screen.substr(at, next - at));
  }
  return rows;
}

TEST_F(Terminal, SelectionScreenDrawsMovesAndQuits) {
  StartKorva("xterm");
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
  std::vector<std::string> rows = Rows(screen);
  ASSERT_GE(rows.size(), 17u);
  EXPECT_NE(rows[16].find("Sub number 10 "), std::string::npos) << screen;
  EXPECT_NE(rows[9].find("Sub number 3 "), std::string::npos) << screen;

  // End: the last entry on the eighth line, the footer right below it; Home: back
  // to the first entry at the top.
  Keys({"End"});
  ASSERT_TRUE(WaitFor("->│AutoReq│ New│Sub number 20 ")) << Screen();
  rows = Rows(Screen());
  ASSERT_GE(rows.size(), 18u);
  EXPECT_NE(rows[9].find("Sub number 13 "), std::string::npos) << Screen();
  EXPECT_TRUE(rows[16].starts_with("->") && rows[16].find("Sub number 20 ") != std::string::npos) << Screen();
  EXPECT_NE(rows[17].find("{Q Quits}"), std::string::npos) << Screen();
  Keys({"Home"});
  ASSERT_TRUE(WaitFor("->│AutoReq│ New│Sub number 1 ")) << Screen();
  rows = Rows(Screen());
  EXPECT_TRUE(rows[9].starts_with("->") && rows[9].find("Sub number 1 ") != std::string::npos) << Screen();

  Tmux({"send-keys", "-t", "korva", "q"});
  ASSERT_TRUE(WaitFor("exit=0\nmodes=kept")) << Screen();
  // The terminal is restored and the run's last screen stays readable.
  EXPECT_NE(Screen().find("Writing Subscription History"), std::string::npos) << Screen();
}

// Shrinking the terminal below 80 x 25 shows only the request for room; any size
// from then on shows the screen drawn whole from the program's copy of it, at the
// top left, with nothing left of what stood there before.
TEST_F(Terminal, ResizeRedrawsTheWholeScreen) {
  StartKorva("xterm");
  ASSERT_TRUE(WaitFor("{Q Quits}")) << Screen();
  Keys({"Down", "Down"});
  ASSERT_TRUE(WaitFor("->│AutoReq│ New│Sub number 3 ")) << Screen();
  const std::string clean = Screen();

  struct Size {
    int columns, rows;
  };
  for (const Size size : {Size{60, 20}, Size{80, 24}, Size{79, 25}, Size{100, 30}, Size{40, 10}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    Resize(size.columns, size.rows);
    if (size.columns >= 80 && size.rows >= 25) {
      // Larger: the same rows, the rest of the terminal blank.
      std::vector<std::string> rows = Rows(clean);
      rows.resize(static_cast<size_t>(size.rows));
      std::string expected;
      for (const std::string& row : rows) expected += row + "\n";
      EXPECT_TRUE(WaitForScreen(expected)) << Screen();
    } else {
      const std::string message = "korva needs a terminal of at least 80 x 25 (this one is " +
                                  std::to_string(size.columns) + "x" + std::to_string(size.rows) + ")";
      ASSERT_TRUE(WaitFor(message.substr(message.size() - 6))) << Screen();
      // The message, wrapped at blanks, and nothing else.
      std::string shown;
      for (const std::string& row : Rows(Screen()))
        if (!row.empty()) shown += (shown.empty() ? "" : " ") + row;
      EXPECT_EQ(shown, message) << Screen();
    }
    Resize(80, 25);
    EXPECT_TRUE(WaitForScreen(clean)) << Screen();
  }
  Keys({"q"});
  ASSERT_TRUE(WaitFor("exit=0\nmodes=kept")) << Screen();
}

// A sub hosted here and without a base: its base is asked for after the screen.
void AddHostedSub(test::TempTree& tree) {
  std::vector<std::string> lines = {"   Area #           General"};
  for (int i = 1; i <= 20; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%9d %9d Sub number %d", 1000 + i, 5, i);
    lines.push_back(line);
  }
  lines.push_back("   100027        27 Retro Gaming");
  tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines(lines));
}

// A terminal that cannot place the cursor gets plain lines, but its keys still come
// one at a time: arrows move without Enter and are never echoed; the one-key
// answers of the base dialog need no Enter, and an Enter typed after one of them is
// not the next question's (empty) answer; a line reply is shown once.
TEST_F(Terminal, PlainTerminalReadsSingleKeys) {
  AddHostedSub(tree);
  StartKorva("dumb");
  ASSERT_TRUE(WaitFor("{Q Quits}", true)) << History();
  Keys({"Down"});
  ASSERT_TRUE(WaitFor("->│AutoReq│ New│Sub number 2 ", true)) << History();
  Keys({"End"});
  ASSERT_TRUE(WaitFor("->│AutoSub│Host│Retro Gaming ", true)) << History();
  Keys({"q"});
  ASSERT_TRUE(WaitFor("Database Group?", true)) << History();
  Keys({"Up", "b", "Enter", "500", "Enter", "10", "Enter", "2", "BSpace", "20", "Enter", "Enter", "c", "Enter",
        "7", "Enter", "Up", "x", "r", "Enter", "1", "Enter", "2", "Enter", "3", "Enter", "y"});
  ASSERT_TRUE(WaitFor("exit=0\nmodes=kept", true)) << History();

  const std::string history = History();
  EXPECT_EQ(history.find("^["), std::string::npos) << history;
  EXPECT_EQ(history.find("[B"), std::string::npos) << history;
  const std::vector<std::string> all = Rows(history);
  const auto start = std::find(all.begin(), all.end(), "        Adding Subscription To Retro Gaming");
  ASSERT_NE(start, all.end()) << history;
  const std::vector<std::string> dialog(start + 1, std::min(all.end(), start + 13));
  EXPECT_EQ(dialog, (std::vector<std::string>{
                        "            Database Group? B",
                        "            Maximum Messages? 500",
                        "            Read Security Level? 10",
                        "            Write Security Level? 20",
                        "            Minimum Age?",
                        "            Access Flag? c",
                        "            Tagline File Number? 7",
                        "            Handle/Real Name/Anonymous? Real Name",
                        "            Random Title File Number? 1",
                        "            QWK Conference Number? 2",
                        "            Co-SysOp/Moderator User Number? 3",
                        "            Net Validate? Y",
                    }))
      << history;
  const MessageBaseRecord base = DecodeMessageBase(tree.Read("ZYNK/DATABASE.CFG"));
  EXPECT_EQ(base.baseName, "01100027");
  EXPECT_EQ(base.group, 'B');
  EXPECT_EQ(base.maxMessages, 500);
  EXPECT_EQ(base.readLevel, 10);
  EXPECT_EQ(base.writeLevel, 20);
  EXPECT_EQ(base.minimumAge, 0);
  EXPECT_EQ(base.accessFlags, 4);
  EXPECT_EQ(base.taglineFile, 7);
  EXPECT_EQ(base.nameMode, 1);
  EXPECT_EQ(base.randomTitleFile, 1);
  EXPECT_EQ(base.qwkConference, 2);
  EXPECT_EQ(base.moderatorUser, 3);
  EXPECT_EQ(base.netValidate, 1);
}

// The plain face gives the terminal its modes back however the run ends.
TEST_F(Terminal, PlainTerminalModesRestoredOnEveryWayOut) {
  struct Case {
    const char* label;
    bool withList;
    std::vector<std::string> keys;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"complete run", true, {"q"}, "exit=0"},
      {"Ctrl-C", true, {"C-c"}, "exit=130"},
      {"fatal error", false, {}, "exit=1"},
  };
  const std::string firstSocket = socket;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    socket = firstSocket + "-" + std::to_string(&c - cases.data());  // a server of its own each
    if (!c.withList) tree.Write("ZYNK/NET1/SUBSLIST.NET", "");  // SUBSLIST.NET missing
    StartKorva("dumb");
    if (c.withList) {
      ASSERT_TRUE(WaitFor("{Q Quits}", true)) << History();
    }
    Keys(c.keys);
    EXPECT_TRUE(WaitFor(c.status + "\nmodes=kept", true)) << History();
    Tmux({"kill-server"});
  }
}

// Suspended from a job-control shell and resumed with fg, the run reads single keys
// again (the shell has set the terminal up for itself meanwhile), in both faces.
// The run is started from a subshell, so that the shell may see another process of
// the job stop first; after the run the terminal's modes are as before.
TEST_F(Terminal, SuspendAndResume) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
  const std::string firstSocket = socket;
  for (const std::string type : {"dumb", "xterm"}) {
    SCOPED_TRACE(type);
    socket = firstSocket + "-" + type;
    ASSERT_EQ(Tmux({"new-session", "-d", "-s", "korva", "-x", "80", "-y", "25",
                    "env PS1='$ ' /bin/bash --norc --noprofile -i"})
                  .status,
              0);
    const auto pane = [this](const char* format) {
      const std::string value = Tmux({"display-message", "-p", "-t", "korva", format}).out;
      return value.substr(0, value.find('\n'));
    };
    const pid_t shell = std::stoi(pane("#{pane_pid}"));
    const int terminal = open(pane("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    // Polls until the terminal belongs to the shell (true) or to the job (false) and,
    // for the job, the run has set it up for single keys.
    const auto waitForTerminal = [terminal, shell](bool shellHasIt) {
      for (int i = 0; i < 200; ++i) {
        termios modes = {};
        const pid_t holder = ForegroundOf(shell);
        if (shellHasIt ? holder == shell
                       : holder != shell && tcgetattr(terminal, &modes) == 0 && !(modes.c_lflag & (ICANON | ECHO)))
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return false;
    };
    // The words of the check are split, so that the typed command does not show
    // what the check prints.
    Keys({"( m=$(stty -g); cd '" + tree.Path("ZYNK") + "' && env -u KORVA_DRIVE_C TERM=" + type + " '" KORVA_BINARY
          "' NETWORKID=1; echo \"exit=$?\"; [ \"$(stty -g)\" = \"$m\" ] && echo mode\"s=k\"ept )",
          "Enter"});
    ASSERT_TRUE(WaitFor("{Q Quits}", true)) << History();
    Keys({"C-z"});
    EXPECT_TRUE(waitForTerminal(true)) << History();
    Keys({"fg", "Enter"});
    // Keys typed before the run has set the terminal up again would meet the shell's
    // modes (and be echoed by the terminal).
    EXPECT_TRUE(waitForTerminal(false)) << History();
    close(terminal);
    Keys({"Down"});
    // The first run has left its history: the second shows the subs as known.
    ASSERT_TRUE(WaitFor("│" + test::Padded("Sub number 2", 32) + "│" + test::Padded("General", 27) + "│<-", true))
        << History();
    EXPECT_EQ(History().find("^["), std::string::npos) << History();
    Keys({"q"});
    EXPECT_TRUE(WaitFor("exit=0\nmodes=kept", true)) << History();
    Tmux({"kill-server"});
  }
}

}  // namespace
}  // namespace korva

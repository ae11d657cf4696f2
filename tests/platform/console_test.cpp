#include "platform/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/console/console_internal.h"
#include "platform/base/fatal.h"

namespace korva {
namespace {

const std::string kInputEnded = "*** Fatal Error - Keyboard input ended ***";

class ConsoleTest : public ::testing::Test {
 protected:
  void TearDown() override { ConsoleStop(); }
};

void StartMemory(const std::string& keys = "") {
  ConsoleStart(ConsoleFace::Memory);
  ConsoleFeedKeys(keys);
}

int RowsStartingWith(const std::string& text) {
  int count = 0;
  for (int row = 1; row <= ScreenRows; ++row)
    if (ConsoleRowText(row).starts_with(text)) ++count;
  return count;
}

std::string Blanks(size_t count) { return std::string(count, ' '); }

// The row's text with trailing blanks removed.
std::string Shown(int row) {
  const std::string text = ConsoleRowText(row);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// ---- Cell buffer ----------------------------------------------------------------

TEST_F(ConsoleTest, ConsolePrintFillsCellsWithColourAndMovesCursor) {
  StartMemory();
  ConsoleLocate(3, 5);
  ConsolePrint("ab");
  ConsoleColor(ColorPair::Reverse);
  ConsolePrint("c");
  EXPECT_EQ(ConsoleRowText(3), Blanks(4) + "abc" + Blanks(73));
  EXPECT_EQ(ConsoleCellColor(3, 6), ColorPair::Normal);
  EXPECT_EQ(ConsoleCellColor(3, 7), ColorPair::Reverse);
  EXPECT_EQ(ConsoleCellColor(3, 8), ColorPair::Normal);
  EXPECT_EQ(ConsoleRow(), 3);
  EXPECT_EQ(ConsoleColumn(), 8);
  ConsolePrintLine("d");
  EXPECT_EQ(ConsoleCellChar(3, 8), 'd');
  EXPECT_EQ(ConsoleRow(), 4);
  EXPECT_EQ(ConsoleColumn(), 1);
  ConsoleLocate(40, 99);  // clamped to the screen
  EXPECT_EQ(ConsoleRow(), 25);
  EXPECT_EQ(ConsoleColumn(), 80);
}

TEST_F(ConsoleTest, ConsoleStartBeginsWithBlankScreen) {
  StartMemory();
  ConsoleLocate(7, 7);
  ConsoleColor(ColorPair::Reverse);
  ConsolePrint("old");
  ConsoleWindow(10, 20);
  StartMemory();
  EXPECT_EQ(ConsoleRowText(7), Blanks(80));
  EXPECT_EQ(ConsoleRow(), 1);
  EXPECT_EQ(ConsoleColumn(), 1);
  ConsolePrint("x");
  EXPECT_EQ(ConsoleCellColor(1, 1), ColorPair::Normal);
  for (int line = 0; line < 30; ++line) ConsolePrintLine("line");  // whole screen scrolls
  EXPECT_EQ(ConsoleRowText(1).substr(0, 4), "line");
}

TEST_F(ConsoleTest, ConsoleScrollsOnlyInsideWindow) {
  StartMemory();
  for (int row = 1; row <= 9; ++row) {
    ConsoleLocate(row, 1);
    ConsolePrint("keep " + std::to_string(row));
  }
  ConsoleLocate(25, 1);
  ConsolePrint("bottom");
  ConsoleWindow(10, 24);
  EXPECT_EQ(ConsoleRow(), 10);
  EXPECT_EQ(ConsoleColumn(), 1);
  ConsoleColor(ColorPair::Reverse);
  ConsolePrintLine("line 1");
  ConsoleColor(ColorPair::Normal);
  for (int line = 2; line <= 16; ++line) ConsolePrintLine("line " + std::to_string(line));

  for (int row = 1; row <= 9; ++row) EXPECT_EQ(Shown(row), "keep " + std::to_string(row));
  EXPECT_EQ(Shown(25), "bottom");
  // 16 lines with line ends in 15 rows: two scrolls, the bottom row blank.
  for (int row = 10; row <= 23; ++row) EXPECT_EQ(Shown(row), "line " + std::to_string(row - 7));
  EXPECT_EQ(Shown(24), "");
  EXPECT_EQ(ConsoleRow(), 24);
  EXPECT_EQ(RowsStartingWith("line 1 "), 0);
}

TEST_F(ConsoleTest, ConsoleScrollCarriesColoursAndBlanksBottomRow) {
  StartMemory();
  ConsoleWindow(10, 12);
  ConsoleColor(ColorPair::Reverse);
  ConsolePrintLine("a");
  ConsolePrintLine("b");
  ConsolePrint("c");
  ConsolePrintLine();
  EXPECT_EQ(ConsoleCellChar(10, 1), 'b');
  EXPECT_EQ(ConsoleCellColor(10, 1), ColorPair::Reverse);
  EXPECT_EQ(ConsoleCellChar(11, 1), 'c');
  EXPECT_EQ(ConsoleCellChar(12, 1), ' ');
  EXPECT_EQ(ConsoleCellColor(12, 1), ColorPair::Normal);
}

TEST_F(ConsoleTest, ConsoleWrapsAfterColumn80) {
  StartMemory();
  ConsoleLocate(5, 1);
  ConsolePrint(std::string(85, 'x'));
  EXPECT_EQ(ConsoleRowText(5), std::string(80, 'x'));
  EXPECT_EQ(Shown(6), std::string(5, 'x'));
  EXPECT_EQ(ConsoleRow(), 6);
  EXPECT_EQ(ConsoleColumn(), 6);

  // A full row followed by a line end moves down one row, not two.
  ConsoleLocate(8, 1);
  ConsolePrintLine(std::string(80, 'y'));
  EXPECT_EQ(ConsoleRow(), 9);
  EXPECT_EQ(ConsoleColumn(), 1);

  // Filling the bottom row does not scroll; the next character does.
  ConsoleLocate(1, 1);
  ConsolePrint("top");
  ConsoleLocate(25, 1);
  ConsolePrint(std::string(80, 'z'));
  EXPECT_EQ(Shown(1), "top");
  EXPECT_EQ(ConsoleRow(), 25);
  ConsolePrint("!");
  EXPECT_EQ(ConsoleRowText(24), std::string(80, 'z'));
  EXPECT_EQ(Shown(25), "!");
  EXPECT_EQ(Shown(1), "");  // row 1 scrolled away
}

TEST_F(ConsoleTest, ConsoleBlankRowLeavesColumns79And80AndCursor) {
  StartMemory();
  ConsoleLocate(9, 1);
  ConsoleColor(ColorPair::Reverse);
  ConsolePrint(std::string(80, 'z'));
  ConsoleLocate(3, 3);
  ConsoleBlankRow(9, 78);
  EXPECT_EQ(ConsoleRowText(9), Blanks(78) + "zz");
  EXPECT_EQ(ConsoleCellColor(9, 78), ColorPair::Normal);
  EXPECT_EQ(ConsoleCellColor(9, 79), ColorPair::Reverse);
  EXPECT_EQ(ConsoleRow(), 3);
  EXPECT_EQ(ConsoleColumn(), 3);
}

TEST_F(ConsoleTest, ConsoleClearBlanksWindowRowsOnly) {
  StartMemory();
  for (int row = 1; row <= ScreenRows; ++row) {
    ConsoleLocate(row, 1);
    ConsolePrint("row");
  }
  ConsoleWindow(10, 24);
  ConsoleLocate(15, 7);
  ConsoleClear();
  EXPECT_EQ(ConsoleRow(), 10);
  EXPECT_EQ(ConsoleColumn(), 1);
  EXPECT_EQ(Shown(9), "row");
  EXPECT_EQ(Shown(25), "row");
  for (int row = 10; row <= 24; ++row) EXPECT_EQ(Shown(row), "") << "row " << row;
}

// ---- Keys ------------------------------------------------------------------------

struct KeyCase {
  std::string bytes;
  std::vector<std::string> keys;
};

const std::vector<KeyCase> kKeyCases = {
    {"\x1b[A", {KeyUp}},
    {"\x1bOA", {KeyUp}},
    {"\x1b[B", {KeyDown}},
    {"\x1bOB", {KeyDown}},
    {"\x1b[5~", {KeyPageUp}},
    {"\x1b[6~", {KeyPageDown}},
    {"\x1b[A\x1b[6~q", {KeyUp, KeyPageDown, "q"}},
    // Home and End as the different terminals send them.
    {"\x1b[H\x1bOH\x1b[1~\x1b[7~", {KeyHome, KeyHome, KeyHome, KeyHome}},
    {"\x1b[F\x1bOF\x1b[4~\x1b[8~", {KeyEnd, KeyEnd, KeyEnd, KeyEnd}},
    {"\x1b[1~x\x1b[4~", {KeyHome, "x", KeyEnd}},
    {"\n", {KeyEnter}},
    {"\r", {KeyEnter}},
    {"\r\nx", {KeyEnter, "x"}},
    {"\r\r\n", {KeyEnter, KeyEnter}},
    {"\n\n", {KeyEnter, KeyEnter}},
    {"\n\r", {KeyEnter, KeyEnter}},
    {"\x7f", {KeyBackspace}},
    {"\x08", {KeyBackspace}},
    {"\x1b", {"\x1b"}},
    {"\x1bx", {"\x1b", "x"}},
    {"\x1b\x1b[B", {"\x1b", KeyDown}},
    // A sequence broken off, by end of input or by a byte of no sequence: ESC and
    // the bytes as keys of their own.
    {"\x1b[5", {"\x1b", "[", "5"}},
    {"\x1b[5\n", {"\x1b", "[", "5", KeyEnter}},
    {"\x1bO\x7f", {"\x1b", "O", KeyBackspace}},
    // Whole sequences of other keys (arrows to the side, Insert, Delete, Ctrl+Up,
    // Ctrl+Home, F1 in its three forms): one key of no use, never their letters (C
    // would create).
    {"\x1b[C", {console_internal::KeyUnused}},
    {"\x1b[Dq", {console_internal::KeyUnused, "q"}},
    {"\x1b[2~\x1b[3~ ", {console_internal::KeyUnused, console_internal::KeyUnused, " "}},
    {"\x1b[1;5H\x1b[1;5A\x1b[2~", {console_internal::KeyUnused, console_internal::KeyUnused,
                                     console_internal::KeyUnused}},
    {"\x1b[1;5A\x1b[B", {console_internal::KeyUnused, KeyDown}},
    {"\x1bOP\x1b[11~\x1b[[A", {console_internal::KeyUnused, console_internal::KeyUnused, console_internal::KeyUnused}},
    // Bytes of scripted or piped input are code page 437 as they stand.
    {" a\xe1\xc3\xa9", {" ", "a", "\xe1", "\xc3", "\xa9"}},
};

std::string Printable(const std::string& bytes) {
  std::string text;
  for (const unsigned char c : bytes) {
    if (c >= 32 && c < 127) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

// Reads the case's keys and then expects the end of input.
void ExpectKeys(const KeyCase& keyCase) {
  for (const std::string& expected : keyCase.keys)
    EXPECT_EQ(Printable(ConsoleGetKey()), Printable(expected))
        << "input " << Printable(keyCase.bytes);
  EXPECT_THROW(ConsoleGetKey(), FatalError) << "input " << Printable(keyCase.bytes);
}

TEST_F(ConsoleTest, ConsoleKeysFromScript) {
  for (const KeyCase& keyCase : kKeyCases) {
    StartMemory(keyCase.bytes);
    ExpectKeys(keyCase);
  }
}

// Pipes for the plain face: keys go in through one, lines come out of the other.
class PlainPipes {
 public:
  PlainPipes() {
    EXPECT_EQ(pipe2(in_, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out_, O_CLOEXEC), 0);
  }
  ~PlainPipes() {
    for (int* fd : {&in_[0], &in_[1], &out_[0], &out_[1]}) CloseFd(*fd);
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(in_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void EndInput() { CloseFd(in_[1]); }
  void Start(ConsoleFace face = ConsoleFace::Plain) { ConsoleStart(face, in_[0], out_[1]); }
  int Output() const { return out_[0]; }
  int WriteEnd() const { return out_[1]; }
  // Everything written, once the writing side is closed.
  std::string AllOutput() {
    CloseFd(out_[1]);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_[0], buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<size_t>(got));
    return text;
  }

 private:
  static void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
};

TEST_F(ConsoleTest, ConsoleKeysFromPlainInput) {
  for (const KeyCase& keyCase : kKeyCases) {
    PlainPipes pipes;
    pipes.Type(keyCase.bytes);
    pipes.EndInput();
    pipes.Start();
    ExpectKeys(keyCase);
    ConsoleStop();
  }
}

TEST_F(ConsoleTest, ConsoleInputEndIsFatal) {
  const std::vector<std::function<void()>> waits = {
      [] { ConsoleGetKey(); },
      [] { ConsoleInputLine(); },
      [] { ConsoleAskNumber("Size"); },
  };
  for (const auto& wait : waits) {
    StartMemory();
    try {
      wait();
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()), kInputEnded);
    }

    PlainPipes pipes;
    pipes.EndInput();
    pipes.Start();
    try {
      wait();
      ADD_FAILURE() << "no fatal error";
    } catch (const FatalError& error) {
      EXPECT_EQ(std::string(error.what()), kInputEnded);
    }
    ConsoleStop();
  }
  // A line that never gets its Enter.
  StartMemory("ab");
  EXPECT_THROW(ConsoleInputLine(), FatalError);
}

// ---- Line input ------------------------------------------------------------------

TEST_F(ConsoleTest, ConsoleInputLineEditsWithBackspace) {
  StartMemory("abc\x7f\x7f\x1b[Axy\x08z\n" "\x7fq\t\n");
  ConsoleLocate(5, 1);
  ConsolePrint("Name? ");
  EXPECT_EQ(ConsoleInputLine(), "axz");
  EXPECT_EQ(ConsoleRowText(5), "Name? axz" + Blanks(71));
  EXPECT_EQ(ConsoleRow(), 6);
  EXPECT_EQ(ConsoleColumn(), 1);
  // Backspace on an empty reply erases nothing of the screen; control keys are ignored.
  ConsolePrint("Again? ");
  EXPECT_EQ(ConsoleInputLine(), "q");
  EXPECT_EQ(Shown(6), "Again? q");
}

TEST_F(ConsoleTest, ConsoleInputLineBackspaceAcrossWrappedRow) {
  StartMemory(std::string(81, 'w') + "\x7f\x7f" + "e\n");
  ConsoleLocate(3, 1);
  EXPECT_EQ(ConsoleInputLine(), std::string(79, 'w') + "e");
  EXPECT_EQ(ConsoleRowText(3), std::string(79, 'w') + "e");
  EXPECT_EQ(Shown(4), "");
  EXPECT_EQ(ConsoleRow(), 4);
}

struct NumberCase {
  std::string keys;
  int16_t value;
  int redos;
};

TEST_F(ConsoleTest, ConsoleAskNumberAcceptsOnlyWholeNumbers) {
  const std::vector<NumberCase> cases = {
      {"\n", 0, 0},
      {"   \n", 0, 0},
      {"12\n", 12, 0},
      {" -5 \n", -5, 0},
      {"+7\n", 7, 0},
      {"2.5\n", 2, 0},
      {"3.5\n", 4, 0},
      {"-2.6\n", -3, 0},
      {".5\n", 0, 0},
      {"7.\n", 7, 0},
      {"1E2\n", 100, 0},
      {"1.5d1\n", 15, 0},
      {"25e-1\n", 2, 0},
      {"-32768\n", -32768, 0},
      {"32767.4\n", 32767, 0},
      {"40000\n7\n", 7, 1},
      {"32767.5\n1\n", 1, 1},
      {"-32769\n1\n", 1, 1},
      {"12abc\n3\n", 3, 1},
      {"1 2\n-\n.\n1e\n1e+\nE5\n9\n", 9, 6},
  };
  for (const NumberCase& numberCase : cases) {
    StartMemory(numberCase.keys);
    EXPECT_EQ(ConsoleAskNumber("Size"), numberCase.value) << Printable(numberCase.keys);
    EXPECT_EQ(RowsStartingWith("Redo from start"), numberCase.redos) << Printable(numberCase.keys);
    EXPECT_EQ(RowsStartingWith("Size? "), numberCase.redos + 1) << Printable(numberCase.keys);
    EXPECT_THROW(ConsoleGetKey(), FatalError)
        << "reply left keys unread: " << Printable(numberCase.keys);
  }
}

TEST_F(ConsoleTest, ConsoleAskNumberRedoShowsPromptAgain) {
  StartMemory("40000\n12\n");
  EXPECT_EQ(ConsoleAskNumber("Days"), 12);
  EXPECT_EQ(Shown(1), "Days? 40000");
  EXPECT_EQ(Shown(2), "Redo from start");
  EXPECT_EQ(Shown(3), "Days? 12");
  EXPECT_EQ(ConsoleRow(), 4);
}

TEST_F(ConsoleTest, ConsoleAskTextReturnsReplyAsTyped) {
  StartMemory(" Chess  Corner \n");
  EXPECT_EQ(ConsoleAskText("Title"), " Chess  Corner ");
  EXPECT_EQ(Shown(1), "Title?  Chess  Corner");
}

// ---- Plain face --------------------------------------------------------------------

TEST_F(ConsoleTest, ConsolePlainWritesShownLinesAsUtf8) {
  PlainPipes pipes;
  pipes.Type("Bob\n");
  pipes.Start();
  ConsolePrint("Line ");
  ConsolePrintLine("one");
  ConsolePrintLine("\x1b\x01 \xb3\xc4\xe1");
  ConsolePrintLine();
  ConsoleColor(ColorPair::Reverse);
  ConsolePrintLine("after");
  EXPECT_EQ(ConsoleAskText("Name"), "Bob");
  ConsolePrint("Tail");
  ConsoleStop();
  ConsoleStop();
  const std::string output = pipes.AllOutput();
  EXPECT_EQ(output, "Line one\n\u2190\u263A \u2502\u2500\u00DF\n\nafter\nName? Bob\nTail\n");
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
  EXPECT_EQ(Shown(2), "\x1b\x01 \xb3\xc4\xe1");  // the cell buffer is kept in every face
}

TEST_F(ConsoleTest, ConsolePlainScreenOperationsWriteNoLines) {
  PlainPipes pipes;
  pipes.Start();
  // A banner with empty rows, then a phase heading drawn over a blanked row.
  ConsoleWindow(1, 25);
  ConsoleClear();
  ConsolePrintLine("Title");
  ConsolePrintLine();
  ConsolePrintLine("credit");
  ConsolePrintLine();
  ConsolePrintLine();
  ConsoleWindow(1, 25);
  ConsoleLocate(5, 1);
  ConsolePrintLine(Blanks(78));
  ConsoleLocate(5, 1);
  ConsolePrintLine("Heading");
  ConsoleWindow(6, 24);
  ConsoleClear();
  ConsoleColor(ColorPair::Reverse);
  ConsoleBlankRow(5, 78);
  ConsolePrintLine("    status");
  // Text pending on a row is a line of its own once the cursor leaves the row.
  ConsolePrint("first");
  ConsoleLocate(20, 1);
  ConsolePrint("second");
  ConsoleLocate(20, 10);
  ConsolePrint("third");
  ConsoleStop();
  EXPECT_EQ(pipes.AllOutput(), "Title\n\ncredit\n\nHeading\n    status\nfirst\nsecond   third\n");
}

TEST_F(ConsoleTest, ConsolePlainFramesWithFooterAndDialog) {
  PlainPipes pipes;
  pipes.Type("j" "c" "x" "s" "Chess\n");
  pipes.Start();
  ConsoleWindow(10, 24);
  ConsoleClear();
  for (const char* frame : {"->first", "  first"}) {
    ConsoleLocate(10, 1);
    ConsolePrintLine(frame);
    ConsolePrint("footer");
    ConsoleGetKey();
  }
  ConsoleClear();  // on to the dialog: the footer line ends
  ConsolePrintLine();
  ConsolePrint("    Type: ");
  EXPECT_EQ(ConsoleGetKey(), "x");
  EXPECT_EQ(ConsoleGetKey(), "s");
  ConsolePrintLine("Secured");
  EXPECT_EQ(ConsoleAskText("    Title"), "Chess");
  ConsoleStop();
  EXPECT_EQ(pipes.AllOutput(),
            "->first\nfooter\n  first\nfooter\n\n    Type: Secured\n    Title? Chess\n");
}

TEST_F(ConsoleTest, ConsolePlainBackspaceEditsReplyLine) {
  PlainPipes pipes;
  pipes.Type("12x\x7f" "3\n");
  pipes.Start();
  EXPECT_EQ(ConsoleAskNumber("Size"), 123);
  ConsoleStop();
  EXPECT_EQ(pipes.AllOutput(), "Size? 123\n");
}

TEST_F(ConsoleTest, ConsoleTerminalFallsBackToPlainWithoutTerminalType) {
  const char* saved = std::getenv("TERM");
  const std::string oldTerm = saved ? saved : "";
  setenv("TERM", "korva-no-such-terminal", 1);
  PlainPipes pipes;
  pipes.Start(ConsoleFace::Terminal);
  if (saved)
    setenv("TERM", oldTerm.c_str(), 1);
  else
    unsetenv("TERM");
  EXPECT_EQ(ConsoleCurrentFace(), ConsoleFace::Plain);
  ConsolePrintLine("still shown");
  ConsoleStop();
  EXPECT_EQ(pipes.AllOutput(), "still shown\n");
}

// Reads fd until text has appeared in what was read (or the writer is gone).
// The poll timeout only keeps a broken build from hanging the test run.
std::string ReadUntil(int fd, const std::string& text, std::string& seen) {
  char buffer[4096];
  while (seen.find(text) == std::string::npos) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 20000) <= 0) break;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return seen;
}

std::string ReadToEnd(int fd, std::string& seen) {
  return ReadUntil(fd, std::string(1, '\0') + "never", seen);
}

void Type(int fd, const std::string& keys) {
  ASSERT_EQ(write(fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int ExitStatus(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST_F(ConsoleTest, ConsolePlainQuitSignalEndsLineAndExits) {
  const std::vector<std::pair<int, int>> cases = {{SIGINT, 130}, {SIGTERM, 143}, {SIGQUIT, 131}};
  for (const auto& [signal, expectedStatus] : cases) {
    PlainPipes pipes;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(signal, SIG_DFL);  // whatever the test run was started with
      pipes.Start();
      ConsolePrintLine("Working");
      ConsolePrint("Press a key");
      ConsoleGetKey();
      _exit(0);
    }
    std::string seen;
    ReadUntil(pipes.Output(), "Press a key", seen);  // shown before the wait blocks
    EXPECT_EQ(seen, "Working\nPress a key");
    kill(child, signal);
    EXPECT_EQ(ExitStatus(child), expectedStatus);
    EXPECT_EQ(seen + pipes.AllOutput(), "Working\nPress a key\n");
  }
}

TEST_F(ConsoleTest, ConsoleQuitSignalIgnoredAtStartStaysIgnored) {
  for (const int ignored : {SIGINT, SIGQUIT}) {
    PlainPipes pipes;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(ignored, SIG_IGN);  // as a shell starts a background job
      pipes.Start();
      ConsolePrint("Press a key");
      const std::string key = ConsoleGetKey();
      ConsoleStop();
      _exit(key == "q" ? 0 : 4);
    }
    std::string seen;
    ReadUntil(pipes.Output(), "Press a key", seen);
    kill(child, ignored);
    pipes.Type("q");
    EXPECT_EQ(ExitStatus(child), 0) << "signal " << ignored;
  }
}

// ---- Terminal face -------------------------------------------------------------------

// Runs body in a child on a new pseudo-terminal of the given size and type (dumb:
// the terminal face falls back to plain output).
pid_t ForkOnTerminal(int rows, int columns, int& master, const std::function<int()>& body,
                     const char* type = "xterm") {
  winsize size = {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child == 0) {
    setenv("TERM", type, 1);
    unsetenv("LINES");
    unsetenv("COLUMNS");
    _exit(body());
  }
  return child;
}

TEST_F(ConsoleTest, ConsoleTerminalDrawsGlyphsReadsKeysAndLeavesRecord) {
  int master = -1;
  const pid_t child = ForkOnTerminal(30, 100, master, [] {
    ConsoleStart(ConsoleFace::Terminal);
    if (ConsoleCurrentFace() != ConsoleFace::Terminal) return 3;
    ConsoleLocate(2, 1);
    ConsolePrint("Hello \x01 \xb3");
    ConsoleColor(ColorPair::Reverse);
    ConsolePrintLine("Rev");
    // The terminal type's sequences, then those of the other cursor-key mode; bytes of
    // no UTF-8 character are dropped, a typed character is its code page 437 byte.
    const std::vector<std::string> expected = {KeyUp,   KeyPageDown, KeyDown, console_internal::KeyUnused,
                                               "\x82",  KeyHome,     KeyHome, KeyHome,
                                               KeyEnd,  KeyEnd,      KeyEnd,  "q"};
    std::vector<std::string> keys;
    while (keys.size() < expected.size()) keys.push_back(ConsoleGetKey());
    // The Enter typed after the one-key answer "q" closes it, as in the plain face.
    const std::string reply = ConsoleInputLine();
    ConsoleStop();
    ConsoleStop();
    return keys == expected && reply == "7" ? 0 : 4;
  });
  ASSERT_GT(child, 0);
  std::string seen;
  ReadUntil(master, "Rev", seen);
  const std::string drawn = seen;
  // Home and End: the type's own, the editing keypad's, rxvt's.
  const std::string keys = "\x1bOA\xff\x1b[6~\xc3\x1b[B\x1b[C\xc3\xa9" "\x1bOH\x1b[1~\x1b[7~" "\x1bOF\x1b[4~\x1b[8~q" "\r7\r";
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  ReadToEnd(master, seen);
  close(master);
  EXPECT_EQ(ExitStatus(child), 0);
  EXPECT_NE(drawn.find("Hello"), std::string::npos);
  EXPECT_NE(drawn.find("\u263A"), std::string::npos);
  EXPECT_NE(drawn.find("\u2502"), std::string::npos);
  EXPECT_EQ(seen.find('\x01'), std::string::npos);
  // After the terminal is restored, the used rows stay behind as plain lines.
  EXPECT_NE(seen.find("\r\nHello \u263A \u2502Rev\r\n"), std::string::npos)
      << Printable(seen.substr(seen.size() > 200 ? seen.size() - 200 : 0));
}

TEST_F(ConsoleTest, ConsoleTerminalTooSmallShowsMessageUntilResized) {
  int master = -1;
  const pid_t child = ForkOnTerminal(20, 70, master, [] {
    ConsoleStart(ConsoleFace::Terminal);
    if (ConsoleCurrentFace() != ConsoleFace::Terminal) return 3;
    ConsolePrintLine("Ready");
    const std::string key = ConsoleGetKey();
    ConsoleStop();
    return key == "q" ? 0 : 4;
  });
  ASSERT_GT(child, 0);
  std::string seen;
  ReadUntil(master, "korva needs a terminal of at least 80 x 25 (this one is 70x20)", seen);
  EXPECT_NE(seen.find("(this one is 70x20)"), std::string::npos);
  EXPECT_EQ(seen.find("Ready"), std::string::npos);
  winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  ReadUntil(master, "Ready", seen);
  EXPECT_NE(seen.find("Ready"), std::string::npos);
  ASSERT_EQ(write(master, "q", 1), 1);
  ReadToEnd(master, seen);
  close(master);
  EXPECT_EQ(ExitStatus(child), 0);
}

// Both faces on a terminal: keys one at a time without echo while the run waits, the
// terminal's modes back after a quit signal.
TEST_F(ConsoleTest, ConsoleTerminalRestoredOnQuitSignals) {
  struct Case {
    const char* type;
    ConsoleFace face;
    int signal;
    int status;
  };
  const std::vector<Case> cases = {
      {"xterm", ConsoleFace::Terminal, SIGINT, 130}, {"xterm", ConsoleFace::Terminal, SIGTERM, 143},
      {"xterm", ConsoleFace::Terminal, SIGQUIT, 131}, {"xterm", ConsoleFace::Terminal, SIGHUP, 129},
      {"dumb", ConsoleFace::Plain, SIGINT, 130},      {"dumb", ConsoleFace::Plain, SIGTERM, 143},
      {"dumb", ConsoleFace::Plain, SIGQUIT, 131},     {"dumb", ConsoleFace::Plain, SIGHUP, 129},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " signal " + std::to_string(c.signal));
    int master = -1;
    const pid_t child = ForkOnTerminal(
        25, 80, master,
        [&c] {
          ::signal(c.signal, SIG_DFL);  // whatever the test run was started with
          ConsoleStart(ConsoleFace::Terminal);
          if (ConsoleCurrentFace() != c.face) return 3;
          ConsolePrintLine("Waiting");
          ConsoleGetKey();
          return 4;
        },
        c.type);
    ASSERT_GT(child, 0);
    // The terminal's own side stays open here, to read its modes after the child.
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    std::string seen;
    ReadUntil(master, "Waiting", seen);
    termios modes = {};
    ASSERT_EQ(tcgetattr(terminal, &modes), 0);
    EXPECT_FALSE(modes.c_lflag & (ICANON | ECHO));
    EXPECT_TRUE(modes.c_lflag & ISIG);
    kill(child, c.signal);
    EXPECT_EQ(ExitStatus(child), c.status);
    ASSERT_EQ(tcgetattr(terminal, &modes), 0);
    EXPECT_TRUE((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO));
    close(terminal);
    ReadToEnd(master, seen);
    close(master);
    // The screen's record is the last thing written, after curses mode was left.
    EXPECT_TRUE(seen.ends_with("Waiting\r\n")) << Printable(seen.substr(seen.size() > 80 ? seen.size() - 80 : 0));
  }
}

// Reads what fd has to give now, without waiting.
void ReadAvailable(int fd, std::string& seen) {
  char buffer[4096];
  for (pollfd ready = {fd, POLLIN, 0}; poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN);) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    seen.append(buffer, static_cast<size_t>(got));
  }
}

// Resizes, suspends and resumes that pour in while the run draws and reads keys
// lose no key, and a quit signal after them still restores the terminal and ends
// the run with its status, in both faces. (The child's process group has no shell
// to resume it, so the kernel drops the stop itself; the suspend handler still
// leaves curses mode, and the resume draws again.)
TEST_F(ConsoleTest, ConsoleSignalStormWhileDrawingAndReadingKeys) {
  constexpr int kRounds = 200;
  for (const auto& [type, face] : {std::pair{"xterm", ConsoleFace::Terminal}, std::pair{"dumb", ConsoleFace::Plain}}) {
    SCOPED_TRACE(type);
    int master = -1;
    const pid_t child = ForkOnTerminal(
        25, 80, master,
        [face] {
          ::signal(SIGTERM, SIG_DFL);  // whatever the test run was started with
          ConsoleStart(ConsoleFace::Terminal);
          if (ConsoleCurrentFace() != face) return 3;
          std::string keys;
          for (;;) {
            for (int line = 0; line < 10; ++line)
              ConsolePrintLine("Drawing line " + std::to_string(line) + " " + std::string(60, '\xb1'));
            const std::string key = ConsoleGetKey();
            if (key == "z") break;
            keys += key;
          }
          ConsolePrintLine(keys == std::string(kRounds, 'k') ? "Every key" : "Keys lost: " + keys);
          ConsolePrintLine("Waiting");
          ConsoleGetKey();
          return 4;
        },
        type);
    ASSERT_GT(child, 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    std::string seen;
    ReadUntil(master, "Drawing line 9", seen);
    const winsize sizes[] = {{30, 100, 0, 0}, {20, 60, 0, 0}, {25, 80, 0, 0}};
    for (int round = 0; round < kRounds; ++round) {
      ioctl(master, TIOCSWINSZ, &sizes[round % std::size(sizes)]);  // the terminal sends SIGWINCH
      kill(child, SIGWINCH);
      kill(child, SIGTSTP);
      kill(child, SIGCONT);
      Type(master, "k");
      ReadAvailable(master, seen);  // the child never blocks on a full terminal
    }
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &sizes[2]), 0);
    Type(master, "z");
    ReadUntil(master, "Waiting", seen);
    if (seen.find("Waiting") == std::string::npos) kill(child, SIGKILL);  // no hanging test run
    kill(child, SIGTERM);
    EXPECT_EQ(ExitStatus(child), 143);
    termios modes = {};
    ASSERT_EQ(tcgetattr(terminal, &modes), 0);
    EXPECT_TRUE((modes.c_lflag & ICANON) && (modes.c_lflag & ECHO));
    close(terminal);
    ReadToEnd(master, seen);
    close(master);
    EXPECT_TRUE(seen.ends_with("Every key\r\nWaiting\r\n"))
        << Printable(seen.substr(seen.size() > 300 ? seen.size() - 300 : 0));
  }
}

// Plain output on a terminal that cannot place the cursor: keys come one at a time
// without the terminal's echo (an arrow is a key, not "^[[B", and needs no Enter); a
// reply is echoed as it is typed and edited, and written once.
TEST_F(ConsoleTest, ConsolePlainOnTerminalReadsSingleKeys) {
  int master = -1;
  const pid_t child = ForkOnTerminal(
      25, 80, master,
      [] {
        ConsoleStart(ConsoleFace::Terminal);  // as the program starts: falls back
        if (ConsoleCurrentFace() != ConsoleFace::Plain) return 3;
        ConsolePrint("Move? ");
        const std::vector<std::string> keys = {ConsoleGetKey(), ConsoleGetKey(), ConsoleGetKey()};
        if (keys != std::vector<std::string>{KeyDown, KeyEnd, "b"}) return 4;
        ConsolePrintLine(keys[2]);
        // The Enter typed after "b" closes that answer; the next Enter is an empty reply.
        ConsolePrint("Size? ");
        if (ConsoleInputLine() != "50") return 5;
        ConsolePrint("Name? ");
        if (ConsoleInputLine() != "") return 6;
        ConsolePrint("Char? ");  // typed as UTF-8, taken as its code page 437 byte
        if (ConsoleInputLine() != "\x82") return 7;
        ConsoleStop();
        termios after = {};
        tcgetattr(0, &after);
        return (after.c_lflag & ICANON) && (after.c_lflag & ECHO) ? 0 : 8;
      },
      "dumb");
  ASSERT_GT(child, 0);
  std::string seen;
  ReadUntil(master, "Move? ", seen);
  Type(master, "\x1b[B\x1b[Fb");  // no Enter
  ReadUntil(master, "Size? ", seen);
  Type(master, "\r5x\x7f" "0\r");
  ReadUntil(master, "Name? ", seen);
  Type(master, "\r");
  ReadUntil(master, "Char? ", seen);
  Type(master, "\xc3\xa9\r");
  ReadToEnd(master, seen);
  close(master);
  EXPECT_EQ(ExitStatus(child), 0);
  EXPECT_EQ(Printable(seen), Printable("Move? b\r\nSize? 5x\b \b0\r\nName? \r\nChar? \u00e9\r\n"));
}

// Keys typed on a terminal while the output goes to a pipe (korva | tee log): the
// reply is echoed on the terminal, the output holds the lines it always held.
TEST_F(ConsoleTest, ConsolePlainWithTerminalKeysAndPipedOutput) {
  PlainPipes pipes;
  int master = -1;
  const pid_t child = ForkOnTerminal(
      25, 80, master,
      [&pipes] {
        ConsoleStart(ConsoleFace::Plain, 0, pipes.WriteEnd());
        ConsolePrint("Type? ");
        const std::string key = ConsoleGetKey();
        ConsolePrintLine(key);
        ConsolePrint("Name? ");
        const std::string name = ConsoleInputLine();
        ConsolePrintLine("done");
        ConsoleStop();
        return key == "s" && name == "ac" ? 0 : 4;
      },
      "xterm");
  ASSERT_GT(child, 0);
  std::string output;
  ReadUntil(pipes.Output(), "Type? ", output);
  Type(master, "s");
  ReadUntil(pipes.Output(), "Name? ", output);
  Type(master, "\rab\x7f" "c\r");
  std::string shown;
  ReadUntil(master, "c\r\n", shown);
  EXPECT_EQ(ExitStatus(child), 0);
  close(master);
  EXPECT_EQ(Printable(shown), Printable("ab\b \bc\r\n"));
  EXPECT_EQ(output + pipes.AllOutput(), "Type? s\nName? ac\ndone\n");
}

TEST_F(ConsoleTest, ConsoleTerminalKeepsSuspendIgnoredWhenStartedSo) {
  int master = -1;
  const pid_t child = ForkOnTerminal(25, 80, master, [] {
    signal(SIGTSTP, SIG_IGN);  // no job control that could resume a stopped run
    ConsoleStart(ConsoleFace::Terminal);
    if (ConsoleCurrentFace() != ConsoleFace::Terminal) return 3;
    struct sigaction during = {};
    sigaction(SIGTSTP, nullptr, &during);
    ConsoleStop();
    return during.sa_handler == SIG_IGN ? 0 : 4;
  });
  ASSERT_GT(child, 0);
  std::string seen;
  ReadToEnd(master, seen);
  close(master);
  EXPECT_EQ(ExitStatus(child), 0);
}

extern "C" void IgnoreForTest(int) {}

// A console started again while it runs, then stopped, gives back every signal
// action it took and the terminal's modes: on the terminal face and on the plain
// face that a terminal type unable to draw falls back to (single keys).
TEST_F(ConsoleTest, ConsoleStartedTwiceGivesBackSignalsAndModes) {
  for (const char* type : {"xterm", "dumb"}) {
    SCOPED_TRACE(type);
    int master = -1;
    const pid_t child = ForkOnTerminal(
        25, 80, master,
        [] {
          const int taken[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
          for (const int number : taken) signal(number, IgnoreForTest);
          ConsoleStart(ConsoleFace::Terminal);
          ConsolePrintLine("first");
          ConsoleStart(ConsoleFace::Terminal);
          ConsolePrintLine("second");
          ConsoleStop();
          for (const int number : taken) {
            struct sigaction now = {};
            sigaction(number, nullptr, &now);
            if (now.sa_handler != IgnoreForTest) return 10 + number;
          }
          termios after = {};
          tcgetattr(0, &after);
          return (after.c_lflag & ICANON) && (after.c_lflag & ECHO) ? 0 : 3;
        },
        type);
    ASSERT_GT(child, 0);
    std::string seen;
    ReadToEnd(master, seen);
    close(master);
    EXPECT_EQ(ExitStatus(child), 0);
  }
}

TEST_F(ConsoleTest, ConsoleTerminalWithPipedKeysRedrawsOnResize) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  int master = -1;
  const pid_t child = ForkOnTerminal(20, 70, master, [&keys] {
    dup2(keys[0], 0);
    close(keys[0]);
    close(keys[1]);
    ConsoleStart(ConsoleFace::Terminal, 0, 1);
    if (ConsoleCurrentFace() != ConsoleFace::Terminal) return 3;
    ConsolePrintLine("Ready");
    const std::string key = ConsoleGetKey();
    ConsoleStop();
    return key == "q" ? 0 : 4;
  });
  ASSERT_GT(child, 0);
  close(keys[0]);
  std::string seen;
  ReadUntil(master, "(this one is 70x20)", seen);
  EXPECT_EQ(seen.find("Ready"), std::string::npos);
  winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  ReadUntil(master, "Ready", seen);  // drawn while the key wait goes on
  EXPECT_NE(seen.find("Ready"), std::string::npos);
  ASSERT_EQ(write(keys[1], "q", 1), 1);
  close(keys[1]);
  ReadToEnd(master, seen);
  close(master);
  EXPECT_EQ(ExitStatus(child), 0);
}

TEST_F(ConsoleTest, ConsoleTerminalHangUpEndsInput) {
  int master = -1;
  const pid_t child = ForkOnTerminal(25, 80, master, [] {
    signal(SIGHUP, SIG_IGN);  // see the hang-up as the end of input, not as a signal
    ConsoleStart(ConsoleFace::Terminal);
    if (ConsoleCurrentFace() != ConsoleFace::Terminal) return 3;
    ConsolePrintLine("Waiting");
    try {
      ConsoleGetKey();
    } catch (const FatalError& error) {
      ConsoleStop();
      return std::string(error.what()) == kInputEnded ? 0 : 5;
    }
    return 4;
  });
  ASSERT_GT(child, 0);
  std::string seen;
  ReadUntil(master, "Waiting", seen);
  close(master);
  EXPECT_EQ(ExitStatus(child), 0);
}

// ---- Code page 437 -------------------------------------------------------------------

TEST(Cp437Test, Cp437GlyphsOfKnownBytes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x01", "\u263A"}, {"\x1b", "\u2190"}, {"\x7f", "\u2302"}, {"\xb3", "\u2502"},
      {"\xc4", "\u2500"}, {"\xe1", "\u00DF"}, {"\xff", "\u00A0"}, {"A", "A"},
      {"\x80", "\u00C7"}, {"\x9e", "\u20A7"}, {"\xdb", "\u2588"}, {"\xfb", "\u221A"},
      {"\x0d", "\u266A"}, {"\x0a", "\u25D9"},
  };
  for (const auto& [byte, glyph] : cases) EXPECT_EQ(Cp437ToUtf8(byte), glyph) << Printable(byte);
  EXPECT_EQ(Cp437ToUtf8("Hi \xb3\x01"), "Hi \u2502\u263A");
}

// Splits UTF-8 text into its characters.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> characters;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    characters.push_back(text.substr(at, length));
    at += length;
  }
  return characters;
}

TEST(Cp437Test, Cp437EveryByteIsOneDistinctPrintableGlyph) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
  const std::vector<std::string> glyphs = Characters(Cp437ToUtf8(all));
  ASSERT_EQ(glyphs.size(), 255u);
  EXPECT_EQ(std::set<std::string>(glyphs.begin(), glyphs.end()).size(), 255u);
  for (const std::string& glyph : glyphs) {
    const auto first = static_cast<unsigned char>(glyph[0]);
    EXPECT_FALSE(first < 0x20 || first == 0x7F) << Printable(glyph);
    EXPECT_FALSE(glyph.size() == 2 && first == 0xC2 && static_cast<unsigned char>(glyph[1]) < 0xA0)
        << "C1 control " << Printable(glyph);
  }
  EXPECT_EQ(Cp437ToUtf8(std::string(1, '\0')), " ");
}

}  // namespace
}  // namespace korva

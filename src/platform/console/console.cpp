// The console core: the 80 x 25 cell buffer with the rules of the DOS text console
// (text window, scrolling, wrap at column 80), keyboard bytes made into keys, line
// input, and the plain face's line output. Curses lives in console_terminal.cpp.
#include "platform/console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "platform/console/console_internal.h"
#include "platform/console/console_state.h"
#include "platform/base/fatal.h"

namespace korva {

using console_internal::Cell;

namespace {

constexpr int kEscapeWaitMs = 100;  // how long the rest of an ESC sequence may take to come
constexpr size_t kLongestEscape = 16;  // a longer ESC sequence is no key's

using console_internal::Console;
using console_internal::ConsoleState;
using console_internal::HeldLine;

using console_internal::kQuitSignals;

// What the signal handlers read lives here at namespace scope, not in ConsoleState: a
// handler may touch only volatile sig_atomic_t variables and plain arrays or structs
// at fixed addresses, never an object reached through a function or the heap.
//
// The cell buffer, from which the quit handler writes the screen's record.
std::array<std::array<Cell, ScreenColumns>, ScreenRows> screenCells{};
// Where the quit handler writes, and what it has to close there.
volatile sig_atomic_t signalOutFd = 1;
volatile sig_atomic_t signalTerminalUp = 0;
volatile sig_atomic_t signalPlainLineOpen = 0;
// The plain face's keyboard terminal while its modes are changed (-1 otherwise),
// with the modes it had and the ones the console set (the quit and suspend
// handlers put them back).
volatile sig_atomic_t signalKeyModeFd = -1;
termios savedKeyModes = {};
termios singleKeyModes = {};
// A line for standard error when a quit signal ends the run (see SetQuitNote).
char quitNote[4096];
volatile sig_atomic_t quitNoteLength = 0;

struct KeySequence {
  std::string_view bytes;
  const std::string* key;
};

// Both cursor-key modes; Home and End as xterm, the VT220 editing keypad and rxvt
// send them.
const KeySequence kKeySequences[] = {
    {"\x1b[A", &KeyUp},    {"\x1bOA", &KeyUp},    {"\x1b[B", &KeyDown},  {"\x1bOB", &KeyDown},
    {"\x1b[5~", &KeyPageUp}, {"\x1b[6~", &KeyPageDown}, {"\x1b[H", &KeyHome}, {"\x1bOH", &KeyHome},
    {"\x1b[1~", &KeyHome}, {"\x1b[7~", &KeyHome}, {"\x1b[F", &KeyEnd},   {"\x1bOF", &KeyEnd},
    {"\x1b[4~", &KeyEnd},  {"\x1b[8~", &KeyEnd},
};

// Starts the console's state afresh: a blank screen, the cursor at the top left.
void ResetConsole() {
  Console() = ConsoleState{};
  for (auto& row : screenCells) row.fill(Cell{});
}

bool IsPlain() { return Console().face == ConsoleFace::Plain; }

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

Cell& CellRef(int row, int column) { return screenCells[row - 1][column - 1]; }

// ---- Plain output -------------------------------------------------------------

void WriteOut(const std::string& cp437, bool lineEnd) {
  const std::string text = Cp437ToUtf8(cp437) + (lineEnd ? "\n" : "");
  console_internal::WriteAll(Console().outFd, text.data(), text.size());
}

// A line with text is going out on row: the held blank lines above it go out first;
// those on its row or below were drawn over and never show.
void ShowHeldAbove(int row) {
  for (const HeldLine& line : Console().held)
    if (line.row < row) WriteOut(line.text, true);
  Console().held.clear();
}

// Ends the plain output's current line. A line of nothing but blanks is held back:
// the program blanks rows before it draws on them, and such a line is shown only
// once text appears below it. A cursor move (lineEnd false) ends only a line that
// has something printed on it.
void PlainEndLine(bool lineEnd) {
  if (!lineEnd && !Console().lineHasText && !Console().lineOpen) {
    Console().pending.clear();
    return;
  }
  if (Console().lineOpen) {
    WriteOut(Console().pending, true);
  } else if (IsBlank(Console().pending)) {
    Console().held.push_back({Console().row, Console().pending});
  } else {
    ShowHeldAbove(Console().row);
    WriteOut(Console().pending, true);
  }
  Console().pending.clear();
  Console().lineHasText = false;
  Console().lineOpen = false;
  signalPlainLineOpen = 0;
}

// Before a wait for the keyboard: what is printed of the line goes out (the prompt).
void PlainShowPartial() {
  if (Console().pending.empty()) return;
  if (!Console().lineOpen) ShowHeldAbove(Console().row);
  signalPlainLineOpen = 1;  // before the write: a quit signal may come as soon as it is seen
  WriteOut(Console().pending, false);
  Console().pending.clear();
  Console().lineOpen = true;
}

// ---- The cell buffer ------------------------------------------------------------

void MoveCursor(int row, int column) {
  if (IsPlain()) {
    if (row != Console().row || column < Console().column)
      PlainEndLine(false);
    else
      Console().pending.append(static_cast<size_t>(column - Console().column), ' ');
  }
  Console().row = row;
  Console().column = column;
}

void ScrollWindow() {
  for (int row = Console().top; row < Console().bottom; ++row) screenCells[row - 1] = screenCells[row];
  screenCells[Console().bottom - 1].fill(Cell{});
  for (HeldLine& line : Console().held)
    if (line.row >= Console().top && line.row <= Console().bottom) --line.row;
}

void NewLine() {
  if (IsPlain()) PlainEndLine(true);
  Console().column = 1;
  if (Console().row == Console().bottom)
    ScrollWindow();
  else if (Console().row < ScreenRows)
    ++Console().row;
}

void PutByte(unsigned char byte) {
  if (Console().column > ScreenColumns) NewLine();
  CellRef(Console().row, Console().column) = Cell{byte, Console().color};
  ++Console().column;
  if (IsPlain()) {
    Console().pending += static_cast<char>(byte);
    Console().lineHasText = true;
  }
}

// Backspace in line input: the cursor steps back (to the row above at column 1) and
// the cell is blanked.
void EraseBack() {
  if (Console().column > 1) {
    --Console().column;
  } else if (Console().row > Console().top) {
    --Console().row;
    Console().column = ScreenColumns;
  }
  CellRef(Console().row, Console().column) = Cell{};
  if (IsPlain() && !Console().pending.empty()) Console().pending.pop_back();
}

void DrawIfTerminal() {
  if (Console().running && Console().face == ConsoleFace::Terminal) console_internal::TerminalDraw();
}

// ---- Keyboard --------------------------------------------------------------------

// Makes keyBytes hold at least count bytes. waitMs < 0 blocks as long as it takes;
// otherwise no more than waitMs for each read. False at end of input or when the
// bytes did not come in time.
bool HaveKeyBytes(size_t count, int waitMs) {
  while (Console().keyBytes.size() < count) {
    if (Console().face == ConsoleFace::Memory || Console().inputEnded) return false;
    if (Console().face == ConsoleFace::Terminal) {
      // Keys from a pipe or file under the terminal face: a resize still redraws.
      if (!console_internal::TerminalWaitForBytes(Console().inFd, waitMs)) return false;
    } else if (waitMs >= 0) {
      pollfd ready = {Console().inFd, POLLIN, 0};
      const int found = poll(&ready, 1, waitMs);
      if (found < 0 && errno == EINTR) continue;
      if (found <= 0) return false;
    }
    char buffer[256];
    const ssize_t got = read(Console().inFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      Console().inputEnded = true;
      return false;
    }
    Console().keyBytes.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

enum class EscapeShape { Complete, Partial, Broken };

// Whether seen (ESC and the bytes after it) has the shape in which terminals send
// their keys: ESC [ parameters (0-9 : ; < = > ?) intermediates (blank to /) and one
// final byte (@ to ~), ESC [ [ and a letter (the Linux console's function keys), or
// ESC O and one final byte.
EscapeShape ShapeOf(std::string_view seen) {
  const auto isFinal = [](unsigned char c) { return c >= 0x40 && c <= 0x7E; };
  if (seen.size() < 2) return EscapeShape::Partial;
  if (seen[1] != '[' && seen[1] != 'O') return EscapeShape::Broken;
  if (seen.size() == 2) return EscapeShape::Partial;
  const auto last = static_cast<unsigned char>(seen.back());
  if (seen[1] == 'O' || (seen[2] == '[' && seen.size() > 3))
    return seen.size() == (seen[1] == 'O' ? 3u : 4u) && isFinal(last) ? EscapeShape::Complete : EscapeShape::Broken;
  if (seen.size() == 3 && last == '[') return EscapeShape::Partial;
  bool intermediates = false;
  for (size_t at = 2; at < seen.size(); ++at) {
    const auto c = static_cast<unsigned char>(seen[at]);
    if (isFinal(c)) return at + 1 == seen.size() ? EscapeShape::Complete : EscapeShape::Broken;
    if (c >= 0x30 && c <= 0x3F && !intermediates) continue;
    if (c < 0x20 || c > 0x2F) return EscapeShape::Broken;
    intermediates = true;
  }
  return seen.size() < kLongestEscape ? EscapeShape::Partial : EscapeShape::Broken;
}

// keyBytes starts with ESC. A whole key sequence is one key: a movement key, or one
// that the program has no use for (so that the letters of an arrow to the side never
// arrive as keys of their own). Anything else is ESC alone; what follows it stays for
// the next key.
std::string TakeEscape() {
  size_t length = 1;
  for (;;) {
    const std::string_view seen(Console().keyBytes.data(), length);
    const EscapeShape shape = ShapeOf(seen);
    if (shape == EscapeShape::Complete) {
      std::string key = console_internal::KeyUnused;
      for (const KeySequence& sequence : kKeySequences)
        if (sequence.bytes == seen) key = *sequence.key;
      Console().keyBytes.erase(0, length);
      return key;
    }
    if (shape == EscapeShape::Broken || !HaveKeyBytes(length + 1, kEscapeWaitMs)) break;
    ++length;
  }
  Console().keyBytes.erase(0, 1);
  return "\x1b";
}

// keyBytes starts with a byte above 127 typed on a terminal, the first of a UTF-8
// character: the character's code page 437 byte, or nothing (the bytes are dropped)
// when the code page lacks it or the bytes are no character.
std::string TakeTypedCharacter() {
  const auto lead = static_cast<unsigned char>(Console().keyBytes[0]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4                 ? 4
                                                                       : 1;
  char32_t code = lead & (0x7F >> length);
  size_t taken = 1;
  for (; taken < length && HaveKeyBytes(taken + 1, kEscapeWaitMs); ++taken) {
    const auto next = static_cast<unsigned char>(Console().keyBytes[taken]);
    if ((next & 0xC0) != 0x80) break;
    code = (code << 6) | (next & 0x3F);
  }
  Console().keyBytes.erase(0, taken);
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length == 1 || taken < length || code < kLeast[length]) return std::string();
  const int byte = console_internal::UnicodeToCp437(code);
  return byte < 0 ? std::string() : std::string(1, static_cast<char>(byte));
}

std::string TakeByteKey() {
  for (;;) {
    if (!HaveKeyBytes(1, -1)) Fatal("Keyboard input ended");
    const auto byte = static_cast<unsigned char>(Console().keyBytes[0]);
    const bool lineFeedOfCr = byte == '\n' && Console().afterCr;
    Console().afterCr = byte == '\r';
    if (lineFeedOfCr) {
      Console().keyBytes.erase(0, 1);
      continue;
    }
    if (byte == 0x1b) return TakeEscape();
    if (byte > 127 && Console().typedKeys) {
      const std::string key = TakeTypedCharacter();
      if (key.empty()) continue;
      return key;
    }
    Console().keyBytes.erase(0, 1);
    if (byte == '\r' || byte == '\n') return KeyEnter;
    if (byte == 127 || byte == 8) return KeyBackspace;
    return std::string(1, static_cast<char>(byte));
  }
}

// The next key. The screen is brought up to date first; showPartial also sends the
// plain face's unfinished line (a prompt) out.
std::string NextKey(bool showPartial) {
  DrawIfTerminal();
  if (IsPlain() && showPartial) PlainShowPartial();
  if (Console().cursesKeys) return console_internal::TerminalGetKey();
  return TakeByteKey();
}

// A reply to a numeric question: sign, digits, fraction, exponent (E or D), nothing
// else. Its value rounded to the nearest whole number must fit 16 bits.
bool ParseNumber(const std::string& reply, int16_t& value) {
  if (reply.empty()) {
    value = 0;
    return true;
  }
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string number;
  size_t at = 0;
  const auto takeDigits = [&]() {
    size_t count = 0;
    for (; at < reply.size() && isDigit(reply[at]); ++at, ++count) number += reply[at];
    return count;
  };
  if (reply[at] == '+' || reply[at] == '-') {
    if (reply[at] == '-') number += '-';
    ++at;
  }
  size_t digits = takeDigits();
  if (at < reply.size() && reply[at] == '.') {
    number += reply[at++];
    digits += takeDigits();
  }
  if (digits == 0) return false;
  if (at < reply.size() && std::string_view("EeDd").find(reply[at]) != std::string_view::npos) {
    number += 'e';
    ++at;
    if (at < reply.size() && (reply[at] == '+' || reply[at] == '-')) number += reply[at++];
    if (takeDigits() == 0) return false;
  }
  if (at != reply.size()) return false;
  double read = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), read);
  if (error != std::errc() || end != number.data() + number.size()) return false;
  const double whole = std::nearbyint(read);
  if (!(whole >= -32768.0 && whole <= 32767.0)) return false;
  value = static_cast<int16_t>(whole);
  return true;
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// ---- Signals -----------------------------------------------------------------------

// Curses calls of the main path hold this signal back (see SignalHold), so leaving
// curses mode here never interrupts curses. The other terminal signals are held
// first: a handler chained in front of this one may not have held them.
extern "C" void OnQuitSignal(int signal) {
  const sigset_t terminal = console_internal::TerminalSignals();
  sigprocmask(SIG_BLOCK, &terminal, nullptr);
  if (signalKeyModeFd >= 0) tcsetattr(signalKeyModeFd, TCSANOW, &savedKeyModes);
  if (signalTerminalUp) {
    console_internal::TerminalRestoreFromSignal();
    console_internal::WriteScreenRecord(signalOutFd);
  } else if (signalPlainLineOpen) {
    console_internal::WriteAll(signalOutFd, "\n", 1);
  }
  if (quitNoteLength > 0) {
    std::string_view by = "a signal";
    if (signal == SIGINT) by = "Ctrl-C";
    if (signal == SIGQUIT) by = "Ctrl-\\";
    if (signal == SIGTERM) by = "SIGTERM";
    if (signal == SIGHUP) by = "a hang-up";
    const std::string_view head = "korva: stopped by ";
    console_internal::WriteAll(2, head.data(), head.size());
    console_internal::WriteAll(2, by.data(), by.size());
    console_internal::WriteAll(2, "; ", 2);
    console_internal::WriteAll(2, quitNote, static_cast<size_t>(quitNoteLength));
    console_internal::WriteAll(2, "\n", 1);
  }
  _exit(128 + signal);
}

// A signal that the run was started with ignored (nohup, a background job of a
// script) stays ignored.
void InstallQuitHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  action.sa_mask = console_internal::TerminalSignals();
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
    sigaction(kQuitSignals[i], nullptr, &Console().oldQuitActions[i]);
    if (Console().oldQuitActions[i].sa_handler != SIG_IGN) sigaction(kQuitSignals[i], &action, nullptr);
  }
}

// Only a signal still handled by the console gets its old action back: a handler put
// in front of it meanwhile (one that chains to it) stays.
void RestoreQuitHandlers() {
  for (size_t i = 0; i < std::size(kQuitSignals); ++i) {
    struct sigaction current = {};
    sigaction(kQuitSignals[i], nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == OnQuitSignal)
      sigaction(kQuitSignals[i], &Console().oldQuitActions[i], nullptr);
  }
}

// Holds the quit signals back while the console changes state, so that none finds
// the terminal set up but its handler not yet (or no longer) there; a held signal
// arrives when the change is done.
sigset_t HoldQuitSignals() {
  sigset_t quit;
  sigset_t before;
  sigemptyset(&quit);
  for (const int signal : kQuitSignals) sigaddset(&quit, signal);
  sigprocmask(SIG_BLOCK, &quit, &before);
  return before;
}

void ReleaseQuitSignals(const sigset_t& before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

}  // namespace

void SetQuitNote(const std::string& note) {
  const sigset_t before = HoldQuitSignals();
  const size_t length = std::min(note.size(), sizeof quitNote);
  std::copy_n(note.data(), length, quitNote);
  quitNoteLength = static_cast<sig_atomic_t>(length);
  ReleaseQuitSignals(before);
}

namespace {

// Suspending (Ctrl-Z) gives the keyboard terminal its modes back while the run is
// stopped; on resume it reads single keys again. When another process of the job
// (a shell running korva) stopped first, the job's shell may have taken the
// terminal back already: its modes are then the shell's business, and a change
// from the background would stop the run before it ever stops for the suspend.
extern "C" void OnPlainStop(int) {
  const int saved = errno;
  const int fd = signalKeyModeFd;
  if (fd >= 0 && tcgetpgrp(fd) == getpgrp()) {
    sigset_t output;
    sigset_t before;
    sigemptyset(&output);
    sigaddset(&output, SIGTTOU);
    sigprocmask(SIG_BLOCK, &output, &before);
    tcsetattr(fd, TCSANOW, &savedKeyModes);
    sigprocmask(SIG_SETMASK, &before, nullptr);
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the process stops here
  action.sa_handler = OnPlainStop;
  action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &action, nullptr);
  if (fd >= 0) tcsetattr(fd, TCSANOW, &singleKeyModes);
  errno = saved;
}

// Keys typed on the terminal fd come one at a time and are not echoed by the
// terminal; Ctrl-C and the other signal keys stay signals (as curses sets a terminal
// up). False when fd's modes cannot be changed: then they stay as they are.
bool EnterSingleKeyMode(int fd) {
  termios modes = {};
  if (tcgetattr(fd, &modes) != 0) return false;
  savedKeyModes = modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  singleKeyModes = modes;
  if (tcsetattr(fd, TCSADRAIN, &modes) != 0) return false;
  signalKeyModeFd = fd;
  sigaction(SIGTSTP, nullptr, &Console().oldStopAction);
  // A run started with suspending ignored (no job control to resume it) keeps it so.
  if (Console().oldStopAction.sa_handler != SIG_IGN) {
    struct sigaction action = {};
    action.sa_handler = OnPlainStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
    Console().stopHandlerSet = true;
  }
  return true;
}

void LeaveSingleKeyMode() {
  if (Console().stopHandlerSet) sigaction(SIGTSTP, &Console().oldStopAction, nullptr);
  Console().stopHandlerSet = false;
  if (signalKeyModeFd >= 0) tcsetattr(signalKeyModeFd, TCSADRAIN, &savedKeyModes);
  signalKeyModeFd = -1;
}

// Where the plain face echoes a typed reply: the output when it is a terminal (the
// echo then is the reply's text on the line), otherwise the keyboard's terminal, as
// the terminal's own echo did.
void ChooseEcho() {
  if (isatty(Console().outFd)) {
    Console().echoFd = Console().outFd;
    Console().echoIsOutput = true;
    return;
  }
  const char* name = ttyname(Console().inFd);
  const int fd = name == nullptr ? -1 : open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  Console().echoFd = fd >= 0 ? fd : Console().inFd;
  Console().ownEchoFd = fd >= 0;
}

void Echo(const std::string& text) {
  if (Console().echoFd >= 0) console_internal::WriteAll(Console().echoFd, text.data(), text.size());
}

// A character of a line reply is shown as soon as it is typed.
void EchoTyped(unsigned char byte) {
  if (Console().echoFd < 0) return;
  if (Console().echoIsOutput)
    PlainShowPartial();  // the pending text is just this character
  else
    Echo(Cp437ToUtf8(std::string(1, static_cast<char>(byte))));
}

}  // namespace

// ---- Shared with the terminal face and the code page table ----------------------

namespace console_internal {

namespace {
ConsoleState consoleState;  // at namespace scope: asked for on every byte shown
}  // namespace

ConsoleState& Console() { return consoleState; }

const Cell& CellAt(int row, int column) { return CellRef(row, column); }

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void WriteScreenRecord(int fd) {
  const auto usedColumns = [](int row) {
    int used = ScreenColumns;
    while (used > 0 && Cp437ToUnicode(CellRef(row, used).ch) == U' ') --used;
    return used;
  };
  int lastRow = ScreenRows;
  while (lastRow > 0 && usedColumns(lastRow) == 0) --lastRow;
  for (int row = 1; row <= lastRow; ++row) {
    char line[ScreenColumns * 3 + 1];  // every glyph is at most three bytes of UTF-8
    size_t length = 0;
    const int used = usedColumns(row);
    for (int column = 1; column <= used; ++column)
      length += EncodeUtf8(Cp437ToUnicode(CellRef(row, column).ch), line + length);
    line[length++] = '\n';
    WriteAll(fd, line, length);
  }
}

}  // namespace console_internal

// ---- The console -------------------------------------------------------------------

void ConsoleStart(ConsoleFace face, int inFd, int outFd) {
  ConsoleStop();
  const sigset_t before = HoldQuitSignals();
  ResetConsole();
  Console().face = face;
  Console().inFd = inFd;
  Console().outFd = outFd;
  // Before curses starts: it would otherwise put its own handlers in their place.
  if (face != ConsoleFace::Memory) InstallQuitHandlers();
  if (face == ConsoleFace::Terminal && !console_internal::TerminalStart(inFd, outFd))
    Console().face = ConsoleFace::Plain;
  Console().cursesKeys = Console().face == ConsoleFace::Terminal && isatty(inFd);
  Console().typedKeys = Console().cursesKeys;
  if (Console().face == ConsoleFace::Plain && isatty(inFd) && EnterSingleKeyMode(inFd)) {
    Console().typedKeys = true;
    ChooseEcho();
  }
  Console().running = true;
  signalOutFd = outFd;
  signalTerminalUp = Console().face == ConsoleFace::Terminal;
  signalPlainLineOpen = 0;
  ReleaseQuitSignals(before);
}

void ConsoleStop() {
  if (!Console().running) return;
  const sigset_t before = HoldQuitSignals();
  Console().running = false;
  Console().cursesKeys = false;
  if (Console().face != ConsoleFace::Memory) {
    if (Console().face == ConsoleFace::Terminal) {
      console_internal::TerminalStop();
      console_internal::WriteScreenRecord(Console().outFd);
    } else {
      PlainEndLine(false);
      Console().held.clear();
      LeaveSingleKeyMode();
      if (Console().ownEchoFd) close(Console().echoFd);
      Console().echoFd = -1;
      Console().ownEchoFd = false;
    }
    signalTerminalUp = 0;
    signalPlainLineOpen = 0;
    RestoreQuitHandlers();
  }
  ReleaseQuitSignals(before);
}

ConsoleFace ConsoleCurrentFace() { return Console().face; }

void ConsoleWindow(int top, int bottom) {
  Console().top = std::clamp(top, 1, ScreenRows);
  Console().bottom = std::clamp(bottom, Console().top, ScreenRows);
  MoveCursor(Console().top, 1);
}

void ConsoleClear() {
  for (int row = Console().top; row <= Console().bottom; ++row) screenCells[row - 1].fill(Cell{});
  MoveCursor(Console().top, 1);
}

void ConsoleLocate(int row, int column) {
  MoveCursor(std::clamp(row, 1, ScreenRows), std::clamp(column, 1, ScreenColumns));
}

int ConsoleRow() { return Console().row; }

int ConsoleColumn() { return std::min(Console().column, ScreenColumns); }

void ConsoleColor(ColorPair pair) { Console().color = pair; }

// As PutByte byte by byte: a row's worth at a time.
void ConsolePrint(const std::string& text) {
  ConsoleState& console = Console();
  size_t at = 0;
  while (at < text.size()) {
    if (console.column > ScreenColumns) NewLine();
    const size_t count = std::min(static_cast<size_t>(ScreenColumns - console.column + 1), text.size() - at);
    for (size_t k = 0; k < count; ++k)
      CellRef(console.row, console.column + static_cast<int>(k)) =
          Cell{static_cast<unsigned char>(text[at + k]), console.color};
    console.column += static_cast<int>(count);
    if (IsPlain()) {
      console.pending.append(text, at, count);
      console.lineHasText = true;
    }
    at += count;
  }
}

void ConsolePrintLine(const std::string& text) {
  ConsolePrint(text);
  NewLine();
  DrawIfTerminal();
}

void ConsoleBlankRow(int row, int count) {
  if (row < 1 || row > ScreenRows) return;
  const int last = std::min(count, ScreenColumns);
  for (int column = 1; column <= last; ++column) CellRef(row, column) = Cell{};
}

std::string ConsoleGetKey() {
  std::string key = NextKey(true);
  Console().afterSingleKey = true;
  return key;
}

std::string ConsoleInputLine() {
  if (IsPlain()) PlainShowPartial();
  // One typing a one-key answer out of habit ends it with Enter: that Enter closes
  // the answer, it is not this reply.
  bool enterClosesKey = Console().typedKeys && Console().afterSingleKey;
  Console().afterSingleKey = false;
  std::string line;
  for (;;) {
    const std::string key = NextKey(false);
    if (key == KeyEnter && enterClosesKey) {
      enterClosesKey = false;
      continue;
    }
    enterClosesKey = false;
    if (key == KeyEnter) break;
    if (key == KeyBackspace) {
      if (!line.empty()) {
        line.pop_back();
        EraseBack();
        Echo("\b \b");
      }
    } else if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32) {
      line += key;
      PutByte(static_cast<unsigned char>(key[0]));
      EchoTyped(static_cast<unsigned char>(key[0]));
    }
  }
  if (!Console().echoIsOutput) Echo("\n");
  ConsolePrintLine();
  return line;
}

int16_t ConsoleAskNumber(const std::string& prompt) {
  for (;;) {
    ConsolePrint(prompt + "? ");
    int16_t value = 0;
    if (ParseNumber(TrimBlanks(ConsoleInputLine()), value)) return value;
    ConsolePrintLine("Redo from start");
  }
}

std::string ConsoleAskText(const std::string& prompt) {
  ConsolePrint(prompt + "? ");
  return ConsoleInputLine();
}

void ConsoleFeedKeys(const std::string& bytes) { Console().keyBytes += bytes; }

unsigned char ConsoleCellChar(int row, int column) {
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns) return ' ';
  return CellRef(row, column).ch;
}

ColorPair ConsoleCellColor(int row, int column) {
  if (row < 1 || row > ScreenRows || column < 1 || column > ScreenColumns) return ColorPair::Normal;
  return CellRef(row, column).color;
}

std::string ConsoleRowText(int row) {
  std::string text;
  if (row < 1 || row > ScreenRows) return text;
  for (const Cell& cell : screenCells[row - 1]) text += static_cast<char>(cell.ch);
  return text;
}

}  // namespace korva

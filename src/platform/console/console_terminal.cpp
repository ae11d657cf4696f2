// The terminal face: the cell buffer drawn with curses at the top left of the
// terminal in its two colours, keys read through curses. Suspending (Ctrl-Z) leaves
// curses mode first; resuming and resizing redraw the screen.
//
// Signals and curses: curses may not be re-entered from a signal handler that
// interrupts it (its output buffer and screen state are half updated, and it may
// hold the allocator's lock). So every curses call of the main path runs with the
// terminal signals (quit, suspend, resume, resize) held (SignalHold), and the key
// wait sleeps in ppoll with the mask from before: those signals are taken only
// there, or while the program works outside the console, never inside curses.
// The suspend and quit handlers may then leave curses mode themselves, and do at
// once, even while the run is busy; resume and resize only set a flag that the next
// draw acts on (the wait draws at once when it wakes).
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/console/console.h"
#include "platform/console/console_internal.h"
#include "platform/console/console_state.h"
#include "platform/base/fatal.h"

// Last: curses defines macros (erase, move, refresh, clear) that clash with C++ names.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace korva::console_internal {

namespace {

constexpr short kNormalPair = 1;
constexpr short kReversePair = 2;
constexpr int kEscapeDelayMs = 25;  // a lone ESC is told from a key's sequence this fast

// The terminal face's part of the console's state.
TerminalState& Term() { return Console().terminal; }

// What the signal handlers read lives here at namespace scope, not in TerminalState:
// a handler may touch only volatile sig_atomic_t variables, never an object reached
// through a function.
volatile sig_atomic_t resized = 0;  // the terminal's size changed
volatile sig_atomic_t repaint = 0;  // the terminal was used by others: draw it all
// The descriptor curses writes the screen to while it is set up, -1 otherwise.
volatile sig_atomic_t cursesOutFd = -1;

struct FunctionKey {
  int code;
  const std::string* key;
};

// Find and Select are the names of the editing keypad's Home and End in some
// terminal types.
const FunctionKey kFunctionKeys[] = {
    {KEY_UP, &KeyUp},          {KEY_DOWN, &KeyDown},      {KEY_PPAGE, &KeyPageUp},
    {KEY_NPAGE, &KeyPageDown}, {KEY_HOME, &KeyHome},      {KEY_FIND, &KeyHome},
    {KEY_END, &KeyEnd},        {KEY_SELECT, &KeyEnd},     {KEY_ENTER, &KeyEnter},
    {KEY_BACKSPACE, &KeyBackspace},
};

// The usual sequences of the cursor and page keys in both cursor-key modes, known
// besides the terminal type's own: a terminal that does not switch to the mode its
// type describes still sends whole keys, never ESC and letters (C would create).
struct CommonKey {
  const char* bytes;
  int code;
};

const CommonKey kCommonKeys[] = {
    {"\x1b[A", KEY_UP},   {"\x1b[B", KEY_DOWN},    {"\x1b[C", KEY_RIGHT},   {"\x1b[D", KEY_LEFT},
    {"\x1bOA", KEY_UP},   {"\x1bOB", KEY_DOWN},    {"\x1bOC", KEY_RIGHT},   {"\x1bOD", KEY_LEFT},
    {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END},     {"\x1b[5~", KEY_PPAGE},  {"\x1b[6~", KEY_NPAGE},
    {"\x1bOH", KEY_HOME}, {"\x1bOF", KEY_END},     {"\x1b[1~", KEY_HOME},   {"\x1b[4~", KEY_END},
    {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
};

bool CodesetIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0;
}

// Only the character type follows the environment: number formats stay those of "C".
void ChooseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (!CodesetIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// A glyph that the locale cannot show in exactly one column becomes '?', so that a
// row never shifts.
void ChooseGlyphs() {
  for (int byte = 0; byte < 256; ++byte) {
    const auto glyph = static_cast<wchar_t>(Cp437ToUnicode(static_cast<unsigned char>(byte)));
    Term().glyphs[byte] = wcwidth(glyph) == 1 ? glyph : L'?';
  }
}

FILE* OpenStream(int fd, const char* mode) {
  const int copy = dup(fd);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) close(copy);
  return stream;
}

// Whether the terminal type is known and can place the cursor, asked before curses'
// own screen setup (which keeps memory it never frees when the type is unknown).
bool TerminalCanDraw(int fd) {
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return false;
  const bool canPlace = cursor_address != nullptr && cursor_address != reinterpret_cast<char*>(-1);
  del_curterm(cur_term);
  return canPlace;
}

void CloseStreams() {
  if (Term().output != nullptr) std::fclose(Term().output);
  if (Term().input != nullptr) std::fclose(Term().input);
  Term().output = nullptr;
  Term().input = nullptr;
}

// Curses learns the new size from the terminal itself. What a terminal keeps of its
// contents over a resize is its own affair (it may cut, reflow or scroll them), so
// curses' idea of what is shown no longer holds: the next refresh clears the
// terminal and draws everything from the cell buffer.
void FollowTerminalSize() {
  winsize size = {};
  if (ioctl(fileno(Term().output), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resize_term(size.ws_row, size.ws_col);
  erase();
  clearok(curscr, TRUE);
}

// Blocks until fd has input or has hung up (true; hungUp tells which), or until
// waitMs has passed (false; waitMs < 0 waits as long as it takes). Called with the
// terminal signals held; they are let in only while ppoll sleeps (with the mask
// awake), so one that comes after the flags were looked at still ends the sleep. A
// resize or resume draws the screen again. A wait that cannot be made counts as a
// hang-up, so that a broken descriptor ends the input instead of spinning.
bool WaitForInput(int fd, int waitMs, bool& hungUp, const sigset_t& awake) {
  for (;;) {
    if (resized || repaint) TerminalDraw();
    pollfd wait = {fd, POLLIN, 0};
    timespec limit = {waitMs / 1000, (waitMs % 1000) * 1000000L};
    const int found = ppoll(&wait, 1, waitMs < 0 ? nullptr : &limit, &awake);
    if (found < 0 && errno == EINTR) continue;
    if (found < 0) {
      hungUp = true;
      return true;
    }
    if (found == 0) return false;
    if (wait.revents & (POLLHUP | POLLERR | POLLNVAL)) hungUp = true;
    return true;
  }
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  action.sa_mask = TerminalSignals();
  sigaction(signal, &action, nullptr);
}

void OnResize(int) { resized = 1; }

void OnContinue(int) { repaint = 1; }

// When another process of the job (a shell running korva) stopped first, the job's
// shell may have taken the terminal back already: curses still leaves its screen,
// but the terminal keeps the modes the shell set, and nothing here waits to be in
// the foreground (that wait would stop the run before it stops for the suspend,
// with nothing left to resume it).
void LeaveCursesForStop() {
  sigset_t output;
  sigset_t before;
  sigemptyset(&output);
  sigaddset(&output, SIGTTOU);
  sigprocmask(SIG_BLOCK, &output, &before);
  const int fd = cursesOutFd;
  termios shells = {};
  const bool keepModes = tcgetpgrp(fd) != getpgrp() && tcgetattr(fd, &shells) == 0;
  endwin();
  if (keepModes) tcsetattr(fd, TCSANOW, &shells);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Runs only where no curses call is under way (see SignalHold).
void OnStop(int) {
  const int saved = errno;
  LeaveCursesForStop();
  InstallHandler(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the process stops here; on resume OnContinue asks for a redraw
  InstallHandler(SIGTSTP, OnStop);
  errno = saved;
}

void DrawCell(int row, int column) {
  const Cell& cell = CellAt(row, column);
  const bool reverse = cell.color == ColorPair::Reverse;
  attr_t attributes = A_NORMAL;
  short pair = 0;
  if (Term().colors) {
    pair = reverse ? kReversePair : kNormalPair;
  } else if (reverse) {
    attributes = A_REVERSE;
  }
  const wchar_t text[2] = {Term().glyphs[cell.ch], L'\0'};
  cchar_t shown;
  setcchar(&shown, text, attributes, pair, nullptr);
  // The bottom right cell reports an error (the cursor cannot move on) but is drawn.
  mvadd_wch(row - 1, column - 1, &shown);
}

// The message is wrapped at blanks to the terminal's width.
void DrawTooSmall() {
  erase();
  const std::string message = "korva needs a terminal of at least " +
                              std::to_string(ScreenColumns) + " x " + std::to_string(ScreenRows) +
                              " (this one is " + std::to_string(COLS) + "x" +
                              std::to_string(LINES) + ")";
  int row = 0;
  int column = 0;
  for (size_t start = 0; start < message.size();) {
    const size_t end = std::min(message.find(' ', start), message.size());
    const int length = static_cast<int>(end - start);
    if (column > 0 && column + 1 + length > COLS) {
      ++row;
      column = 0;
    } else if (column > 0) {
      ++column;
    }
    mvaddnstr(row, column, message.c_str() + start, std::min(length, COLS - column));
    column += length;
    start = end + 1;
  }
  refresh();
}

std::string KeyOfCode(wint_t code) {
  for (const FunctionKey& entry : kFunctionKeys)
    if (static_cast<wint_t>(entry.code) == code) return *entry.key;
  return KeyUnused;
}

// A typed character as its code page 437 byte; empty when the code page lacks it.
std::string KeyOfCharacter(wint_t character) {
  if (character == L'\n' || character == L'\r') return KeyEnter;
  if (character == 127 || character == 8) return KeyBackspace;
  const int byte = UnicodeToCp437(static_cast<char32_t>(character));
  return byte < 0 ? std::string() : std::string(1, static_cast<char>(byte));
}

}  // namespace

sigset_t TerminalSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : kQuitSignals) sigaddset(&signals, signal);
  for (const int signal : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&signals, signal);
  return signals;
}

SignalHold::SignalHold() {
  const sigset_t held = TerminalSignals();
  sigprocmask(SIG_BLOCK, &held, &before_);
}

SignalHold::~SignalHold() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

bool TerminalStart(int inFd, int outFd) {
  const SignalHold hold;  // until curses is set up and the handlers are in place
  ChooseUtf8Locale();
  Term().output = OpenStream(outFd, "w");
  Term().input = OpenStream(inFd, "r");
  sigaction(SIGTSTP, nullptr, &Term().oldStop);
  sigaction(SIGCONT, nullptr, &Term().oldContinue);
  sigaction(SIGWINCH, nullptr, &Term().oldResize);
  if (Term().output != nullptr && Term().input != nullptr && TerminalCanDraw(fileno(Term().output)))
    Term().curses = newterm(nullptr, Term().output, Term().input);
  if (Term().curses == nullptr) {
    CloseStreams();
    return false;
  }
  cursesOutFd = fileno(Term().output);
  cbreak();  // keeps Ctrl-C a signal
  noecho();
  keypad(stdscr, TRUE);
  for (const CommonKey& key : kCommonKeys)
    if (key_defined(key.bytes) == 0) define_key(key.bytes, key.code);
  nodelay(stdscr, TRUE);  // key reads never block: WaitForInput does the waiting
  curs_set(1);
  set_escdelay(kEscapeDelayMs);
  Term().colors = has_colors() && start_color() == OK && COLOR_PAIRS > kReversePair;
  if (Term().colors) {
    init_pair(kNormalPair, COLOR_WHITE, COLOR_BLACK);
    init_pair(kReversePair, COLOR_BLACK, COLOR_WHITE);
  }
  ChooseGlyphs();
  // A run started with suspending ignored (no job control to resume it) keeps it so.
  if (Term().oldStop.sa_handler != SIG_IGN) InstallHandler(SIGTSTP, OnStop);
  InstallHandler(SIGCONT, OnContinue);
  InstallHandler(SIGWINCH, OnResize);  // in place of curses' own
  TerminalDraw();
  return true;
}

void TerminalStop() {
  if (Term().curses == nullptr) return;
  const SignalHold hold;
  sigaction(SIGTSTP, &Term().oldStop, nullptr);
  sigaction(SIGCONT, &Term().oldContinue, nullptr);
  sigaction(SIGWINCH, &Term().oldResize, nullptr);
  cursesOutFd = -1;
  endwin();
  delscreen(Term().curses);
  Term().curses = nullptr;
  CloseStreams();
}

// Called by the quit handler, which the main path lets in only outside curses.
void TerminalRestoreFromSignal() {
  if (cursesOutFd >= 0) endwin();
}

void TerminalDraw() {
  if (Term().curses == nullptr) return;
  const SignalHold hold;
  if (resized) {
    resized = 0;
    FollowTerminalSize();
  }
  if (repaint) {
    repaint = 0;
    clearok(curscr, TRUE);
  }
  if (LINES < ScreenRows || COLS < ScreenColumns) {
    DrawTooSmall();
    return;
  }
  for (int row = 1; row <= ScreenRows; ++row)
    for (int column = 1; column <= ScreenColumns; ++column) DrawCell(row, column);
  move(ConsoleRow() - 1, ConsoleColumn() - 1);
  refresh();
}

std::string TerminalGetKey() {
  const SignalHold hold;
  bool hungUp = false;
  for (;;) {
    wint_t typed = 0;
    const int kind = wget_wch(stdscr, &typed);
    if (kind == KEY_CODE_YES) {
      if (typed != KEY_RESIZE) return KeyOfCode(typed);
      FollowTerminalSize();
      TerminalDraw();
    } else if (kind == OK) {
      const std::string key = KeyOfCharacter(typed);
      if (!key.empty()) return key;
    } else if (hungUp) {
      Fatal("Keyboard input ended");
    } else {
      WaitForInput(fileno(Term().input), -1, hungUp, hold.Before());
    }
  }
}

bool TerminalWaitForBytes(int fd, int waitMs) {
  const SignalHold hold;
  bool hungUp = false;
  return WaitForInput(fd, waitMs, hungUp, hold.Before());
}

}  // namespace korva::console_internal

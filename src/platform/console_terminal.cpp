// The terminal face: the cell buffer drawn with curses at the top left of the
// terminal in its two colours, keys read through curses. Suspending (Ctrl-Z) leaves
// curses mode first and resuming redraws the screen.
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/console.h"
#include "platform/console_internal.h"
#include "platform/fatal.h"

// Last: curses defines macros (erase, move, refresh, clear) that clash with C++ names.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace korva::console_internal {

namespace {

constexpr short kNormalPair = 1;
constexpr short kReversePair = 2;
constexpr int kEscapeDelayMs = 25;  // a lone ESC is told from a key's sequence this fast

struct TerminalState {
  SCREEN* screen = nullptr;
  FILE* output = nullptr;
  FILE* input = nullptr;
  bool colors = false;
  wchar_t glyphs[256] = {};
  struct sigaction oldStop = {};
  struct sigaction oldContinue = {};
};

TerminalState term;

struct FunctionKey {
  int code;
  const std::string* key;
};

const FunctionKey kFunctionKeys[] = {
    {KEY_UP, &KeyUp},       {KEY_DOWN, &KeyDown},   {KEY_PPAGE, &KeyPageUp},
    {KEY_NPAGE, &KeyPageDown}, {KEY_ENTER, &KeyEnter}, {KEY_BACKSPACE, &KeyBackspace},
};

// A key the program has no use for: extended, so that callers ignore it.
const std::string kUnusedKey("\0\xff", 2);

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
    term.glyphs[byte] = wcwidth(glyph) == 1 ? glyph : L'?';
  }
}

FILE* OpenStream(int fd, const char* mode) {
  const int copy = dup(fd);
  if (copy < 0) return nullptr;
  FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) close(copy);
  return stream;
}

// Whether the terminal type is known, asked without curses' own screen setup (which
// would keep memory it never frees when the type is unknown).
bool TerminalTypeKnown(int fd) {
  int error = 0;
  if (setupterm(nullptr, fd, &error) != OK) return false;
  del_curterm(cur_term);
  return true;
}

void CloseStreams() {
  if (term.output != nullptr) std::fclose(term.output);
  if (term.input != nullptr) std::fclose(term.input);
  term.output = nullptr;
  term.input = nullptr;
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void OnContinue(int) {
  const int saved = errno;
  if (term.screen != nullptr) {
    clearok(curscr, TRUE);
    refresh();
  }
  errno = saved;
}

void OnStop(int) {
  const int saved = errno;
  endwin();
  InstallHandler(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the process stops here; on resume OnContinue redraws
  InstallHandler(SIGTSTP, OnStop);
  errno = saved;
}

void DrawCell(int row, int column) {
  const Cell& cell = CellAt(row, column);
  const bool reverse = cell.color == ColorPair::Reverse;
  attr_t attributes = A_NORMAL;
  short pair = 0;
  if (term.colors) {
    pair = reverse ? kReversePair : kNormalPair;
  } else if (reverse) {
    attributes = A_REVERSE;
  }
  const wchar_t text[2] = {term.glyphs[cell.ch], L'\0'};
  cchar_t shown;
  setcchar(&shown, text, attributes, pair, nullptr);
  // The bottom right cell reports an error (the cursor cannot move on) but is drawn.
  mvadd_wch(row - 1, column - 1, &shown);
}

// The message is wrapped at blanks to the terminal's width.
void DrawTooSmall() {
  erase();
  const std::string message = "korva needs a terminal of at least " + std::to_string(ScreenColumns) +
                              " x " + std::to_string(ScreenRows) + " (this one is " +
                              std::to_string(COLS) + "x" + std::to_string(LINES) + ")";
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
  return kUnusedKey;
}

// A typed character as its code page 437 byte; empty when the code page lacks it.
std::string KeyOfCharacter(wint_t character) {
  if (character == L'\n' || character == L'\r') return KeyEnter;
  if (character == 127 || character == 8) return KeyBackspace;
  const int byte = UnicodeToCp437(static_cast<char32_t>(character));
  return byte < 0 ? std::string() : std::string(1, static_cast<char>(byte));
}

}  // namespace

bool TerminalStart(int inFd, int outFd) {
  ChooseUtf8Locale();
  term.output = OpenStream(outFd, "w");
  term.input = OpenStream(inFd, "r");
  sigaction(SIGTSTP, nullptr, &term.oldStop);
  sigaction(SIGCONT, nullptr, &term.oldContinue);
  if (term.output != nullptr && term.input != nullptr && TerminalTypeKnown(fileno(term.output)))
    term.screen = newterm(nullptr, term.output, term.input);
  if (term.screen == nullptr) {
    CloseStreams();
    return false;
  }
  cbreak();  // keeps Ctrl-C a signal
  noecho();
  keypad(stdscr, TRUE);
  curs_set(1);
  set_escdelay(kEscapeDelayMs);
  term.colors = has_colors() && start_color() == OK && COLOR_PAIRS > kReversePair;
  if (term.colors) {
    init_pair(kNormalPair, COLOR_WHITE, COLOR_BLACK);
    init_pair(kReversePair, COLOR_BLACK, COLOR_WHITE);
  }
  ChooseGlyphs();
  InstallHandler(SIGTSTP, OnStop);
  InstallHandler(SIGCONT, OnContinue);
  TerminalDraw();
  return true;
}

void TerminalStop() {
  if (term.screen == nullptr) return;
  sigaction(SIGTSTP, &term.oldStop, nullptr);
  sigaction(SIGCONT, &term.oldContinue, nullptr);
  endwin();
  delscreen(term.screen);
  term.screen = nullptr;
  CloseStreams();
}

void TerminalRestoreFromSignal() {
  if (term.screen != nullptr) endwin();
}

void TerminalDraw() {
  if (term.screen == nullptr) return;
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
  for (;;) {
    wint_t typed = 0;
    errno = 0;
    const int kind = wget_wch(stdscr, &typed);
    if (kind == ERR) {
      if (errno == EINTR) continue;
      Fatal("Keyboard input ended");
    }
    if (kind == KEY_CODE_YES) {
      if (typed != KEY_RESIZE) return KeyOfCode(typed);
      erase();
      TerminalDraw();
      continue;
    }
    const std::string key = KeyOfCharacter(typed);
    if (!key.empty()) return key;
  }
}

}  // namespace korva::console_internal

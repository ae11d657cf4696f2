#pragma once
// Shared between the console's core (console.cpp), its terminal face
// (console_terminal.cpp) and the code page table (cp437.cpp). Not for other modules.
#include <signal.h>

#include <cstddef>
#include <string>

#include "platform/console/console.h"

namespace korva::console_internal {

// An extended key that the program has no use for (an arrow to the side, a function
// key): callers ignore it.
inline const std::string KeyUnused = std::string("\0\xff", 2);

struct Cell {
  unsigned char ch = ' ';
  ColorPair color = ColorPair::Normal;
};

// The cell at row, column (both from 1, inside the screen).
const Cell& CellAt(int row, int column);

// The Unicode character shown for a code page 437 byte (never a control character).
char32_t Cp437ToUnicode(unsigned char byte);
// The code page 437 byte of a typed character; -1 when the code page has none.
int UnicodeToCp437(char32_t code);
// Writes the UTF-8 form of code to out (room for 4 bytes); returns its length.
size_t EncodeUtf8(char32_t code, char* out);

// Writes all of data to fd, retrying on EINTR and partial writes; false on failure.
// Async-signal-safe.
bool WriteAll(int fd, const char* data, size_t size);
// Writes the screen's used rows (up to the last non-blank one, trailing blanks
// trimmed) to fd as UTF-8 lines. Allocates nothing, so a signal handler may call it.
void WriteScreenRecord(int fd);

// The signals that end the run (Ctrl-C, Ctrl-\, kill, hang-up).
inline constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
// The signals whose handlers leave curses mode or ask for a redraw: the quit
// signals, suspend, resume and resize. Each of those handlers runs with all of them
// held, so that none interrupts another.
sigset_t TerminalSignals();

// Holds the terminal signals back while it lives; a held signal arrives when it
// ends. Every curses call of the main path runs inside one, so that a handler that
// calls curses never interrupts curses. Before() is the mask from before, for a wait
// that takes the signals while it sleeps.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  const sigset_t& Before() const { return before_; }

 private:
  sigset_t before_;
};

// Terminal face. TerminalStart returns false when the terminal cannot be set up.
bool TerminalStart(int inFd, int outFd);
void TerminalStop();
// Copies the cell buffer to the terminal, places the cursor and refreshes.
void TerminalDraw();
// Blocking key read through curses; end of input is a fatal error.
std::string TerminalGetKey();
// For keys that do not come through curses: waits until fd has input or has ended
// (true) or waitMs has passed (false; waitMs < 0 waits as long as it takes). A resize
// or resume that comes meanwhile draws the screen again.
bool TerminalWaitForBytes(int fd, int waitMs);
// Leaves curses mode from a signal handler (no freeing, no record).
void TerminalRestoreFromSignal();

}  // namespace korva::console_internal

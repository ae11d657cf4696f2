#pragma once
// The console's state for one run, in one object: the face and its descriptors, the
// cursor and text window, the keyboard bytes not taken yet, the plain face's line
// being built, the signal actions the console replaced, and the terminal face's
// curses screen and streams. ConsoleStart starts it afresh. What a signal handler
// reads is not here: it stays at namespace scope in console.cpp and
// console_terminal.cpp, beside the handlers. Not for other modules.
#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/console_internal.h"

struct screen;  // curses' SCREEN

namespace korva::console_internal {

// A line of the plain output that holds only blanks, not written yet.
struct HeldLine {
  int row;
  std::string text;
};

// The terminal face (console_terminal.cpp).
struct TerminalState {
  screen* curses = nullptr;
  FILE* output = nullptr;
  FILE* input = nullptr;
  bool colors = false;
  wchar_t glyphs[256] = {};
  // What suspend, resume and resize did before the terminal face took them.
  struct sigaction oldStop = {};
  struct sigaction oldContinue = {};
  struct sigaction oldResize = {};
};

struct ConsoleState {
  ConsoleFace face = ConsoleFace::Memory;
  bool running = false;
  bool cursesKeys = false;  // keys through curses (terminal face, terminal input)
  bool typedKeys = false;   // keys typed on a terminal, one at a time (either face)
  bool afterSingleKey = false;  // the last key was read as a one-key answer
  // Plain face with typed keys: where a line reply is echoed (-1: nowhere), and
  // whether that is the output itself (then the echo is the line's text).
  int echoFd = -1;
  bool echoIsOutput = false;
  bool ownEchoFd = false;
  int inFd = 0;
  int outFd = 1;
  int row = 1;
  int column = 1;  // 81 once a row is full: the next character wraps
  int top = 1;
  int bottom = ScreenRows;
  ColorPair color = ColorPair::Normal;
  // Keyboard bytes not taken yet: read from inFd, or the memory script.
  std::string keyBytes;
  bool inputEnded = false;
  bool afterCr = false;  // an LF right after a CR is part of the same Enter
  // Plain face: the current line's text not written yet.
  std::string pending;
  bool lineHasText = false;  // something was printed on the current line
  bool lineOpen = false;     // the start of the current line is out (a prompt)
  std::vector<HeldLine> held;
  // What the quit signals did before the console took them.
  struct sigaction oldQuitActions[std::size(kQuitSignals)] = {};
  // What suspend did before the plain face's single-key mode took it, and whether
  // it did take it.
  struct sigaction oldStopAction = {};
  bool stopHandlerSet = false;
  TerminalState terminal;
};

ConsoleState& Console();

}  // namespace korva::console_internal

#pragma once
// The 80 x 25 text console of the program, with three faces behind one interface:
//  - Terminal: drawn with ncurses at the top left of the terminal;
//  - Plain: every shown line goes to standard output as UTF-8 text ending in LF, keys
//    come from the bytes of standard input;
//  - Memory: an in-memory screen with cell attributes and scripted key bytes (tests).
// Every face keeps the same 80 x 25 cell buffer; rows and columns count from 1.
// Texts handed to the console are code page 437 bytes.
#include <cstdint>
#include <string>

namespace korva {

enum class ConsoleFace { Terminal, Plain, Memory };
enum class ColorPair : unsigned char { Normal, Reverse };  // light grey on black / black on light grey

constexpr int ScreenRows = 25;
constexpr int ScreenColumns = 80;

// Extended keys arrive as two characters: a zero byte and the scan code.
inline const std::string KeyUp = std::string("\0H", 2);
inline const std::string KeyDown = std::string("\0P", 2);
inline const std::string KeyPageUp = std::string("\0I", 2);
inline const std::string KeyPageDown = std::string("\0Q", 2);
inline const std::string KeyHome = std::string("\0G", 2);
inline const std::string KeyEnd = std::string("\0O", 2);
inline const std::string KeyEnter = "\r";
inline const std::string KeyBackspace = "\b";

// Starts the console. Plain reads keys from inFd and writes lines to outFd.
// Memory takes its keys from ConsoleFeedKeys. Starting again replaces the old face.
// When inFd is a terminal, every face reads it one key at a time without the
// terminal's echo (the console echoes line replies itself) until ConsoleStop, a
// quit signal (Ctrl-C, Ctrl-\, hang-up, kill) or a suspend gives the terminal its
// modes back.
void ConsoleStart(ConsoleFace face, int inFd = 0, int outFd = 1);
// Restores the terminal (Terminal face); safe to call more than once and from a
// signal handler's path. After a Terminal stop the screen's used rows are written to
// standard output so the run's record stays in the terminal's scrollback.
void ConsoleStop();
ConsoleFace ConsoleCurrentFace();
// What a quit signal that ends the run adds on standard error, after "korva: stopped
// by Ctrl-C; " (what the run leaves behind); "" for nothing. Kept in a fixed buffer,
// written from the signal handler.
void SetQuitNote(const std::string& note);

// Screen operations, as the DOS text console has them.
void ConsoleWindow(int top, int bottom);  // text window; output scrolls within it
void ConsoleClear();                      // clears the window, cursor to its first row, column 1
void ConsoleLocate(int row, int column);
int ConsoleRow();
int ConsoleColumn();
void ConsoleColor(ColorPair pair);
void ConsolePrint(const std::string& text);           // at the cursor, no line end
void ConsolePrintLine(const std::string& text = "");  // text, then a line end
// Blanks count cells of row from column 1 in normal colour (a screen-only operation:
// plain output shows nothing for it).
void ConsoleBlankRow(int row, int count);

// Blocking key read: one character, or a zero byte and a scan code for an extended
// key (KeyUp, KeyDown, KeyPageUp, KeyPageDown, KeyHome, KeyEnd). Enter is "\r",
// Backspace "\b".
// End of input stops the run with "*** Fatal Error - Keyboard input ended ***".
std::string ConsoleGetKey();
// Reads one line with echo (Backspace edits on a terminal); the line end is shown.
// With keys from a terminal, an Enter that comes first, right after a key read with
// ConsoleGetKey, closes that one-key answer and is not this line's empty reply.
std::string ConsoleInputLine();
// prompt + "? ", a whole line as reply, converted to a 16-bit integer; an empty
// reply is 0; anything else that is not such a number prints "Redo from start" and
// asks again.
int16_t ConsoleAskNumber(const std::string& prompt);
// prompt + "? ", a whole line as reply, returned as typed.
std::string ConsoleAskText(const std::string& prompt);

// Memory face: appends bytes to the scripted keyboard input (same byte language as
// plain standard input: ESC [ A etc. for the movement keys, LF or CR ends a line).
void ConsoleFeedKeys(const std::string& bytes);
// Memory face inspection (valid in every face; reads the cell buffer).
unsigned char ConsoleCellChar(int row, int column);
ColorPair ConsoleCellColor(int row, int column);
std::string ConsoleRowText(int row);  // the 80 characters of the row (cp437 bytes)

// Code page 437 byte to UTF-8 text of its glyph (never a control character).
std::string Cp437ToUtf8(const std::string& bytes);

}  // namespace korva

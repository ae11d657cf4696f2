/*
 * Widens the text window to write a phase heading, then narrows it to the rows for status lines.
 */
#include "platform/screen.h"

#include "platform/console.h"

namespace korva {

void ShowPhase(const std::string& heading) {
  ConsoleWindow(1, ScreenRows);
  ConsoleBlankRow(9, 78);
  ConsoleLocate(9, 1);
  ConsolePrintLine(heading);
  ConsoleWindow(10, 24);
  ConsoleClear();
}

void ShowStatus(const std::string& line) { ConsolePrintLine(line); }

}  // namespace korva

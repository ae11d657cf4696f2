/*
 * Keeps a heading above the text window; g.quiet silences phase headings and status lines, but not
 * direct ShowHeading calls.
 */
#include "platform/console/screen.h"

#include "platform/console/console.h"
#include "state.h"

namespace korva {

void ShowHeading(const std::string& heading) {
  // Widened first because an earlier call leaves the window at rows 10 to 24, which excludes row
  // 9.
  ConsoleWindow(1, ScreenRows);
  ConsoleBlankRow(9, 78);
  ConsoleLocate(9, 1);
  ConsolePrintLine(heading);
  ConsoleWindow(10, 24);
  ConsoleClear();
}

void ShowPhase(const std::string& heading) {
  if (g.quiet) {
    ConsoleWindow(10, 24);
    ConsoleClear();
    return;
  }
  ShowHeading(heading);
}

void ShowStatus(const std::string& line) {
  if (!g.quiet) ConsolePrintLine(line);
}

}  // namespace korva

// The area selection screen: a scrolling list of the network's subs on which the
// operator subscribes, drops, and asks the co-ordinator for new subs.
#include "ui/select_areas.h"

#include <cstdint>
#include <string>

#include "catalogue/catalogue.h"
#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

// "\xB3" is the code page 437 single vertical line. The literals are split where a
// hex digit follows it.
const std::string Bar = "\xB3";
const std::string Heading =
    "  \xB3  Type \xB3    \xB3"
    "Description                     \xB3"
    "Topic                      \xB3";
const std::string Footer =
    "  \xB3       \xB3    \xB3{Spacebar subscribes/drops}     \xB3{C creates new}   {Q Quits}\xB3";

constexpr int ListTopRow = 10;
constexpr int ListLines = 13;
constexpr int LastWindowRow = 24;

struct Cursor {
  int32_t top = 1;      // table index on the first list line
  int32_t current = 1;  // table index of the highlighted entry
};

std::string StatusText(int32_t index) {
  if (HostedHere(index)) return "Host" + Bar;
  if (g.subscriptionTable[index].historyState == 'N') return " New" + Bar;
  return "    " + Bar;
}

void PrintMarker(const std::string& marker, bool highlighted) {
  ConsoleColor(highlighted ? ColorPair::Reverse : ColorPair::Normal);
  ConsolePrint(highlighted ? marker : "  ");
  ConsoleColor(ColorPair::Normal);
}

// One list line; the area-name record of the entry is already in g.areaRecord.
void PrintListLine(int32_t index, bool highlighted) {
  const SubscriptionEntry& entry = g.subscriptionTable[index];
  ConsoleColor(ColorPair::Normal);
  PrintMarker("->", highlighted);
  ConsolePrint(Bar + SubKind(entry.subNumber) + Bar + StatusText(index));
  ConsoleColor(entry.subscribed == 'Y' ? ColorPair::Reverse : ColorPair::Normal);
  ConsolePrint(PadText(g.areaRecord.description, 32));
  ConsoleColor(ColorPair::Normal);
  ConsolePrint(Bar + PadText(g.areaRecord.topic, 27) + Bar);
  PrintMarker("<-", highlighted);
  ConsolePrintLine();
}

// Leaves text of earlier frames (or of the dialog) on no cell beside or below the
// footer. Screen only: the plain output shows nothing of it.
void BlankFromRow(int row) {
  for (int r = row; r <= LastWindowRow; ++r) ConsoleBlankRow(r, ScreenColumns);
}

void DrawFrame(int channel, const Cursor& cursor) {
  ConsoleLocate(ListTopRow, 1);
  for (int32_t i = cursor.top; i <= g.subCount && i - cursor.top < ListLines; ++i) {
    ReadAreaRecord(channel, i);
    PrintListLine(i, i == cursor.current);
  }
  BlankFromRow(ConsoleRow());
  ConsoleColor(ColorPair::Normal);
  ConsolePrint(Footer);
}

// Movement keys; after any of them the window follows the highlighted entry.
bool MoveHighlight(const std::string& key, Cursor& cursor) {
  if (key == KeyUp) {
    if (cursor.current > 1) --cursor.current;
  } else if (key == KeyPageUp) {
    if (cursor.current > 10) cursor.current -= 10;
  } else if (key == KeyDown) {
    if (cursor.current < g.subCount) ++cursor.current;
  } else if (key == KeyPageDown) {
    if (g.subCount - cursor.current > 9) cursor.current += 10;
  } else if (key == KeyHome) {
    cursor.current = 1;
  } else if (key == KeyEnd) {
    if (g.subCount >= 1) cursor.current = g.subCount;
  } else {
    return false;
  }
  cursor.top = cursor.current - 7 < 1 ? 1 : cursor.current - 7;
  return true;
}

void ToggleSubscribed(int32_t index) {
  if (index < 1 || index > g.subCount) return;  // empty table: nothing is highlighted
  char& subscribed = g.subscriptionTable[index].subscribed;
  subscribed = subscribed == 'N' ? 'Y' : 'N';
}

void CreateDialog(int channel, int32_t current) {
  ConsoleColor(ColorPair::Normal);
  ConsoleClear();
  ConsolePrintLine();
  ConsolePrint("    Type (Secured/AutoSubscription): ");
  std::string key;
  do key = UpperCase(ConsoleGetKey());
  while (key != "S" && key != "A" && key != "Q");
  if (key == "Q") return;
  const std::string type = key == "S" ? "Secured" : "AutoSubscription";
  ConsolePrintLine(type);

  std::string title;
  do {
    ConsolePrint("    Title (32 characters maximum):   ");
    title = ConsoleInputLine();
  } while (title.empty() || title.size() > 32);
  if (title == "Q" || title == "q") return;

  // The request names the topic of the highlighted sub; with an empty table there is
  // none, and the buffer is a blank record rather than a read past the file's end.
  if (current <= g.subCount)
    ReadAreaRecord(channel, current);
  else
    g.areaRecord = AreaNameRecord{};
  SendAreaFixRequest(0, "Create " + type + " " + title);
}

}  // namespace

void SelectAreas() {
  const int channel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "", channel, AreaNameRecordLength);
  ShowHeading(Heading);  // part of the screen: shown in a quiet run too

  Cursor cursor;
  std::string key;
  while (key != "Q") {
    DrawFrame(channel, cursor);
    key = UpperCase(ConsoleGetKey());
    if (MoveHighlight(key, cursor)) continue;
    if (key == " ") {
      ToggleSubscribed(cursor.current);
    } else if (key == "C") {
      CreateDialog(channel, cursor.current);
      key.clear();
    }
  }
  CloseFile(channel);
}

}  // namespace korva

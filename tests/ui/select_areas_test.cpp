/*
 * Drives the area list with scripted keys and checks what it leaves behind: the rows and colours
 * of the in-memory screen, the subscription table and the spooled request. A test makes a tree,
 * calls StartBbs, then SetTable, queues the keys and runs SelectAreas, which returns on q; the
 * checks follow on the last frame drawn. Keys have to be queued before the call, as the session
 * runs to its end in this thread. The table outlives a session, while the highlight starts again
 * at the first entry.
 */
#include "ui/select_areas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/base/text.h"
#include "requests/requests.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::Padded;
using test::SetTable;
using test::StartBbs;
using test::TempTree;
using test::TestSub;

// Keys in the keyboard byte language of the console.
const std::string Up = "\x1b[A";
const std::string Down = "\x1b[B";
const std::string PgUp = "\x1b[5~";
const std::string PgDn = "\x1b[6~";
const std::string Home = "\x1b[H";
const std::string End = "\x1b[F";

// The literal is split before "Description" because a hex escape takes in every hex digit that
// follows, and D and e are hex digits. Heading and footer are 77 characters wide, so the checks
// against an 80-column row add three blanks.
const std::string HeadingText =
    "  \xB3  Type \xB3    \xB3"
    "Description                     \xB3"
    "Topic                      \xB3";
const std::string FooterText =
    "  \xB3       \xB3    \xB3{Spacebar subscribes/drops}     \xB3{C creates new}   {Q Quits}\xB3";

const char* const SpoolFile = "ZYNK/DATA/SPOOL.NET";

std::string Repeat(const std::string& key, int times) {
  std::string keys;
  // Zero times gives no keys, which leaves the highlight on entry 1 where tests pass their start
  // index minus one.
  for (int i = 0; i < times; ++i) keys += key;
  return keys;
}

// count entries "Area n" under "Topic n", secured subs hosted elsewhere, known.
std::vector<TestSub> NumberedSubs(int count) {
  std::vector<TestSub> subs;
  // Numbers start at 20001, within the range shown as Secured, and each name carries its table
  // index, so the text of a row tells which entry it shows.
  for (int n = 1; n <= count; ++n)
    subs.push_back({20000 + n, 500, "Area " + std::to_string(n), "Topic " + std::to_string(n), "", 'E', 'N'});
  return subs;
}

// One scripted session; the keys end with "q".
void RunScreen(const std::string& keys) {
  // Without the closing q the list would ask for another key and stop with the fatal end of
  // keyboard input.
  ConsoleFeedKeys(keys + "q");
  SelectAreas();
}

// Offset 16 is column 17, where the 32 characters of the description begin.
std::string DescriptionOn(int row) { return TrimRight(ConsoleRowText(row).substr(16, 32)); }

// Row of the "->" marker; 0 when no row has it.
int HighlightedRow() {
  // The heading is on row 9 and a frame holds at most 13 entries, hence rows 10 to 22.
  for (int row = 10; row <= 22; ++row)
    if (ConsoleRowText(row).substr(0, 2) == "->") return row;
  return 0;
}

std::string HighlightedDescription() {
  const int row = HighlightedRow();
  // An empty string matches no "Area n", so a missing marker fails the comparison instead of
  // reading row 0.
  return row == 0 ? std::string() : DescriptionOn(row);
}

// Colour of each column 1..80 of a row, as 'R' (reverse) or 'n' (normal).
std::string Colors(int row) {
  std::string colors;
  for (int column = 1; column <= ScreenColumns; ++column)
    colors += ConsoleCellColor(row, column) == ColorPair::Reverse ? 'R' : 'n';
  return colors;
}

std::string Span(char color, int width) { return std::string(static_cast<size_t>(width), color); }

TEST(SelectAreas, DrawsHeadingLinesAndFooter) {
  TempTree tree;
  StartBbs(tree);
  // The second entry is subscribed without being highlighted, which separates the two colour
  // rules. The third fills its description and topic to the full record width, 32 and 24
  // characters, to show that the column borders stay in place.
  SetTable({{20001, 500, "Highlighted area", "First topic", "", 'E', 'N'},
            {20002, 500, "Subscribed area", "Second topic", "", 'E', 'Y'},
            {20003, 500, std::string(32, 'x'), std::string(24, 't'), "", 'E', 'N'}});
  RunScreen("");

  EXPECT_EQ(ConsoleRowText(9), HeadingText + "   ");
  EXPECT_EQ(ConsoleRowText(10), "->\xB3Secured\xB3    \xB3" + Padded("Highlighted area", 32) + "\xB3" +
                                    Padded("First topic", 27) + "\xB3<- ");
  // The highlight colours the markers alone: columns 1-2 and 78-79, with 2 + 75 + 2 + 1 = 80.
  EXPECT_EQ(Colors(10), Span('R', 2) + Span('n', 75) + Span('R', 2) + Span('n', 1));
  EXPECT_EQ(ConsoleRowText(11), "  \xB3Secured\xB3    \xB3" + Padded("Subscribed area", 32) + "\xB3" +
                                    Padded("Second topic", 27) + "\xB3   ");
  // A subscription colours the description, columns 17 to 48, and leaves the markers normal.
  EXPECT_EQ(Colors(11), Span('n', 16) + Span('R', 32) + Span('n', 32));
  EXPECT_EQ(ConsoleRowText(12), "  \xB3Secured\xB3    \xB3" + std::string(32, 'x') + "\xB3" + std::string(24, 't') +
                                    "   \xB3   ");
  EXPECT_EQ(Colors(12), Span('n', 80));
  EXPECT_EQ(ConsoleRowText(13), FooterText + "   ");
  EXPECT_EQ(Colors(13), Span('n', 80));
  EXPECT_EQ(ConsoleRow(), 13);
  // The footer's 77 characters leave the cursor at column 78.
  EXPECT_EQ(ConsoleColumn(), 78);  // no line end after the footer
}

TEST(SelectAreas, TypeAndStatusColumns) {
  // The cases stand on both sides of each type limit: 9999 is AutoReq, 10000 and 99999 are
  // Secured, 100000 is AutoSub. Host wins over New when the host node is this system, as 10000 on
  // node 27 shows, but AutoReq does not show Host even there. Otherwise 'N' gives New, while 'E'
  // and 'C' leave the column blank.
  struct Case {
    int32_t subNumber;
    int32_t hostNode;
    char historyState;
    std::string columns;  // columns 3-16
  };
  // This system is node 27.
  const std::vector<Case> cases = {
      {9999, 27, 'N', "\xB3" "AutoReq\xB3 New\xB3"},
      {9999, 27, 'E', "\xB3" "AutoReq\xB3    \xB3"},
      {10000, 27, 'N', "\xB3Secured\xB3Host\xB3"},
      {10000, 28, 'N', "\xB3Secured\xB3 New\xB3"},
      {99999, 28, 'C', "\xB3Secured\xB3    \xB3"},
      {100000, 27, 'E', "\xB3" "AutoSub\xB3Host\xB3"},
      {100000, 0, 'N', "\xB3" "AutoSub\xB3 New\xB3"},
  };
  TempTree tree;
  StartBbs(tree, "27");
  std::vector<TestSub> subs;
  for (const Case& c : cases) subs.push_back({c.subNumber, c.hostNode, "Area", "Topic", "", c.historyState, 'N'});
  SetTable(subs);
  RunScreen("");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].subNumber);
    // Offset 2 with length 14 covers columns 3 to 16. The seven cases fit in one frame, so case i
    // is on row 10 + i.
    EXPECT_EQ(ConsoleRowText(10 + static_cast<int>(i)).substr(2, 14), cases[i].columns);
  }
}

TEST(SelectAreas, ShortTableEndsWithFooterAndDoesNotMovePastIt) {
  TempTree tree;
  StartBbs(tree);
  SetTable(NumberedSubs(5));

  // Ten further would be entry 11 of 5, so the highlight stays on entry 1 and is not moved to the
  // last entry.
  RunScreen(PgDn);
  EXPECT_EQ(HighlightedDescription(), "Area 1");
  for (int row = 10; row <= 14; ++row) EXPECT_EQ(DescriptionOn(row), "Area " + std::to_string(row - 9));
  EXPECT_EQ(ConsoleRowText(15), FooterText + "   ");

  // Six Downs would lead to entry 7; the highlight stops at entry 5, on row 14.
  RunScreen(Repeat(Down, 6) + PgDn);
  EXPECT_EQ(HighlightedRow(), 14);
  EXPECT_EQ(HighlightedDescription(), "Area 5");
  EXPECT_EQ(ConsoleRowText(15), FooterText + "   ");

  RunScreen(End);
  EXPECT_EQ(HighlightedRow(), 14);
  EXPECT_EQ(DescriptionOn(10), "Area 1");
  EXPECT_EQ(ConsoleRowText(15), FooterText + "   ");
}

TEST(SelectAreas, WindowFollowsTheHighlightedEntry) {
  TempTree tree;
  StartBbs(tree);
  SetTable(NumberedSubs(100));
  for (int current = 1; current <= 100; ++current) {
    SCOPED_TRACE(current);
    RunScreen(Repeat(Down, current - 1));
    // Up to seven entries stay above the highlight: entry 8 still has top 1, entry 9 has top 2.
    // From there on the marker remains on row 17.
    const int top = std::max(1, current - 7);
    // The frame gets shorter near the end: at entry 95 the top is 88 and 13 lines fit, at 96 the
    // top is 89 and 12 are left, at 100 there are 8.
    const int lines = std::min(13, 100 - top + 1);
    EXPECT_EQ(DescriptionOn(10), "Area " + std::to_string(top));
    EXPECT_EQ(HighlightedDescription(), "Area " + std::to_string(current));
    EXPECT_EQ(HighlightedRow(), 10 + current - top);
    EXPECT_EQ(DescriptionOn(9 + lines), "Area " + std::to_string(top + lines - 1));
    EXPECT_EQ(ConsoleRowText(10 + lines), FooterText + "   ");
  }
  // At the end: entries 93 to 100, the footer right below, nothing left of the
  // longer frames drawn before.
  EXPECT_EQ(DescriptionOn(17), "Area 100");
  EXPECT_EQ(ConsoleRowText(18), FooterText + "   ");
  for (int row = 19; row <= 24; ++row) EXPECT_EQ(ConsoleRowText(row), std::string(80, ' ')) << row;

  // Going back up, the window is again placed by the current index.
  RunScreen(Repeat(Down, 99) + Repeat(Up, 3));
  // Three up from 100 is 97, and 97 - 7 = 90. A window that scrolled only at its edges would still
  // begin at 93.
  EXPECT_EQ(HighlightedDescription(), "Area 97");
  EXPECT_EQ(DescriptionOn(10), "Area 90");
}

// Page keys move ten only when the target exists; Home and End go to the first and
// the last entry. The window follows as after every movement key.
TEST(SelectAreas, PageHomeAndEndKeys) {
  struct Case {
    int start;
    std::string key;
    int expected;
  };
  // The starts 10 and 11, and 90 and 91, lie on either side of the limit: from 10 the target would
  // be entry 0, from 91 entry 101, so both stay. A case may hold two keys, as End + Up, which ends
  // on 99.
  const std::vector<Case> cases = {
      {10, PgUp, 10}, {11, PgUp, 1}, {90, PgDn, 100}, {91, PgDn, 91}, {1, PgDn, 11}, {1, Up, 1}, {100, Down, 100},
      {57, Home, 1}, {1, Home, 1}, {3, End, 100}, {100, End, 100}, {50, End + Up, 99}, {60, Home + Down, 2},
  };
  TempTree tree;
  StartBbs(tree);
  SetTable(NumberedSubs(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    RunScreen(Repeat(Down, c.start - 1) + c.key);
    EXPECT_EQ(HighlightedDescription(), "Area " + std::to_string(c.expected));
    EXPECT_EQ(DescriptionOn(10), "Area " + std::to_string(std::max(1, c.expected - 7)));
  }
}

TEST(SelectAreas, SpacebarTogglesTheHighlightedEntry) {
  struct Case {
    char before;
    int presses;
    char after;
  };
  // 'N' turns into 'Y' and the other values here turn into 'N'. So 'x' gives 'N' after one press,
  // and a blank goes to 'N' and then to 'Y' after two.
  const std::vector<Case> cases = {{'N', 1, 'Y'}, {'N', 2, 'N'}, {'Y', 1, 'N'}, {'Y', 2, 'Y'}, {'x', 1, 'N'}, {' ', 2, 'Y'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.before) + " pressed " + std::to_string(c.presses));
    TempTree tree;
    StartBbs(tree);
    SetTable({{20001, 500, "First", "T", "", 'E', 'N'}, {20002, 500, "Second", "T", "", 'E', c.before}});
    // Toggling the second entry lets the first one show that its neighbour is left alone.
    RunScreen(Down + Repeat(" ", c.presses));
    EXPECT_EQ(g.subscriptionTable[2].subscribed, c.after);
    EXPECT_EQ(g.subscriptionTable[1].subscribed, 'N');
    // The frame drawn after the key shows the new state.
    EXPECT_EQ(ConsoleCellColor(11, 17), c.after == 'Y' ? ColorPair::Reverse : ColorPair::Normal);
  }
}

TEST(SelectAreas, EmptyTableShowsOnlyTheFooter) {
  TempTree tree;
  StartBbs(tree);
  SetTable({});
  // The spacebar comes both before and after the movement keys, so a key that moved the highlight
  // off an empty table would also be noticed.
  RunScreen(" " + Down + PgDn + End + " " + Home);
  EXPECT_EQ(ConsoleRowText(9), HeadingText + "   ");
  EXPECT_EQ(ConsoleRowText(10), FooterText + "   ");
  EXPECT_EQ(g.subscriptionTable.size(), 1u);
  // Slot 0 is the filler made by SetTable; a toggle at index 0 would turn it to 'Y'.
  EXPECT_EQ(g.subscriptionTable[0].subscribed, 'N');
}

TEST(SelectAreas, OtherKeysOnlyRedraw) {
  TempTree tree;
  StartBbs(tree);
  SetTable(NumberedSubs(20));
  // The escape is followed by z, not by the bracket that continues the key sequences above.
  // Neither byte may move the highlight or take the closing q with it.
  RunScreen(Repeat(Down, 11) + "x\r" + std::string("\x1b") + "z");
  EXPECT_EQ(HighlightedDescription(), "Area 12");
  EXPECT_EQ(DescriptionOn(10), "Area 5");
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(g.subscriptionTable[i].subscribed, 'N');
}

TEST(SelectAreas, EndOfKeyboardInputIsFatal) {
  TempTree tree;
  StartBbs(tree);
  SetTable(NumberedSubs(3));
  // Fed directly, without the q of RunScreen, so the list runs out of keys after one Down.
  ConsoleFeedKeys(Down);
  try {
    SelectAreas();
    FAIL() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "*** Fatal Error - Keyboard input ended ***");
  }
}

// The one message of the spool packet: its record and its text.
struct SpooledRequest {
  MailRecord record;
  std::string text;
};

SpooledRequest ReadSpooledRequest(const TempTree& tree) {
  const std::string bytes = tree.Read(SpoolFile);
  EXPECT_GE(bytes.size(), static_cast<size_t>(MailRecordLength));
  // The min keeps the start within the string, since substr throws when it lies past the end.
  SpooledRequest request{DecodeMail(bytes.substr(0, MailRecordLength)), bytes.substr(std::min<size_t>(bytes.size(), MailRecordLength))};
  // The text has to reach exactly to the end of the file, so a second message in the spool would
  // fail here.
  EXPECT_EQ(request.text.size(), static_cast<size_t>(request.record.textLength));
  return request;
}

TEST(SelectAreas, CreateDialogSendsOneRequestPerAcceptedTitle) {
  struct Case {
    const char* name;
    std::string dialogKeys;  // after "c"
    std::string subject;     // empty: no request
  };
  // Adjacent literals join into one key string; the split sets the type letter apart from the
  // title. A title of a single q or Q cancels, while "qq" is a title. An empty title and one of 33
  // characters are asked for again, and 32 characters are accepted.
  const std::vector<Case> cases = {
      {"secured", "s" "Fresh area\r", "Create Secured Fresh area"},
      {"lower-case a", "a" "Chat\r", "Create AutoSubscription Chat"},
      {"other keys ignored", "xz1\r" "A" "Chat\r", "Create AutoSubscription Chat"},
      {"Q at the type prompt", "Q", ""},
      {"single q title", "s" "q\r", ""},
      {"single Q title", "S" "Q\r", ""},
      {"two letters q", "s" "qq\r", "Create Secured qq"},
      {"leading blank kept", "s" " Lead\r", "Create Secured  Lead"},
      {"empty and too long re-prompt", "s" "\r" + std::string(33, 'x') + "\r" + "ok\r", "Create Secured ok"},
      {"32 characters", "a" + std::string(32, 'y') + "\r", "Create AutoSubscription " + std::string(32, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree, "27");
    // Differs from this system's node 27 and the subs' host 500, so the recipient check tells the
    // three apart.
    g.coordinatorNode = 4242;
    SetTable(NumberedSubs(20));
    RunScreen(Repeat(Down, 11) + "c" + c.dialogKeys);
    // Back in the list, on the same entry and window.
    EXPECT_EQ(HighlightedDescription(), "Area 12");
    EXPECT_EQ(DescriptionOn(10), "Area 5");
    if (c.subject.empty()) {
      // Each case has a tree of its own, so a cancelled dialog must leave no spool file at all.
      EXPECT_FALSE(tree.Exists(SpoolFile));
      continue;
    }
    const SpooledRequest request = ReadSpooledRequest(tree);
    // The longest subject is 24 + 32 = 56 characters, which fits the 64 of the field.
    EXPECT_EQ(request.record.subject, Padded(c.subject, 64));
    EXPECT_EQ(TrimRight(request.record.recipientAddress), "4242");
    // The first line is the topic of the highlighted entry, here 12; the other two come from the
    // configuration set by StartBbs.
    EXPECT_EQ(request.text, "Topic 12\r\nA test signature\r\nTest BBS\r\n");
  }
}

TEST(SelectAreas, CreateDialogScreen) {
  TempTree tree;
  StartBbs(tree);
  SetTable(NumberedSubs(2));
  // The dialog's screen is the last thing drawn before the fatal end of input.
  ConsoleFeedKeys("c" "x" "a" "\r" + std::string(33, 'x') + "\r");
  // The x is ignored and a picks the type. The bare return and the 33 characters are both refused,
  // so title prompts stand on rows 12, 13 and 14, and the keys end at the third.
  EXPECT_THROW(SelectAreas(), FatalError);
  EXPECT_EQ(ConsoleRowText(9), HeadingText + "   ");
  EXPECT_EQ(TrimRight(ConsoleRowText(10)), "");
  EXPECT_EQ(TrimRight(ConsoleRowText(11)), "    Type (Secured/AutoSubscription): AutoSubscription");
  EXPECT_EQ(TrimRight(ConsoleRowText(12)), "    Title (32 characters maximum):");
  // A title that is too long is echoed in full and refused at the return key.
  EXPECT_EQ(ConsoleRowText(13), Padded("    Title (32 characters maximum):   " + std::string(33, 'x'), 80));
  EXPECT_EQ(ConsoleRowText(14), Padded("    Title (32 characters maximum):", 80));
  EXPECT_EQ(ConsoleRowText(15), std::string(80, ' '));
  EXPECT_FALSE(tree.Exists(SpoolFile));
}

TEST(SelectAreas, CreateOnEmptyTableNamesNoTopic) {
  TempTree tree;
  StartBbs(tree);
  SetTable({});
  RunScreen("cs" "New one\r");
  const SpooledRequest request = ReadSpooledRequest(tree);
  EXPECT_EQ(TrimRight(request.record.subject), "Create Secured New one");
  // With no entry to take a topic from, the first line is empty but keeps its line end.
  EXPECT_EQ(request.text, "\r\nA test signature\r\nTest BBS\r\n");
  EXPECT_EQ(ConsoleRowText(10), FooterText + "   ");
}

// Plain face: each frame comes out as its lines and its footer, each on a line of
// its own, and the dialog's prompts with their echoes.
TEST(SelectAreas, PlainOutputThroughPipes) {
  TempTree tree;
  StartBbs(tree);
  SetTable({{20001, 500, "One", "T1", "", 'E', 'N'}, {20002, 500, "Two", "T2", "", 'E', 'N'}});
  int in[2];
  int out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string keys = Down + "cs" "Hi\r" "q";
  // Keys and output both have to fit in the pipes' buffers, because this one thread is writer and
  // reader in turn.
  ASSERT_EQ(write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  close(in[1]);

  ConsoleStart(ConsoleFace::Plain, in[0], out[1]);
  SelectAreas();
  ConsoleStop();
  // The read loop below ends only when no write end of the pipe is left open.
  close(out[1]);
  close(in[0]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  // Puts the console back on the memory face, away from descriptors that are now closed.
  ConsoleStart(ConsoleFace::Memory);

  // Plain lines stop right after the marker, at 79 columns, without the blank that fills column 80
  // on the screen.
  const auto line = [](const std::string& marker, const char* text, const char* topic, const std::string& end) {
    return marker + "\xB3Secured\xB3    \xB3" + Padded(text, 32) + "\xB3" + Padded(topic, 27) + "\xB3" + end;
  };
  const std::vector<std::string> firstFrame = {line("->", "One", "T1", "<-"), line("  ", "Two", "T2", "  "), FooterText};
  const std::vector<std::string> laterFrame = {line("  ", "One", "T1", "  "), line("->", "Two", "T2", "<-"), FooterText};
  const std::vector<std::string> dialog = {"", "    Type (Secured/AutoSubscription): Secured",
                                           "    Title (32 characters maximum):   Hi"};
  std::string expected = Cp437ToUtf8(HeadingText) + "\n";
  // The frames follow the keys: the start, after Down, the dialog, and the list again with entry 2
  // still highlighted. The heading appears once, before the first frame, and q adds no output.
  for (const auto* part : {&firstFrame, &laterFrame, &dialog, &laterFrame})
    for (const std::string& text : *part) expected += Cp437ToUtf8(text) + "\n";
  EXPECT_EQ(output, expected);

  const std::string spool = tree.Read(SpoolFile);
  EXPECT_EQ(TrimRight(DecodeMail(spool.substr(0, MailRecordLength)).subject), "Create Secured Hi");
}

}  // namespace
}  // namespace korva

/*
 * Feeds SUBSLIST.NET texts to ReadSubsList and compares both results: the subscription table in
 * memory and the area-name file KORVA.NAM on disk. LineRules holds one long list together with the
 * entry each line should give; JoinLines turns it into file text with a chosen line end, and
 * KeptRows gives the entries expected from it. ExpectCatalogue then checks table and file against
 * those entries in order. Further tests cover the status lines, rebuilding over older results and
 * a list of 40000 subs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/console/console.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;
using test::StartBbs;
using test::TempTree;

const char* const ListFile = "ZYNK/NET1/SUBSLIST.NET";
const char* const NameFile = "ZYNK/NET1/KORVA.NAM";

// Holds values as they should be stored, already cut to size: at most 32 characters of description
// and 24 of topic.
struct Expected {
  int32_t subNumber;
  int32_t hostNode;
  std::string description;
  std::string topic;
};

// "   Area #" is 9 characters and the blanks add 11, so the heading text starts in column 21.
std::string Heading(const std::string& text) { return "   Area #" + std::string(11, ' ') + text; }
// 32 + 24 + 8 makes the 64 bytes of one record; the last 8 are blanks.
std::string NameRecord(const Expected& e) { return Padded(e.description, 32) + Padded(e.topic, 24) + std::string(8, ' '); }

void ExpectCatalogue(const TempTree& tree, const std::vector<Expected>& expected) {
  // A wrong count ends this helper at once, before the loop could index past the end of the table.
  ASSERT_EQ(g.subCount, static_cast<int32_t>(expected.size()));
  std::string records;
  for (size_t i = 0; i < expected.size(); ++i) {
    // Entry 0 of the table is not a sub, hence the shift by one.
    const SubscriptionEntry& entry = g.subscriptionTable[i + 1];
    EXPECT_EQ(entry.subNumber, expected[i].subNumber) << "entry " << i + 1;
    EXPECT_EQ(entry.hostNode, expected[i].hostNode) << "entry " << i + 1;
    EXPECT_EQ(entry.historyState, 'N');
    EXPECT_EQ(entry.subscribed, 'N');
    records += NameRecord(expected[i]);
  }
  const std::string written = tree.Read(NameFile);
  // The loop below stops at the shorter of the two texts, so missing or surplus records show up
  // only here.
  EXPECT_EQ(written.size(), records.size());
  for (size_t at = 0; at < std::min(written.size(), records.size()); at += 64)
    if (written.compare(at, 64, records, at, 64) != 0) {
      ADD_FAILURE() << "record " << at / 64 + 1 << ": \"" << written.substr(at, 64) << "\" expected \""
                    << records.substr(at, 64) << "\"";
      // Only the first differing record is reported; one shifted record in a large list would
      // otherwise give thousands of failures.
      break;
    }
}

// One list that walks through the line rules; each row is a line in and, when it
// makes an entry, the entry and area-name record it must give.
struct Row {
  // A row that is not kept can still matter: a heading makes no entry but sets the topic of the
  // rows after it.
  std::string line;
  bool kept;
  Expected out;
};

const std::vector<Row>& LineRules() {
  // Row order is part of the test, because a topic lasts until the next heading. The sub number
  // ends by column 9, column 10 must be blank, the host ends by column 19 and the title starts in
  // column 20. Numbers 100 to 199 are reserved: 99.6 is below 100, so it passes and is stored as
  // 100, while 150.4 is refused. The rows after the upper-case "AREA #" line keep the topic
  // Programming, which shows that the line was not taken as a heading.
  static const std::vector<Row> rows = {
      {"Marrowlink SUBSLIST, 1st June 1993", false, {}},
      {"", false, {}},
      {"      Sub#      Host Title", false, {}},
      {FormatSubLine(42, 7, "Before any heading"), true, {42, 7, "Before any heading", ""}},
      {Heading("Programming   "), false, {}},
      {"     1234      5678 General chat", true, {1234, 5678, "General chat", "Programming"}},
      {FormatSubLine(99, 1, "Lowest taken"), true, {99, 1, "Lowest taken", "Programming"}},
      {FormatSubLine(100, 1, "Reserved"), false, {}},
      {FormatSubLine(150, 1, "Reserved between two subs"), false, {}},
      {FormatSubLine(199, 1, "Reserved"), false, {}},
      {FormatSubLine(200, 2, "   Blanks around title   "), true, {200, 2, "Blanks around title", "Programming"}},
      // Column 20 belongs to the title.
      {"      300       400XJoined", true, {300, 400, "XJoined", "Programming"}},
      // Column 10 not blank: a title straight after a nine-digit number.
      {"123456789Title", false, {}},
      // A ten-digit number has a digit in column 10.
      {"1234567890 1 Too wide", false, {}},
      {"   AREA #           Shouted", false, {}},
      {"      500   no host Host without a number", true, {500, 0, "Host without a number", "Programming"}},
      {FormatSubLine(600, 3, std::string(40, 't')), true, {600, 3, std::string(32, 't'), "Programming"}},
      {Heading(std::string(30, 'h')), false, {}},
      {FormatSubLine(700, 4, "Long heading"), true, {700, 4, "Long heading", std::string(24, 'h')}},
      // Leading blanks of a heading stay.
      {Heading("  Indented"), false, {}},
      {FormatSubLine(800, 5, "Under indented"), true, {800, 5, "Under indented", "  Indented"}},
      // The range test uses the number as read; the stored value is made whole.
      {"     99.6         6 Fraction", true, {100, 6, "Fraction", "  Indented"}},
      {"    150.4         6 Fraction reserved", false, {}},
      {"         9", false, {}},
      {"       10 12", true, {10, 12, "", "  Indented"}},
      // A heading line of 20 characters gives an empty heading.
      {"   Area #           ", false, {}},
      {FormatSubLine(123456, 200000, "AutoSub under empty heading"), true, {123456, 200000, "AutoSub under empty heading", ""}},
      {FormatSubLine(123456, 9, "Same number again"), true, {123456, 9, "Same number again", ""}},
  };
  return rows;
}

// List order is kept, since entry i + 1 and record i + 1 are both compared with element i.
std::vector<Expected> KeptRows() {
  std::vector<Expected> kept;
  for (const Row& row : LineRules())
    if (row.kept) kept.push_back(row.out);
  return kept;
}

std::string JoinLines(const std::string& end, bool lastEnded) {
  std::string text;
  const auto& rows = LineRules();
  // The end goes after each row but the last, which gets it only when lastEnded is set.
  for (size_t i = 0; i < rows.size(); ++i) text += rows[i].line + (i + 1 < rows.size() || lastEnded ? end : "");
  return text;
}

TEST(ReadSubsList, AppliesTheLineRules) {
  TempTree tree;
  StartBbs(tree);
  tree.Write(ListFile, JoinLines("\r\n", true));
  ReadSubsList();
  ExpectCatalogue(tree, KeptRows());
  // Duplicate numbers: the index answers the first entry.
  EXPECT_EQ(FirstEntryOf(123456), g.subCount - 1);
  // The rows hold 150 and 150.4, both refused, so the index has no entry for 150 and answers 0.
  // The check above relies on the two subs numbered 123456 being the last kept rows.
  EXPECT_EQ(FirstEntryOf(150), 0);
}

TEST(ReadSubsList, ReadsHostEditedLineEnds) {
  struct Style {
    const char* name;
    std::string text;
  };
  // Every style must give the same catalogue. CR CR LF puts an empty line after each row, and
  // empty lines make no entry. The last row is a kept one, so losing an unterminated last line
  // would show in the count. Sub 900 follows the end-of-text mark and must not appear.
  const std::vector<Style> styles = {
      {"LF only", JoinLines("\n", true)},
      {"lone CR", JoinLines("\r", true)},
      {"CR CR LF: a line and an empty line", JoinLines("\r\r\n", true)},
      {"last line without end", JoinLines("\r\n", false)},
      {"end-of-text mark", JoinLines("\r\n", true) + "\x1a" + FormatSubLine(900, 9, "After the mark") + "\r\n"},
  };
  for (const Style& style : styles) {
    SCOPED_TRACE(style.name);
    TempTree tree;
    StartBbs(tree);
    tree.Write(ListFile, style.text);
    ReadSubsList();
    ExpectCatalogue(tree, KeptRows());
  }
}

TEST(ReadSubsList, ShowsItsStatusLines) {
  TempTree tree;
  StartBbs(tree);
  tree.Write(ListFile, DosLines({FormatSubLine(1, 2, "One")}));
  ShowPhase("Preparing Message & File Area Information");
  ReadSubsList();
  EXPECT_EQ(TrimRight(ConsoleRowText(10)), "    Reading SUBSLIST.NET");
  EXPECT_EQ(TrimRight(ConsoleRowText(11)), "    Processing SUBSLIST.NET");
}

TEST(ReadSubsList, RebuildsTheAreaNameFileWhole) {
  TempTree tree;
  StartBbs(tree);
  // Left by an earlier run with more records: never read, replaced.
  tree.Write(NameFile, std::string(10 * 64, 'x'));
  // Two records make 128 bytes against the 640 left over, so any remainder of the old file would
  // show in the size check.
  tree.Write(ListFile, DosLines({Heading("Chat"), FormatSubLine(1, 2, "One"), FormatSubLine(3, 4, "Two")}));
  ReadSubsList();
  ExpectCatalogue(tree, {{1, 2, "One", "Chat"}, {3, 4, "Two", "Chat"}});

  // A list without sub lines: an empty table and an empty file.
  tree.Write(ListFile, DosLines({"Marrowlink SUBSLIST", Heading("Chat"), FormatSubLine(120, 1, "Reserved"), ""}));
  // Second read without a new start: the two subs of the first read must be gone from the table,
  // the index and the file.
  ReadSubsList();
  EXPECT_EQ(g.subCount, 0);
  // Entry 0 remains even when there are no subs.
  EXPECT_EQ(g.subscriptionTable.size(), 1u);
  EXPECT_EQ(FirstEntryOf(1), 0);
  ASSERT_TRUE(tree.Exists(NameFile));
  EXPECT_EQ(tree.Read(NameFile), "");
}

TEST(ReadSubsList, HoldsMoreThan32767Subs) {
  TempTree tree;
  StartBbs(tree);
  constexpr int32_t Count = 40000;
  std::vector<std::string> lines;
  std::vector<Expected> expected;
  for (int32_t i = 1; i <= Count; ++i) {
    const std::string group = "Group " + std::to_string((i - 1) / 1000);
    // A heading goes before i = 1, 1001, 2001 and so on, matching (i - 1) / 1000: sub 1000 is
    // still in Group 0 and sub 1001 opens Group 1.
    if (i % 1000 == 1) lines.push_back(Heading(group));
    // Starting at 1001 keeps all numbers above the reserved range, so no line is dropped.
    const int32_t number = 1000 + i;
    lines.push_back(FormatSubLine(number, i, "Sub " + std::to_string(i)));
    expected.push_back({number, i, "Sub " + std::to_string(i), group});
  }
  tree.Write(ListFile, DosLines(lines));
  ReadSubsList();
  ExpectCatalogue(tree, expected);
  EXPECT_EQ(FirstEntryOf(1000 + Count), Count);
  // Position 32768 is the first that a signed 16-bit index could not hold.
  EXPECT_EQ(FirstEntryOf(1000 + 32768), 32768);
}

}  // namespace
}  // namespace korva

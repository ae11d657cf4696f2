#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::Int16Bytes;
using test::Int32Bytes;
using test::Padded;
using test::TempTree;

// An existing base whose uninterpreted bytes (offset 99 included) are not zero.
std::string Base(const std::string& name, char group) {
  std::string r = Padded(name, 8) + std::string(32, '#') + Padded(name + " title", 32) + "\x7f\x7f" +
                  std::string(1, group) + std::string(24, '\x11') + "\xAB\xCD" + std::string(30, '~');
  return r;
}

struct Settings {
  char group;
  int16_t maxMessages, readLevel, writeLevel, minimumAge;
  int32_t accessFlags;
  int16_t taglineFile, nameMode, randomTitleFile, qwkConference, moderatorUser, netValidate;
};

// The record a created base of sub 25 on network 1 must have, built byte by byte.
std::string NewRecord(const Settings& s) {
  return Padded("01000025", 8) + std::string(32, ' ') + Padded("General Chat", 32) + std::string(2, '\0') +
         std::string(1, s.group) + Int16Bytes(s.maxMessages) + Int16Bytes(s.readLevel) + Int16Bytes(s.writeLevel) +
         Int16Bytes(s.minimumAge) + Int32Bytes(s.accessFlags) + Int16Bytes(s.taglineFile) + Int16Bytes(s.nameMode) +
         Int16Bytes(s.randomTitleFile) + Int16Bytes(s.qwkConference) + Int16Bytes(s.moderatorUser) +
         Int16Bytes(s.netValidate) + std::string(2, '\0') + std::string(30, ' ');
}

// A BBS on network 1 with sub 25 as entry 1, its area record in the buffer.
void StartWithSub25(const TempTree& tree) {
  test::StartBbs(tree);
  test::SetTable({{25, 10, "General Chat", "Talk"}});
  test::LoadAreaRecord(1);
}

// Replies for the whole dialog: the group key, then plain answers; access flag as given.
std::string Replies(const std::string& groupKey, const std::string& accessFlag = "") {
  return groupKey + "1\n2\n3\n4\n" + accessFlag + "\n5\n" + "H" + "6\n7\n8\n" + "N";
}

std::vector<std::string> ScreenLines() {
  std::vector<std::string> lines;
  for (int row = 1; row <= ScreenRows; ++row) lines.push_back(TrimRight(ConsoleRowText(row)));
  return lines;
}

// True when the screen shows these lines in this order (others may stand between).
bool ScreenShowsInOrder(const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& line : ScreenLines())
    if (next < wanted.size() && line == wanted[next]) ++next;
  return next == wanted.size();
}

TEST(CreateMessageBase, DialogRepliesGiveTheRecord) {
  struct Case {
    const char* label;
    std::string keys;
    Settings record;
    std::vector<std::string> echoes;
  };
  const std::vector<Case> cases = {
      {"lower-case keys", "b100\n10\n20\n18\nc\n3\nh4\n5\n6\ny",
       {'B', 100, 10, 20, 18, 4, 3, 0, 4, 5, 6, 1},
       {"            Database Group? B", "            Handle/Real Name/Anonymous? Handle", "            Net Validate? Y"}},
      // Extended and control keys are ignored at the key questions, other letters at
      // the choices; refused numbers are asked again; an empty reply is 0.
      {"ignored keys and refused numbers", "\x1b[A\t\r abc\n40000\n7\n\n-3\n 12 \nZ\n\nx1r6\n7\n8\nq\rn",
       {' ', 7, 0, -3, 12, 1 << 25, 0, 1, 6, 7, 8, 0},
       {"            Database Group?", "Redo from start", "Redo from start",
        "            Handle/Real Name/Anonymous? Real Name", "            Net Validate? N"}},
      {"anonymous", "E32767\n-32768\n0\n0\nA\n0\nA0\n0\n0\nY",
       {'E', 32767, -32768, 0, 0, 1, 0, 2, 0, 0, 0, 1},
       {"            Database Group? E", "            Handle/Real Name/Anonymous? Anonymous",
        "            Net Validate? Y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    StartWithSub25(tree);
    tree.Write("ZYNK/DATABASE.NEW", std::string(300, 'J'));  // a stale work copy is discarded
    ConsoleFeedKeys(c.keys);

    CreateMessageBase(1);

    EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), NewRecord(c.record));
    EXPECT_EQ(tree.Read("ZYNK/MSGS/01000025.NET"), "1=25\r\n");
    EXPECT_FALSE(tree.Exists("ZYNK/DATABASE.NEW"));
    std::vector<std::string> echoes = {"        Adding Subscription To General Chat"};
    echoes.insert(echoes.end(), c.echoes.begin(), c.echoes.end());
    EXPECT_TRUE(ScreenShowsInOrder(echoes));
  }
}

TEST(CreateMessageBase, AccessFlagReplies) {
  struct Case {
    const char* reply;
    int32_t flags;
  };
  for (const Case& c : {Case{"c", 4}, Case{"Z", 1 << 25}, Case{"", 0}, Case{"AC", 0}, Case{"1", 0}, Case{"  d ", 8},
                        Case{"CD", 4}}) {
    SCOPED_TRACE(std::string("reply '") + c.reply + "'");
    TempTree tree;
    StartWithSub25(tree);
    ConsoleFeedKeys(Replies("A", c.reply));
    CreateMessageBase(1);
    EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), NewRecord({'A', 1, 2, 3, 4, c.flags, 5, 0, 6, 7, 8, 0}));
  }
}

TEST(CreateMessageBase, InsertsBeforeTheFirstGreaterGroup) {
  struct Case {
    std::string groups;
    char key;
    size_t place;  // index of the new record in the result
  };
  for (const Case& c : {Case{"AACD", 'B', 2}, Case{"AACD", 'A', 2}, Case{"AACD", 'E', 4}, Case{"CAD", 'B', 0},
                        Case{"", 'B', 0}}) {
    SCOPED_TRACE("groups '" + c.groups + "' key " + std::string(1, c.key));
    TempTree tree;
    StartWithSub25(tree);
    std::vector<std::string> records;
    std::string database;
    for (size_t i = 0; i < c.groups.size(); ++i) {
      records.push_back(Base("BASE" + std::to_string(i), c.groups[i]));
      database += records.back();
    }
    if (!database.empty()) tree.Write("ZYNK/DATABASE.CFG", database);
    ConsoleFeedKeys(Replies(std::string(1, c.key)));

    CreateMessageBase(1);

    records.insert(records.begin() + static_cast<std::ptrdiff_t>(c.place),
                   NewRecord({c.key, 1, 2, 3, 4, 0, 5, 0, 6, 7, 8, 0}));
    std::string expected;
    for (const std::string& r : records) expected += r;
    EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), expected);
  }
}

TEST(CreateMessageBase, ExistingBaseIsOnlyLinkedAgain) {
  TempTree tree;
  StartWithSub25(tree);
  const std::string database = Base("GENERAL", 'A') + Base("01000025", 'B');
  tree.Write("ZYNK/DATABASE.CFG", database);
  tree.Write("ZYNK/MSGS/01000025.NET", "2=77\r\n1=99\r\n");

  CreateMessageBase(1);  // no keys: a question would end the keyboard input

  EXPECT_EQ(tree.Read("ZYNK/MSGS/01000025.NET"), "1=25\r\n");
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), database);
  EXPECT_FALSE(ScreenShowsInOrder({"        Adding Subscription To General Chat"}));
}

}  // namespace
}  // namespace korva

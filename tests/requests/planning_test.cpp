/*
 * Runs MakeSubscriptionChanges over small subscription tables and compares everything it leaves on
 * disk: host markers and subscriber lists in NET1, base links in MSGS, and requests and feedback
 * in DATA. Each scenario builds its own temporary tree and global state, runs the step and closes
 * the journal before looking at the files. One test takes single subs through a table of
 * decisions, one runs three subs together to catch state leaking between them, and one runs an
 * empty table.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "requests/request_fixtures.h"
#include "requests/journal.h"
#include "requests/requests.h"
#include "state.h"
#include "support/test_support.h"

namespace korva::test {
namespace {

using Files = std::map<std::string, std::string>;

// Every sub number used below has a base of its canonical name, so creating one
// links it without a question.
const std::vector<std::string> Bases = {"01009999", "01010000", "01012345", "01100000", "BASE1"};

// Names in the map are relative to dir, the same form in which Snapshot results are compared
// further down.
void WriteFiles(const TempTree& tree, const std::string& dir, const Files& files) {
  for (const auto& [name, bytes] : files) tree.Write(dir + "/" + name, bytes);
}

// Each case is one sub with its files before and after. The leading number in a name groups cases
// that take the same decision, which depends on the sub number, the host, whether a base is
// linked, and the last two letters of the sub.
TEST(MakeSubscriptionChanges, DecisionTable) {
  struct Case {
    const char* name;
    std::string commandLine;
    TestSub sub;
    Files netBefore, msgsBefore;
    // Compared as whole maps, so a file that is not listed here must not exist: an empty map also
    // proves that a marker was deleted or never written.
    Files netAfter, msgsAfter;
    // Subjects of the requests expected in SPOOL.NET and in LOCAL.NET; the second takes those for
    // subs this node hosts itself.
    std::vector<std::string> spool, local;
    std::string feedback;
  };
  // Expected both when the host changed and when /resubscribe asks for it, so the wording is the
  // same for the two causes.
  const std::string resubscribing = "KORVA Marrowlink Resubscribing to Chess Corner - Changed Host\r\n";
  // 9999 and 10000 sit on either side of a limit. Subscribing to 9999 only writes the link 1=9999
  // into 01009999.NET; 10000 also gets KK10000.NET with its host, 30, and mails an Add request.
  // Dropping follows the same limit: 12345 loses its marker and mails a Delete, while 9999 keeps
  // its marker and mails nothing. In both drops only the sub's own line leaves BASE1.NET, and 2=5
  // stays.
  const Case cases[] = {
      {"1: subscribed without base, 9999",
       "NETWORKID=1",
       {9999, 30, "Chess Corner", "Games", "", 'E', 'Y'},
       {},
       {},
       {},
       {{"01009999.NET", "1=9999\r\n"}},
       {},
       {},
       ""},
      {"2: subscribed without base, 10000",
       "NETWORKID=1",
       {10000, 30, "Chess Corner", "Games", "", 'E', 'Y'},
       {},
       {},
       {{"KK10000.NET", "30\r\n"}},
       {{"01010000.NET", "1=10000\r\n"}},
       {"Add Node @27 to Area 10000"},
       {},
       ""},
      {"2: also on an automatic run",
       "NETWORKID=1 /AUTO",
       {10000, 30, "Chess Corner", "Games", "", 'E', 'Y'},
       {},
       {},
       {{"KK10000.NET", "30\r\n"}},
       {{"01010000.NET", "1=10000\r\n"}},
       {"Add Node @27 to Area 10000"},
       {},
       ""},
      {"2: hosted here, the request goes to this system",
       "NETWORKID=1",
       {10000, 27, "Chess Corner", "Games", "", 'E', 'Y'},
       {},
       {},
       {{"KK10000.NET", "27\r\n"}},
       {{"01010000.NET", "1=10000\r\n"}},
       {},
       {"Add Node @27 to Area 10000"},
       ""},
      {"3: dropped, 9999",
       "NETWORKID=1",
       {9999, 30, "Chess Corner", "Games", "BASE1", 'E', 'N'},
       {{"KK9999.NET", "30\r\n"}},
       {{"BASE1.NET", "1=9999\r\n2=5\r\n"}},
       {{"KK9999.NET", "30\r\n"}},
       {{"BASE1.NET", "2=5\r\n"}},
       {},
       {},
       ""},
      {"4: dropped, 12345",
       "NETWORKID=1",
       {12345, 30, "Chess Corner", "Games", "BASE1", 'E', 'N'},
       {{"KK12345.NET", "30\r\n"}},
       {{"BASE1.NET", "1=12345\r\n2=5\r\n"}},
       {},
       {{"BASE1.NET", "2=5\r\n"}},
       {"Delete Node @27 from Area 12345"},
       {},
       ""},
      {"5: hosted here without base, interactive",
       "NETWORKID=1",
       {100000, 27, "Chess Corner", "Games", "", 'E', 'N'},
       {},
       {},
       {{"K100000.NET", ""}},
       {{"01100000.NET", "1=100000\r\n"}},
       {},
       {},
       ""},
      {"5: skipped on /AUTO",
       "NETWORKID=1 /AUTO",
       {100000, 27, "Chess Corner", "Games", "", 'E', 'N'},
       {},
       {},
       {},
       {},
       {},
       {},
       ""},
      {"5: skipped on /automatic",
       "NETWORKID=1 /automatic",
       {100000, 27, "Chess Corner", "Games", "", 'E', 'N'},
       {},
       {},
       {},
       {},
       {},
       {},
       ""},
      {"5: 9999 is never hosted here",
       "NETWORKID=1",
       {9999, 27, "Chess Corner", "Games", "", 'E', 'N'},
       {},
       {},
       {},
       {},
       {},
       {},
       ""},
      {"6: hosted here, list created",
       "NETWORKID=1",
       {100000, 27, "Chess Corner", "Games", "BASE1", 'C', 'Y'},
       {},
       {},
       {{"K100000.NET", ""}},
       {},
       {},
       {},
       ""},
      {"6: hosted here, list kept",
       "NETWORKID=1 /RESUBSCRIBE",
       {100000, 27, "Chess Corner", "Games", "BASE1", 'E', 'Y'},
       {{"K100000.NET", "12\r\n30"}},
       {},
       {{"K100000.NET", "12\r\n30"}},
       {},
       {},
       {},
       ""},
      {"7: known host, marker rewritten",
       "NETWORKID=1",
       {100000, 30, "Chess Corner", "Games", "BASE1", 'E', 'Y'},
       {{"KK100000.NET", "28\r\n"}},
       {},
       {{"KK100000.NET", "30\r\n"}},
       {},
       {},
       {},
       ""},
      {"7: changed host",
       "NETWORKID=1",
       {100000, 30, "Chess Corner", "Games", "BASE1", 'C', 'Y'},
       {{"KK100000.NET", "28\r\n"}},
       {},
       {{"KK100000.NET", "30\r\n"}},
       {},
       {"Add Node @27 to Area 100000"},
       {},
       resubscribing},
      {"7: /resubscribe",
       "NETWORKID=1 /resubscribe",
       {100000, 30, "Chess Corner", "Games", "BASE1", 'E', 'Y'},
       {},
       {},
       {{"KK100000.NET", "30\r\n"}},
       {},
       {"Add Node @27 to Area 100000"},
       {},
       resubscribing},
      {"8: subscribed 9999 with base",
       "NETWORKID=1 /RESUBSCRIBE",
       {9999, 30, "Chess Corner", "Games", "BASE1", 'C', 'Y'},
       {},
       {},
       {},
       {},
       {},
       {},
       ""},
      {"8: not subscribed, no base, hosted elsewhere",
       "NETWORKID=1 /RESUBSCRIBE",
       {100000, 30, "Chess Corner", "Games", "", 'C', 'N'},
       {},
       {},
       {},
       {},
       {},
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, since leftover markers or packets would change the next decision.
    TempTree tree;
    StartBbs(tree, "27", c.commandLine);
    WriteDatabase(tree, Bases);
    // Kept to show at the end that linking a sub to an existing base leaves the database bytes
    // alone.
    const std::string database = tree.Read("ZYNK/DATABASE.CFG");
    SetTable({c.sub});
    WriteFiles(tree, "ZYNK/NET1", c.netBefore);
    WriteFiles(tree, "ZYNK/MSGS", c.msgsBefore);

    MakeSubscriptionChanges();
    EndJournal();  // as the run's end does: the requests mailed leave the journal

    // The journal lives in this directory too, so it has to be ended before the comparison.
    EXPECT_EQ(Snapshot(tree, "ZYNK/NET1"), c.netAfter);  // korva.nam is gone too
    EXPECT_EQ(Snapshot(tree, "ZYNK/MSGS"), c.msgsAfter);
    EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), c.spool);
    EXPECT_EQ(Subjects(Packet(tree, "LOCAL.NET")), c.local);
    // Without feedback the file must be absent, not merely empty.
    if (c.feedback.empty())
      EXPECT_FALSE(tree.Exists("ZYNK/DATA/FEEDBACK.NET"));
    else
      EXPECT_EQ(tree.Read("ZYNK/DATA/FEEDBACK.NET"), c.feedback);
    EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), database);
  }
}

// Subs with different decisions run in one pass, so data of one sub left in the shared state would
// turn up in the next sub's message.
TEST(MakeSubscriptionChanges, EachEntryActsWithItsOwnRecordAndTheTableStaysAsItWas) {
  TempTree tree;
  StartBbs(tree, "27");
  WriteDatabase(tree, Bases);
  // Alpha is linked to a new base, Beta has a changed host, and Gamma is dropped: two Adds and one
  // Delete, in table order.
  SetTable({{10000, 30, "Alpha", "Games", "", 'E', 'Y'},
            {100000, 31, "Beta", "Games", "BASE2", 'C', 'Y'},
            {12345, 32, "Gamma", "Games", "BASE1", 'E', 'N'}});
  tree.Write("ZYNK/MSGS/BASE1.NET", "1=12345\r\n");
  // A copy, taken before the step, to compare the table with afterwards.
  const auto table = g.subscriptionTable;

  MakeSubscriptionChanges();
  EndJournal();

  const auto messages = Packet(tree, "SPOOL.NET");
  ASSERT_EQ(messages.size(), 3u);
  const std::string tail = "\r\nA test signature\r\nTest BBS\r\n";
  // The first line of each text is the title of the sub it concerns, which shows whose record was
  // loaded when the message was written.
  EXPECT_EQ(messages[0].text, "Alpha" + tail);
  EXPECT_EQ(messages[1].text, "Beta" + tail);
  EXPECT_EQ(messages[2].text, "Gamma" + tail);
  EXPECT_EQ(Subjects(messages), (std::vector<std::string>{"Add Node @27 to Area 10000", "Add Node @27 to Area 100000",
                                                          "Delete Node @27 from Area 12345"}));
  // Only the two subscribed subs have markers, each holding its own host.
  EXPECT_EQ(Snapshot(tree, "ZYNK/NET1"), (Files{{"KK10000.NET", "30\r\n"}, {"KK100000.NET", "31\r\n"}}));
  EXPECT_EQ(tree.Read("ZYNK/DATA/FEEDBACK.NET"), "KORVA Marrowlink Resubscribing to Beta - Changed Host\r\n");
  ASSERT_EQ(g.subscriptionTable.size(), table.size());
  // Subs start at index 1, the index by which requests name them; the size check above keeps the
  // indexing within both tables.
  for (size_t i = 1; i < table.size(); ++i) {
    EXPECT_EQ(g.subscriptionTable[i].subNumber, table[i].subNumber);
    EXPECT_EQ(g.subscriptionTable[i].hostNode, table[i].hostNode);
    EXPECT_EQ(g.subscriptionTable[i].historyState, table[i].historyState);
    EXPECT_EQ(g.subscriptionTable[i].subscribed, table[i].subscribed);
  }
}

TEST(MakeSubscriptionChanges, EmptyTableOnlyPrintsItsLineAndDeletesTheAreaNameFile) {
  TempTree tree;
  StartBbs(tree, "27");
  SetTable({});
  MakeSubscriptionChanges();
  EXPECT_TRUE(ScreenShows("    Making Subscription Changes"));
  // EndJournal is not called here: with no request to mail, no journal may appear in this
  // directory in the first place.
  EXPECT_TRUE(tree.List("ZYNK/NET1").empty());
  EXPECT_TRUE(tree.List("ZYNK/MSGS").empty());
  EXPECT_TRUE(tree.List("ZYNK/DATA").empty());
}

}  // namespace
}  // namespace korva::test

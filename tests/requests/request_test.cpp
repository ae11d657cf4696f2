/*
 * Tests the requests this system sends and the local files that change with them. OneSub fills the
 * global state with one sub, the function under test runs on its table index, and the result is
 * read back from the temporary tree: mail packets under DATA, markers and subscriber lists under
 * NET1, link files under MSGS. The later tests cover SubscribeSub, DropSub and StartHostedSub,
 * which combine these steps; the first two must mail their request before they touch the base's
 * link file, so that a run that stops there has already sent it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>

#include "platform/base/clock.h"
#include "platform/base/fatal.h"
#include "platform/base/text.h"
#include "requests/request_fixtures.h"
#include "requests/requests.h"
#include "state.h"
#include "support/test_support.h"

namespace korva::test {
namespace {

// Seconds from 00:00:00 on 31 December 1969, computed with the C library.
int64_t SecondsSinceEve(int year, int month, int day, int hour, int minute, int second) {
  // tm counts years from 1900 and months from 0. timegm takes the fields as UTC, so the time zone
  // of the machine does not matter, and the 86400 added moves the zero point back one day: noon on
  // 1 January 1970 gives 86400 + 43200 = 129600.
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) + 86400;
}

// Fills entry 1 of the table and the area record of the same sub, because the tested functions use
// both: the host comes from the table, the base name and the first text line from the record. A
// test that needs another base name overwrites it after this call.
void OneSub(int32_t subNumber, int32_t hostNode) {
  SetTable({{subNumber, hostNode, "Chess Corner", "Games and Puzzles", "01100000"}});
  g.areaRecord.description = Padded("Chess Corner", 32);
  g.areaRecord.topic = Padded("Games and Puzzles", 24);
  g.areaRecord.baseName = Padded("01100000", 8);
}

// Checks one complete mail, decoded and raw. The sender's address is this system's id and the
// recipient's is the sub's host, both as text padded with blanks. The text has three lines: sub
// description, signature and BBS name.
TEST(SendAreaFixRequest, PacketHoldsACompleteMessageWithEveryField) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(100000, 30);
  SendAreaFixRequest(1, "Add");

  const auto messages = Packet(tree, "SPOOL.NET");
  ASSERT_EQ(messages.size(), 1u);
  const MailRecord& m = messages[0].record;
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.secondStatus, 1);
  EXPECT_EQ(m.senderName, Padded("KORVA AreaFix", 40));
  EXPECT_EQ(m.recipientName, Padded("Sysop", 40));
  EXPECT_EQ(m.senderAddress, Padded("27", 80));
  EXPECT_EQ(m.recipientAddress, Padded("30", 80));
  EXPECT_EQ(m.network, 1);
  EXPECT_EQ(m.secondNetwork, 1);
  EXPECT_EQ(m.thirdNetwork, 1);
  EXPECT_EQ(m.timeStamp, SecondsSinceEve(1993, 6, 1, 14, 5, 9));
  EXPECT_EQ(m.subject, Padded("Add Node @27 to Area 100000", 64));
  EXPECT_EQ(m.dateText, Padded("Tue Jun 01, 1993 14:05:09", 40));
  EXPECT_EQ(m.attachName, std::string(12, ' '));
  EXPECT_EQ(m.attachPath, std::string(64, ' '));
  EXPECT_EQ(m.messageKind, Padded("EMAIL", 8));
  EXPECT_EQ(messages[0].text, "Chess Corner\r\nA test signature\r\nTest BBS\r\n");
  EXPECT_EQ(m.textLength, static_cast<int32_t>(messages[0].text.size()));

  // These checks read the raw record, so zero bytes and blanks are told apart. The last range ends
  // at 488 + 94 = 582, the end of the record.
  const std::string& h = messages[0].header;
  EXPECT_EQ(h.substr(256, 12), std::string(12, '\0'));
  EXPECT_EQ(h.substr(332, 2), std::string(2, '\0'));
  EXPECT_EQ(h.substr(374, 8), std::string(8, '\0'));
  EXPECT_EQ(h.substr(458, 8), std::string(8, '\0'));
  EXPECT_EQ(h.substr(466, 4), Int32Bytes(100));
  EXPECT_EQ(h.substr(478, 4), Int32Bytes(0));
  EXPECT_EQ(h.substr(488, 94), std::string(94, ' '));
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/LOCAL.NET"));
}

// Index 1 names a table entry, and the mail goes to its host; index 0 is used for creates, which
// go to the co-ordinator and start the text with the topic instead of the description. Mail for
// this system itself goes to LOCAL.NET, other mail to SPOOL.NET.
TEST(SendAreaFixRequest, SubjectRecipientPacketAndFirstLineByKind) {
  struct Case {
    const char* name;
    std::string systemId;
    int32_t hostNode, coordinator;
    int32_t index;
    std::string request;
    std::string packet, subject, recipient, firstLine;
  };
  const std::string longId = "123456789012345678901234567890123456789012345678901234567890";
  // Node ids are compared as numbers, so "027" is node 27, but without rounding: 27.4 and 26.6 are
  // not 27. The subject still quotes the id as it is written. Just "Add" and "Delete" in this
  // exact case are expanded; other text becomes the subject unchanged. The long id gives 10 + 60
  // characters, so the cut at 64 drops 6 digits and the whole area part.
  const Case cases[] = {
      {"add to another host", "27", 30, 5, 1, "Add", "SPOOL.NET", "Add Node @27 to Area 100000", "30", "Chess Corner"},
      {"add to this system", "27", 27, 5, 1, "Add", "LOCAL.NET", "Add Node @27 to Area 100000", "27", "Chess Corner"},
      {"same node written differently", "027", 27, 5, 1, "Add", "LOCAL.NET", "Add Node @027 to Area 100000", "27",
       "Chess Corner"},
      {"fractional node is not this host", "27.4", 27, 5, 1, "Add", "SPOOL.NET", "Add Node @27.4 to Area 100000",
       "27", "Chess Corner"},
      {"fractional co-ordinator is another system", "26.6", 30, 27, 0, "Create Secured Go Club", "SPOOL.NET",
       "Create Secured Go Club", "27", "Games and Puzzles"},
      {"delete", "27", 30, 5, 1, "Delete", "SPOOL.NET", "Delete Node @27 from Area 100000", "30", "Chess Corner"},
      {"create to the co-ordinator", "27", 30, 5, 0, "Create Secured Go Club", "SPOOL.NET", "Create Secured Go Club",
       "5", "Games and Puzzles"},
      {"create when this system co-ordinates", "27", 30, 27, 0, "Create AutoSubscription Go Club", "LOCAL.NET",
       "Create AutoSubscription Go Club", "27", "Games and Puzzles"},
      {"create without co-ordinator", "27", 30, 0, 0, "Create Secured Go Club", "SPOOL.NET", "Create Secured Go Club",
       "0", "Games and Puzzles"},
      {"other text", "27", 30, 5, 1, "Hello", "SPOOL.NET", "Hello", "30", "Chess Corner"},
      {"case counts", "27", 30, 5, 1, "add", "SPOOL.NET", "add", "30", "Chess Corner"},
      {"long subject cut", longId, 30, 5, 1, "Add", "SPOOL.NET", ("Add Node @" + longId).substr(0, 64), "30",
       "Chess Corner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree, c.systemId);
    OneSub(100000, c.hostNode);
    g.coordinatorNode = c.coordinator;
    SendAreaFixRequest(c.index, c.request);
    const auto messages = Packet(tree, c.packet);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].record.subject, Padded(c.subject, 64));
    EXPECT_EQ(messages[0].record.recipientAddress, Padded(c.recipient, 80));
    EXPECT_EQ(messages[0].record.senderAddress, Padded(c.systemId, 80));
    EXPECT_EQ(messages[0].text, c.firstLine + "\r\nA test signature\r\nTest BBS\r\n");
    // The mail must be in one packet and not in both, so the other file may not even be created.
    EXPECT_FALSE(tree.Exists(std::string("ZYNK/DATA/") + (c.packet == "SPOOL.NET" ? "LOCAL.NET" : "SPOOL.NET")));
  }
}

// The second request must be added behind the first, and a packet that exists with 0 bytes must be
// taken like a missing one. A blank signature still gives its line, just an empty one.
TEST(SendAreaFixRequest, TwoRequestsAppendTwoPairsAndEmptyConfigGivesEmptyLines) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(100000, 30);
  g.areaRecord.description = Padded("Twelve chars", 32);
  g.mainConfig.signatureLine = std::string(40, ' ');
  g.mainConfig.bbsName = Padded("Marrow", 40);
  tree.Write("ZYNK/DATA/SPOOL.NET", "");
  SendAreaFixRequest(1, "Add");
  EXPECT_EQ(tree.Read("ZYNK/DATA/SPOOL.NET").size(), 582u + 24u);
  SendAreaFixRequest(1, "Delete");

  const auto messages = Packet(tree, "SPOOL.NET");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "Twelve chars\r\n\r\nMarrow\r\n");
  EXPECT_EQ(messages[0].record.textLength, 24);
  EXPECT_EQ(Subjects(messages),
            (std::vector<std::string>{"Add Node @27 to Area 100000", "Delete Node @27 from Area 100000"}));
}

// Pins the clock to both ends of the 32-bit range. 03:14:07 on 18 January 2038 is exactly the
// largest value, and one second later must give the same. In the 2106 case a count cut to 32 bits
// would come out as 86400 and pass for a date in 1970. The date text goes on showing the real
// date.
TEST(SendAreaFixRequest, TimeStampAndDateText) {
  struct Case {
    int year, month, day, hour, minute, second;
    int64_t expected;
    std::string dateText;
  };
  // From 03:14:08 on 18 January 2038 the count no longer fits: it stays at the
  // largest 32-bit value.
  const Case cases[] = {
      {1970, 1, 1, 12, 0, 0, 86400 + 12 * 3600, "Thu Jan 01, 1970 12:00:00"},
      {1969, 12, 31, 0, 0, 0, 0, "Wed Dec 31, 1969 00:00:00"},
      {1993, 6, 1, 14, 5, 9, SecondsSinceEve(1993, 6, 1, 14, 5, 9), "Tue Jun 01, 1993 14:05:09"},
      {2000, 3, 1, 0, 0, 0, SecondsSinceEve(2000, 3, 1, 0, 0, 0), "Wed Mar 01, 2000 00:00:00"},
      {2038, 1, 18, 3, 14, 7, INT32_MAX, "Mon Jan 18, 2038 03:14:07"},
      {2038, 1, 18, 3, 14, 8, INT32_MAX, "Mon Jan 18, 2038 03:14:08"},
      {2106, 2, 7, 6, 28, 16, INT32_MAX, "Sun Feb 07, 2106 06:28:16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dateText);
    TempTree tree;
    StartBbs(tree, "27");
    OneSub(100000, 30);
    // The last value is the time of day in seconds; 14:05:09 gives 50400 + 300 + 9 = 50709.
    ClockPin({c.year, c.month, c.day, c.hour, c.minute, c.second, c.hour * 3600.0 + c.minute * 60 + c.second});
    SendAreaFixRequest(1, "Add");
    const auto messages = Packet(tree, "SPOOL.NET");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].record.timeStamp, c.expected);
    EXPECT_EQ(messages[0].record.dateText, Padded(c.dateText, 40));
  }
}

// The marker is named KK plus the sub number and holds the host node. Writing it again must
// replace the old line, not add to it.
TEST(SubscriptionMarker, WrittenAgainHoldsOnlyTheLatestHost) {
  TempTree tree;
  StartBbs(tree);
  OneSub(100000, 30);
  WriteSubscriptionMarker(1);
  g.subscriptionTable[1].hostNode = 31;
  WriteSubscriptionMarker(1);
  // KORVA.NAM comes from the set-up. Its expected bytes are read from the tree itself, so the
  // comparison covers the marker and the absence of further files.
  EXPECT_EQ(Snapshot(tree, "ZYNK/NET1"),
            (std::map<std::string, std::string>{{"KK100000.NET", "31\r\n"}, {"KORVA.NAM", tree.Read("ZYNK/NET1/KORVA.NAM")}}));
}

TEST(SubscriptionMarker, FailedRewriteKeepsTheOldMarker) {
  TempTree tree;
  StartBbs(tree);
  OneSub(100000, 30);
  tree.Write("ZYNK/NET1/KK100000.NET", "50\r\n");
  {
    // The limit of 1 byte is less than the 4 bytes of "30" with CR LF, so the write fails. The
    // block ends the limit before the directory is read back.
    FileSizeLimit full(1);
    EXPECT_EQ(FatalLineOf([] { WriteSubscriptionMarker(1); }),
              "*** Fatal Error - Cannot write C:\\ZYNK\\NET1\\kk100000.NET (File too large) ***");
  }
  // The old host must survive the failed write, and no half-written work file may stay behind.
  EXPECT_EQ(Snapshot(tree, "ZYNK/NET1"),
            (std::map<std::string, std::string>{{"KK100000.NET", "50\r\n"}, {"KORVA.NAM", tree.Read("ZYNK/NET1/KORVA.NAM")}}));
}

// The list of a hosted sub is named K plus the number. An existing list with nodes must keep its
// bytes, even a last line without line end, since losing them would drop subscribers.
TEST(SubscriberList, EnsuredListIsCreatedEmptyOrLeftAsItIs) {
  struct Case {
    const char* name;
    bool exists;
    std::string before;
  };
  const Case cases[] = {{"missing", false, ""}, {"empty", true, ""}, {"with nodes", true, "12\r\n30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree);
    OneSub(100000, 27);
    if (c.exists) tree.Write("ZYNK/NET1/k100000.net", c.before);
    EnsureSubscriberList(1);
    // A list with nodes stays under the name it has. A missing or empty one is expected under the
    // upper-case name.
    const std::string name = c.exists && !c.before.empty() ? "k100000.net" : "K100000.NET";
    ASSERT_TRUE(tree.Exists("ZYNK/NET1/" + name));
    EXPECT_EQ(tree.Read("ZYNK/NET1/" + name), c.before);
  }
}

// The network number in front of the equals sign decides, here 1, and not the sub number: the line
// with 77 goes although the sub is 2345.
TEST(UnlinkMessageBase, RemovesOnlyTheCurrentNetworksLines) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  // The number is compared as a whole with blanks around it ignored, so " 1 = 77" goes while 11
  // and 12 stay. A line without an equals sign counts as a network number. When no line is left
  // the file remains with 0 bytes.
  const Case cases[] = {
      {"other network kept", "1=2345\r\n2=34567\r\n", "2=34567\r\n"},
      {"every line goes", "1=2345\r\n 1 = 77\r\n", ""},
      {"no equals sign", "1\r\n12\r\n", "12\r\n"},
      {"network 11 is not 1", "11=5\r\n1=5", "11=5\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree);
    OneSub(2345, 30);
    g.areaRecord.baseName = Padded("BASE1", 8);
    tree.Write("ZYNK/MSGS/BASE1.NET", c.before);
    UnlinkMessageBase(1);
    EXPECT_EQ(Snapshot(tree, "ZYNK/MSGS"), (std::map<std::string, std::string>{{"BASE1.NET", c.after}}));
  }
}

// Unlinking a base that has no link file must not create one either.
TEST(UnlinkMessageBase, MissingLinkFileIsNoError) {
  TempTree tree;
  StartBbs(tree);
  OneSub(2345, 30);
  g.areaRecord.baseName = Padded("BASE1", 8);
  UnlinkMessageBase(1);
  EXPECT_TRUE(tree.List("ZYNK/MSGS").empty());
}

// Dropping undoes the local side of a subscription: the link line of network 1 and the marker go,
// while the line of network 2 stays. The base itself is kept, so database.cfg must not change.
TEST(DropSub, UnlinksDeletesTheMarkerAndMailsDelete) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(12345, 30);
  g.areaRecord.baseName = Padded("BASE1", 8);
  WriteDatabase(tree, {"BASE1"});
  const std::string database = tree.Read("ZYNK/DATABASE.CFG");
  tree.Write("ZYNK/MSGS/BASE1.NET", "1=12345\r\n2=5\r\n");
  tree.Write("ZYNK/NET1/KK12345.NET", "30\r\n");
  DropSub(1);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/BASE1.NET"), "2=5\r\n");
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/KK12345.NET"));
  EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), std::vector<std::string>{"Delete Node @27 from Area 12345"});
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), database);
}

// The database gets a record with the base name that OneSub puts into the area record; with it the
// base can be created without a question. The link line then reads network = sub number.
TEST(SubscribeSub, LinksABaseWritesTheMarkerAndMailsAdd) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(100000, 30);
  WriteDatabase(tree, {"01100000"});
  SubscribeSub(1);
  EXPECT_EQ(Snapshot(tree, "ZYNK/MSGS"), (std::map<std::string, std::string>{{"01100000.NET", "1=100000\r\n"}}));
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK100000.NET"), "30\r\n");
  EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), std::vector<std::string>{"Add Node @27 to Area 100000"});
}

// A run that stops while it changes the local side has mailed the request already.
TEST(SubscribeSub, RequestIsMailedBeforeTheBaseIsLinked) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(100000, 30);
  WriteDatabase(tree, {"01100000"});
  tree.MakeDir("ZYNK/MSGS/01100000.NET");  // the link file cannot be written
  EXPECT_THROW(SubscribeSub(1), FatalError);
  EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), std::vector<std::string>{"Add Node @27 to Area 100000"});
}

// The link file is rewritten through a work copy named .NEW, and a directory of that name makes
// this step fail. The old link file must then be complete, while the delete request is already in
// the packet.
TEST(DropSub, RequestIsMailedBeforeTheBaseIsUnlinked) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(12345, 30);
  g.areaRecord.baseName = Padded("BASE1", 8);
  WriteDatabase(tree, {"BASE1"});
  tree.Write("ZYNK/MSGS/BASE1.NET", "1=12345\r\n2=5\r\n");
  tree.MakeDir("ZYNK/MSGS/BASE1.NEW");  // the work copy cannot be written
  EXPECT_THROW(DropSub(1), FatalError);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/BASE1.NET"), "1=12345\r\n2=5\r\n");
  EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), std::vector<std::string>{"Delete Node @27 from Area 12345"});
}

// The host is node 27, which is this system, so there is nobody to ask and neither packet may
// appear. The sub gets an empty subscriber list, ready for the adds of other nodes.
TEST(StartHostedSub, LinksABaseAndStartsAnEmptySubscriberList) {
  TempTree tree;
  StartBbs(tree, "27");
  OneSub(100000, 27);
  WriteDatabase(tree, {"01100000"});
  StartHostedSub(1);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/01100000.NET"), "1=100000\r\n");
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100000.NET"), "");
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/SPOOL.NET"));
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/LOCAL.NET"));
}

}  // namespace
}  // namespace korva::test

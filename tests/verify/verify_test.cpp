// Subscriber and host verification over small BBS trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"
#include "support/test_support.h"
#include "verify/verify.h"
#include "verify/verify_internal.h"

namespace korva {
namespace {

using test::DosLines;
using test::Int32Bytes;
using test::TempTree;

// Builds a small BBS tree in a temporary directory, runs the verification on it and compares the
// files, log lines and screen rows left behind. A test fills in three inputs before the run: the
// member systems in BBSLIST.NET, the table of subs with their hosts, and the K and KK files of the
// network directory. The system under test is normally node 27, so a table entry with host Local
// is hosted here and one with any other host is not. The coordinator node is a global that a test
// sets itself when the host check matters, and it must be set before VerifySubscribers is called.
constexpr int32_t Local = 27;

// A BBSLIST.NET member line: "@", the node number, a blank and the system name.
std::string Member(int32_t node, const std::string& name = "Some BBS") {
  return PadText("@" + LongText(node) + " " + name, 72);
}

// Two right-aligned columns of nine with a blank after each, so the title starts after 20
// characters: SubLine(10001, 40, "Kept") is four blanks, 10001, eight blanks, 40, a blank and
// Kept.
std::string SubLine(int32_t sub, int32_t host, const std::string& title) {
  return RightAlign(sub, 9) + " " + RightAlign(host, 9) + " " + title;
}

// A new fixture object is made for each test, so files never carry over from one test to the next.
// The program's globals do outlive a test, which is why SetUp starts the BBS again each time.
class VerifyTest : public ::testing::Test {
 protected:
  TempTree tree;

  void SetUp() override { test::StartBbs(tree, LongText(Local), "NETWORKID=1 /AUTO /VERIFY"); }

  void Net(const std::string& name, const std::string& bytes) { tree.Write("ZYNK/NET1/" + name, bytes); }
  std::string NetFile(const std::string& name) { return tree.Read("ZYNK/NET1/" + name); }
  bool NetHas(const std::string& name) { return tree.Exists("ZYNK/NET1/" + name); }
  void Members(const std::vector<int32_t>& nodes) {
    std::vector<std::string> lines{"; member systems of the network"};
    for (int32_t node : nodes) lines.push_back(Member(node));
    Net("BBSLIST.NET", DosLines(lines));
  }
  // A log that was never created reads as empty, so a test can expect "" for a run that logged
  // nothing.
  std::string NetworkLog() {
    return tree.Exists("ZYNK/DATA/NETWORK.LOG") ? tree.Read("ZYNK/DATA/NETWORK.LOG") : std::string();
  }
  std::string Feedback() {
    return tree.Exists("ZYNK/DATA/FEEDBACK.NET") ? tree.Read("ZYNK/DATA/FEEDBACK.NET") : std::string();
  }
  static std::string LogLines(const std::vector<std::string>& events, const std::string& prefix) {
    std::string text;
    for (const auto& e : events) text += prefix + "KORVA Marrowlink " + e + "\r\n";
    return text;
  }
  // Both files must hold exactly these events in this order, so an unexpected extra line fails as
  // well. They differ only in the "CH 0 " that starts each line of NETWORK.LOG.
  void ExpectLog(const std::vector<std::string>& events) {
    EXPECT_EQ(NetworkLog(), LogLines(events, "CH 0 "));
    EXPECT_EQ(Feedback(), LogLines(events, ""));
  }
  // Screen rows from 9 on, trailing blanks removed, up to the first blank row.
  static std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    for (int row = 9; row <= 24; ++row) {
      const std::string text = TrimRight(ConsoleRowText(row));
      // Rows below the first blank one are not compared.
      if (text.empty()) break;
      rows.push_back(text);
    }
    return rows;
  }
};

TEST_F(VerifyTest, NodeListHoldsEveryNodeLineInOrder) {
  // Forty bytes are more than the seven 4-byte numbers written below (28), so a file not cut first
  // would keep old bytes at its end and fail the comparison.
  Net("KORVA.TMP", std::string(40, 'x'));  // left over from an earlier run
  // Only a line with "@" in its first column counts, blanks before the number are skipped, and
  // reading stops after nine digits or at the point: 123456789012 gives 123456789 and 2.5 gives 2.
  // A bare "@" gives 0, and the second 10 is stored again, which makes seven entries.
  Net("BBSLIST.NET", DosLines({"; heading", "@10 First", "x@7 not a node line", "@ 2000 Blank before",
                               "@123456789012 Long", "@10 Again", "@-5 Negative", "@2.5 Fraction", "@", ""}));
  NodeList nodes = ReadNodeList("C:\\ZYNK\\NET1");
  const std::vector<int32_t> want{10, 2000, 123456789, 10, -5, 2, 0};
  std::string bytes;
  for (int32_t n : want) bytes += Int32Bytes(n);
  EXPECT_EQ(NetFile("KORVA.TMP"), bytes);
  EXPECT_EQ(nodes.count, 7);
  for (int32_t n : want) EXPECT_TRUE(IsMember(nodes, n)) << n;
  // 7 stands only in the line that does not begin with "@"; 1 and 12345678 are leading digits of
  // listed numbers and must not match them.
  for (int32_t n : {7, 1, 12345678}) EXPECT_FALSE(IsMember(nodes, n)) << n;
  CloseFile(nodes.channel);
}

TEST_F(VerifyTest, SubscriberListsLoseDepartedNodes) {
  Members({10, 20, 30});
  test::SetTable({{10001, Local, "All present", "T"},
                  {10002, Local, "One gone", "T"},
                  {10003, Local, "All gone", "T"},
                  {10004, Local, "Empty", "T"},
                  {10005, 50, "Two hosts", "T"},
                  {10005, Local, "Two hosts", "T"}});
  // Every node here is a member, so the odd blanks, the tab and the lone LF must survive byte for
  // byte: a list that loses nobody is not rewritten. K10002.NET loses 99, and its remaining lines
  // come back trimmed with CR LF.
  const std::string kept = "  10\r\n20\r\n\t30\n";
  Net("K10001.NET", kept);
  Net("K10002.NET", "10\r\n  99\r\n 30 \r\n");
  // The blank second line counts as node 0 and is logged as @0. With no node left, the list is
  // deleted instead of being left empty, and no .OLD copy is made.
  Net("K10003.NET", "98\r\n\r\n");
  // An empty list is deleted too, but without a log line.
  Net("K10004.NET", "");
  Net("K10005.NET", "20\r\n40");

  VerifySubscribers();

  EXPECT_EQ(NetFile("K10001.NET"), kept);
  EXPECT_EQ(NetFile("K10002.NET"), "10\r\n30\r\n");
  EXPECT_FALSE(NetHas("K10003.NET"));
  EXPECT_FALSE(NetHas("K10004.NET"));
  EXPECT_EQ(NetFile("K10005.NET"), "20\r\n");  // an entry hosted here is enough
  ExpectLog({"Removing @99 from K10002.NET - Not in BBSLIST.NET",
             "Removing @98 from K10003.NET - Not in BBSLIST.NET",
             "Removing @0 from K10003.NET - Not in BBSLIST.NET",
             "Removing @40 from K10005.NET - Not in BBSLIST.NET"});
  // The full listing also shows that the temporary KORVA.TMP is gone after the run.
  EXPECT_EQ(tree.List("ZYNK/NET1"),
            (std::vector<std::string>{"BBSLIST.NET", "K10001.NET", "K10002.NET", "K10005.NET", "KORVA.NAM"}));
  EXPECT_EQ(Screen(), (std::vector<std::string>{"Verifying Subscribers", "    Reading BBSLIST", "    K10001.NET",
                                                "    K10002.NET", "    K10003.NET", "    K10004.NET",
                                                "    K10005.NET"}));
}

TEST_F(VerifyTest, LoneCrEndsEachNodeLine) {
  Members({12, 30});
  test::SetTable({{10001, Local, "A", "T"}});
  Net("K10001.NET", "12\r45\r30");
  VerifySubscribers();
  EXPECT_EQ(NetFile("K10001.NET"), "12\r\n30\r\n");
  ExpectLog({"Removing @45 from K10001.NET - Not in BBSLIST.NET"});
}

// A node number of 27.4 is not node 27: nothing is hosted here, every marker of a sub
// hosted by 27 stays, and the co-ordinator 27 is another system.
TEST_F(VerifyTest, FractionalNodeNumberIsNoWholeNode) {
  // Both values round to 27, and 27.4 also gives 27 when its fraction is cut off, so either
  // conversion of the node number would make this system pass for node 27.
  for (const char* systemId : {"27.4", "26.6"}) {
    SCOPED_TRACE(systemId);
    TempTree own;
    test::StartBbs(own, systemId, "NETWORKID=1 /AUTO /VERIFY");
    g.coordinatorNode = 27;
    test::SetTable({{10001, 27, "Listed with host 27", "T"}, {10002, 27, "Subscribed", "T"}});
    own.Write("ZYNK/NET1/BBSLIST.NET", DosLines({Member(27), Member(10)}));
    own.Write("ZYNK/NET1/K10001.NET", "10\r\n");
    own.Write("ZYNK/NET1/KK10002.NET", "27\r\n");
    // Host 77 is not in BBSLIST.NET, so a host check would drop this line; finding the file
    // unchanged proves that the check did not run.
    const std::string subsList = DosLines({SubLine(10003, 77, "Host gone")});
    own.Write("ZYNK/NET1/SUBSLIST.NET", subsList);

    VerifySubscribers();

    EXPECT_FALSE(own.Exists("ZYNK/NET1/K10001.NET"));
    EXPECT_EQ(own.Read("ZYNK/NET1/K10001.OLD"), "10\r\n");
    EXPECT_EQ(own.Read("ZYNK/NET1/KK10002.NET"), "27\r\n");
    EXPECT_EQ(own.Read("ZYNK/NET1/SUBSLIST.NET"), subsList);  // no host verification
    EXPECT_EQ(own.Read("ZYNK/DATA/NETWORK.LOG"),
              LogLines({"Removing K10001.NET - Not listed as host in SUBSLIST.NET"}, "CH 0 "));
  }
}

TEST_F(VerifyTest, NodeZeroIsKeptOnlyWhenListed) {
  Members({0, 10});
  test::SetTable({{10001, Local, "A", "T"}});
  // The blank line and "none" both read as node 0. Since @0 is listed, nothing is removed and the
  // file keeps its bytes.
  Net("K10001.NET", "10\r\n\r\nnone\r\n");
  VerifySubscribers();
  EXPECT_EQ(NetFile("K10001.NET"), "10\r\n\r\nnone\r\n");
  EXPECT_EQ(NetworkLog(), "");
}

TEST_F(VerifyTest, BbsListWithoutNodeLinesEmptiesEveryList) {
  // The file has content but no "@" line, so it counts as a network without members and every node
  // is removed. A missing or zero-length BBSLIST.NET stops the verification instead.
  Net("BBSLIST.NET", DosLines({"; no members today"}));
  test::SetTable({{10001, Local, "A", "T"}});
  Net("K10001.NET", "10\r\n");
  VerifySubscribers();
  EXPECT_FALSE(NetHas("K10001.NET"));
  ExpectLog({"Removing @10 from K10001.NET - Not in BBSLIST.NET"});
}

TEST_F(VerifyTest, ListsOfSubsNotHostedHereAreKeptAsOldAndRemoved) {
  Members({10});
  // 10001 is in the table under another host, and 30000 is not in the table at all; both lists are
  // treated alike.
  test::SetTable({{10001, 50, "Hosted elsewhere", "T"}, {20000, Local, "Hosted here", "T"}});
  Net("K10001.NET", "10\r\n99\r\n");
  Net("K10001.OLD", "an older copy that is replaced\r\n");
  Net("K30000.NET", "10\r\n");

  VerifySubscribers();

  EXPECT_FALSE(NetHas("K10001.NET"));
  EXPECT_FALSE(NetHas("K30000.NET"));
  // The copy still holds 99, which is not a member, and no removal of @99 is logged: the list is
  // set aside whole, before its nodes are checked.
  EXPECT_EQ(NetFile("K10001.OLD"), "10\r\n99\r\n");
  EXPECT_EQ(NetFile("K30000.OLD"), "10\r\n");
  ExpectLog({"Removing K10001.NET - Not listed as host in SUBSLIST.NET",
             "Removing K30000.NET - Not listed as host in SUBSLIST.NET"});
}

TEST_F(VerifyTest, MarkersStayOnlyForSubsHostedElsewhere) {
  Members({10});
  // A marker needs at least one entry with another host. 10004 has one here and one at 60, so it
  // stays; 10002 and 5000 are hosted only here and 10003 has no entry, so theirs go.
  test::SetTable({{10001, 50, "Elsewhere", "T"},
                  {10002, Local, "Here", "T"},
                  {10004, Local, "Moved", "T"},
                  {10004, 60, "Moved", "T"},
                  {5000, Local, "Low number hosted here", "T"}});
  for (const char* name : {"KK10001.NET", "KK10002.NET", "KK10003.NET", "KK10004.NET", "KK5000.NET"})
    Net(name, "50\r\n");

  VerifySubscribers();

  EXPECT_TRUE(NetHas("KK10001.NET"));
  EXPECT_TRUE(NetHas("KK10004.NET"));
  for (const char* name : {"KK10002.NET", "KK10003.NET", "KK5000.NET"}) EXPECT_FALSE(NetHas(name)) << name;
  // Unlike a subscriber list, a removed marker leaves no .OLD copy.
  EXPECT_FALSE(NetHas("KK10002.OLD"));
  ExpectLog({"Removing KK10002.NET - Missing from SUBSLIST.NET", "Removing KK10003.NET - Missing from SUBSLIST.NET",
             "Removing KK5000.NET - Missing from SUBSLIST.NET"});
}

TEST_F(VerifyTest, OtherNamesArePrintedAndLeftAlone) {
  Members({10});
  // Sub 123 is hosted here, yet K0123.NET keeps its departed node 99: a number with a leading zero
  // is not taken as a sub number.
  test::SetTable({{123, Local, "A", "T"}});
  for (const char* name : {"K0123.NET", "KX.NET", "KK0123.NET", "K.NET"}) Net(name, "99\r\n");
  Net("K0999.NET", "");  // an empty file of the pattern goes in the presence test

  VerifySubscribers();

  for (const char* name : {"K0123.NET", "KX.NET", "KK0123.NET", "K.NET"}) EXPECT_EQ(NetFile(name), "99\r\n") << name;
  EXPECT_FALSE(NetHas("K0999.NET"));
  EXPECT_EQ(NetworkLog(), "");
  EXPECT_EQ(Screen(), (std::vector<std::string>{"Verifying Subscribers", "    Reading BBSLIST", "    K.NET",
                                                "    K0123.NET", "    K0999.NET", "    KK0123.NET", "    KX.NET"}));
}

// Names that only the host can have (a blank, a wildcard) match the search but cannot
// be copied or deleted by DOS commands: they are listed and left alone, empty or not.
TEST_F(VerifyTest, HostOnlyNamesAreListedAndLeftAlone) {
  Members({10});
  test::SetTable({{10001, Local, "Hosted here", "T"}, {10002, 50, "Elsewhere", "T"}});
  const std::vector<std::pair<std::string, std::string>> files = {
      {"K10001 2.NET", "99\r\n"}, {"K3 4.NET", ""}, {"KK1 2.NET", "50\r\n"}, {"K1*.NET", "99\r\n"}, {"K1?.NET", ""}};
  for (const auto& [name, bytes] : files) Net(name, bytes);
  // Used as a wildcard, K1*.NET would match this file too, so its survival shows that no command
  // was run with that name.
  Net("K10001.NET", "10\r\n");

  VerifySubscribers();

  for (const auto& [name, bytes] : files) EXPECT_EQ(NetFile(name), bytes) << name;
  EXPECT_EQ(NetFile("K10001.NET"), "10\r\n");
  EXPECT_EQ(NetworkLog(), "");
  EXPECT_EQ(Screen(), (std::vector<std::string>{"Verifying Subscribers", "    Reading BBSLIST", "    K1*.NET",
                                                "    K10001 2.NET", "    K10001.NET", "    K1?.NET", "    K3 4.NET",
                                                "    KK1 2.NET"}));
}

TEST_F(VerifyTest, WithoutBbsListNothingChanges) {
  // The first round has no BBSLIST.NET, the second a zero-length one. Both expect the same
  // directory listing, so the empty file is itself gone after the run.
  for (const std::string bbsList : {"missing", ""}) {
    SCOPED_TRACE(bbsList);
    test::StartBbs(tree, LongText(Local));
    if (bbsList.empty()) Net("BBSLIST.NET", "");
    // Being the coordinator would normally start the host check; the two screen rows expected
    // below show that it is not reached either.
    g.coordinatorNode = Local;
    test::SetTable({{10001, 50, "Elsewhere", "T"}});
    Net("K10001.NET", "99\r\n");
    Net("KK10002.NET", "50\r\n");
    const std::string subsList = DosLines({SubLine(10001, 50, "Elsewhere")});
    Net("SUBSLIST.NET", subsList);

    VerifySubscribers();

    EXPECT_EQ(Screen(), (std::vector<std::string>{"Verifying Subscribers", "    Reading BBSLIST"}));
    EXPECT_EQ(tree.List("ZYNK/NET1"),
              (std::vector<std::string>{"K10001.NET", "KK10002.NET", "KORVA.NAM", "SUBSLIST.NET"}));
    EXPECT_EQ(NetFile("K10001.NET"), "99\r\n");
    EXPECT_EQ(NetFile("SUBSLIST.NET"), subsList);
    EXPECT_EQ(NetworkLog(), "");
  }
}

TEST_F(VerifyTest, HostsVerifiedOnlyOnTheCoordinator) {
  Members({Local, 40});
  test::SetTable({{10000, 77, "Gone", "T"}});
  const std::string subsList = DosLines({SubLine(10000, 77, "Gone")});
  // 40 is another member system and 0 is no system, so neither equals Local. Host 77 has left, so
  // a host check would have changed the list.
  for (const int32_t coordinator : {40, 0}) {
    g.coordinatorNode = coordinator;
    Net("SUBSLIST.NET", subsList);
    VerifySubscribers();
    EXPECT_EQ(NetFile("SUBSLIST.NET"), subsList);
    // The host check would put its own heading in this row.
    EXPECT_EQ(TrimRight(ConsoleRowText(9)), "Verifying Subscribers");
    EXPECT_FALSE(NetHas("KORVA.TMP"));
  }
  EXPECT_EQ(NetworkLog(), "");
}

TEST_F(VerifyTest, CoordinatorDropsSubsWhoseHostLeft) {
  Members({Local, 40});
  g.coordinatorNode = Local;
  test::SetTable({{10001, 40, "Kept", "T"}});
  // The trailing blanks are deliberate: the log must repeat the line with them.
  const std::string gone = SubLine(10000, 77, "Gone secured area   ");
  const std::string goneAuto = SubLine(100000, 78, "Gone automatic area");
  // Nine digits followed by X where the blank belongs: the line is no sub line, so it is kept
  // although its host column says 77.
  const std::string notSub = "123456789X       77 Not a sub line";
  Net("SUBSLIST.NET", DosLines({"   Area #            General", "", SubLine(9999, 77, "Low number, host gone"), gone,
                                SubLine(10001, 40, "Host still here"), "   Area #            Lost", goneAuto}) +
                          notSub + "\r\n" + SubLine(20000, Local, "Hosted by me"));

  VerifySubscribers();

  // 9999 stays and 10000 goes although both name the departed host 77, so only numbers from 10000
  // up are dropped. Headings and the empty line pass through, and the last line gains its missing
  // CR LF.
  EXPECT_EQ(NetFile("SUBSLIST.NET"),
            DosLines({"   Area #            General", "", SubLine(9999, 77, "Low number, host gone"),
                      SubLine(10001, 40, "Host still here"), "   Area #            Lost", notSub,
                      SubLine(20000, Local, "Hosted by me")}));
  ExpectLog({"Removing message area - Host missing from BBSLIST.NET", "    " + gone,
             "Removing message area - Host missing from BBSLIST.NET", "    " + goneAuto});
  // The heading of the host check stands in row 9, where the subscriber check had its own. Titles
  // of kept and dropped subs are both shown, while headings and the malformed line are not.
  EXPECT_EQ(Screen(), (std::vector<std::string>{"Verifying Hosts", "    Low number, host gone", "    Gone secured area",
                                                "    Host still here", "    Gone automatic area", "    Hosted by me"}));
  EXPECT_EQ(tree.List("ZYNK/NET1"), (std::vector<std::string>{"BBSLIST.NET", "KORVA.NAM", "SUBSLIST.NET"}));
  // Rewriting the file leaves the table in memory as SetTable filled it.
  EXPECT_EQ(g.subCount, 1);
}

TEST_F(VerifyTest, CoordinatorRewritesSubsListWhenNothingIsDropped) {
  Members({Local});
  g.coordinatorNode = Local;
  // Lines ended by a lone LF, the last without any end: the rewrite ends each with CR LF.
  Net("SUBSLIST.NET", "   Area #            General\n" + SubLine(10001, Local, "Mine") + "\n" + SubLine(1, 5, "X"));
  VerifySubscribers();
  // Sub 1 stays although its host 5 is no member, because its number is below 10000.
  EXPECT_EQ(NetFile("SUBSLIST.NET"),
            DosLines({"   Area #            General", SubLine(10001, Local, "Mine"), SubLine(1, 5, "X")}));
  EXPECT_FALSE(NetHas("SUBSLIST.NEW"));
  EXPECT_EQ(NetworkLog(), "");
}

// The size of a large network, run once as a correctness check of the indexed lookups:
// every tenth list has lost one node, the others stay as they are.
TEST_F(VerifyTest, ManyListsAgainstALargeNetwork) {
  std::vector<int32_t> members;
  // The members are the multiples of 3 up to 30000.
  for (int32_t n = 1; n <= 10000; ++n) members.push_back(n * 3);
  Members(members);
  std::vector<test::TestSub> subs;
  for (int32_t s = 0; s < 2000; ++s) subs.push_back({100000 + s, Local, "Area", "T"});
  test::SetTable(subs);
  std::string full, thinned;
  for (int32_t n = 1; n <= 200; ++n) {
    // Multiples of 150 are multiples of 3, so all 200 nodes are members. The leading blank tells
    // an untouched list from a rewritten one, which has lost it.
    full += " " + LongText(n * 150) + "\r\n";
    thinned += LongText(n * 150) + "\r\n";
  }
  // 301 is not a multiple of 3, so it is the one departed node.
  const std::string departed = full + "301\r\n";
  auto name = [](int32_t s) { return "K" + LongText(100000 + s) + ".NET"; };
  for (int32_t s = 0; s < 2000; ++s) Net(name(s), s % 10 == 0 ? departed : full);

  VerifySubscribers();

  std::string log;
  for (int32_t s = 0; s < 2000; ++s) {
    // ASSERT stops at the first wrong list, where EXPECT could print up to 2000 long differences.
    ASSERT_EQ(NetFile(name(s)), s % 10 == 0 ? thinned : full) << s;
    // All names have six digits, so their alphabetical order is also their numeric order, and the
    // log can be built by counting up.
    if (s % 10 == 0) log += "CH 0 KORVA Marrowlink Removing @301 from " + name(s) + " - Not in BBSLIST.NET\r\n";
  }
  EXPECT_EQ(NetworkLog(), log);
}

}  // namespace
}  // namespace korva

/*
 * Runs ProcessRemoteRequests over an e-mail store built byte by byte in a temporary tree and
 * checks what it leaves on disk. A test sets up the host, writes the store and the lists under
 * ZYNK/NET1, runs the requests and compares the files with the expected bytes. A handled request
 * leaves two traces: a change to a subscriber list or the subs list, and "Done " in front of the
 * mail's subject, which MarkedDone works out. The set-up fills the global state g and has to come
 * before the run.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/base/fatal.h"
#include "platform/base/text.h"
#include "requests/request_fixtures.h"
#include "requests/requests.h"
#include "state.h"
#include "support/test_support.h"

namespace korva::test {
namespace {

const std::string Store = "ZYNK/MSGS/EMAIL.DAT";
const std::string SubsList = "ZYNK/NET1/SUBSLIST.NET";
// A heading and one sub line in fixed columns: the number right-aligned in 9, a blank, the host in
// 9, a blank, then the title from offset 20.
const std::string ListHead = DosLines({"Games", "     1234        30 Go Club"});

// The store is records end to end without header or separator, so record r starts at (r - 1) *
// MailRecordLength.
std::string StoreOf(const std::vector<StoredMail>& mails) {
  std::string bytes;
  for (const auto& m : mails) bytes += StoredMailBytes(m);
  return bytes;
}

// The store with the subject of record r (from 1) marked done.
std::string MarkedDone(std::string store, size_t r) {
  // The subject starts at 268 because StoredMailBytes puts 4 + 4 + 40 + 40 + 80 + 80 + 2 + 2 + 4 +
  // 12 bytes before it. For r = 3 and records of 582 bytes, at is 2 * 582 + 268 = 1432.
  const size_t at = (r - 1) * MailRecordLength + 268;
  // The mark pushes the subject 5 bytes to the right and its last 5 bytes fall off: the field has
  // to stay 64 bytes long, or the records behind it would shift.
  const std::string done = Padded("Done " + store.substr(at, 64), 64);
  return store.replace(at, 64, done);
}

// Makes this system node 27. Sub 1234 has another host and sub 100000 is hosted here. The subs
// list lies in the same directory as the subscriber lists, so it is part of the NET1 snapshots.
void StartHost(const TempTree& tree) {
  StartBbs(tree, "27");
  SetTable({{1234, 30, "Go Club", "Games"}, {100000, 27, "Chess Corner", "Games"}});
  tree.Write(SubsList, ListHead);
}

// Runs one mail per case and checks both traces, the list and the mark. Cases such as status 2 or
// network 2 change one point of the first case, so a failure tells which condition broke.
TEST(ProcessRemoteRequests, AddAndDeleteRecognition) {
  struct Case {
    const char* name;
    StoredMail mail;
    // Without a value no list is written before the run, which is a different case from a list of
    // 0 bytes.
    std::optional<std::string> listBefore;
    std::string list;  // the list file's name after
    // Without a value the list must not exist after the run; "" means that it exists and is empty,
    // as after the delete of its last node.
    std::optional<std::string> listAfter;
    // True when the mail gets marked. That includes a delete that finds nothing to remove, since
    // the wanted state is already there.
    bool applied;
  };
  const std::string k = "K100000.NET";
  // An applied change writes the list with CR LF, even if it came with lone CRs. An add of a
  // listed node moves it, so 27, 12 becomes 12, 27. A delete needs the whole line to match, so
  // "127" and " 27" stay. A number beyond 32 bits, such as 99999999999, becomes 2147483647 in the
  // file name and in the list alike.
  const Case cases[] = {
      {"add", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"}, "12\r\n", k, "12\r\n27\r\n", true},
      {"add starts a list", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"}, {}, k, "27\r\n", true},
      {"add to a list without last line end", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"},
       "12", k, "12\r\n27\r\n", true},
      {"add already listed moves to the end", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"},
       "27\r\n12\r\n", k, "12\r\n27\r\n", true},
      {"secured sub left to the operator", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 12345"}, {},
       "K12345.NET", {}, false},
      {"99999 is below the automatic range", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 99999"}, {},
       "K99999.NET", {}, false},
      {"status 2", {2, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"}, "12\r\n", k, "12\r\n", false},
      {"sender name case counts", {1, "KORVA Areafix", "27", 1, "Add Node @27 to Area 100000"}, "12\r\n", k,
       "12\r\n", false},
      {"other network", {1, "KORVA AreaFix", "27", 2, "Add Node @27 to Area 100000"}, "12\r\n", k, "12\r\n", false},
      {"sender address differs", {1, "KORVA AreaFix", "28", 1, "Add Node @27 to Area 100000"}, "12\r\n", k,
       "12\r\n", false},
      {"subject case counts", {1, "KORVA AreaFix", "27", 1, "add Node @27 to Area 100000"}, "12\r\n", k, "12\r\n",
       false},
      {"already done", {1, "KORVA AreaFix", "27", 1, "Done Add Node @27 to Area 100000"}, "12\r\n", k, "12\r\n",
       false},
      {"no area in the subject", {1, "KORVA AreaFix", "27", 1, "Add Node @27"}, "12\r\n", k, "12\r\n", false},
      {"delete keeps the order", {1, "KORVA AreaFix", "27", 1, "Delete Node @27 from Area 100000"},
       "12\r\n27\r\n30\r\n", k, "12\r\n30\r\n", true},
      {"delete the last node leaves an empty list", {1, "KORVA AreaFix", "27", 1, "Delete Node @27 from Area 100000"},
       "27\r\n", k, "", true},
      {"delete of an unlisted node", {1, "KORVA AreaFix", "27", 1, "Delete Node @27 from Area 100000"},
       "12\r\n", k, "12\r\n", true},
      {"delete without a list", {1, "KORVA AreaFix", "27", 1, "Delete Node @27 from Area 100000"}, {}, k, {}, true},
      {"delete in a list of lone CR line ends", {1, "KORVA AreaFix", "27", 1, "Delete Node @27 from Area 100000"},
       "12\r27\r30", k, "12\r\n30\r\n", true},
      {"add after a list of lone CR line ends", {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"},
       "12\r27\r", k, "12\r\n27\r\n", true},
      {"delete compares whole lines", {1, "KORVA AreaFix", "27", 1, "Delete Node @27 from Area 100000"},
       "127\r\n 27\r\n27 \r\n", k, "127\r\n 27\r\n27 \r\n", true},
      {"numbers too wide are clamped",
       {1, "KORVA AreaFix", "99999999999", 1, "Add Node @99999999999 to Area 99999999999"}, {}, "K2147483647.NET",
       "2147483647\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartHost(tree);
    const std::string store = StoreOf({c.mail});
    tree.Write(Store, store);
    if (c.listBefore) tree.Write("ZYNK/NET1/" + c.list, *c.listBefore);
    // Taken after the inputs are written, so it holds the set-up files as well; then just the
    // entry of the tested list is set to the expected result.
    auto expected = Snapshot(tree, "ZYNK/NET1");
    if (c.listAfter)
      expected[c.list] = *c.listAfter;
    else
      expected.erase(c.list);

    ProcessRemoteRequests();

    // A refused mail must leave the store as it was, byte for byte, filler included.
    EXPECT_EQ(tree.Read(Store), c.applied ? MarkedDone(store, 1) : store);
    EXPECT_EQ(Snapshot(tree, "ZYNK/NET1"), expected);  // no work file left either
  }
}

// Requests are marked "Done " only once every change of the step is on disk: a step
// that stops on the way marks none, and the next run applies them again.
TEST(ProcessRemoteRequests, NoRequestIsMarkedBeforeTheStepsChangesAreMade) {
  TempTree tree;
  StartHost(tree);
  const std::string store = StoreOf({{1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"},
                                     {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100001"}});
  tree.Write(Store, store);
  tree.MakeDir("ZYNK/NET1/K100001.NET");  // the second list cannot be written
  // The message has the name in lower case, yet the upper-case directory is what stops the run:
  // the file is looked up without regard to case.
  EXPECT_EQ(FatalLineOf(ProcessRemoteRequests),
            "*** Fatal Error - Cannot open C:\\ZYNK\\NET1\\k100001.net (Is a directory) ***");
  CloseAllFiles(true);
  // The first add is on disk although its mail is unmarked. Applying it again does no harm, since
  // a listed node is moved and not doubled.
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100000.NET"), "27\r\n");
  EXPECT_EQ(tree.Read(Store), store);
}

// A list that is a link to another list: a request for the link name sees what the
// requests before it made of the list, in either order.
TEST(ProcessRemoteRequests, ListThatIsALinkIsNeverReplaced) {
  for (const bool linkFirst : {false, true}) {
    TempTree tree;
    StartHost(tree);
    SetTable({{100000, 27, "Chess Corner", "Games"}, {100001, 27, "Chess Too", "Games"}});
    tree.Write("ZYNK/NET1/K100000.NET", "12\r\n30\r\n");
    // The target is relative, so it resolves inside ZYNK/NET1, next to the link.
    ASSERT_EQ(symlink("K100000.NET", tree.Path("ZYNK/NET1/K100001.NET").c_str()), 0);
    const StoredMail viaList{1, "KORVA AreaFix", "7", 1, "Add Node @7 to Area 100000"};
    const StoredMail viaLink{1, "KORVA AreaFix", "8", 1, "Add Node @8 to Area 100001"};
    // The order decides how far the run gets: with the link first it stops before node 7 is added,
    // otherwise node 7 is already in the list when the link stops it.
    tree.Write(Store, linkFirst ? StoreOf({viaLink, viaList}) : StoreOf({viaList, viaLink}));
    // The list under its own name takes its request; the link is never replaced by a
    // list of its own: the run stops naming it, and the link stays.
    try {
      ProcessRemoteRequests();
      ADD_FAILURE() << "a list that is a link was changed";
    } catch (const FatalError& error) {
      EXPECT_STREQ(error.what(), "*** Fatal Error - Cannot copy to C:\\ZYNK\\NET1\\k100001.net (Is a symbolic link) ***");
    }
    CloseAllFiles(true);
    EXPECT_EQ(tree.Read("ZYNK/NET1/K100000.NET"), linkFirst ? "12\r\n30\r\n" : "12\r\n30\r\n7\r\n") << linkFirst;
    char target[64] = {};
    // readlink puts no zero byte after the text; the cleared array and the size less one leave one
    // there for the comparison.
    ASSERT_GT(readlink(tree.Path("ZYNK/NET1/K100001.NET").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "K100000.NET");
  }
}

// An ordinary mail between two requests must stay unmarked and must not end the run. The same add
// twice gives one line in the list, yet both mails are marked.
TEST(ProcessRemoteRequests, EveryRequestOfTheStoreIsHandledInOrderAndThePartialTailIsLeft) {
  TempTree tree;
  StartHost(tree);
  const std::string records = StoreOf({{1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"},
                                       {1, "John Smith", "40", 1, "Hello there"},
                                       {1, "KORVA AreaFix", "27", 1, "Add Node @27 to Area 100000"}});
  // The tail is the start of a fourth add request: it belongs to no record.
  const std::string tail = StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Add Node @30 to Area 100000"}).substr(0, 100);
  // The tail is 100 of 582 bytes and ends inside the sender address, well before the subject at
  // 268. Node 30 must therefore not reach the list, and the tail must come back unchanged.
  tree.Write(Store, records + tail);

  ProcessRemoteRequests();

  EXPECT_EQ(tree.Read(Store), MarkedDone(MarkedDone(records, 1), 3) + tail);
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100000.NET"), "27\r\n");
}

// A missing store is no error: the run still shows its heading, creates EMAIL.DAT with 0 bytes and
// leaves NET1 alone.
TEST(ProcessRemoteRequests, MissingStoreIsCreatedEmpty) {
  TempTree tree;
  StartHost(tree);
  const auto before = Snapshot(tree, "ZYNK/NET1");
  ProcessRemoteRequests();
  EXPECT_TRUE(ScreenShows("    Processing Remote Subscription Requests"));
  EXPECT_EQ(Snapshot(tree, "ZYNK/MSGS"), (std::map<std::string, std::string>{{"EMAIL.DAT", ""}}));
  EXPECT_EQ(Snapshot(tree, "ZYNK/NET1"), before);
}

// One appended line cut into its fields. Host and title keep their blanks, so that the tests can
// check the alignment and a leading blank in the title.
struct SubLine {
  int32_t number;
  std::string host, title;
};

// The lines appended after the list's old content, each checked for the picture.
std::vector<SubLine> AppendedLines(const TempTree& tree, const std::string& head) {
  const std::string list = tree.Read(SubsList);
  EXPECT_EQ(list.substr(0, head.size()), head);
  std::vector<SubLine> lines;
  // std::min keeps substr from throwing when the list came out shorter than head; the check above
  // has then recorded the failure but does not leave the function.
  std::string rest = list.substr(std::min(head.size(), list.size()));
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    EXPECT_NE(end, std::string::npos) << "line without CR LF";
    if (end == std::string::npos) break;
    const std::string line = rest.substr(0, end);
    rest.erase(0, end + 2);
    EXPECT_GE(line.size(), 20u);
    // Below 20 characters the number and host columns are incomplete, and the substr calls further
    // down could run out of range. At exactly 20 the title is empty.
    if (line.size() < 20) continue;
    EXPECT_TRUE(IsSubLine(line)) << line;
    EXPECT_EQ(line[19], ' ');
    lines.push_back({LongValue(line.substr(0, 9)), line.substr(10, 9), line.substr(20)});
  }
  return lines;
}

// The word after "Create" picks the range: exactly "Secured" gives 10000 to 99999, the other words
// tried here 100000 to 999999. The test checks the range and not a fixed number. The host is the
// sender's address, right-aligned in 9 columns.
TEST(ProcessRemoteRequests, CreateRequestsAppendNumberedSubs) {
  struct Case {
    const char* name;
    std::string subject, senderAddress;
    int32_t low, high;
    std::string host, title;
  };
  // One blank ends the type word, so a second one belongs to the title. In the last case CR and LF
  // become blanks, which makes 2 + 4 = 6 before 5555; left as they are, they would end the line
  // and start a second sub line.
  const Case cases[] = {
      {"secured", "Create Secured Chess Corner", "27", 10000, 99999, "       27", "Chess Corner"},
      {"auto subscription", "Create AutoSubscription Chess Corner", "30", 100000, 999999, "       30",
       "Chess Corner"},
      {"any other word", "Create Public Chess Corner", "30", 100000, 999999, "       30", "Chess Corner"},
      {"type compared exactly", "Create secured Chess Corner", "30", 100000, 999999, "       30", "Chess Corner"},
      {"title keeps a leading blank", "Create Secured  Chess", "31", 10000, 99999, "       31", " Chess"},
      {"control characters become blanks", "Create Secured Evil\r\n    5555        31 Forged\x1a\x7f!", "31", 10000,
       99999, "       31", "Evil      5555        31 Forged  !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartHost(tree);
    const std::string store = StoreOf({{1, "KORVA AreaFix", c.senderAddress, 1, c.subject}});
    tree.Write(Store, store);

    ProcessRemoteRequests();

    EXPECT_EQ(tree.Read(Store), MarkedDone(store, 1));
    const auto lines = AppendedLines(tree, ListHead);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_GE(lines[0].number, c.low);
    EXPECT_LE(lines[0].number, c.high);
    // Entries count from 1, so 0 means that no entry has this number. It is asked after the run:
    // the new sub stands in the list file but is not found through the table.
    EXPECT_EQ(FirstEntryOf(lines[0].number), 0);
    EXPECT_EQ(lines[0].host, c.host);
    EXPECT_EQ(lines[0].title, c.title);
  }
}

// The list written here is ListHead without its last CR LF. Checking it against the full ListHead
// proves that the line end is added before the new sub.
TEST(ProcessRemoteRequests, CreateStartsItsOwnLineAfterALastLineWithoutEnd) {
  TempTree tree;
  StartHost(tree);
  tree.Write(SubsList, "Games\r\n     1234        30 Go Club");
  tree.Write(Store, StoreOf({{1, "KORVA AreaFix", "27", 1, "Create Secured Chess Corner"}}));
  ProcessRemoteRequests();
  const auto lines = AppendedLines(tree, ListHead);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].title, "Chess Corner");
}

// All but two secured numbers belong to subs of the table: the two creates must get
// exactly those two, each once; a third create finds no number and is left alone.
TEST(ProcessRemoteRequests, CreatedNumbersAreUniqueAmongTheTableAndEachOther) {
  TempTree tree;
  StartBbs(tree, "27");
  const std::set<int32_t> freeNumbers = {10000, 99999};
  // Entry 0 is a placeholder that subCount leaves out. The loop adds 90000 - 2 = 89998 entries
  // after it.
  g.subscriptionTable.assign(1, SubscriptionEntry{});
  for (int32_t n = 10000; n <= 99999; ++n)
    if (!freeNumbers.count(n)) g.subscriptionTable.push_back({n, 30, 'E', 'N'});
  g.subCount = static_cast<int32_t>(g.subscriptionTable.size()) - 1;
  // Has to come after the table is filled: SetTable is not used here, so count and index must be
  // brought in step by hand.
  BuildSubIndex();
  tree.Write(SubsList, ListHead);
  const std::string store = StoreOf({{1, "KORVA AreaFix", "27", 1, "Create Secured First"},
                                     {1, "KORVA AreaFix", "27", 1, "Create Secured Second"},
                                     {1, "KORVA AreaFix", "27", 1, "Create Secured Third"},
                                     {1, "KORVA AreaFix", "27", 1, "Create AutoSubscription Fourth"}});
  tree.Write(Store, store);

  ProcessRemoteRequests();

  const auto lines = AppendedLines(tree, ListHead);
  ASSERT_EQ(lines.size(), 3u);
  // The set takes the two numbers in either order, but a number given twice would leave it with
  // one member.
  EXPECT_EQ((std::set<int32_t>{lines[0].number, lines[1].number}), freeNumbers);
  EXPECT_EQ(lines[0].title, "First");
  EXPECT_EQ(lines[1].title, "Second");
  EXPECT_EQ(lines[2].title, "Fourth");
  EXPECT_GE(lines[2].number, 100000);
  // Record 3 keeps its subject and so remains an open request. Running out of secured numbers does
  // not stop record 4, which takes its number from the other range.
  EXPECT_EQ(tree.Read(Store), MarkedDone(MarkedDone(MarkedDone(store, 1), 2), 4));
}

}  // namespace
}  // namespace korva::test

// Receipts: the record's text, the receipt subject read back, and the requester's
// matching of the receipts in its e-mail store to the requests it mailed.
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/base/text.h"
#include "requests/receipts.h"
#include "requests/request_fixtures.h"
#include "state.h"
#include "support/test_support.h"

namespace korva::test {
namespace {

const std::string Store = "ZYNK/MSGS/EMAIL.DAT";
const std::string Record = "ZYNK/NET1/KORVA.RCP";

// Formatting, parsing and formatting again must give the same text. That alone would miss a field
// dropped in both directions, so single fields are checked as well.
TEST(ReceiptRecord, EveryEntryComesBackAsWritten) {
  ReceiptRecord record;
  // The values are kind, sub, node asked, date mailed, state, date settled, reason and title. A
  // waiting request has no settled date; the other two carry one.
  record.mailed = {{"Add", 100000, 5, "2026-12-01", RequestState::Waiting, "", "", ""},
                   {"Delete", 12345, 5, "2026-12-01", RequestState::Refused, "2026-12-02", "not automatic", ""},
                   {"Create", 123456, 1, "2026-12-03", RequestState::Created, "2026-12-04", "", "Secured Chess"}};
  // The false marks an answer still owed. Its last text contains quotation marks, which have to
  // survive in the file.
  record.answers = {{"30", 739029909, "Add Node @30 to Area 100000", false, "Receipt: Add 100000: added",
                     "Added: node 30 receives sub 100000 \"Chat\" from node 27"}};
  // A negative time stamp, because the field is a signed 32-bit number.
  record.taken = {{"5", -2, "Receipt: Add 100000: added"}};
  const std::string text = FormatReceiptRecord(record);
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "KORVA receipts 1");
  EXPECT_EQ(FormatReceiptRecord(ParseReceiptRecord(text)), text);
  const ReceiptRecord back = ParseReceiptRecord(text);
  ASSERT_EQ(back.mailed.size(), 3u);
  EXPECT_EQ(back.mailed[1].reason, "not automatic");
  EXPECT_EQ(back.mailed[2].state, RequestState::Created);
  EXPECT_FALSE(back.answers.at(0).mailed);
  EXPECT_EQ(back.taken.at(0).timeStamp, -2);
}

TEST(ReceiptRecord, LinesThatAreNoEntryArePassedOver) {
  // A whole mailed line has nine tab-separated fields counting its keyword, so empty ones at the
  // end still need their tabs: a waiting request ends in three. Each line here breaks one rule.
  const char* const lines[] = {
      "mailed\tAdd\t100000\t5\t2026-12-01\twaiting\t\t",         // a field short
      "mailed\tJoin\t100000\t5\t2026-12-01\twaiting\t\t\t",      // no kind of request
      "mailed\tAdd\t1e5\t5\t2026-12-01\twaiting\t\t\t",          // no whole number
      "mailed\tAdd\t100000\t5\t2026-13-01\twaiting\t\t\t",       // no date
      "mailed\tAdd\t100000\t5\t2026-12-01\tconfirmed\t\t\t",     // settled without its date
      "mailed\tAdd\t100000\t5\t2026-12-01\tlost\t\t\t",          // no state
      "answer\t30\t1\tAdd Node @30 to Area 100000\tsent\tx\ty",  // neither owed nor mailed
      "taken\t5\t99999999999\tReceipt: Add 1: added",            // beyond 32 bits
      "note\tsomething else",
  };
  // Each line gets a record of its own under a valid heading, so its rejection can't be blamed on
  // the heading or hidden by its neighbours.
  for (const char* line : lines) {
    const ReceiptRecord record = ParseReceiptRecord(DosLines({"KORVA receipts 1", line}));
    EXPECT_TRUE(record.Empty()) << line;
  }
}

TEST(ReceiptSubject, IsReadBackAsTheHostWroteIt) {
  struct Case {
    std::string kind;
    RequestOutcome outcome;
    std::string subject;
    RequestState state;
    std::string reason, title;
  };
  // The outcome's fields are result, sub, node, way of subscribing and title. For a refusal the
  // reason is the text after "left alone, ": the outcome for node 31 gives "names node 31". The
  // title "New: Area" has a colon of its own, so only the colon before the title may separate it.
  // A create that found no free number is written with sub 0.
  const Case cases[] = {
      {"Add", {Outcome::Added, 100000, 30, "", ""}, "Receipt: Add 100000: added", RequestState::Confirmed, "", ""},
      {"Delete", {Outcome::Removed, 100000, 30, "", ""}, "Receipt: Delete 100000: removed", RequestState::Confirmed,
       "", ""},
      {"Delete", {Outcome::NotAutomatic, 12345, 30, "", ""}, "Receipt: Delete 12345: left alone, not automatic",
       RequestState::Refused, "not automatic", ""},
      {"Add", {Outcome::NotSender, 100000, 31, "", ""}, "Receipt: Add 100000: left alone, names node 31",
       RequestState::Refused, "names node 31", ""},
      {"Create", {Outcome::Created, 123456, 0, "AutoSubscription", "New: Area"},
       "Receipt: Create 123456: created: New: Area", RequestState::Created, "", "New: Area"},
      {"Create", {Outcome::NoFreeNumber, 0, 0, "Secured", "Chess"},
       "Receipt: Create 0: left alone, no free number: Chess", RequestState::Refused, "no free number", "Chess"},
  };
  for (const Case& c : cases) {
    const std::string subject = ReceiptSubject(c.kind, c.outcome);
    EXPECT_EQ(subject, c.subject);
    ReceiptFacts facts;
    // Padded to the width of the subject field, as it arrives in a mail record; the spaces must
    // not end up in the reason or title.
    ASSERT_TRUE(ParseReceiptSubject(Padded(subject, 64), facts)) << subject;
    EXPECT_EQ(facts.kind, c.kind) << subject;
    EXPECT_EQ(facts.number, c.outcome.sub) << subject;
    EXPECT_EQ(facts.state, c.state) << subject;
    EXPECT_EQ(facts.reason, c.reason) << subject;
    EXPECT_EQ(facts.title, c.title) << subject;
  }
  // Near misses: a missing space, an unknown kind, a number in words, an unknown result, an empty
  // reason, a subject already marked Done, and a request. None may pass for a receipt.
  for (const char* other : {"Receipt:Add 1: added", "Receipt: Join 1: added", "Receipt: Add one: added",
                            "Receipt: Add 1: maybe", "Receipt: Add 1: left alone, ", "Done Receipt: Add 1: added",
                            "Add Node @27 to Area 100000"}) {
    ReceiptFacts facts;
    EXPECT_FALSE(ParseReceiptSubject(other, facts)) << other;
  }
}

TEST(ReceiptResult, NamesBothNodesAndCleansWhatCameFromTheRequest) {
  // The arguments after the outcome are the requesting node, this node and the sub's title.
  EXPECT_EQ(ReceiptResult({Outcome::Added, 12345, 30, "", ""}, "30", "27", "Chat Area"),
            "Added: node 30 receives sub 12345 \"Chat Area\" from node 27");
  EXPECT_EQ(ReceiptResult({Outcome::Removed, 12345, 30, "", ""}, "30", "27", "Chat Area"),
            "Removed: node 30 no longer receives sub 12345 \"Chat Area\"");
  // The node named in the request, 31, comes from the outcome, and the node it came from, 30, from
  // the argument.
  EXPECT_EQ(ReceiptResult({Outcome::NotSender, 12345, 31, "", ""}, "30", "27", ""),
            "Left alone: the request names node 31 but came from node 30");
  // Each control byte becomes one space, so CR and LF leave two spaces in "New  Area". The title
  // comes from the outcome here, as the new sub has no title to pass in.
  EXPECT_EQ(ReceiptResult({Outcome::Created, 123456, 0, "AutoSub\x1bscription", "New\r\nArea"}, "30", "27", ""),
            "Created: sub 123456 \"New  Area\" (AutoSub scription), hosted by node 30; in SUBSLIST.NET from its "
            "next distribution");
  // Control bytes at the end go together with the trailing spaces.
  EXPECT_EQ(CleanText("a\tb\x7f\x1a  "), "a b");
}

// One system in one process: requests recorded as SendAreaFixRequest does,
// receipts put into the store as the mail software delivers them.
class OneSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    StartBbs(tree, "27");
    g.receipts = true;
    SetTable({{100000, 5, "Chess Corner", "Games"}, {12345, 5, "Go Club", "Games"}});
  }

  // Reads the record from disk again on each call and keeps it in the member, so that the returned
  // reference outlives the call. The next call replaces it: don't hold two results at once.
  const MailedEntry& Latest(int32_t sub) {
    record = LoadReceiptRecord();
    const MailedEntry* entry = LatestRequestFor(record, sub);
    // Thrown because the ASSERT macros need a function returning void; the framework reports the
    // exception as a failure of the test.
    if (!entry) throw std::runtime_error("no request for sub " + std::to_string(sub));
    return *entry;
  }

  TempTree tree;
  // Holds what the last call of Latest loaded, so a test that looks at it directly has to call
  // Latest first.
  ReceiptRecord record;
};

TEST_F(OneSystem, ReceiptsSettleOnlyTheRequestsTheyAnswer) {
  RecordRequestMailed("Add", 100000, "5");
  RecordRequestMailed("Add", 12345, "5");
  // Recorded with sub 0, because the host picks the number; the receipt brings it.
  RecordRequestMailed("Create AutoSubscription A title of thirty-two characters", 0, "1");
  EXPECT_EQ(Latest(100000).state, RequestState::Waiting);
  EXPECT_EQ(Latest(100000).mailed, "1993-06-01");
  tree.Write(Store, StoredMailBytes({1, "KORVA AreaFix", "5", 1, "Receipt: Add 100000: added"}) +
                        // from another node than the request went to
                        StoredMailBytes({1, "KORVA AreaFix", "9", 1, "Receipt: Add 12345: left alone, not automatic"}) +
                        // of another network, and from another sender
                        StoredMailBytes({1, "KORVA AreaFix", "5", 2, "Receipt: Add 12345: left alone, not automatic"}) +
                        StoredMailBytes({1, "Joe", "5", 1, "Receipt: Add 12345: left alone, not automatic"}) +
                        // a create receipt whose title was cut to the subject's width
                        StoredMailBytes({1, "KORVA AreaFix", "1", 1,
                                         "Receipt: Create 654321: created: A title of thirty-two characters"}));
  // Requests in the store are marked Done when handled, but receipts must leave its bytes
  // unchanged.
  const std::string storeBefore = tree.Read(Store);
  StartReceipts();
  EXPECT_EQ(tree.Read(Store), storeBefore);  // receipts are only read
  EXPECT_EQ(Latest(100000).state, RequestState::Confirmed);
  EXPECT_EQ(Latest(100000).settled, "1993-06-01");
  // Three receipts name this sub, but one has the wrong node, one the wrong network and one the
  // wrong sender, so the request stays open.
  EXPECT_EQ(Latest(12345).state, RequestState::Waiting);
  // The words before the title take 33 characters and the title 32, one more than the 64 of the
  // subject. The receipt therefore arrives without the final "s", and matching has to accept the
  // shortened title. The request is then found under its new number.
  EXPECT_EQ(Latest(654321).state, RequestState::Created);
  EXPECT_EQ(Latest(654321).kind, "Create");
  EXPECT_EQ(record.taken.size(), 3u);  // every receipt of this network, also the one that settles nothing
}

// The store keeps a receipt after it was used, so the record has to remember which ones were
// taken; otherwise an old "added" would confirm a new request.
TEST_F(OneSystem, AReceiptTakenOnceNeverSettlesALaterRequest) {
  RecordRequestMailed("Add", 100000, "5");
  tree.Write(Store, StoredMailBytes({1, "KORVA AreaFix", "5", 1, "Receipt: Add 100000: added"}));
  StartReceipts();
  ASSERT_EQ(Latest(100000).state, RequestState::Confirmed);
  // Dropped and subscribed again: the old receipt is still in the store.
  RecordRequestMailed("Delete", 100000, "5");
  // Same kind, sub and node as the first request: only the memory of the taken receipt tells the
  // two apart.
  RecordRequestMailed("Add", 100000, "5");
  StartReceipts();
  EXPECT_EQ(Latest(100000).state, RequestState::Waiting);
  EXPECT_EQ(record.mailed.size(), 1u);  // the latest request of a sub is the one kept
  // Once the sysop deletes the receipt from the store, the record forgets it.
  tree.Write(Store, "");
  // Forgetting receipts that left the store keeps the list from growing without end.
  StartReceipts();
  EXPECT_TRUE(LoadReceiptRecord().taken.empty());
}

TEST_F(OneSystem, NothingIsWrittenWithoutTheOption) {
  g.receipts = false;
  tree.Write(Store, StoredMailBytes({1, "KORVA AreaFix", "5", 1, "Receipt: Add 100000: added"}));
  StartReceipts();
  // The request itself must still be mailed; only its entry in the record is left out.
  SendAreaFixRequest(1, "Add");
  EXPECT_FALSE(tree.Exists(Record));
  EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), std::vector<std::string>{"Add Node @27 to Area 100000"});
}

// The host's side in one process: node 27 hosts Chess Corner.
TEST_F(OneSystem, HostAnswersRequestsOfThisNetworkOnlyAndEachOnce) {
  // Only the first three are answered. The others have a different sender, another network, a
  // receipt for a subject, or a Done mark. The literal with the control byte is split because the
  // "A" of "Area" would otherwise be read as part of the hex escape.
  tree.Write(Store, StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Add Node @30 to Area 100000"}) +
                        StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Delete Node @31 from Area 100000"}) +
                        StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Create AutoSubscription New\x07" "Area"}) +
                        StoredMailBytes({1, "Joe", "30", 1, "Add Node @30 to Area 100000"}) +
                        StoredMailBytes({1, "KORVA AreaFix", "30", 2, "Add Node @30 to Area 100000"}) +
                        StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Receipt: Add 100000: added"}) +
                        StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Done Add Node @30 to Area 100001"}));
  StartReceipts();
  ProcessRemoteRequests();
  const std::vector<PacketMessage> sent = Packet(tree, "SPOOL.NET");
  const std::vector<std::string> subjects = Subjects(sent);
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[0], "Receipt: Add 100000: added");
  EXPECT_EQ(subjects[1], "Receipt: Delete 100000: left alone, names node 31");
  // The number is chosen during the run, so only its form is checked: six digits, the first not
  // zero. The control byte of the title has become a space.
  EXPECT_TRUE(std::regex_match(subjects[2], std::regex("Receipt: Create [1-9][0-9]{5}: created: New Area")))
      << subjects[2];
  EXPECT_EQ(sent[0].text, "Added: node 30 receives sub 100000 \"Chess Corner\" from node 27\r\n"
                          "A test signature\r\nTest BBS\r\n");
  EXPECT_EQ(sent[1].text.substr(0, sent[1].text.find('\r')),
            "Left alone: the request names node 31 but came from node 30");
  for (const PacketMessage& m : sent) {
    EXPECT_EQ(TrimRight(m.record.senderName), "KORVA AreaFix");
    EXPECT_EQ(TrimRight(m.record.recipientAddress), "30");
    // The cast matters where char is signed: bytes from 128 up would be negative and count as
    // control characters.
    for (const char c : m.record.subject + m.text)
      EXPECT_FALSE(static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') << m.text;
  }
  // The handled requests are still in the store, and a second pass must not answer them again.
  ProcessRemoteRequests();
  EXPECT_EQ(Packet(tree, "SPOOL.NET").size(), 3u);
}

// A run that stopped after its receipt reached the packet and before the record said
// so: the next run mails it only when the packet no longer holds it.
TEST_F(OneSystem, AnswerOwedFromAStoppedRunIsNotMailedTwice) {
  tree.Write(Store, StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Add Node @30 to Area 100000"}));
  StartReceipts();
  ProcessRemoteRequests();
  const std::string mailed = tree.Read(Record);
  // The tab in front matters: a line for a mailed request starts with the same word, while here it
  // is the state field inside an answer line.
  const size_t at = mailed.find("\tmailed\t");
  ASSERT_NE(at, std::string::npos) << mailed;
  // Works on a copy, since the untouched text is what the record must return to.
  const std::string owed = std::string(mailed).replace(at, 8, "\towed\t");

  tree.Write(Record, owed);
  StartReceipts();
  ProcessRemoteRequests();
  // The packet still holds the receipt, so nothing is added and the answer only goes from owed to
  // mailed, giving the same record bytes as before.
  EXPECT_EQ(Packet(tree, "SPOOL.NET").size(), 1u);
  EXPECT_EQ(tree.Read(Record), mailed);

  tree.Write(Record, owed);
  tree.Write("ZYNK/DATA/SPOOL.NET", "");  // collected by the mail software meanwhile
  StartReceipts();
  ProcessRemoteRequests();
  EXPECT_EQ(Subjects(Packet(tree, "SPOOL.NET")), std::vector<std::string>{"Receipt: Add 100000: added"});
}

TEST(RequestDates, CountDaysAcrossMonthsAndYears) {
  EXPECT_EQ(DaysBetween("2026-12-14", "2026-12-21"), 7);
  // 2024 is a leap year, so February 29 lies between the two dates.
  EXPECT_EQ(DaysBetween("2024-02-28", "2024-03-01"), 2);
  EXPECT_EQ(DaysBetween("2026-12-31", "2027-01-01"), 1);
  // A date that can't be read counts as no days passed, not as an error.
  EXPECT_EQ(DaysBetween("not a date", "2027-01-01"), 0);
}

}  // namespace
}  // namespace korva::test

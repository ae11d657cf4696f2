// Receipts across three systems of one network: a subscriber (node 27), a host (node 5)
// and the co-ordinator (node 1), run by the real korva binary with --receipts, with
// korva-mail carrying the requests and the receipts between them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "network/network_helpers.h"
#include "platform/base/text.h"

namespace korva::test {
namespace {

const std::string Spool = "ZYNK/DATA/SPOOL.NET";
const std::string Store = "ZYNK/MSGS/EMAIL.DAT";
const std::string Texts = "ZYNK/MSGS/MAILTEXT.TXT";
const std::string SubsList = "ZYNK/NET1/SUBSLIST.NET";
// Tells korva which requests and receipts it has dealt with. A tree gets this file only when it is
// run with --receipts.
const std::string Record = "ZYNK/NET1/KORVA.RCP";

// Builds a BBSLIST.NET line by column: the address fills 9 characters, so "@27" is followed by six
// blanks, and the co-ordinator's SC mark starts at offset 72. resize would also cut a longer text,
// so the parts have to fit.
std::string MemberLine(const std::string& node, bool coordinator = false) {
  std::string line = "@" + node;
  line.resize(9, ' ');
  line += "Member " + node;
  if (coordinator) {
    line.resize(72, ' ');
    line += "SC";
  }
  return line;
}

// An automatic sub and a secured one, both hosted by node 5.
const std::string SubsListText =
    DosLines({"   Area #           Hobbies", "   100000         5 Retro Gaming", "    12345         5 Chat Area"});

// Packet subjects are padded to 64 characters; trimming them lets the tests compare plain text.
std::vector<std::string> Subjects(const std::vector<MailRecord>& messages) {
  std::vector<std::string> subjects;
  for (const MailRecord& m : messages) subjects.push_back(TrimRight(m.subject));
  return subjects;
}

class Receipts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first pair fixes the element type of the list, and the bare braces after it convert to
    // that type.
    for (const auto& [tree, node] : {std::pair{&subscriber, "27"}, {&host, "5"}, {&coordinator, "1"}}) {
      WriteBbsConfig(*tree, node);
      tree->Write(SubsList, SubsListText);
      tree->Write("ZYNK/NET1/BBSLIST.NET", DosLines({MemberLine("1", true), MemberLine("5"), MemberLine("27")}));
    }
  }

  // Names all three trees, so requests and receipts travel in the same call, whichever way they
  // go, and each spool is empty afterwards.
  void Deliver() {
    const RunResult run =
        MailCommand({"deliver", subscriber.Path("ZYNK"), host.Path("ZYNK"), coordinator.Path("ZYNK")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }

  // The subscriber's requests in its --list --json, by sub.
  nlohmann::json RequestOf(int32_t sub) {
    // Each call is a korva run of its own and shows what the tree's files hold at that moment.
    const RunResult run = Korva(subscriber, "--list --json --receipts");
    const nlohmann::json list = nlohmann::json::parse(run.out);
    for (const auto& entry : list["subs"])
      if (entry["sub"] == sub) return entry["request"];
    // Puts the whole listing into the failure, since the caller only gets an empty value to
    // compare.
    ADD_FAILURE() << "no sub " << sub << " in " << run.out;
    return {};
  }

  TempTree subscriber, host, coordinator;
};

// One long exchange: each block works on what the previous ones left in the three trees, so their
// order matters.
TEST_F(Receipts, HostAnswersEachRequestOnceAndTheSubscriberSeesWhereEachStands) {
  {
    SCOPED_TRACE("the subscriber subscribes to both subs on the screen; both requests wait");
    // A blank subscribes to the first sub, Down and another blank to the second, and q leaves the
    // list. Then the dialog for a new message base comes up twice, so its answers are sent twice.
    Korva(subscriber, "--receipts", " " + Down + " q" + NewBaseAnswers + NewBaseAnswers);
    EXPECT_EQ(Subjects(PacketMessages(subscriber, Spool)),
              (std::vector<std::string>{"Add Node @27 to Area 100000", "Add Node @27 to Area 12345"}));
    EXPECT_EQ(RequestOf(100000)["state"], "waiting");
    EXPECT_EQ(RequestOf(12345)["node"], 5);
    const RunResult table = Korva(subscriber, "--list --receipts");
    EXPECT_TRUE(std::regex_search(table.out, std::regex("waiting since 20[0-9]{2}-[0-9]{2}-[0-9]{2}"))) << table.out;
  }
  {
    SCOPED_TRACE("the host's dry run names the receipts it would mail, and mails none");
    Deliver();
    const RunResult dry = Korva(host, "--receipts /AUTO --dry-run");
    EXPECT_NE(dry.out.find("Receipts mailed:\n    to node 27: Receipt: Add 100000: added  (C:\\ZYNK\\DATA\\SPOOL.NET)\n"),
              std::string::npos)
        << dry.out;
    // A spool file or a record written here would make the real run below believe that it had
    // already answered.
    EXPECT_FALSE(host.Exists(Spool));
    EXPECT_FALSE(host.Exists(Record));
  }
  {
    SCOPED_TRACE("the host applies the automatic sub's request and answers both");
    const RunResult run = Korva(host, "--receipts /AUTO --quiet");
    EXPECT_NE(run.out.find("    receipt  to node 27: Receipt: Add 12345: left alone, not automatic\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(host.Read("ZYNK/NET1/K100000.NET"), "27\r\n");
    // The applied request is marked with Done. The one left alone keeps its subject, so the host's
    // sysop still finds it as an open request.
    EXPECT_EQ(StoreSubjects(host, Store),
              (std::vector<std::string>{"Done Add Node @27 to Area 100000", "Add Node @27 to Area 12345"}));
    const std::vector<MailRecord> sent = PacketMessages(host, Spool);
    EXPECT_EQ(Subjects(sent), (std::vector<std::string>{"Receipt: Add 100000: added",
                                                         "Receipt: Add 12345: left alone, not automatic"}));
    for (const MailRecord& m : sent) {
      EXPECT_EQ(TrimRight(m.senderName), "KORVA AreaFix");
      EXPECT_EQ(TrimRight(m.recipientAddress), "27");
    }
  }
  {
    SCOPED_TRACE("a later run of the host answers nothing again, also the request it leaves alone");
    Korva(host, "--receipts /AUTO");
    // Nothing was delivered in between, so the two are those of the run before. The open request
    // for sub 12345 carries no Done mark, so the subject alone cannot be what stops a second
    // answer.
    EXPECT_EQ(PacketMessages(host, Spool).size(), 2u);
  }
  {
    SCOPED_TRACE("the receipts reach the subscriber with their results");
    Deliver();
    const std::string texts = subscriber.Read(Texts);
    EXPECT_NE(texts.find("Added: node 27 receives sub 100000 \"Retro Gaming\" from node 5\r\n"), std::string::npos)
        << texts;
    EXPECT_NE(texts.find("Left alone: sub 12345 is not an automatic sub; its host's sysop handles the request\r\n"),
              std::string::npos)
        << texts;
  }
  {
    SCOPED_TRACE("the subscriber's next run settles both requests and answers no receipt");
    const RunResult run = Korva(subscriber, "--receipts /AUTO --quiet");
    EXPECT_NE(run.out.find("    read     from node 5: Receipt: Add 100000: added\n"), std::string::npos) << run.out;
    // The delivery emptied this spool, so a message here would be new. Receipts that were
    // themselves answered would go back and forth between the two systems without end.
    EXPECT_TRUE(PacketMessages(subscriber, Spool).empty());
    EXPECT_EQ(StoreSubjects(subscriber, Store), (std::vector<std::string>{"Receipt: Add 100000: added",
                                                                          "Receipt: Add 12345: left alone, not automatic"}));
    EXPECT_EQ(RequestOf(100000)["state"], "confirmed");
    const nlohmann::json refused = RequestOf(12345);
    EXPECT_EQ(refused["state"], "refused");
    // The reason is the receipt's own sentence without its leading "Left alone: ".
    EXPECT_EQ(refused["reason"], "sub 12345 is not an automatic sub; its host's sysop handles the request");
  }
}

TEST_F(Receipts, CreateRequestComesBackWithTheNewNumber) {
  // The keys are c, a, the name ended by Enter, and q to leave the screen.
  Korva(subscriber, "--receipts", "caChess Corner\nq");
  Deliver();
  Korva(coordinator, "--receipts /AUTO");
  const std::vector<MailRecord> sent = PacketMessages(coordinator, Spool);
  ASSERT_EQ(sent.size(), 1u);
  std::smatch found;
  // Needs a variable of its own: the match results point into this string and are read after the
  // match.
  const std::string subject = TrimRight(sent[0].subject);
  ASSERT_TRUE(std::regex_match(subject, found, std::regex("Receipt: Create ([1-9][0-9]{5}): created: Chess Corner")))
      << subject;
  const int32_t number = std::stoi(found[1]);
  // The number is aligned to 9 characters and the host to the 10 after it, so eight blanks stand
  // before 27, the requester.
  EXPECT_NE(coordinator.Read(SubsList).find(RightAlign(number, 9) + "        27 Chess Corner\r\n"), std::string::npos);

  Deliver();
  EXPECT_NE(subscriber.Read(Texts).find("Created: sub " + std::to_string(number) +
                                        " \"Chess Corner\" (AutoSubscription), hosted by node 27; in SUBSLIST.NET "
                                        "from its next distribution\r\n"),
            std::string::npos);
  // The receipt is read before the list arrives. Until the list is distributed, the subscriber's
  // SUBSLIST.NET lacks the new number, and RequestOf needs an entry with that number.
  Korva(subscriber, "--receipts /AUTO");
  MailCommand({"distribute", coordinator.Path("ZYNK"), subscriber.Path("ZYNK")});
  EXPECT_EQ(RequestOf(number)["state"], "created");
}

TEST_F(Receipts, HostRunStoppedAfterApplyingAnswersExactlyOnceOnTheNextRun) {
  // One blank without Down, so there is a single request and a single dialog to answer.
  Korva(subscriber, "--receipts", " q" + NewBaseAnswers);
  Deliver();
  // The host's outgoing packet cannot be written: the run stops once it has applied
  // the request, before its receipt is mailed.
  host.MakeDir(Spool);
  RunOptions options;
  options.directory = host.Path("ZYNK");
  options.setEnv = {{"KORVA_DRIVE_C", host.Root()}};
  // Started directly because Korva() expects status 0, and this run has to end with 1.
  const RunResult stopped = RunKorva({"NETWORKID=1", "--receipts", "/AUTO"}, options);
  EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
  // The request already counts as done, so the next run cannot tell from the store that its
  // receipt is still owed.
  EXPECT_EQ(StoreSubjects(host, Store), std::vector<std::string>{"Done Add Node @27 to Area 100000"});
  EXPECT_EQ(host.Read("ZYNK/NET1/K100000.NET"), "27\r\n");

  std::filesystem::remove(host.Path(Spool));
  Korva(host, "--receipts /AUTO");
  // The first run mails the overdue receipt; the second one shows that it is not mailed again.
  Korva(host, "--receipts /AUTO");
  EXPECT_EQ(Subjects(PacketMessages(host, Spool)), std::vector<std::string>{"Receipt: Add 100000: added"});
}

TEST_F(Receipts, CheckNotesOnlyARequestWaitingLongerThanAWeek) {
  Korva(subscriber, "--receipts", " " + Down + " q" + NewBaseAnswers + NewBaseAnswers);
  // The request for sub 100000 as if mailed long ago; the other one was mailed today.
  std::string record = subscriber.Read(Record);
  // The searched text is 10 characters long, tab, 100000, tab, 5, tab, and the date behind it
  // takes 10 more, as in 2000-01-01. The old date is kept only for the failure message.
  const std::string today = record.substr(record.find("\t100000\t5\t") + 10, 10);
  record.replace(record.find("\t100000\t5\t") + 10, 10, "2000-01-01");
  subscriber.Write(Record, record);
  RunOptions options;
  options.directory = subscriber.Path("ZYNK");
  options.setEnv = {{"KORVA_DRIVE_C", subscriber.Root()}};
  // Started directly, since the test leaves the exit status of a check with a note open.
  const RunResult check = RunKorva({"NETWORKID=1", "--check"}, options);
  EXPECT_NE(check.out.find("the Add request for sub 100000, mailed to node 5 on 2000-01-01, has"), std::string::npos)
      << check.out;
  // Counting the notes shows that the request for sub 12345, mailed moments ago, gets none.
  EXPECT_EQ(Occurrences(check.out, "note     C:\\ZYNK\\NET1\\KORVA.RCP\n"), 1u) << check.out << " (today " << today << ")";
}

TEST_F(Receipts, WithoutTheOptionNoTreeGetsARecordOrAReceipt) {
  Korva(subscriber, "", " " + Down + " q" + NewBaseAnswers + NewBaseAnswers);
  Deliver();
  Korva(host, "/AUTO");
  Deliver();
  Korva(subscriber, "/AUTO");
  for (const TempTree* tree : {&subscriber, &host, &coordinator}) {
    EXPECT_FALSE(tree->Exists(Record)) << tree->Root();
    EXPECT_TRUE(PacketMessages(*tree, Spool).empty()) << tree->Root();
  }
  // Receipts from the host would have left its spool with the second delivery and ended up here,
  // where the check of the spools cannot see them.
  EXPECT_EQ(StoreSubjects(subscriber, Store), std::vector<std::string>{});
}

}  // namespace
}  // namespace korva::test

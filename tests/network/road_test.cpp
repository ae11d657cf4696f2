// The road of a subscription across three systems of one network: a subscriber
// (node 27), a host (node 5) and the co-ordinator of the sub list (node 1), each run
// by the real korva binary, with korva-mail delivering the requests between them and
// distributing the co-ordinator's SUBSLIST.NET.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "network/network_helpers.h"
#include "platform/base/text.h"

namespace korva::test {
namespace {

const std::string Spool = "ZYNK/DATA/SPOOL.NET";
const std::string Store = "ZYNK/MSGS/EMAIL.DAT";
const std::string NetworkLog = "ZYNK/DATA/NETWORK.LOG";
const std::string SubsList = "ZYNK/NET1/SUBSLIST.NET";

// The name starts at offset 9, so "@5" is followed by seven blanks, and SC at offset 72 marks the
// node that takes the create requests.
std::string MemberLine(const std::string& node, const std::string& name, bool coordinator = false) {
  std::string line = "@" + node;
  line.resize(9, ' ');
  line += name;
  if (coordinator) {
    line.resize(72, ' ');
    line += "SC";
  }
  return line;
}

// Node 40 can be left out to play a member that has left the network; the other lines stay the
// same.
std::vector<std::string> MemberLines(bool withNode40) {
  std::vector<std::string> lines = {"; Test network members", MemberLine("1", "Central", true),
                                    MemberLine("5", "Host BBS"), MemberLine("27", "Subscriber BBS")};
  if (withNode40) lines.push_back(MemberLine("40", "Quarry Road"));
  lines.push_back(MemberLine("51", "Tidewater"));
  return lines;
}

// Retro Gaming stays with node 5 in each list, so a change of the argument moves Science Fiction
// alone.
std::string SubsListText(int32_t sciFiHost) {
  return DosLines({"   Area #           Hobbies", "   100000         5 Retro Gaming",
                   "   100200 " + RightAlign(sciFiHost, 9) + " Science Fiction"});
}

// Each tree has its own configuration, sub list and member list, and mail moves between them only
// through Deliver. A test thus decides when a system learns something, by the order of its
// deliveries and runs.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [tree, node] : {std::pair{&subscriber, "27"}, {&host, "5"}, {&coordinator, "1"}}) {
      WriteBbsConfig(*tree, node);
      tree->Write(SubsList, SubsListText(5));
      tree->Write("ZYNK/NET1/BBSLIST.NET", DosLines(MemberLines(true)));
    }
    // Nodes 40 and 51 take Retro Gaming from the host already.
    host.Write("ZYNK/NET1/K100000.NET", DosLines({"40", "51"}));
  }

  RunResult Deliver() {
    RunResult run = MailCommand({"deliver", subscriber.Path("ZYNK"), host.Path("ZYNK"), coordinator.Path("ZYNK")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run;
  }

  // The first tree is the source and the others receive its SUBSLIST.NET. The co-ordinator
  // therefore has to come first, or its changes would be overwritten by an older list.
  RunResult Distribute() {
    RunResult run = MailCommand({"distribute", coordinator.Path("ZYNK"), subscriber.Path("ZYNK"), host.Path("ZYNK")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return run;
  }

  // On the subscriber's screen: Spacebar on Retro Gaming and on Science Fiction, then
  // the dialog for each new message base.
  RunResult SubscribeOnScreen() { return Korva(subscriber, "", " " + Down + " q" + NewBaseAnswers + NewBaseAnswers); }

  // The whole subscription to both subs: requested, delivered and applied by the host.
  void SubscribeToBoth() {
    // Leaves all spools empty and node 27 on both of the host's subscriber lists, so a later test
    // can count new requests from zero.
    SubscribeOnScreen();
    Deliver();
    Korva(host, "/AUTO");
  }

  TempTree subscriber, host, coordinator;
};

// Follows a sub from the first request to its removal; the blocks build on each other and cannot
// be reordered.
TEST_F(Road, SubscriptionReachesTheHostStaysAndIsDropped) {
  {
    SCOPED_TRACE("subscribing on the screen sends Add requests to the host");
    const RunResult run = SubscribeOnScreen();
    EXPECT_NE(run.out.find("Adding Subscription To Retro Gaming"), std::string::npos) << run.out;
    const auto sent = PacketMessages(subscriber, Spool);
    // Stops the test here if a request is missing, since the lines below index both.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].subject, Padded("Add Node @27 to Area 100000", 64));
    EXPECT_EQ(sent[0].recipientAddress, Padded("5", 80));
    EXPECT_EQ(sent[1].subject, Padded("Add Node @27 to Area 100200", 64));
    // The base gets its standard name, 01 for the network and 100000 for the sub, and its link
    // line names the same pair.
    EXPECT_EQ(subscriber.Read("ZYNK/MSGS/01100000.NET"), "1=100000\r\n");
    // KK100000.NET on the subscriber names the host it takes the sub from, while K100000.NET on
    // the host lists the nodes that receive it.
    EXPECT_EQ(subscriber.Read("ZYNK/NET1/KK100000.NET"), "5\r\n");
  }
  {
    SCOPED_TRACE("the mail software delivers them into the host's store");
    const RunResult run = Deliver();
    EXPECT_NE(run.out.find("delivered: Add Node @27 to Area 100000 from @27 to @5 (" + host.Path("ZYNK") + ")"),
              std::string::npos)
        << run.out;
    // The packet has to be emptied, or the next delivery would bring the same requests again.
    EXPECT_EQ(subscriber.Read(Spool), "");
    EXPECT_EQ(StoreSubjects(host, Store),
              (std::vector<std::string>{"Add Node @27 to Area 100000", "Add Node @27 to Area 100200"}));
    const std::string texts = host.Read("ZYNK/MSGS/MAILTEXT.TXT");
    EXPECT_NE(texts.find("Subject: Add Node @27 to Area 100000\r\n"), std::string::npos) << texts;
    EXPECT_NE(texts.find("Retro Gaming\r\nA test signature\r\nTest BBS\r\n"), std::string::npos) << texts;
  }
  {
    SCOPED_TRACE("the host's run adds node 27 and marks the requests done");
    Korva(host, "/AUTO");
    // Node 27 is added behind the two nodes already there, whose order does not change.
    EXPECT_EQ(host.Read("ZYNK/NET1/K100000.NET"), "40\r\n51\r\n27\r\n");
    EXPECT_EQ(host.Read("ZYNK/NET1/K100200.NET"), "27\r\n");
    EXPECT_EQ(StoreSubjects(host, Store),
              (std::vector<std::string>{"Done Add Node @27 to Area 100000", "Done Add Node @27 to Area 100200"}));
  }
  {
    SCOPED_TRACE("the subscriber's next run keeps the sub and asks nothing again");
    // The sub list still names node 5 as the host, the same as KK100000.NET, so there is nothing
    // to ask for.
    Korva(subscriber, "/AUTO");
    EXPECT_TRUE(PacketMessages(subscriber, Spool).empty());
    EXPECT_EQ(subscriber.Read("ZYNK/MSGS/01100000.NET"), "1=100000\r\n");
    EXPECT_EQ(subscriber.Read("ZYNK/NET1/KK100000.NET"), "5\r\n");
  }
  {
    SCOPED_TRACE("dropping on the screen sends a Delete request and unlinks the base");
    // The same key on a sub already taken drops it. No base is created, so no dialog answers
    // follow the q.
    Korva(subscriber, "", " q");
    const auto sent = PacketMessages(subscriber, Spool);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, Padded("Delete Node @27 from Area 100000", 64));
    EXPECT_EQ(sent[0].recipientAddress, Padded("5", 80));
    // The link file stays but is emptied, so the base itself remains without a sub, while the note
    // of the host is removed.
    EXPECT_EQ(subscriber.Read("ZYNK/MSGS/01100000.NET"), "");
    EXPECT_FALSE(subscriber.Exists("ZYNK/NET1/KK100000.NET"));
  }
  {
    SCOPED_TRACE("the host's run removes node 27");
    Deliver();
    Korva(host, "/AUTO");
    EXPECT_EQ(host.Read("ZYNK/NET1/K100000.NET"), "40\r\n51\r\n");
    // The Delete request arrived after the two Add requests, so it is the last record in the
    // store.
    EXPECT_EQ(StoreSubjects(host, Store).back(), "Done Delete Node @27 from Area 100000");
  }
}

TEST_F(Road, CreatedSubIsNumberedListedAndHostedByItsRequester) {
  {
    SCOPED_TRACE("C on the screen sends a create request to the co-ordinator");
    Korva(subscriber, "", "caChess Corner\nq");
    const auto sent = PacketMessages(subscriber, Spool);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, Padded("Create AutoSubscription Chess Corner", 64));
    EXPECT_EQ(sent[0].recipientAddress, Padded("1", 80));
  }
  int32_t number = 0;
  {
    SCOPED_TRACE("the co-ordinator's run numbers the sub with the requester as host");
    Deliver();
    Korva(coordinator, "/AUTO");
    const std::string list = coordinator.Read(SubsList);
    const std::string before = SubsListText(5);
    // The lines that were there must not change, and the new one has to come after them. This also
    // makes the cut at before.size() below valid.
    ASSERT_EQ(list.substr(0, before.size()), before);
    std::smatch added;
    const std::string tail = list.substr(before.size());
    // The pattern has to match the whole rest, so exactly one line was added. Its number has six
    // digits without a leading zero, and its host is node 27, the requester.
    ASSERT_TRUE(std::regex_match(tail, added, std::regex("   ([1-9][0-9]{5})        27 Chess Corner\r\n"))) << tail;
    number = std::stoi(added[1]);
    EXPECT_EQ(StoreSubjects(coordinator, Store), std::vector<std::string>{"Done Create AutoSubscription Chess Corner"});
  }
  {
    SCOPED_TRACE("the list is distributed and the requester sees the sub as its own");
    const RunResult copies = Distribute();
    // Two copies for two receiving trees; the three subs are the two from the start and the new
    // one.
    EXPECT_EQ(Occurrences(copies.out, "distributed: SUBSLIST.NET (3 subs)"), 2u) << copies.out;
    EXPECT_EQ(subscriber.Read(SubsList), coordinator.Read(SubsList));
    EXPECT_EQ(host.Read(SubsList), coordinator.Read(SubsList));
    // No file whose name starts with a dot may stay behind in the network directory after the
    // copying.
    for (const auto& name : subscriber.List("ZYNK/NET1")) EXPECT_NE(name[0], '.') << name;

    // Quitting the screen, then the dialog that starts the hosted sub's base.
    const RunResult run = Korva(subscriber, "", "q" + NewBaseAnswers);
    EXPECT_NE(run.out.find("│AutoSub│Host│Chess Corner"), std::string::npos) << run.out;
    const std::string name = std::to_string(number);
    // With six digits the number needs no filling, so 01 and the number make the standard base
    // name.
    EXPECT_EQ(subscriber.Read("ZYNK/MSGS/01" + name + ".NET"), "1=" + name + "\r\n");
    // The subscriber list of the new sub starts without a node.
    EXPECT_EQ(subscriber.Read("ZYNK/NET1/K" + name + ".NET"), "");
  }
}

TEST_F(Road, HostChangeBringsOneResubscription) {
  SubscribeToBoth();
  {
    SCOPED_TRACE("the co-ordinator moves Science Fiction to itself; the subscriber resubscribes");
    // Only the host in the Science Fiction line changes, from 5 to 1. The other systems keep their
    // old list until it is distributed.
    coordinator.Write(SubsList, SubsListText(1));
    Distribute();
    Korva(subscriber, "/AUTO");
    const auto sent = PacketMessages(subscriber, Spool);
    // The spool was empty before this run, so the one message is new: Retro Gaming kept its host
    // and asks for nothing, and no Delete request goes to the old host.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, Padded("Add Node @27 to Area 100200", 64));
    EXPECT_EQ(sent[0].recipientAddress, Padded("1", 80));
    EXPECT_EQ(Occurrences(subscriber.Read(NetworkLog), "Resubscribing to Science Fiction - Changed Host\r\n"), 1u);
    // The new host is noted at once. The following run compares the list with this note, finds
    // node 1 in both and stays quiet.
    EXPECT_EQ(subscriber.Read("ZYNK/NET1/KK100200.NET"), "1\r\n");
  }
  {
    SCOPED_TRACE("the new host takes the subscriber on");
    Deliver();
    Korva(coordinator, "/AUTO");
    EXPECT_EQ(coordinator.Read("ZYNK/NET1/K100200.NET"), "27\r\n");
  }
  {
    SCOPED_TRACE("the following run resubscribes no more");
    Korva(subscriber, "/AUTO");
    EXPECT_TRUE(PacketMessages(subscriber, Spool).empty());
    // The log still holds the line of the earlier run, so a count of 1 means that nothing was
    // added.
    EXPECT_EQ(Occurrences(subscriber.Read(NetworkLog), "Resubscribing to"), 1u);
  }
}

TEST_F(Road, VerifyThinsTheSubscriberListOfANodeThatLeft) {
  SubscribeToBoth();
  // Only the host's own member list loses node 40, as this is the list its run checks the
  // subscribers against.
  host.Write("ZYNK/NET1/BBSLIST.NET", DosLines(MemberLines(false)));
  const RunResult run = Korva(host, "/AUTO /VERIFY");
  EXPECT_NE(run.out.find("Verifying Subscribers\n"), std::string::npos) << run.out;
  // Node 40 goes, and the nodes still listed keep their order.
  EXPECT_EQ(host.Read("ZYNK/NET1/K100000.NET"), "51\r\n27\r\n");
  EXPECT_EQ(host.Read("ZYNK/NET1/K100200.NET"), "27\r\n");
  const std::string log = host.Read(NetworkLog);
  EXPECT_NE(log.find("Removing @40 from K100000.NET - Not in BBSLIST.NET\r\n"), std::string::npos) << log;
  // One removal in the whole log shows that the nodes of K100200.NET were not touched either.
  EXPECT_EQ(Occurrences(log, "Removing"), 1u) << log;
}

}  // namespace
}  // namespace korva::test

// korva-mail on its own: what it refuses to deliver, a delivery that fails half way,
// names matched ignoring case, mail for a node that no tree is, the listing, and its
// exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "network/network_helpers.h"

namespace korva::test {
namespace {

// Builds one message as a packet holds it: the fixed-length record, directly followed by its text.
// An e-mail store takes the record alone, which is why the tests cut messages with substr(0,
// MailRecordLength) before comparing them with a store.
std::string Message(const std::string& from, const std::string& to, const std::string& subject,
                    const std::string& text) {
  MailRecord m;
  m.status = m.secondStatus = 1;
  m.senderName = Padded("KORVA AreaFix", 40);
  m.recipientName = Padded("Sysop", 40);
  m.senderAddress = Padded(from, 80);
  m.recipientAddress = Padded(to, 80);
  m.network = m.secondNetwork = m.thirdNetwork = 1;
  m.subject = Padded(subject, 64);
  m.messageKind = Padded("EMAIL", 8);
  // The announced length is what tells a reader of the packet where the next record begins.
  m.textLength = static_cast<int32_t>(text.size());
  return EncodeMail(m) + text;
}

// Two trees of network 1, the subscriber as node 27 and the host as node 5. Mail to another
// number, such as 99, therefore has no tree to go to.
class MailTool : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBbsConfig(subscriber, "27");
    WriteBbsConfig(host, "5");
  }
  // Returns the result unchecked, since several tests expect the delivery to fail and look at its
  // status and error text.
  RunResult Deliver() { return MailCommand({"deliver", subscriber.Path("ZYNK"), host.Path("ZYNK")}); }
  // The same, with no file allowed to grow beyond 1536 bytes (a disk that fills up).
  RunResult DeliverOnSmallDisk() {
    // The limit counts blocks of 512 bytes, so 3 gives the 1536. An ignored signal stays ignored
    // across exec; without the trap, XFSZ would kill korva-mail at the limit instead of letting
    // its write fail with an error it can report. The shell passes the path after the script as $0
    // and the rest as "$@". The path is spelled out because MailTool names the fixture class here
    // and hides the string of that name in the helpers.
    return RunProgram("/bin/sh",
                      {"-c", "trap '' XFSZ; ulimit -f 3; exec \"$0\" \"$@\"", std::string(KORVA_TOOLS_DIR) + "/korva-mail", "deliver",
                       subscriber.Path("ZYNK"), host.Path("ZYNK")},
                      RunOptions{});
  }

  TempTree subscriber, host;
};

TEST_F(MailTool, RefusesWhatCannotBeDeliveredWhole) {
  const std::string whole = Message("27", "5", "Add Node @27 to Area 100000", "Retro Gaming\r\n");
  std::string shortText = Message("27", "5", "Add Node @27 to Area 100000", std::string(50, 'x'));
  // The record still announces 50 bytes of text, but only 10 of them are left.
  shortText.resize(MailRecordLength + 10);
  struct Case {
    const char* what;
    std::string packet;
    std::string hostStore;  // "" when the host has none
  } cases[] = {
      {"a record cut short", whole.substr(0, 300), ""},
      {"a text shorter than announced", shortText, ""},
      {"a whole message, then a torn record", whole + std::string(100, '\0'), ""},
      {"a recipient store that ends in a partial record", whole, std::string(MailRecordLength + 7, ' ')},
  };
  // The cases share the two trees. The one with a store comes last because its EMAIL.DAT stays
  // behind, and the earlier cases check that the host has none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    subscriber.Write("ZYNK/DATA/SPOOL.NET", c.packet);
    if (!c.hostStore.empty()) host.Write("ZYNK/MSGS/EMAIL.DAT", c.hostStore);
    const RunResult run = Deliver();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("refused " + subscriber.Path("ZYNK") + "/DATA/SPOOL.NET"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // A refused packet has to keep every byte, even when a whole message precedes the torn one, so
    // that it can be delivered later.
    EXPECT_EQ(subscriber.Read("ZYNK/DATA/SPOOL.NET"), c.packet);
    if (c.hostStore.empty())
      EXPECT_FALSE(host.Exists("ZYNK/MSGS/EMAIL.DAT"));
    else
      EXPECT_EQ(host.Read("ZYNK/MSGS/EMAIL.DAT"), c.hostStore);
  }

  SCOPED_TRACE("a recipient store that is a symbolic link");
  subscriber.Write("ZYNK/DATA/SPOOL.NET", whole);
  // The last case left a store here, and create_symlink fails on a name that exists.
  std::filesystem::remove(host.Path("ZYNK/MSGS/EMAIL.DAT"));
  host.Write("elsewhere.dat", "");
  std::filesystem::create_symlink(host.Path("elsewhere.dat"), host.Path("ZYNK/MSGS/EMAIL.DAT"));
  const RunResult run = Deliver();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("is a symbolic link"), std::string::npos) << run.err;
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/SPOOL.NET"), whole);
  // The link's target stays empty, so the delivery did not write through the link.
  EXPECT_EQ(host.Read("elsewhere.dat"), "");
}

TEST_F(MailTool, FailedWriteTakesBackTheWholePacket) {
  // The host's store holds two records; its third would cross the size limit half way.
  const std::string hostStore = Message("51", "5", "One", "").substr(0, MailRecordLength) +
                                Message("40", "5", "Two", "").substr(0, MailRecordLength);
  // Both texts are empty, so these are whole messages. The setup relies on a record of more than
  // 512 and fewer than 768 bytes: two fit below the 1536-byte limit, and a third crosses it.
  host.Write("ZYNK/MSGS/EMAIL.DAT", hostStore);
  const std::string toItself = Message("27", "27", "Add Node @27 to Area 100300", "Own\r\n");
  const std::string toHost = Message("27", "5", "Add Node @27 to Area 100000", "Retro Gaming\r\n");
  const std::string toNowhere = Message("27", "99", "Add Node @27 to Area 100500", "Lost\r\n");
  // The message for the full store comes last. A tool that wrote each message as it read it would
  // by then have filled the subscriber's own store and UNDELIV.NET, which the checks below want
  // untouched.
  const std::string packet = toItself + toNowhere + toHost;
  subscriber.Write("ZYNK/DATA/SPOOL.NET", packet);

  const RunResult failed = DeliverOnSmallDisk();
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("cannot write " + host.Path("ZYNK") + "/MSGS/EMAIL.DAT"), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("the packet is left as it was"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/SPOOL.NET"), packet);
  EXPECT_EQ(host.Read("ZYNK/MSGS/EMAIL.DAT"), hostStore);
  // No text file and no temporary file may stay beside the store after the failure.
  EXPECT_EQ(host.List("ZYNK/MSGS"), std::vector<std::string>{"EMAIL.DAT"});
  EXPECT_EQ(subscriber.List("ZYNK/MSGS"), std::vector<std::string>{});
  EXPECT_FALSE(subscriber.Exists("ZYNK/DATA/UNDELIV.NET"));

  // Once there is room, every message arrives exactly once.
  const RunResult run = Deliver();
  EXPECT_EQ(run.status, 0) << run.err;
  // One added record shows that the failed attempt left nothing behind which the second run would
  // double.
  EXPECT_EQ(host.Read("ZYNK/MSGS/EMAIL.DAT"), hostStore + toHost.substr(0, MailRecordLength));
  EXPECT_EQ(subscriber.Read("ZYNK/MSGS/EMAIL.DAT"), toItself.substr(0, MailRecordLength));
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/UNDELIV.NET"), toNowhere);
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/SPOOL.NET"), "");
}

TEST_F(MailTool, DeliversIntoExistingNamesAndKeepsMailForUnknownNodes) {
  const std::string earlier = Message("51", "5", "Hello", "");
  // The lower-case name has to be found and extended; a second store named EMAIL.DAT beside it
  // would split the mail.
  host.Write("ZYNK/MSGS/email.dat", earlier.substr(0, MailRecordLength));
  const std::string toHost = Message("27", "5", "Add Node @27 to Area 100000", "Retro Gaming\r\n");
  const std::string toNowhere = Message("27", "99", "Add Node @27 to Area 100500", "Lost\r\n");
  const std::string toItself = Message("27", "27", "Add Node @27 to Area 100300", "Own\r\n");
  subscriber.Write("ZYNK/DATA/spool.net", toHost + toNowhere);
  subscriber.Write("ZYNK/DATA/LOCAL.NET", toItself);

  const RunResult run = Deliver();
  // Mail for an unknown node is no failure: it is reported, kept with its text in UNDELIV.NET, and
  // the exit status stays 0.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "delivered: Add Node @27 to Area 100000 from @27 to @5 (" + host.Path("ZYNK") + ")\n" +
                "undeliverable: Add Node @27 to Area 100500 from @27 to @99 (network 1): no tree given is that node; "
                "kept in " +
                subscriber.Path("ZYNK") + "/DATA/UNDELIV.NET\n" +
                "delivered: Add Node @27 to Area 100300 from @27 to @27 (" + subscriber.Path("ZYNK") + ")\n");
  EXPECT_EQ(host.List("ZYNK/MSGS"), (std::vector<std::string>{"MAILTEXT.TXT", "email.dat"}));
  EXPECT_EQ(host.Read("ZYNK/MSGS/email.dat"), earlier.substr(0, MailRecordLength) + toHost.substr(0, MailRecordLength));
  EXPECT_EQ(subscriber.Read("ZYNK/MSGS/EMAIL.DAT"), toItself.substr(0, MailRecordLength));
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/UNDELIV.NET"), toNowhere);
  // Delivered packets are emptied but keep their files and the case of their names.
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/spool.net"), "");
  EXPECT_EQ(subscriber.Read("ZYNK/DATA/LOCAL.NET"), "");
}

TEST_F(MailTool, ListsPacketsWithTextsAndStoresBySubject) {
  // Byte 0x82 is é in code page 437; the listing is expected in UTF-8, with each text line
  // indented by four blanks.
  const std::string packet = Message("27", "5", "Caf\x82 talk", "line one\r\nline two\r\n");
  subscriber.Write("ZYNK/DATA/SPOOL.NET", packet);
  const RunResult list = MailCommand({"list", subscriber.Path("ZYNK/DATA/SPOOL.NET")});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "KORVA AreaFix @27 → @5, network 1: Café talk\n    line one\n    line two\n");

  // A store has no texts between its records, so it needs --subjects to be read. The 100 blanks at
  // the end are less than a record and are passed over, whereas a delivery refuses such a store.
  subscriber.Write("ZYNK/MSGS/EMAIL.DAT", packet.substr(0, MailRecordLength) + std::string(100, ' '));
  const RunResult subjects = MailCommand({"list", "--subjects", subscriber.Path("ZYNK/MSGS/EMAIL.DAT")});
  EXPECT_EQ(subjects.status, 0) << subjects.err;
  EXPECT_EQ(subjects.out, "KORVA AreaFix @27 → @5, network 1: Café talk\n");
}

TEST_F(MailTool, ExitStatusesOfWrongUsageAndFailures) {
  const std::string one = subscriber.Path("ZYNK");
  const std::string two = host.Path("ZYNK");
  // Taken together these ask for exactly one file to list, at least one tree to deliver between, a
  // target besides the source to distribute to, and a network number above 0.
  const std::vector<std::vector<std::string>> wrongUsage = {
      {},
      {"send", one},
      {"list"},
      {"list", "--subjects"},
      {"list", "a", "b"},
      {"deliver"},
      {"distribute", one},
      {"distribute", one, two, "--network"},
      {"distribute", one, two, "--network", "0"},
  };
  for (const std::vector<std::string>& args : wrongUsage) {
    const RunResult run = MailCommand(args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    EXPECT_TRUE(run.err.starts_with("Usage: korva-mail")) << testing::PrintToString(args) << run.err;
  }
  const RunResult help = MailCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  // Help that was asked for goes to standard output with status 0; after wrong usage the same text
  // goes to standard error with status 2.
  EXPECT_TRUE(help.out.starts_with("Usage: korva-mail")) << help.out;

  // A file that cannot be read is a failure, never an empty listing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", subscriber.Path("ZYNK/DATA")},
        std::vector<std::string>{"list", "--subjects", subscriber.Path("ZYNK/MSGS")},
        std::vector<std::string>{"list", subscriber.Path("ZYNK/DATA/NONE.NET")}}) {
    const RunResult run = MailCommand(args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
    // The path is the last argument in each of these calls, so args.back() is the name the error
    // has to show. Two of the paths are directories and one does not exist.
    EXPECT_TRUE(run.err.starts_with("korva-mail: cannot read " + args.back() + " (")) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(MailTool, ErrorLinesShowControlBytesAsGlyphs) {
  // A data directory outside the main directory, named with an escape sequence.
  std::string paths;
  // Nine fields of 40 bytes each; the third one is the data directory.
  for (const char* field : {"C:\\ZYNK", "", "D:\\\x1b[2J\x07", "", "", "", "", "C:\\ZYNK\\MSGS", ""})
    paths += Padded(field, 40);
  subscriber.Write("ZYNK/SYSPATHS.CFG", paths);
  const RunResult run = Deliver();
  EXPECT_EQ(run.status, 1);
  // The escape byte 0x1b appears as a left arrow and the bell 0x07 as a bullet, so the error still
  // names the directory without making the terminal act on it.
  EXPECT_NE(run.err.find("D:\\\u2190[2J\u2022 is not under the main directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.err.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace korva::test

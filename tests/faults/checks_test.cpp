// The checks of the fault tests on small snapshots: each flags what it must and lets
// through what a repeated step legitimately leaves.
#include <gtest/gtest.h>

#include "faults/fault_checks.h"
#include "platform/base/text.h"
#include "requests/journal.h"
#include "requests/requests.h"
#include "support/test_support.h"

namespace korva::faults {
namespace {

using test::DosLines;

// Keys into a Snapshot, which maps a path below the tree's root to the file's bytes and mode.
const std::string Spool = "ZYNK/DATA/SPOOL.NET";
const std::string Log = "ZYNK/DATA/NETWORK.LOG";
const std::string Store = "ZYNK/MSGS/EMAIL.DAT";
const std::string History = "ZYNK/NET1/KORVA.DAT";
const std::string SubsList = "ZYNK/NET1/SUBSLIST.NET";
const std::string List = "ZYNK/NET1/K100027.NET";

// One packet message: the encoded record followed by its text. textLength must equal the size of
// the text, since the checks find the end of a message, and so the start of the next, from it.
std::string Mail(const std::string& subject, const std::string& text = "Retro Gaming\r\n") {
  MailRecord m;
  m.status = 1;
  m.senderName = PadText("KORVA AreaFix", 40);
  m.subject = PadText(subject, 64);
  m.textLength = static_cast<int32_t>(text.size());
  return EncodeMail(m) + text;
}

// Two 32-bit values, sub and host, make a record of 8 bytes; a file whose length is no multiple of
// 8 holds a torn one.
std::string HistoryRecord(int32_t sub, int32_t host) { return test::Int32Bytes(sub) + test::Int32Bytes(host); }

// 8 + 32 + 32 + 59 = 131 bytes, with the base's file name at the front and its title from offset
// 40.
std::string BaseRecord(const std::string& name, const std::string& title) {
  return test::Padded(name, 8) + std::string(32, ' ') + test::Padded(title, 32) + std::string(59, ' ');
}

// A run that marks one request done, mails two requests, logs a line, adds a node,
// creates a sub, keeps the history and renames one base.
struct Trees {
  // start is the tree before the run, clean the tree after a run that nothing stopped. The tests
  // copy one of them into a probe, change a few files and pass all three to a check.
  Snapshot start, clean;
  Trees() {
    const std::string request = std::string(MailRecordLength, 'r');
    std::string done = request;
    // Only the four bytes at offset 268 differ between an open request and a finished one, so the
    // record keeps its length.
    done.replace(268, 4, "Done");
    start = {{Store, {request + request, 0644}},
             {History, {HistoryRecord(100027, 27) + HistoryRecord(3000, 5), 0644}},
             {List, {DosLines({"5", "12"}), 0644}},
             {SubsList, {DosLines({"   Area #           Hobbies", "   100027        27 Retro Gaming"}), 0644}},
             {"ZYNK/DATABASE.CFG", {BaseRecord("GAMING", "Retro Gaming"), 0644}},
             {"ZYNK/MSGS/GAMING.DAT", {"messages", 0644}},
             {"ZYNK/MSGS/GAMING.NET", {"1=100027\r\n", 0644}}};
    // Read against start: the first request is Done, node 51 joins the list, sub 619867 is new,
    // the packet and the log appear, and base GAMING becomes 01100027 in DATABASE.CFG and in both
    // its file names. The history stays as it was.
    clean = {{Store, {done + request, 0644}},
             {History, {HistoryRecord(100027, 27) + HistoryRecord(3000, 5), 0644}},
             {List, {DosLines({"5", "12", "51"}), 0644}},
             {SubsList, {DosLines({"   Area #           Hobbies", "   100027        27 Retro Gaming",
                                   "   619867        40 Vintage Radio"}),
                         0644}},
             {Spool, {Mail("Add Node @27 to Area 100200") + Mail("Delete Node @27 from Area 3000"), 0644}},
             {Log, {DosLines({"CH 0 KORVA Marrowlink Resubscribing"}), 0644}},
             {"ZYNK/DATABASE.CFG", {BaseRecord("01100027", "Retro Gaming"), 0644}},
             {"ZYNK/MSGS/01100027.DAT", {"messages", 0644}},
             {"ZYNK/MSGS/01100027.NET", {"1=100027\r\n", 0644}}};
  }
};

// Puts each problem on a line of its own. An empty result means the check found nothing, and
// comparing with one problem plus a line end demands exactly that one.
std::string Joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const auto& p : problems) text += p + "\n";
  return text;
}

// A run may be stopped before its first change or after its last, so both ends must pass as
// interrupted states.
TEST(CheckInterrupted, TheStartAndTheCleanResultAreSound) {
  Trees t;
  EXPECT_EQ(Joined(CheckInterrupted(t.start, t.clean, t.start)), "");
  EXPECT_EQ(Joined(CheckInterrupted(t.start, t.clean, t.clean)), "");
}

TEST(CheckInterrupted, AStateHalfWayIsSound) {
  Trees t;
  // Each file may be at its own stage: here the node list is already new and one of two requests
  // is mailed, while the request store still has no Done mark.
  Snapshot probe = t.start;
  probe[List] = {DosLines({"5", "12", "51"}), 0644};
  probe[Spool] = {Mail("Add Node @27 to Area 100200"), 0644};
  probe["ZYNK/MSGS/01100027.DAT"] = {"messages", 0644};  // copied, old name not yet gone
  probe["ZYNK/MSGS/.korva-copy-Ab12Cd"] = {"mess", 0600};
  probe["ZYNK/MSGS/GAMING.NEW"] = {"1=1000", 0644};  // work copies may be torn
  JournalEntry mailed;
  mailed.packet = "SPOOL.NET";
  // The packet holds just this one message, so its whole content serves as the message the key is
  // made from.
  mailed.key = MessageKey(probe[Spool].bytes);
  mailed.text = "Add Node @27 to Area 100200";
  probe["ZYNK/NET1/KORVA.JNL"] = {EncodeJournal({mailed}), 0644};  // the request's intent
  EXPECT_EQ(Joined(CheckInterrupted(t.start, t.clean, probe)), "");
}

TEST(CheckInterrupted, FlagsTornAndStrangeContent) {
  // Each case spoils one file of the start state. A mail record has 582 bytes, so 100 more give
  // the 682 reported, and 268 + 4 + 310 is again 582: right length, wrong content. Cutting a
  // message at 590 leaves 8 of its 14 text bytes. The Delete request is one the clean run sends,
  // but second, so it is wrong as message 1. A half copy is wrong under the final name
  // 01100027.DAT, though a .korva-copy- file may be torn.
  struct Case {
    std::string path, bytes, problem;
  } cases[] = {
      {Store, std::string(MailRecordLength + 100, 'r'), "ZYNK/MSGS/EMAIL.DAT: torn record: length 682"},
      {Store, std::string(MailRecordLength, 'r') + std::string(268, 'r') + "Done" + std::string(310, 'x'),
       "ZYNK/MSGS/EMAIL.DAT: record 2 neither old nor new"},
      {History, HistoryRecord(100027, 27) + "\x01\x02", "ZYNK/NET1/KORVA.DAT: torn record"},
      {History, HistoryRecord(100027, 40), "ZYNK/NET1/KORVA.DAT: record 1 neither old nor new"},
      {List, "5\r\n12\r\n5", "ZYNK/NET1/K100027.NET: torn line at the end: \"5\""},
      {List, "5\r\n12\r\n50\r\n", "ZYNK/NET1/K100027.NET: line 3 neither old nor new: \"50\""},
      {Log, "CH 0 KORVA Marrowlink Resub", "ZYNK/DATA/NETWORK.LOG: torn line at the end"},
      {Spool, Mail("Add Node @27 to Area 100200").substr(0, 590), "ZYNK/DATA/SPOOL.NET: ends inside a message"},
      {Spool, Mail("Delete Node @27 from Area 3000"),
       "ZYNK/DATA/SPOOL.NET: message 1 \"Delete Node @27 from Area 3000\" is not the clean run's"},
      {"ZYNK/MSGS/01100027.DAT", "mess", "ZYNK/MSGS/01100027.DAT: not a copy of a message-base file"},
      {"ZYNK/SYSPATHS.CFG", "C:\\ZYNK", "ZYNK/SYSPATHS.CFG: changed"},
      {"ZYNK/NET1/KORVA.JNL", EncodeJournal({}).substr(0, 20), "ZYNK/NET1/KORVA.JNL: journal not whole"},
  };
  for (const Case& c : cases) {
    // Fresh trees for each case, so that no damage carries over to the next.
    Trees t;
    Snapshot probe = t.start;
    probe[c.path] = {c.bytes, 0644};
    const std::string problems = Joined(CheckInterrupted(t.start, t.clean, probe));
    // Searches for the expected problem instead of comparing the whole text, so a case may raise
    // others as well.
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.problem << "\ngot:\n" << problems;
  }
}

TEST(CheckInterrupted, FlagsFilesLost) {
  Trees t;
  Snapshot probe = t.start;
  probe.erase(History);  // the clean run keeps it
  // The probe has the base's file under neither its old nor its new name, which is what makes it
  // lost.
  probe.erase("ZYNK/MSGS/GAMING.DAT");
  const std::string problems = Joined(CheckInterrupted(t.start, t.clean, probe));
  EXPECT_NE(problems.find("ZYNK/NET1/KORVA.DAT: missing (the clean run keeps it)"), std::string::npos) << problems;
  EXPECT_NE(problems.find("ZYNK/MSGS/GAMING.DAT: lost"), std::string::npos) << problems;
  // Under its new name the base's file is not lost.
  probe["ZYNK/MSGS/01100027.DAT"] = {"messages", 0644};
  // Looks only for the base's file, because the history is still missing from this probe and is
  // still reported.
  EXPECT_EQ(Joined(CheckInterrupted(t.start, t.clean, probe)).find("GAMING.DAT"), std::string::npos);
  // A list moved to .OLD is in one of its two places.
  Snapshot start = t.start, clean = t.clean;
  start["ZYNK/NET1/K100110.NET"] = {"51\r\n", 0644};
  clean["ZYNK/NET1/K100110.OLD"] = {"51\r\n", 0644};
  // Three stages of one move: the list under its old name passes, under neither name it is lost,
  // under .OLD it passes again.
  Snapshot moved = start;
  EXPECT_EQ(Joined(CheckInterrupted(start, clean, moved)), "");
  moved.erase("ZYNK/NET1/K100110.NET");
  EXPECT_NE(Joined(CheckInterrupted(start, clean, moved)).find("K100110.NET: lost"), std::string::npos);
  moved["ZYNK/NET1/K100110.OLD"] = {"51\r\n", 0644};
  EXPECT_EQ(Joined(CheckInterrupted(start, clean, moved)), "");
}

TEST(CompareRecovered, TheCleanResultItselfPasses) {
  Trees t;
  EXPECT_EQ(Joined(CompareRecovered(t.start, t.clean, t.clean)), "");
  // The start state passes CheckInterrupted but must fail here: after recovery the work has to be
  // finished, not merely undamaged.
  EXPECT_NE(Joined(CompareRecovered(t.start, t.clean, t.start)), "");
}

TEST(CompareRecovered, LetsRepeatedStepsThrough) {
  // All the tolerated leftovers go into one probe, so they must pass together and not just one by
  // one.
  Trees t;
  Snapshot probe = t.clean;
  // A log line written twice (a step tried again).
  probe[Log].bytes += DosLines({"CH 0 KORVA Marrowlink Resubscribing"});
  // The recovery run drew another number for the created sub; the number of the
  // stopped run's attempt reached the history.
  probe[SubsList] = {DosLines({"   Area #           Hobbies", "   100027        27 Retro Gaming",
                               "   702113        40 Vintage Radio"}),
                     0644};
  // The stopped run drew 619867 and the recovery run 702113. The list shows only the second, under
  // the same title and host, and the history may hold the first as an extra record.
  probe[History].bytes += HistoryRecord(619867, 40);
  // The old files of a renamed base left beside the new ones; database.new of an
  // interrupted creation; an empty list for a missing one; the trace of a run.
  probe["ZYNK/MSGS/GAMING.DAT"] = {"messages", 0644};
  probe["ZYNK/MSGS/GAMING.NET"] = {"1=100027\r\n", 0644};
  // This work file is let through, whereas a K100027.NEW left after recovery is flagged in
  // FlagsLossesAndStrangers.
  probe["ZYNK/DATABASE.NEW"] = {BaseRecord("GAMING", "Retro Gaming"), 0644};
  probe["ZYNK/NET1/K100300.NET"] = {"", 0644};
  probe["ZYNK/KORVA709.LOG"] = {"C:\\ZYNK\\x,INPUT,READ,1,0\r\n", 0644};
  // The second log line passes here, but a second copy of a mailed request does not; the next test
  // has that case.
  EXPECT_EQ(Joined(CompareRecovered(t.start, t.clean, probe)), "");
}

// Packets and logs compare as lists: a copy too many or too few of a repeated item shows.
TEST(CompareRecovered, FlagsWhatWasDoneTwiceAndCopiesLost) {
  // The two messages the clean run mails, in its order. Swapping them loses nothing, yet it is
  // flagged, because the order counts too.
  const std::string add = Mail("Add Node @27 to Area 100200"), drop = Mail("Delete Node @27 from Area 3000");
  const std::string line = "CH 0 KORVA Marrowlink Resubscribing";
  // An empty cleanBytes leaves the clean tree of Trees as it is; otherwise it replaces the file
  // there, which the cases with two equal items need. A sub counts as created twice by its title,
  // since its two numbers, 619867 and 702113, differ. Even a journal without entries, 41 bytes
  // long, is left over.
  struct Case {
    std::string name;
    std::string path, cleanBytes, gotBytes, problem;
  } cases[] = {
      {"a request mailed twice", Spool, add + drop, add + drop + add,
       "ZYNK/DATA/SPOOL.NET: request mailed twice: \"Add Node @27 to Area 100200\""},
      {"one of two equal requests lost", Spool, add + add + drop, add + drop,
       "ZYNK/DATA/SPOOL.NET: message lost: \"Add Node @27 to Area 100200\""},
      {"requests in another order", Spool, add + drop, drop + add,
       "ZYNK/DATA/SPOOL.NET: messages in another order than the clean run's"},
      {"one of two equal log lines lost", Log, DosLines({line, line}), DosLines({line}),
       "ZYNK/DATA/NETWORK.LOG: line lost: \"CH 0 KORVA Marrowlink Resubscribing\""},
      {"a sub created twice", SubsList, "",
       DosLines({"   Area #           Hobbies", "   100027        27 Retro Gaming", "   619867        40 Vintage Radio",
                 "   702113        40 Vintage Radio"}),
       "ZYNK/NET1/SUBSLIST.NET: sub created twice: \"Vintage Radio\""},
      {"a journal left over", "ZYNK/NET1/KORVA.JNL", "", EncodeJournal({}), "ZYNK/NET1/KORVA.JNL: left over (41 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trees t;
    if (!c.cleanBytes.empty()) t.clean[c.path].bytes = c.cleanBytes;
    Snapshot probe = t.clean;
    probe[c.path] = {c.gotBytes, 0644};
    // The whole text is compared, so each case must raise its one problem and no other.
    EXPECT_EQ(Joined(CompareRecovered(t.start, t.clean, probe)), c.problem + "\n");
  }
}

TEST(CompareRecovered, FlagsLossesAndStrangers) {
  // An empty log counts as missing. The node lists share the 3 bytes of "5" and its line end, so
  // they differ at byte 3, counted from 0. The copy and .NEW files that an interrupted state may
  // hold must be gone after recovery, and an old GAMING.DAT may stay only if whole: "messages"
  // passes in the test above, "messag" does not.
  struct Case {
    std::string path, bytes, problem;
  } cases[] = {
      {Spool, Mail("Add Node @27 to Area 100200"),
       "ZYNK/DATA/SPOOL.NET: message lost: \"Delete Node @27 from Area 3000\""},
      {Spool, Mail("Add Node @27 to Area 100200") + Mail("Delete Node @27 from Area 3000") + Mail("Add Node @27 to Area 5"),
       "message not sent by the clean run: \"Add Node @27 to Area 5\""},
      {Log, "", "ZYNK/DATA/NETWORK.LOG: missing"},
      {Log, DosLines({"CH 0 KORVA Marrowlink Resubscribing", "CH 0 KORVA Marrowlink Resub"}),
       "line not written by the clean run: \"CH 0 KORVA Marrowlink Resub\""},
      {SubsList, DosLines({"   Area #           Hobbies", "   100027        27 Retro Gaming",
                           "   619867        40 Vintage Radio", "   702113        40 Vintage Radi"}),
       "ZYNK/NET1/SUBSLIST.NET: differs from line 4"},
      {History, HistoryRecord(100027, 27), "ZYNK/NET1/KORVA.DAT: 1 records differ from the clean run's 2"},
      {List, DosLines({"5", "51", "12"}), "ZYNK/NET1/K100027.NET: differs at byte 3"},
      {"ZYNK/MSGS/.korva-copy-Ab12Cd", "messages", "ZYNK/MSGS/.korva-copy-Ab12Cd: left over"},
      {"ZYNK/NET1/K100027.NEW", "5\r\n", "ZYNK/NET1/K100027.NEW: left over"},
      {"ZYNK/MSGS/GAMING.DAT", "messag", "ZYNK/MSGS/GAMING.DAT: left over"},
  };
  for (const Case& c : cases) {
    Trees t;
    Snapshot probe = t.clean;
    probe[c.path] = {c.bytes, 0644};
    const std::string problems = Joined(CompareRecovered(t.start, t.clean, probe));
    // Some expected texts leave out the path, so they are searched for within the problems.
    EXPECT_NE(problems.find(c.problem), std::string::npos) << c.problem << "\ngot:\n" << problems;
  }
  Trees t;
  Snapshot probe = t.clean;
  // The bytes stay equal and only the mode changes, so the one problem reported comes from
  // comparing modes.
  probe[List].mode = 0600;
  EXPECT_EQ(Joined(CompareRecovered(t.start, t.clean, probe)), "ZYNK/NET1/K100027.NET: mode 0600, clean run 0644\n");
}

}  // namespace
}  // namespace korva::faults

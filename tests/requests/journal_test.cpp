// The intent journal: its bytes, and what a run does with the journal a stopped run
// left, against the files that run left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/base/fatal.h"
#include "platform/base/text.h"
#include "platform/fs/files.h"
#include "requests/journal.h"
#include "requests/request_fixtures.h"
#include "requests/requests.h"
#include "state.h"
#include "support/test_support.h"

namespace korva::test {
namespace {

const std::string Journal = "ZYNK/NET1/KORVA.JNL";
const std::string Store = "ZYNK/MSGS/EMAIL.DAT";
const std::string SubsList = "ZYNK/NET1/SUBSLIST.NET";
const std::string ListHead = DosLines({"Games", "     1234        30 Go Club"});

JournalEntry MailEntry(const std::string& message, int64_t offset) {
  JournalEntry e;
  e.kind = JournalKind::Mail;
  e.packet = "SPOOL.NET";
  e.offset = offset;
  e.key = MessageKey(message);
  e.text = TrimRight(DecodeMail(message.substr(0, MailRecordLength)).subject);
  return e;
}

JournalEntry AppendEntry(const std::string& path, int64_t from) {
  JournalEntry e;
  e.kind = JournalKind::Append;
  e.offset = from;
  e.text = path;
  return e;
}

TEST(JournalBytes, AWholeJournalReadsBackAndAnyDamageShows) {
  const std::vector<JournalEntry> entries = {
      MailEntry(std::string(MailRecordLength, 'm'), 1164),
      CreateEntry(3, std::string(MailRecordLength, 'r'), FormatSubLine(612345, 5, "Bell Ringing")),
      AppendEntry("C:\\ZYNK\\DATA\\network.log", 0), AppendEntry("C:\\MY BBS\\NET1\\SUBSLIST.NET", 9041)};
  const std::string bytes = EncodeJournal(entries);
  std::vector<JournalEntry> read;
  ASSERT_EQ(DecodeJournal(bytes, &read), JournalState::Whole);
  EXPECT_EQ(read, entries);
  EXPECT_EQ(DecodeJournal(EncodeJournal({}), &read), JournalState::Whole);
  EXPECT_TRUE(read.empty());

  std::string changed = bytes;
  changed[bytes.find("612345")] = '7';  // another sub number
  const struct {
    const char* name;
    std::string bytes;
    JournalState state;
  } cases[] = {
      {"empty", "", JournalState::Torn},
      {"cut in its heading", bytes.substr(0, 8), JournalState::Torn},
      {"cut after an entry", bytes.substr(0, bytes.find("CREATE")), JournalState::Torn},
      {"cut inside its end line", bytes.substr(0, bytes.size() - 3), JournalState::Torn},
      {"a byte changed", changed, JournalState::Torn},
      {"more after its end", bytes + "MAIL", JournalState::Torn},
      {"another heading", "KORVA JOURNAL 2\r\nEND 0 0\r\n", JournalState::Foreign},
      {"some other file", "Subscriber notes\r\n", JournalState::Foreign},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeJournal(c.bytes, nullptr), c.state) << c.name;
}

// The message that SendAreaFixRequest mails for sub 100000 hosted by node 30.
void OneSub() {
  SetTable({{100000, 30, "Chess Corner", "Games", "01100000"}});
  g.areaRecord.description = Padded("Chess Corner", 32);
  g.areaRecord.topic = Padded("Games", 24);
}

TEST(Journal, RequestsOfAStoppedRunAreNotMailedAgainWhenThePacketHoldsThem) {
  // The message of the request, as a first run mails it.
  std::string message;
  {
    TempTree tree;
    StartBbs(tree, "27");
    OneSub();
    SendAreaFixRequest(1, "Add");
    message = tree.Read("ZYNK/DATA/SPOOL.NET");
  }
  const std::string older = message;  // an earlier run's copy, not yet collected
  const struct {
    const char* name;
    std::string packetBefore;
    std::vector<JournalEntry> journal;
    int requests;            // the same request sent this many times by the run
    std::string packetAfter;
    bool cut = false;        // a torn end of the packet taken off first
  } cases[] = {
      {"no journal: mailed", "", {}, 1, message},
      {"in the packet: not mailed again", message, {MailEntry(message, 0)}, 1, message},
      {"noted, not yet appended: mailed", "", {MailEntry(message, 0)}, 1, message},
      {"only an older copy before the noted place: mailed", older, {MailEntry(message, older.size())}, 1,
       older + message},
      {"packet collected since, the copy is elsewhere: not mailed", message, {MailEntry(message, 5000)}, 1, message},
      {"one entry answers for one message", message, {MailEntry(message, 0)}, 2, message + message},
      {"another request noted: mailed", message, {MailEntry(message.substr(1), 0)}, 1, message + message},
      // A power loss tore the message the stopped run was appending: its end goes first.
      {"torn: taken off, mailed whole", older + message.substr(0, 512), {MailEntry(message, older.size())}, 1,
       older + message, true},
      {"torn record only: taken off, mailed whole", message.substr(0, 100), {MailEntry(message, 0)}, 1, message, true},
      {"torn before the noted place: not the stopped run's, left", message.substr(0, 100),
       {MailEntry(message, 100)}, 1, message.substr(0, 100) + message},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree, "27");
    OneSub();
    if (!c.packetBefore.empty()) tree.Write("ZYNK/DATA/SPOOL.NET", c.packetBefore);
    if (!c.journal.empty()) tree.Write(Journal, EncodeJournal(c.journal));
    StartJournal();
    for (int i = 0; i < c.requests; ++i) SendAreaFixRequest(1, "Add");
    EXPECT_EQ(tree.Read("ZYNK/DATA/SPOOL.NET"), c.packetAfter);
    bool told = false;
    for (const std::string& line : JournalCompletions()) told = told || line.find("SPOOL.NET ends in a message") == 0;
    EXPECT_EQ(told, c.cut);
    // Until the run ends the journal stands for every request, those found included.
    std::vector<JournalEntry> left;
    ASSERT_EQ(DecodeJournal(tree.Read(Journal), &left), JournalState::Whole);
    EXPECT_GE(left.size(), c.journal.size());
    EndJournal();
    EXPECT_FALSE(tree.Exists(Journal));
  }
  // A journal names no other file to cut than the program's packets.
  TempTree tree;
  StartBbs(tree, "27");
  tree.Write("ZYNK/DATA/NOTES.NET", "some notes");
  JournalEntry other = MailEntry(message, 0);
  other.packet = "NOTES.NET";
  tree.Write(Journal, EncodeJournal({other}));
  StartJournal();
  EXPECT_EQ(tree.Read("ZYNK/DATA/NOTES.NET"), "some notes");
  EndJournal();
}

// Change planning notes its requests before the first goes out: each once, for the
// message that then reaches the packet.
TEST(Journal, PlanningNotesEachRequestItMailsOnce) {
  TempTree tree;
  StartBbs(tree, "27", "NETWORKID=1 /AUTO");
  SetTable({{10000, 30, "Alpha", "Games", "BASE1", 'E', 'N'},
            {100000, 31, "Beta", "Games", "", 'C', 'Y'},
            {100010, 32, "Gamma", "Games", "", 'E', 'N'}});
  WriteDatabase(tree, {"BASE1", "01100000"});  // the base to link is there: nothing is asked
  tree.Write("ZYNK/MSGS/BASE1.NET", "1=10000\r\n");
  MakeSubscriptionChanges();
  const auto messages = ParsePacket(tree.Read("ZYNK/DATA/SPOOL.NET"));
  ASSERT_EQ(Subjects(messages),
            (std::vector<std::string>{"Delete Node @27 from Area 10000", "Add Node @27 to Area 100000"}));
  std::vector<JournalEntry> noted;
  ASSERT_EQ(DecodeJournal(tree.Read(Journal), &noted), JournalState::Whole);
  ASSERT_EQ(noted.size(), 2u);
  for (size_t i = 0; i < noted.size(); ++i) {
    EXPECT_EQ(noted[i].key, MessageKey(messages[i].header + messages[i].text));
    EXPECT_EQ(noted[i].offset, 0);  // the packet's length before the step
  }
}

std::vector<std::string> Lines(const std::string& bytes) { return TextLines(bytes); }

TEST(Journal, CreateRequestsOfAStoppedRunAreCompletedFromTheFiles) {
  StoredMail create{1, "KORVA AreaFix", "5", 1, "Create Secured Bell Ringing"};
  StoredMail other{1, "KORVA AreaFix", "6", 1, "Create Secured Bell Ringing"};
  const std::string request = StoredMailBytes(create);
  const std::string line = FormatSubLine(54321, 5, "Bell Ringing");
  std::string marked = request;
  marked.replace(268, 64, Padded("Done " + request.substr(268, 64), 64));
  const struct {
    const char* name;
    std::string store;
    bool listed;  // the stopped run's line is in SUBSLIST.NET
    std::vector<JournalEntry> journal;
    size_t newLines;  // lines this run appends
  } cases[] = {
      {"no journal: created", request, false, {}, 1},
      {"listed, not marked: only marked", request, true, {CreateEntry(1, request, line)}, 0},
      {"noted, not yet listed: created", request, false, {CreateEntry(1, request, line)}, 1},
      {"listed and marked: nothing", marked, true, {CreateEntry(1, request, line)}, 0},
      {"record 1 is another request now: created", StoredMailBytes(other), true, {CreateEntry(1, request, line)}, 1},
      {"noted for another record: created", request, true, {CreateEntry(2, request, line)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree, "27");
    SetTable({{1234, 30, "Go Club", "Games"}});
    const std::string before = ListHead + (c.listed ? line + "\r\n" : "");
    tree.Write(SubsList, before);
    tree.Write(Store, c.store);
    if (!c.journal.empty()) tree.Write(Journal, EncodeJournal(c.journal));
    StartJournal();
    ProcessRemoteRequests();
    const std::string after = tree.Read(SubsList);
    ASSERT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(Lines(after).size() - Lines(before).size(), c.newLines);
    const std::string subject = tree.Read(Store).substr(268, 64);
    EXPECT_EQ(TrimRight(subject).substr(0, 5), "Done ");
    EXPECT_EQ(subject.find("Done Done"), std::string::npos);
    EndJournal();
    EXPECT_FALSE(tree.Exists(Journal));
  }
}

// A list request is applied so that doing it again changes nothing: what a stopped
// run left applied is only marked, its list not written again.
TEST(Journal, AddsAndDeletesAStoppedRunAppliedAreOnlyMarked) {
  TempTree tree;
  StartBbs(tree, "27");
  SetTable({{100000, 27, "Chess Corner", "Games"}});
  tree.Write(SubsList, ListHead);
  tree.Write(Store, StoredMailBytes({1, "KORVA AreaFix", "30", 1, "Add Node @30 to Area 100000"}) +
                        StoredMailBytes({1, "KORVA AreaFix", "12", 1, "Delete Node @12 from Area 100000"}));
  tree.Write("ZYNK/NET1/K100000.NET", "5\r\n30\r\n");  // both applied, neither marked
  struct stat before {};
  ASSERT_EQ(stat(tree.Path("ZYNK/NET1/K100000.NET").c_str(), &before), 0);
  StartJournal();
  ProcessRemoteRequests();
  struct stat after {};
  ASSERT_EQ(stat(tree.Path("ZYNK/NET1/K100000.NET").c_str(), &after), 0);
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100000.NET"), "5\r\n30\r\n");
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
  const std::string store = tree.Read(Store);
  EXPECT_EQ(store.substr(268, 5), "Done ");
  EXPECT_EQ(store.substr(MailRecordLength + 268, 5), "Done ");
}

// A power loss can cut the last line a run appended short; the next run takes that end
// off before it appends, and only what the stopped run itself appended, and only of a
// file the program appends to.
const std::string Log = "ZYNK/DATA/NETWORK.LOG";
const std::string LogDos = "C:\\ZYNK\\DATA\\network.log";

TEST(Journal, ALineAStoppedRunLeftUnendedIsTakenOff) {
  const std::string old = "CH 0 a\r\nCH 0 b\r\n";
  const struct {
    const char* name;
    std::string bytes;  // as the stopped run left the file
    int64_t from;       // its length before that run (none: no journal entry)
    std::string kept;
    std::string file = Log, dos = LogDos;
  } cases[] = {
      {"whole lines, then a torn one", old + "CH 0 c\r\nCH 0 d", 16, old + "CH 0 c\r\n"},
      {"torn between CR and LF", old + "CH 0 c\r", 16, old},
      {"only whole lines", old + "CH 0 c\r\n", 16, old + "CH 0 c\r\n"},
      {"an unended last line before the run, its end torn", "CH 0 a\r\nhand\r", 12, "CH 0 a\r\nhand"},
      {"shorter than it was: left alone", "CH 0 a", 16, "CH 0 a"},
      {"no entry: an unended line of someone else's stays", old + "note", -1, old + "note"},
      {"a subscriber list", "5\r\n30\r\n1", 7, "5\r\n30\r\n", "ZYNK/NET1/K100000.NET", "C:\\ZYNK\\NET1\\k100000.net"},
      {"SUBSLIST.NET", ListHead + "   612345   ", static_cast<int64_t>(ListHead.size()), ListHead, SubsList,
       "C:\\ZYNK\\NET1\\subslist.net"},
      {"a file the program never appends to: left alone", old + "x", 16, old + "x", "ZYNK/DATA/NOTES.TXT",
       "C:\\ZYNK\\DATA\\notes.txt"},
      {"nor a list elsewhere", "5\r\n3", 3, "5\r\n3", "ZYNK/DATA/K100000.NET", "C:\\ZYNK\\DATA\\k100000.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree, "27");
    tree.Write(c.file, c.bytes);
    std::vector<JournalEntry> entries;
    if (c.from >= 0) entries.push_back(AppendEntry(c.dos, c.from));
    tree.Write(Journal, EncodeJournal(entries));
    StartJournal();
    EXPECT_EQ(tree.Read(c.file), c.kept);
    const size_t cut = c.bytes.size() - c.kept.size();
    EXPECT_EQ(JournalCompletions().size(), cut ? 1u : 0u);
    if (cut && !JournalCompletions().empty()) {
      EXPECT_EQ(JournalCompletions()[0], UpperCase(c.dos) + " ends in a line the stopped run began and never ended: taken off (" +
                                             std::to_string(cut) + (cut == 1 ? " byte)" : " bytes)"));
    }
    EndJournal();
  }
  // The run's own line then starts a line of its own.
  TempTree tree;
  StartBbs(tree, "27");
  tree.Write(Log, old + "CH 0 c");
  tree.Write(Journal, EncodeJournal({AppendEntry(LogDos, 16)}));
  StartJournal();
  AppendTextLine(LogDos, "CH 0 e");
  EXPECT_EQ(tree.Read(Log), old + "CH 0 e\r\n");
  EndJournal();
}

// Before a run's first append that a power loss could tear (one that crosses the end of
// a 512-byte sector) reaches a file, the journal on disk holds where it begins; the
// stopped run's start stays, being the earlier one.
TEST(Journal, AnAppendThatCouldBeTornIsNotedBeforeItIsMade) {
  const std::string line = "CH 0 b";  // 8 bytes with its end
  TempTree tree;
  StartBbs(tree, "27");
  tree.Write(Log, std::string(496, 'a') + "\r\n");
  StartJournal();
  AppendTextLine(LogDos, line);  // 498 to 506: within the first sector
  EXPECT_FALSE(tree.Exists(Journal));
  {
    ChangeGroup group;
    AppendTextLine(LogDos, line);  // 506 to 514: across its end
    EXPECT_FALSE(tree.Exists(Journal));  // the line waits with the group
    group.End();
  }
  std::vector<JournalEntry> noted;
  ASSERT_EQ(DecodeJournal(tree.Read(Journal), &noted), JournalState::Whole);
  EXPECT_EQ(noted, std::vector<JournalEntry>{AppendEntry(LogDos, 506)});
  EXPECT_EQ(tree.Read(Log).size(), 514u);
  AppendTextLine(LogDos, std::string(1200, 'c'));  // a file is noted once a run
  ASSERT_EQ(DecodeJournal(tree.Read(Journal), &noted), JournalState::Whole);
  EXPECT_EQ(noted.size(), 1u);
  EndJournal();
  EXPECT_FALSE(tree.Exists(Journal));

  // A journal found holds the stopped run's start: this run's later one is not noted.
  tree.Write(Journal, EncodeJournal({AppendEntry(LogDos, 506)}));
  StartJournal();
  AppendTextLine(LogDos, std::string(1200, 'd'));
  ASSERT_EQ(DecodeJournal(tree.Read(Journal), &noted), JournalState::Whole);
  EXPECT_EQ(noted, std::vector<JournalEntry>{AppendEntry(LogDos, 506)});
  EndJournal();
}

TEST(Journal, ATornJournalCompletesNothingAndAForeignOneStopsTheRun) {
  TempTree tree;
  StartBbs(tree, "27");
  tree.Write(Journal, EncodeJournal({}).substr(0, 20));
  StartJournal();
  EXPECT_EQ(FoundJournalState(), JournalState::Torn);
  EXPECT_TRUE(FoundJournal().empty());
  ASSERT_EQ(g.warnings.size(), 1u);
  EXPECT_NE(g.warnings[0].find("C:\\ZYNK\\NET1\\KORVA.JNL was cut short"), std::string::npos) << g.warnings[0];
  EndJournal();  // the run is complete: the damaged journal goes with it
  EXPECT_FALSE(tree.Exists(Journal));

  tree.Write(Journal, "Subscriber notes\r\n");
  try {
    StartJournal();
    FAIL() << "a foreign journal was taken";
  } catch (const FatalError& error) {
    EXPECT_EQ(std::string(error.what()),
              "*** Fatal Error - Cannot use the journal C:\\ZYNK\\NET1\\KORVA.JNL (not a journal of korva; move it out "
              "of the way) ***");
  }
  EXPECT_EQ(tree.Read(Journal), "Subscriber notes\r\n");
}

}  // namespace
}  // namespace korva::test

// The sample BBS as a co-ordinator's run left it when it stopped after listing a
// created sub and before marking its request: --dry-run and --check tell what the next
// run finishes, and the next run marks the request without creating the sub again.
#include <gtest/gtest.h>

#include <string>

#include "catalogue/catalogue.h"
#include "platform/base/text.h"
#include "platform/fs/files.h"
#include "requests/journal.h"
#include "requests/requests.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::RunKorva;
using test::RunOptions;
using test::RunResult;
using test::TempTree;

// Paths below the test's tree. The directory dos takes the place of drive C:, so dos/ZYNK/NET1 is
// what the program calls C:\ZYNK\NET1.
const std::string Store = "dos/ZYNK/MSGS/EMAIL.DAT";
const std::string SubsList = "dos/ZYNK/NET1/SUBSLIST.NET";
const std::string Journal = "dos/ZYNK/NET1/KORVA.JNL";
// Must match a create request in the sample BBS: SetUp finds the record by this title and fails if
// there is none.
const std::string Title = "Vintage Radio";

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa". An empty part would match at every position and once more at the end.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Puts the sample BBS into the state between two steps of a run: the sub is in SUBSLIST.NET and
// the journal records it, but the request in the store still has its old subject. The tests may
// write a longer journal over this one.
class StoppedCoordinator : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("dos");
    const RunResult made = test::MakeSampleBbs(tree.Path("dos/ZYNK"));
    ASSERT_EQ(made.status, 0) << made.err;
    options.directory = tree.Path("dos/ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};

    // The create request of the store, its sub listed by the stopped run.
    const std::string store = tree.Read(Store);
    // Counts whole records only; a shorter rest at the end of the store is left out, and an empty
    // store gives no rounds.
    for (size_t r = 0; (r + 1) * MailRecordLength <= store.size(); ++r) {
      const std::string record = store.substr(r * MailRecordLength, MailRecordLength);
      if (TrimRight(DecodeMail(record).subject) != "Create AutoSubscription " + Title) continue;
      JournalEntry create;
      create.kind = JournalKind::Create;
      // The journal counts records from 1 while r counts from 0.
      create.record = static_cast<int64_t>(r + 1);
      // Taken from the record while it is still unmarked, as the stopped run would have seen it.
      create.key = RequestKey(record);
      // The same text goes into the journal and into SUBSLIST.NET, so that the next run can find
      // the line already listed.
      create.text = FormatSubLine(612345, 40, Title);
      tree.Write(Journal, EncodeJournal({create}));
      tree.Write(SubsList, tree.Read(SubsList) + create.text + "\r\n");
      record_ = r;
      create_ = create;
    }
    // Without a record the offset in Subject would be meaningless; a failed ASSERT in SetUp keeps
    // the test body from running.
    ASSERT_NE(record_, std::string::npos) << "the sample has no create request";
  }

  // Reads the store anew on every call, so it shows the subject after a run: 64 bytes from byte
  // 268 of the record, still with their padding.
  std::string Subject() const { return tree.Read(Store).substr(record_ * MailRecordLength + 268, 64); }

  TempTree tree;
  RunOptions options;
  // Counted from 0; the messages say record_ + 1.
  size_t record_ = std::string::npos;
  JournalEntry create_;
};

// The previews must come first, as the real run removes the journal they report on.
TEST_F(StoppedCoordinator, PreviewsTellTheCompletionAndTheRunMarksWithoutCreatingAgain) {
  const auto before = test::TreeSnapshot(tree.Path("dos"));
  const std::string finished = "record " + std::to_string(record_ + 1) + " of EMAIL.DAT, \"Create AutoSubscription " +
                               Title + "\": its sub is listed already: marked done, not created again";

  const RunResult dry = RunKorva({"--dry-run", "NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("Finished for a stopped run (its journal):\n    record"), std::string::npos) << dry.out;
  EXPECT_EQ(Count(dry.out, "marked done, not"), 1u) << dry.out;
  std::string unwrapped = dry.out;
  // Undoes the wrapping so the sentence can be searched whole: a line break and six blanks, 7
  // characters, become one blank. Entries start after four blanks and so stay on lines of their
  // own.
  for (size_t at; (at = unwrapped.find("\n      ")) != std::string::npos;) unwrapped.replace(at, 7, " ");
  EXPECT_NE(unwrapped.find(finished), std::string::npos) << dry.out;
  const size_t section = dry.out.find("Finished for a stopped run");
  for (const std::string& line : TextLines(dry.out.substr(section, dry.out.find("\n\n", section) - section)))
    EXPECT_LE(line.size(), 80u) << line;

  const RunResult check = RunKorva({"--check", "NETWORKID=1"}, options);
  std::string checked = check.out;
  // The report of --check indents its continuation lines by nine blanks, so 10 characters are
  // replaced.
  for (size_t at; (at = checked.find("\n         ")) != std::string::npos;) checked.replace(at, 10, " ");
  EXPECT_NE(checked.find("journal of a stopped run: the next run finishes its steps"), std::string::npos) << check.out;
  EXPECT_NE(checked.find("the next run: " + finished), std::string::npos) << check.out;
  EXPECT_EQ(test::TreeSnapshot(tree.Path("dos")), before);  // neither changed a file

  const RunResult run = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  // The blank before the title and the line end after it tie the match to the end of a line; two
  // would mean that the sub was created again.
  EXPECT_EQ(Count(tree.Read(SubsList), " " + Title + "\r\n"), 1u);
  EXPECT_EQ(TrimRight(Subject()), "Done Create AutoSubscription " + Title);
  EXPECT_FALSE(tree.Exists(Journal));
}

// The stopped run's last log line was cut short by a power loss: the previews tell that
// the next run takes it off, and the run's own first line then starts a line of its own.
TEST_F(StoppedCoordinator, ALogLineCutShortIsTakenOffBeforeTheNextLine) {
  const std::string Log = "dos/ZYNK/DATA/NETWORK.LOG";
  // The sample may have no log yet; the cut line then starts at offset 0.
  const std::string whole = tree.Exists(Log) ? tree.Read(Log) : "";
  JournalEntry append;
  append.kind = JournalKind::Append;
  // The length of the log before the stopped run's line: whatever lies beyond it without a line
  // end is what the next run takes off.
  append.offset = static_cast<int64_t>(whole.size());
  append.text = "C:\\ZYNK\\DATA\\network.log";
  // Replaces the journal from SetUp, so the run has two steps to finish: the request and the log.
  tree.Write(Journal, EncodeJournal({create_, append}));
  // 24 characters and no line end, which is the number of bytes the message must give.
  tree.Write(Log, whole + "CH 0 KORVA Marrowlink Qz");
  const std::string told = "C:\\ZYNK\\DATA\\NETWORK.LOG ends in a line the stopped run began and never ended: taken off (24 bytes)";
  const auto before = test::TreeSnapshot(tree.Path("dos"));

  const RunResult check = RunKorva({"--check", "NETWORKID=1"}, options);
  std::string checked = check.out;
  for (size_t at; (at = checked.find("\n         ")) != std::string::npos;) checked.replace(at, 10, " ");
  EXPECT_NE(checked.find("the next run: " + told), std::string::npos) << check.out;
  const RunResult dry = RunKorva({"--dry-run", "NETWORKID=1", "/AUTO", "/VERIFY"}, options);
  std::string unwrapped = dry.out;
  for (size_t at; (at = unwrapped.find("\n      ")) != std::string::npos;) unwrapped.replace(at, 7, " ");
  EXPECT_NE(unwrapped.find(told), std::string::npos) << dry.out;
  EXPECT_EQ(test::TreeSnapshot(tree.Path("dos")), before);

  const RunResult run = RunKorva({"--quiet", "NETWORKID=1", "/AUTO", "/VERIFY"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2 steps of a stopped run finished"), std::string::npos) << run.out;
  // Only the start of the sentence is searched, which leaves out the part that could be wrapped.
  EXPECT_NE(run.out.find("\n    finished C:\\ZYNK\\DATA\\NETWORK.LOG ends in a line"), std::string::npos) << run.out;
  const std::string log = tree.Read(Log);
  ASSERT_GT(log.size(), whole.size()) << "the run logged nothing";
  // The cut must stop at the recorded offset: nothing written before the stopped line may be lost.
  EXPECT_EQ(log.substr(0, whole.size()), whole);
  EXPECT_EQ(log.find("Marrowlink Qz"), std::string::npos);
  // The run's own line begins exactly where the cut one began; these are its first 11 characters.
  EXPECT_EQ(log.substr(whole.size(), 11), "CH 0 KORVA ");
  EXPECT_FALSE(tree.Exists(Journal));
}

}  // namespace
}  // namespace korva

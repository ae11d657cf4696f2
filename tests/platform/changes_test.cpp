// The copy-on-write view and the record of changes, through the file layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/fs/changes.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::TempTree;

// The DOS spelling of the tree's ZYNK/NET1 directory. It ends in a backslash, so a test appends a
// bare file name.
const std::string Net = "C:\\ZYNK\\NET1\\";

// Reads in BINARY mode, so the expected strings spell out the CR LF pairs. The path goes through
// the file layer; tree.Read is used instead where a test wants the bytes on disk.
std::string ReadText(const std::string& dosPath) {
  const int channel = FreeChannel();
  OpenFile(dosPath, "BINARY", "READ", channel, 0);
  const std::string bytes = ReadAllBytes(channel);
  CloseFile(channel);
  return bytes;
}

void WriteText(const std::string& dosPath, const std::string& mode, const std::string& text) {
  const int channel = FreeChannel();
  OpenFile(dosPath, mode, "", channel, 0);
  // The qualification is needed: the helper's own name hides the channel version of WriteText from
  // unqualified lookup.
  korva::WriteText(channel, text);
  CloseFile(channel);
}

// An empty name ends the search. The names are not sorted here, so tests that compare the result
// also pin the order in which the file layer lists them.
std::vector<std::string> Found(const std::string& pattern) {
  std::vector<std::string> names;
  std::string name;
  FindFirstName(pattern, name);
  for (; !name.empty(); FindNextName(name)) names.push_back(name);
  return names;
}

// host path -> (existed, exists) of the record.
std::map<std::string, std::pair<bool, bool>> Recorded() {
  // Keyed by the last path component, so changed files of the same name in two directories would
  // collapse into one entry; tests using this need distinct names. The map also makes comparisons
  // independent of the record's order.
  std::map<std::string, std::pair<bool, bool>> files;
  for (const FileChange& c : CollectChanges(nullptr))
    files[c.hostPath.substr(c.hostPath.rfind('/') + 1)] = {c.existed, c.exists};
  return files;
}

// Each test picks its own mode with StartChanges after SetUp has filled the tree, so the three
// starting files are never part of the record.
class Changes : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartBbs(tree);
    tree.MakeDir("tmp");
    // Puts temporary files inside the tree, where a test can check that StopChanges leaves none
    // behind.
    setenv("TMPDIR", tree.Path("tmp").c_str(), 1);
    tree.Write("ZYNK/NET1/KEEP.TXT", "old\r\n");
    // The mixed-case name shows whether DOS lookups ignore case while the record keeps the host's
    // spelling.
    tree.Write("ZYNK/NET1/Gone.txt", "bye\r\n");
    tree.Write("ZYNK/NET1/SAME.TXT", "same\r\n");
  }
  // Also runs after a test has called StopChanges itself, so a second stop has to be harmless.
  // Channels are closed first, while the change mode they were opened under is still in force.
  void TearDown() override {
    CloseAllFiles(true);
    StopChanges();
    unsetenv("TMPDIR");
  }
  TempTree tree;
};

TEST_F(Changes, ViewShowsTheRunItsWritesAndLeavesTheTree) {
  StartChanges(ChangeMode::View);
  WriteText(Net + "keep.txt", "APPEND", "more\r\n");
  WriteText(Net + "new.txt", "OUTPUT", "fresh\r\n");
  DeleteFile(Net + "gone.txt");
  WriteText(Net + "same.txt", "OUTPUT", "same\r\n");

  // The run sees its own changes: appended, created, deleted, and the merged listing.
  EXPECT_EQ(ReadText(Net + "KEEP.TXT"), "old\r\nmore\r\n");
  EXPECT_EQ(ReadText(Net + "NEW.TXT"), "fresh\r\n");
  EXPECT_EQ(FileExists(Net + "gone.txt"), "N");
  EXPECT_EQ(Found(Net + "*.TXT"), (std::vector<std::string>{"KEEP.TXT", "NEW.TXT", "SAME.TXT"}));
  // The path reported is the one the file would have in the tree, in upper case, although nothing
  // exists there during a view.
  EXPECT_EQ(HostPath(Net + "new.txt"), tree.Path("ZYNK/NET1/NEW.TXT"));

  // The tree holds what it held.
  EXPECT_EQ(tree.Read("ZYNK/NET1/KEEP.TXT"), "old\r\n");
  EXPECT_EQ(tree.Read("ZYNK/NET1/Gone.txt"), "bye\r\n");
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/NEW.TXT"));
  EXPECT_EQ(tree.List("ZYNK/NET1"), (std::vector<std::string>{"Gone.txt", "KEEP.TXT", "SAME.TXT"}));

  // The record: the rewrite with the same bytes is no change.
  const auto recorded = Recorded();
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {"KEEP.TXT", {true, true}}, {"NEW.TXT", {false, true}}, {"Gone.txt", {true, false}}};
  EXPECT_EQ(recorded, expected);
  StopChanges();
  EXPECT_TRUE(tree.List("tmp").empty());
}

TEST_F(Changes, ViewTakesCopiesAndDeletionsOfTheDosCommands) {
  tree.Write("ZYNK/MSGS/OLD.DAT", "messages");
  tree.Write("ZYNK/MSGS/OLD.BIN", "index");
  StartChanges(ChangeMode::View);
  // The wildcard in the target takes over the source's extension: OLD.DAT becomes NEW.DAT and
  // OLD.BIN becomes NEW.BIN. Deleting OLD.DAT next shows that the copy does not depend on its
  // source.
  RunDosCommand("copy C:\\ZYNK\\MSGS\\OLD.* C:\\ZYNK\\MSGS\\NEW.* > NUL");
  RunDosCommand("del C:\\ZYNK\\MSGS\\OLD.DAT > NUL");
  RunDosCommand("copy " + Net + "KEEP.TXT " + Net + "SAME.TXT > NUL");
  // Created and deleted within the run: no change.
  WriteText(Net + "work.new", "OUTPUT", "scratch\r\n");
  DeleteFile(Net + "work.new");

  EXPECT_EQ(Found("C:\\ZYNK\\MSGS\\*.*"), (std::vector<std::string>{"NEW.BIN", "NEW.DAT", "OLD.BIN"}));
  EXPECT_EQ(ReadText("C:\\ZYNK\\MSGS\\NEW.DAT"), "messages");
  EXPECT_EQ(ReadText(Net + "SAME.TXT"), "old\r\n");
  EXPECT_EQ(tree.List("ZYNK/MSGS"), (std::vector<std::string>{"OLD.BIN", "OLD.DAT"}));
  EXPECT_EQ(tree.Read("ZYNK/NET1/SAME.TXT"), "same\r\n");
  const std::map<std::string, std::pair<bool, bool>> expected = {{"NEW.DAT", {false, true}},
                                                                 {"NEW.BIN", {false, true}},
                                                                 {"OLD.DAT", {true, false}},
                                                                 {"SAME.TXT", {true, true}}};
  EXPECT_EQ(Recorded(), expected);
}

TEST_F(Changes, ViewRefusesWritesThroughLinksAsTheTreeDoes) {
  tree.Write("outside.txt", "precious\r\n");
  ASSERT_EQ(symlink(tree.Path("outside.txt").c_str(), tree.Path("ZYNK/NET1/LINK.TXT").c_str()), 0);
  StartChanges(ChangeMode::View);
  EXPECT_THROW(WriteText(Net + "LINK.TXT", "OUTPUT", "x\r\n"), FatalError);
  // The exception skips the CloseFile in the helper, so channels are cleared here before the next
  // attempt.
  CloseAllFiles(true);
  EXPECT_THROW(WriteText(Net + "LINK.TXT", "APPEND", "x\r\n"), FatalError);
  CloseAllFiles(true);
  EXPECT_EQ(ReadText(Net + "LINK.TXT"), "precious\r\n");  // reads follow the link
  DeleteFile(Net + "LINK.TXT");
  EXPECT_EQ(FileExists(Net + "LINK.TXT"), "N");
  StopChanges();
  EXPECT_EQ(tree.Read("outside.txt"), "precious\r\n");
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. The deletion seen by the run must
  // have left the link in the tree.
  EXPECT_EQ(lstat(tree.Path("ZYNK/NET1/LINK.TXT").c_str(), &st), 0);
}

TEST_F(Changes, ViewRecreatesADeletedFileUnderItsNewName) {
  StartChanges(ChangeMode::View);
  DeleteFile(Net + "gone.txt");
  WriteText(Net + "gone.txt", "OUTPUT", "back\r\n");
  // The old spelling Gone.txt is not taken up again: once deleted, the name is created afresh in
  // upper case, and the listing must not show both.
  EXPECT_EQ(HostPath(Net + "gone.txt"), tree.Path("ZYNK/NET1/GONE.TXT"));
  EXPECT_EQ(ReadText(Net + "GONE.TXT"), "back\r\n");
  EXPECT_EQ(Found(Net + "G*.*"), (std::vector<std::string>{"GONE.TXT"}));
}

TEST_F(Changes, RecordedRunKeepsTheOldStateAtFirstTouch) {
  StartChanges(ChangeMode::Record);
  WriteText(Net + "keep.txt", "APPEND", "more\r\n");
  WriteText(Net + "keep.txt", "APPEND", "again\r\n");
  WriteText(Net + "same.txt", "OUTPUT", "same\r\n");
  DeleteFile(Net + "gone.txt");
  EXPECT_EQ(tree.Read("ZYNK/NET1/KEEP.TXT"), "old\r\nmore\r\nagain\r\n");  // the tree itself is written
  const std::vector<FileChange> changes = CollectChanges(nullptr);
  // Three files were written or deleted through the layer besides the repeated append, but
  // same.txt got its old bytes back and drops out. The other two are expected in the order they
  // were first touched.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].dosPath, Net + "keep.txt");
  EXPECT_EQ(changes[0].hostPath, tree.Path("ZYNK/NET1/KEEP.TXT"));
  ASSERT_EQ(changes[0].windows.size(), 1u);
  // Both appends fall into one window whose old side predates the first of them; "old\r\nmore\r\n"
  // appears nowhere.
  EXPECT_EQ(changes[0].windows[0].before, "old\r\n");
  EXPECT_EQ(changes[0].windows[0].after, "old\r\nmore\r\nagain\r\n");
  EXPECT_TRUE(changes[1].existed);
  EXPECT_FALSE(changes[1].exists);
  EXPECT_EQ(changes[1].windows[0].before, "bye\r\n");
}

// A file above the limit of whole copies: the record keeps what the writes overwrote.
TEST_F(Changes, LargeRecordFileWindowsHoldTheChangedRecords) {
  std::string records;
  for (int r = 0; r < 1000; ++r) records += std::string(8, static_cast<char>('a' + r % 26));  // 8000 bytes
  tree.Write("ZYNK/NET1/BIG.DAT", records);
  tree.Write("ZYNK/NET1/TWIN.DAT", records);
  // With a limit of 16 bytes the 8000-byte files count as large. The setting outlives the test, so
  // it is put back below.
  SetWholeCopyLimit(16);
  StartChanges(ChangeMode::Record);
  const int channel = FreeChannel();
  OpenFile(Net + "BIG.DAT", "RANDOM", "", channel, 8);
  PutRecord(channel, 2, "BBBBBBBB");
  // Positions count from 1: 2 * 8 + 3 = 19 is the byte at offset 18, the third of record 3, which
  // turns "cccccccc" into "ccxccccc".
  PutBytes(channel, 2 * 8 + 3, "x");  // inside record 3
  PutRecord(channel, 2, "bbbbbbbB");  // the same place again: the first old bytes stay
  PutRecord(channel, 1001, "zzzzzzzz");  // appended
  CloseFile(channel);
  RunDosCommand("copy " + Net + "TWIN.DAT " + Net + "TWIN.DAT > NUL");  // the same bytes again
  RunDosCommand("copy " + Net + "TWIN.DAT " + Net + "COPY.DAT > NUL");  // created
  SetWholeCopyLimit(4 * 1024 * 1024);

  // With a reading of 8, windows cover whole records. The writes touched offsets 8 to 15 and 18,
  // which widen to 8 to 23 and join into one window of 16 bytes.
  const std::vector<FileChange> changes = CollectChanges([](const std::string&) { return Reading{8, false}; });
  ASSERT_EQ(changes.size(), 2u);
  const FileChange& big = changes[0];
  EXPECT_FALSE(big.complete);
  ASSERT_TRUE(big.contentsKnown);
  ASSERT_EQ(big.windows.size(), 2u);
  EXPECT_EQ(big.windows[0].offset, 8);
  EXPECT_EQ(big.windows[0].before, "bbbbbbbbcccccccc");
  EXPECT_EQ(big.windows[0].after, "bbbbbbbBccxccccc");
  // From the kept tail (the last 4096 old bytes) to the new end.
  EXPECT_EQ(big.windows[1].offset, 8000 - 4096);
  EXPECT_EQ(big.windows[1].before, records.substr(8000 - 4096));
  // The window starts at 3904, a multiple of 8. Record 1001 begins at offset 8000, so the old side
  // has 4096 bytes and the new side 4104.
  EXPECT_EQ(big.windows[1].after, records.substr(8000 - 4096) + "zzzzzzzz");
  EXPECT_EQ(changes[1].hostPath, tree.Path("ZYNK/NET1/COPY.DAT"));
  EXPECT_FALSE(changes[1].existed);
}

TEST_F(Changes, LargeFileReplacedByItsOldBytesIsUnchanged) {
  std::string records;
  for (char c = 'a'; c <= 'j'; ++c) records += std::string(8, c);
  tree.Write("ZYNK/NET1/BIG.DAT", records);
  tree.Write("ZYNK/NET1/TWIN.DAT", records);
  SetWholeCopyLimit(16);
  StartChanges(ChangeMode::Record);
  const int channel = FreeChannel();
  OpenFile(Net + "BIG.DAT", "RANDOM", "", channel, 8);
  // This write makes the file differ for a while; the copy of TWIN.DAT then restores all 80 bytes,
  // so the final contents decide, not the fact of writing.
  PutRecord(channel, 4, "DDDDDDDD");
  CloseFile(channel);
  RunDosCommand("copy " + Net + "TWIN.DAT " + Net + "BIG.DAT > NUL");
  EXPECT_TRUE(CollectChanges(nullptr).empty());
  // Replaced by other bytes: changed, with only the sizes known.
  tree.Write("ZYNK/NET1/OTHER.DAT", records + "tail");
  // OTHER.DAT was written straight to the disk, past the file layer, so it adds no entry of its
  // own. Its 80 + 4 bytes give the new size of 84.
  RunDosCommand("copy " + Net + "OTHER.DAT " + Net + "BIG.DAT > NUL");
  SetWholeCopyLimit(4 * 1024 * 1024);
  const std::vector<FileChange> changes = CollectChanges(nullptr);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].contentsKnown);
  EXPECT_EQ(changes[0].sizeBefore, 80);
  EXPECT_EQ(changes[0].sizeAfter, 84);
}

// A visitor that lists files by their sizes: a file that came, went or changed its
// length is told without windows; one of the same length is still compared.
TEST_F(Changes, SizesAloneTellAChangeOfLength) {
  tree.Write("ZYNK/NET1/FLIP.TXT", "abc\r\n");
  const ReadingOf sizes = [](const std::string&) { return Reading{0, true}; };
  // The order matters: Record writes the tree, so a View pass after it would start from files
  // already changed.
  for (const ChangeMode mode : {ChangeMode::View, ChangeMode::Record}) {  // the view leaves the tree as it was
    SCOPED_TRACE(mode == ChangeMode::View ? "view" : "record");
    StartChanges(mode);
    WriteText(Net + "keep.txt", "APPEND", "more\r\n");
    WriteText(Net + "new.txt", "OUTPUT", "fresh\r\n");
    DeleteFile(Net + "gone.txt");
    WriteText(Net + "same.txt", "OUTPUT", "same\r\n");
    // Five bytes before and after, so the length gives nothing away and the contents are compared,
    // giving one window. The rewrite of same.txt has equal length and equal bytes, and is left
    // out.
    WriteText(Net + "flip.txt", "OUTPUT", "abd\r\n");
    std::map<std::string, std::pair<bool, size_t>> seen;  // name -> (contents known, windows)
    for (const FileChange& c : CollectChanges(sizes))
      seen[c.hostPath.substr(c.hostPath.rfind('/') + 1)] = {c.contentsKnown, c.windows.size()};
    const std::map<std::string, std::pair<bool, size_t>> expected = {
        {"KEEP.TXT", {false, 0}}, {"NEW.TXT", {false, 0}}, {"Gone.txt", {false, 0}}, {"FLIP.TXT", {true, 1}}};
    EXPECT_EQ(seen, expected);
    // Ends this pass completely, so the next StartChanges begins with no open channels and an
    // empty record.
    CloseAllFiles(true);
    StopChanges();
  }
}

TEST_F(Changes, OffWritesTheTreeAndKeepsNoRecord) {
  StartChanges(ChangeMode::Off);
  WriteText(Net + "keep.txt", "APPEND", "more\r\n");
  EXPECT_EQ(tree.Read("ZYNK/NET1/KEEP.TXT"), "old\r\nmore\r\n");
  // Collecting without a record is allowed and gives an empty list, so callers need not check the
  // mode first.
  EXPECT_TRUE(CollectChanges(nullptr).empty());
}

}  // namespace
}  // namespace korva

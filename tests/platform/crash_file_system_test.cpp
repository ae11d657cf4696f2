// The power-cut layer: what a cut leaves of writes, truncations, mode changes and
// directory entries that no flush covered, and the program's own crash-safe writes,
// which a cut after they complete must leave whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/fs/files.h"
#include "support/crash_file_system.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::CrashFileSystem;
using test::CutWrites;
using test::TempTree;
using test::TornBytes;

// A sector here is 512 bytes. The first sector in which the two versions differ lands in its new
// form, and everything after it stays as it was. In the append across a boundary the first
// difference is at byte 500, inside the sector that ends at 512, so 12 of the 100 new bytes land.
// A change starting at 700 lies wholly in the second sector and lands complete. A pure truncation
// changes no byte the two versions share, so the old length stays.
TEST(TornBytes, FirstChangedSectorLandsTheRestDoesNot) {
  const std::string a(1024, 'a'), b(1024, 'b');
  const struct {
    const char* what;
    std::string before, after, torn;
  } cases[] = {
      {"same bytes", a, a, a},
      {"whole file rewritten", a, b, std::string(512, 'b') + std::string(512, 'a')},
      {"change in the second sector", a, a.substr(0, 700) + std::string(324, 'b'),
       a.substr(0, 700) + std::string(324, 'b')},
      {"append across a boundary", a.substr(0, 500), a.substr(0, 500) + std::string(100, 'b'),
       a.substr(0, 500) + std::string(12, 'b')},
      {"append within a sector", "x", "xy", "xy"},
      {"new file", "", b, b.substr(0, 512)},
      {"truncation does not land", a, a.substr(0, 100), a},
  };
  for (const auto& c : cases) EXPECT_EQ(TornBytes(c.before, c.after), c.torn) << c.what;
}

// Files set up through tree go straight to the host, so the layer takes them as already durable;
// only changes made through layer can be lost in a cut. The helpers return void because ASSERT
// macros need that, and a failed ASSERT leaves only the helper, not the test that called it.
class CrashLayer : public ::testing::Test {
 public:  // the steps of the table's cases use these
  std::string At(const std::string& relative) const { return tree.Path(relative); }

  // A whole file written through the layer: created (or truncated), written, closed.
  void Put(const std::string& relative, const std::string& bytes, bool flush) {
    fs::OpenMode mode;
    mode.access = fs::Access::Write;
    mode.create = mode.truncate = true;
    std::unique_ptr<fs::File> file;
    ASSERT_EQ(layer.Open(At(relative), mode, file), 0);
    ASSERT_EQ(fs::WriteFully(*file, bytes.data(), bytes.size()), 0);
    // Closing is not enough to make bytes durable: without this flush a cut brings back the
    // content from before the open, undoing the truncation as well as the write.
    if (flush) {
      ASSERT_EQ(file->Flush(), 0);
    }
    ASSERT_EQ(file->Close(), 0);
  }
  void Append(const std::string& relative, const std::string& bytes) {
    fs::OpenMode mode;
    mode.access = fs::Access::Write;
    mode.append = true;
    std::unique_ptr<fs::File> file;
    ASSERT_EQ(layer.Open(At(relative), mode, file), 0);
    ASSERT_EQ(fs::WriteFully(*file, bytes.data(), bytes.size()), 0);
    ASSERT_EQ(file->Close(), 0);
  }
  // A later flush of a file through a handle of its own, as the program's deferred
  // flushes make it.
  void Flush(const std::string& relative) {
    // The flush has to cover bytes written earlier through handles that are already closed, so
    // what is pending must be tracked by file and not by handle.
    std::unique_ptr<fs::File> file;
    ASSERT_EQ(layer.Open(At(relative), fs::OpenMode{}, file), 0);
    ASSERT_EQ(file->Flush(), 0);
  }
  void FlushDir(const std::string& relative) { ASSERT_EQ(layer.FlushDirectory(At(relative)), 0); }
  // The steps of a crash-safe replacement, each flush on request.
  void Replace(const std::string& relative, const std::string& bytes, bool flushFile, bool flushDir) {
    // The temporary file sits in D, so for a target in D one directory flush covers both the
    // vanished temporary name and the renamed entry. The variable must hold the real name after
    // creation, since the rename uses it.
    std::string temp = At("D/.copy-XXXXXX");
    std::unique_ptr<fs::File> file;
    ASSERT_EQ(layer.CreateTemporary(temp, file), 0);
    ASSERT_EQ(fs::WriteFully(*file, bytes.data(), bytes.size()), 0);
    if (flushFile) {
      ASSERT_EQ(file->Flush(), 0);
    }
    ASSERT_EQ(file->Close(), 0);
    ASSERT_EQ(layer.Rename(temp, At(relative)), 0);
    if (flushDir) FlushDir("D");
  }
  unsigned ModeOf(const std::string& relative) const {
    // Zeroed first, so a failed stat gives mode 0, which matches no mode the tests expect.
    struct stat st {};
    stat(At(relative).c_str(), &st);
    return st.st_mode & 07777;
  }

  TempTree tree;
  CrashFileSystem layer{fs::Host()};
};

// Each case starts from D/F holding 1024 durable bytes, runs its steps, cuts the power and
// compares every file left. Bytes and directory entries are separate: a file flush saves content,
// a directory flush saves names, and a new or replaced file needs both.
TEST_F(CrashLayer, CutLeavesWhatTheFlushesCovered) {
  // Two sectors each, so a torn write shows as a new first half and an old second half.
  const std::string big(1024, 'o'), fresh(1024, 'n');
  using Files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    CutWrites writes;
    std::function<void(CrashLayer&)> steps;
    Files after;  // the tree after the cut
  } cases[] = {
      {"unflushed write dropped", CutWrites::Drop, [&](CrashLayer& t) { t.Put("D/F", fresh, false); },
       {{"D/F", big}}},
      {"unflushed write torn", CutWrites::Tear, [&](CrashLayer& t) { t.Put("D/F", fresh, false); },
       {{"D/F", fresh.substr(0, 512) + big.substr(512)}}},
      {"flushed write stays", CutWrites::Drop, [&](CrashLayer& t) { t.Put("D/F", fresh, true); }, {{"D/F", fresh}}},
      {"flush by another handle", CutWrites::Drop,
       [&](CrashLayer& t) {
         // Only the first append is flushed, so 1026 of the 1028 bytes remain.
         t.Append("D/F", "+1");
         t.Flush("D/F");
         t.Append("D/F", "+2");
       },
       {{"D/F", big + "+1"}}},
      {"new file without its directory", CutWrites::Drop, [&](CrashLayer& t) { t.Put("D/G", "g", true); },
       {{"D/F", big}}},
      {"new file with its directory, bytes not flushed", CutWrites::Drop,
       [&](CrashLayer& t) {
         // The directory flush saves the name but not the byte, which leaves an empty D/G.
         t.Put("D/G", "g", false);
         t.FlushDir("D");
       },
       {{"D/F", big}, {"D/G", ""}}},
      {"replacement complete", CutWrites::Drop, [&](CrashLayer& t) { t.Replace("D/F", "new", true, true); },
       {{"D/F", "new"}}},
      {"replacement renamed before its flush", CutWrites::Drop,
       [&](CrashLayer& t) { t.Replace("D/F", "new", false, true); }, {{"D/F", ""}}},
      {"replacement torn before its flush", CutWrites::Tear,
       [&](CrashLayer& t) { t.Replace("D/F", fresh, false, true); }, {{"D/F", fresh.substr(0, 512)}}},
      {"replacement without its directory flush", CutWrites::Drop,
       [&](CrashLayer& t) { t.Replace("D/F", "new", true, false); }, {{"D/F", big}}},
      {"deletion undone, with the flushed bytes", CutWrites::Drop,
       [&](CrashLayer& t) {
         // Shows that the file comes back with its flushed bytes, not with those it held when
         // deleted.
         t.Append("D/F", "unflushed");
         ASSERT_EQ(t.layer.Delete(t.At("D/F")), 0);
       },
       {{"D/F", big}}},
      {"deletion flushed", CutWrites::Drop,
       [&](CrashLayer& t) {
         ASSERT_EQ(t.layer.Delete(t.At("D/F")), 0);
         t.FlushDir("D");
       },
       {}},
      {"rename undone", CutWrites::Drop,
       [&](CrashLayer& t) {
         // D/G is made durable first, so undoing the rename must restore both the old name and the
         // content it overwrote.
         t.Put("D/G", "g", true);
         t.FlushDir("D");
         ASSERT_EQ(t.layer.Rename(t.At("D/G"), t.At("D/F")), 0);
       },
       {{"D/F", big}, {"D/G", "g"}}},
      {"truncation dropped", CutWrites::Drop,
       [&](CrashLayer& t) {
         std::unique_ptr<fs::File> file;
         fs::OpenMode mode;
         mode.access = fs::Access::ReadWrite;
         ASSERT_EQ(t.layer.Open(t.At("D/F"), mode, file), 0);
         ASSERT_EQ(file->Truncate(10), 0);
       },
       {{"D/F", big}}},
      {"new directory goes with what it holds", CutWrites::Drop,
       [&](CrashLayer& t) {
         // Flushing D/SUB saves the entry for H, but the entry for SUB itself belongs to D, which
         // is not flushed.
         ASSERT_EQ(t.layer.MakeDirectory(t.At("D/SUB"), 0755), 0);
         t.Put("D/SUB/H", "h", true);
         t.FlushDir("D/SUB");
       },
       {{"D/F", big}}},
      {"directory flushed through an open handle", CutWrites::Drop,
       [&](CrashLayer& t) {
         t.Put("D/G", "g", true);
         fs::OpenMode mode;
         mode.directory = true;
         std::unique_ptr<fs::File> dir;
         ASSERT_EQ(t.layer.Open(t.At("D"), mode, dir), 0);
         ASSERT_EQ(dir->Flush(), 0);
       },
       {{"D/F", big}, {"D/G", "g"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One layer serves all the cases, so the tree is rebuilt behind it; this relies on the
    // previous cut having left nothing pending.
    std::filesystem::remove_all(tree.Path("D"));
    tree.Write("D/F", big);
    c.steps(*this);
    layer.PowerCut(c.writes);
    EXPECT_EQ(test::TreeSnapshot(tree.Root()), c.after);
  }
}

TEST_F(CrashLayer, ModeChangeWaitsForTheFlush) {
  tree.Write("D/F", "f");
  // Set past the layer, so 0640 is the durable mode that an unflushed change must fall back to.
  chmod(At("D/F").c_str(), 0640);
  fs::OpenMode mode;
  mode.access = fs::Access::Write;
  for (const bool flush : {false, true}) {
    std::unique_ptr<fs::File> file;
    ASSERT_EQ(layer.Open(At("D/F"), mode, file), 0);
    ASSERT_EQ(file->SetPermissions(0600), 0);
    if (flush) {
      ASSERT_EQ(file->Flush(), 0);
    }
    // The handle is gone before the cut, which shows that closing does not save the mode either.
    file.reset();
    layer.PowerCut(CutWrites::Drop);
    EXPECT_EQ(ModeOf("D/F"), flush ? 0600u : 0640u) << (flush ? "flushed" : "not flushed");
    chmod(At("D/F").c_str(), 0640);
  }
}

// The cut comes just before the k-th operation that changes the tree; reads, status
// queries and listings are no cut points.
TEST_F(CrashLayer, CutsBeforeTheKthChangeAndNamesIt) {
  tree.Write("D/F", "old");
  std::string named;
  // Put makes three changes, so the rename is the fourth and the cut comes before it.
  layer.CutBefore(4, CutWrites::Drop, [&](const std::string& what) {
    named = what;
    throw std::runtime_error("cut");  // the operation is not made
  });
  fs::FileStatus status;
  std::vector<std::string> names;
  EXPECT_EQ(layer.Status(At("D/F"), status), 0);
  EXPECT_EQ(layer.List(At("D"), names), 0);
  Put("D/G", "g", true);  // a creation, a write and a flush
  EXPECT_EQ(layer.Operations(), 3);
  EXPECT_THROW(layer.Rename(At("D/G"), At("D/F")), std::runtime_error);
  EXPECT_EQ(named, "rename " + At("D/F"));
  // D/G had its bytes flushed but not its directory, so it is lost, and D/F was never replaced.
  EXPECT_EQ(test::TreeSnapshot(tree.Root()), (std::map<std::string, std::string>{{"D/F", "old"}}));
}

// The program's crash-safe writes over the layer: once a replacement or a group of
// changes is complete, a cut leaves the new files, with their modes.
class CutAfterCompleteWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start comes before the layer is put in use, so its own file changes do not pass through
    // the layer.
    test::StartBbs(tree);
    fs::Use(&layer);
  }
  // Runs before the members are destroyed, so the program is not left using a dead layer.
  void TearDown() override { fs::Use(nullptr); }

  TempTree tree;
  CrashFileSystem layer{fs::Host()};
};

TEST_F(CutAfterCompleteWrites, ReplacementLastsThroughACut) {
  tree.Write("ZYNK/NET1/KK100.NET", "50\r\n");
  // An existing mode of its own, which the replacement has to carry over to the new file.
  chmod(tree.Path("ZYNK/NET1/KK100.NET").c_str(), 0640);
  OpenReplacement("C:\\ZYNK\\NET1\\kk100.net", "OUTPUT", "WRITE", 1, 0);
  WriteLine(1, "30");
  // The close completes the replacement; no flush is asked for here, so the program must have made
  // the file and its directory entry durable by the time this returns.
  CloseFile(1);
  layer.PowerCut(CutWrites::Drop);
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK100.NET"), "30\r\n");
  struct stat st {};
  stat(tree.Path("ZYNK/NET1/KK100.NET").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(CutAfterCompleteWrites, GroupedChangesLastThroughACut) {
  tree.Write("ZYNK/NET1/K1.NET", "1\r\n");
  tree.Write("ZYNK/NET1/K2.NET", "2\r\n");
  {
    // The group covers the three kinds of change: K1 is replaced, K2 deleted and K4 created where
    // no file was. The cut follows once the group has ended, and all three must hold.
    ChangeGroup group;
    ReplaceLater("C:\\ZYNK\\NET1\\k1.net", "10\r\n");
    DeleteLater("C:\\ZYNK\\NET1\\k2.net");
    ReplaceLater("C:\\ZYNK\\NET1\\k4.net", "4\r\n");
    group.End();
  }
  layer.PowerCut(CutWrites::Drop);
  EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "10\r\n");
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/K2.NET"));
  EXPECT_EQ(tree.Read("ZYNK/NET1/K4.NET"), "4\r\n");
}

}  // namespace
}  // namespace korva

// Failures of the host's file operations: nothing is taken for absent that is not,
// nothing is left half written, and replaced files are old or new, never torn.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/files.h"
#include "platform/fs/file_system.h"
#include "support/fault_file_system.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::FatalLineOf;
using test::FileSizeLimit;
using test::TempTree;

class FileFailures : public ::testing::Test {
 protected:
  void SetUp() override { test::StartBbs(tree); }
  std::vector<std::string> Hidden(const std::string& dir) {
    std::vector<std::string> hidden;
    for (const auto& name : tree.List(dir))
      if (name[0] == '.') hidden.push_back(name);
    return hidden;
  }
  ino_t Inode(const std::string& relative) {
    struct stat st {};
    stat(tree.Path(relative).c_str(), &st);
    return st.st_ino;
  }
  TempTree tree;
};

// Only a missing file, or a missing directory on the way, is absent; a status query
// that fails otherwise stops the run naming the file.
TEST_F(FileFailures, StatusQueriesThatFailAreNotAbsence) {
  tree.Write("ZYNK/NET1/SUBSLIST.NET", "list\r\n");
  tree.Write("ZYNK/PLAIN", "a file, not a directory");
  ASSERT_EQ(symlink("NET.1", tree.Path("ZYNK/DATA/NET.1").c_str()), 0);  // a link to itself
  ASSERT_EQ(symlink("LOOP", tree.Path("ZYNK/LOOP").c_str()), 0);
  ASSERT_EQ(symlink("K1.NET", tree.Path("ZYNK/NET1/K1.NET").c_str()), 0);
  const std::string tooLong(300, 'A');
  struct Case {
    std::string path, answer;
  };
  const std::vector<Case> cases = {
      {"C:\\ZYNK\\NET1\\subslist.net", "Y"},
      {"C:\\ZYNK\\NET1\\missing.net", "N"},
      {"C:\\ZYNK\\NOWHERE\\subslist.net", "N"},
      {"C:\\ZYNK\\PLAIN\\subslist.net", "N"},  // a file on the way: no such directory
      {"C:\\ZYNK\\DATA\\net.1",
       "*** Fatal Error - Cannot access C:\\ZYNK\\DATA\\net.1 (Too many levels of symbolic links) ***"},
      {"C:\\ZYNK\\LOOP\\subslist.net",
       "*** Fatal Error - Cannot access C:\\ZYNK\\LOOP\\subslist.net (Too many levels of symbolic links) ***"},
      {"C:\\ZYNK\\NET1\\k*.net",
       "*** Fatal Error - Cannot access C:\\ZYNK\\NET1\\K1.NET (Too many levels of symbolic links) ***"},
      {"C:\\ZYNK\\" + tooLong, "*** Fatal Error - Cannot access C:\\ZYNK\\" + tooLong + " (File name too long) ***"},
  };
  for (const Case& c : cases) {
    std::string answer;
    const std::string fatal = FatalLineOf([&] { answer = FileExists(c.path); });
    EXPECT_EQ(fatal == "(no fatal error)" ? answer : fatal, c.answer) << c.path;
  }
  std::string found;
  EXPECT_EQ(FatalLineOf([&] { FindFirstName("C:\\ZYNK\\LOOP\\k*.net", found); }),
            "*** Fatal Error - Cannot list C:\\ZYNK\\LOOP\\ (Too many levels of symbolic links) ***");
}

// Refused permission, as a user other than root meets it.
TEST_F(FileFailures, RefusedPermissionIsNotAbsence) {
  tree.Write("ZYNK/NET1/SUBSLIST.NET", "list\r\n");
  tree.Write("ZYNK/NET2/SubsList.Net", "list\r\n");
  chmod(tree.Root().c_str(), 0755);
  chmod(tree.Path("ZYNK").c_str(), 0755);
  chmod(tree.Path("ZYNK/NET1").c_str(), 0700);  // no search, no listing
  chmod(tree.Path("ZYNK/NET2").c_str(), 0711);  // search, but no listing
  const auto seen = test::AsNobody([] {
    std::string found;
    return FatalLineOf([] { FileExists("C:\\ZYNK\\NET1\\subslist.net"); }) + "\n" +
           FatalLineOf([&] { FindFirstName("C:\\ZYNK\\NET1\\*.net", found); }) + "\n" +
           FatalLineOf([] { FileExists("C:\\ZYNK\\NET2\\subslist.net"); });
  });
  if (!seen) GTEST_SKIP() << "cannot run as the user nobody here";
  EXPECT_EQ(*seen,
            "*** Fatal Error - Cannot access C:\\ZYNK\\NET1\\subslist.net (Permission denied) ***\n"
            "*** Fatal Error - Cannot list C:\\ZYNK\\NET1\\ (Permission denied) ***\n"
            "*** Fatal Error - Cannot list the directory of C:\\ZYNK\\NET2\\subslist.net (Permission denied) ***");
}

// A file measured for its presence is refused as an open for reading would refuse it:
// by the owner's bits for its owner, by the host for anyone else.
TEST_F(FileFailures, PresenceOfAnUnreadableFileIsRefusedAsItsOpen) {
  tree.Write("ZYNK/NET1/SUBSLIST.NET", "list\r\n");
  tree.Write("ZYNK/NET1/K100.NET", "27\r\n");
  tree.Write("ZYNK/NET1/K200.NET", "27\r\n");
  chmod(tree.Root().c_str(), 0755);
  chmod(tree.Path("ZYNK").c_str(), 0755);
  chmod(tree.Path("ZYNK/NET1").c_str(), 0755);
  chmod(tree.Path("ZYNK/NET1/SUBSLIST.NET").c_str(), 0600);  // root's alone
  chmod(tree.Path("ZYNK/NET1/K200.NET").c_str(), 0);         // no one's
  const auto seen = test::AsNobody([] {
    return FatalLineOf([] { FileExists("C:\\ZYNK\\NET1\\subslist.net"); }) + "\n" + FileExists("C:\\ZYNK\\NET1\\k100.net");
  });
  if (!seen) GTEST_SKIP() << "cannot run as the user nobody here";
  EXPECT_EQ(*seen,
            "*** Fatal Error - Cannot open C:\\ZYNK\\NET1\\subslist.net (Permission denied) ***\n"
            "Y");
  // A file without any permission bits: even its owner is asked of the host, which
  // lets root read it, as the open did.
  const std::string owner = FatalLineOf([] { FileExists("C:\\ZYNK\\NET1\\k200.net"); });
  EXPECT_EQ(owner, geteuid() == 0 ? "(no fatal error)" : "*** Fatal Error - Cannot open C:\\ZYNK\\NET1\\k200.net (Permission denied) ***");
}

TEST_F(FileFailures, AppendsAreWholeLinesOrNothing) {
  tree.Write("ZYNK/NET1/K100.NET", "12\r\n");
  OpenFile("C:\\ZYNK\\NET1\\k100.net", "APPEND", "", 1, 0);
  WriteLine(1, "27");
  WriteLine(1, "100030");
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100.NET"), "12\r\n");  // nothing before the close
  {
    FileSizeLimit full(10);  // room for half of the two lines
    EXPECT_EQ(FatalLineOf([] { CloseFile(1); }),
              "*** Fatal Error - Cannot write C:\\ZYNK\\NET1\\k100.net (No space left on device) ***");
  }
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100.NET"), "12\r\n");
  OpenFile("C:\\ZYNK\\NET1\\k100.net", "APPEND", "", 1, 0);
  WriteLine(1, "27");
  {
    FileSizeLimit full(4);  // no room at all
    EXPECT_EQ(FatalLineOf([] { CloseFile(1); }),
              "*** Fatal Error - Cannot write C:\\ZYNK\\NET1\\k100.net (File too large) ***");
  }
  EXPECT_EQ(tree.Read("ZYNK/NET1/K100.NET"), "12\r\n");
}

TEST_F(FileFailures, TornInPlaceWritesPutBackTheBytesTheyCovered) {
  const std::string store = std::string(90, 'a') + std::string(10, 'z');
  tree.Write("ZYNK/MSGS/EMAIL.DAT", store);
  OpenFile("C:\\ZYNK\\MSGS\\email.dat", "RANDOM", "", 1, 20);
  {
    FileSizeLimit full(100);  // the write reaches 10 bytes past the end: it comes back short
    EXPECT_NE(FatalLineOf([] { PutBytes(1, 91, std::string(20, 'D')); }).find("Cannot write C:\\ZYNK\\MSGS\\email.dat"),
              std::string::npos);
  }
  CloseFile(1);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/EMAIL.DAT"), store);
}

TEST_F(FileFailures, ReplacementIsTheOldFileUntilItIsClosed) {
  tree.Write("ZYNK/NET1/KK100.NET", "50\r\n");
  chmod(tree.Path("ZYNK/NET1/KK100.NET").c_str(), 0640);
  const ino_t old = Inode("ZYNK/NET1/KK100.NET");
  OpenReplacement("C:\\ZYNK\\NET1\\kk100.net", "OUTPUT", "WRITE", 1, 0);
  WriteLine(1, "30");
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK100.NET"), "50\r\n");
  EXPECT_EQ(Hidden("ZYNK/NET1").size(), 1u);
  CloseFile(1);
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK100.NET"), "30\r\n");
  EXPECT_NE(Inode("ZYNK/NET1/KK100.NET"), old);  // renamed over, not rewritten in place
  struct stat st {};
  stat(tree.Path("ZYNK/NET1/KK100.NET").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Hidden("ZYNK/NET1").empty());

  // A run that stops before the close keeps the old file.
  OpenReplacement("C:\\ZYNK\\NET1\\kk100.net", "OUTPUT", "WRITE", 1, 0);
  WriteLine(1, "77");
  CloseAllFiles(true);
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK100.NET"), "30\r\n");
  EXPECT_TRUE(Hidden("ZYNK/NET1").empty());

  // A full disk while writing the new one keeps it too.
  OpenReplacement("C:\\ZYNK\\NET1\\korva.dat", "RANDOM", "WRITE", 1, 8);
  PutBytes(1, 1, std::string(8, 'h'));
  CloseFile(1);
  OpenReplacement("C:\\ZYNK\\NET1\\korva.dat", "RANDOM", "WRITE", 1, 8);
  {
    FileSizeLimit full(4);
    EXPECT_NE(FatalLineOf([] { PutBytes(1, 1, std::string(16, 'n')); }).find("Cannot write C:\\ZYNK\\NET1\\korva.dat"),
              std::string::npos);
  }
  CloseAllFiles(true);
  EXPECT_EQ(tree.Read("ZYNK/NET1/KORVA.DAT"), std::string(8, 'h'));
  EXPECT_TRUE(Hidden("ZYNK/NET1").empty());
}

TEST_F(FileFailures, FailedCopyLeavesTheTargetAndNoTemporaryFile) {
  tree.Write("ZYNK/DATABASE.NEW", std::string(300, 'n'));
  tree.Write("ZYNK/DATABASE.CFG", "old");
  {
    FileSizeLimit full(100);
    EXPECT_EQ(FatalLineOf([] { RunDosCommand("copy C:\\ZYNK\\database.new C:\\ZYNK\\database.cfg > NUL"); }),
              "*** Fatal Error - Cannot copy to C:\\ZYNK\\database.cfg (File too large) ***");
  }
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), "old");
  EXPECT_TRUE(Hidden("ZYNK").empty());
}

// Hidden temporary files that a killed run left go when a run next replaces a file in
// their directory; other hidden names and other directories are left alone.
TEST_F(FileFailures, LeftoverTemporaryFilesOfOurNamingAreRemoved) {
  const std::vector<std::string> leftovers = {".korva-copy-Ab3xZ9", ".korva-copy-000000"};
  const std::vector<std::string> others = {".korva-copy-short", ".korva-copy-AB!DEF", ".korva-copy-ABCDEFG", ".other"};
  for (const auto& name : leftovers) tree.Write("ZYNK/NET1/" + name, "half a file");
  for (const auto& name : others) tree.Write("ZYNK/NET1/" + name, "not ours");
  tree.MakeDir("ZYNK/NET1/.korva-copy-DIR000");
  tree.Write("ZYNK/DATA/.korva-copy-Ab3xZ9", "elsewhere");
  OpenReplacement("C:\\ZYNK\\NET1\\kk100.net", "OUTPUT", "WRITE", 1, 0);
  WriteLine(1, "30");
  CloseFile(1);
  std::vector<std::string> expected = others;
  expected.push_back(".korva-copy-DIR000");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Hidden("ZYNK/NET1"), expected);
  EXPECT_EQ(tree.Read("ZYNK/DATA/.korva-copy-Ab3xZ9"), "elsewhere");
}

}  // namespace
}  // namespace korva

namespace korva {
namespace {

// A file without any write bit is read-only for every user (root too), and a symbolic
// link is never written or replaced: each way of changing one stops the run naming
// it before anything changes. Deleting a link removes the link.
TEST(ReadOnlyAndLinks, EveryChangeIsRefusedBeforeItIsMade) {
  TempTree tree;
  test::StartBbs(tree);
  tree.Write("ZYNK/NET1/RO.NET", "12\r\n");
  chmod(tree.Path("ZYNK/NET1/RO.NET").c_str(), 0444);
  tree.Write("ZYNK/NET1/TARGET.NET", "30\r\n");
  ASSERT_EQ(symlink("TARGET.NET", tree.Path("ZYNK/NET1/LINK.NET").c_str()), 0);
  tree.Write("ZYNK/NET1/NEW.NET", "40\r\n");
  const std::string net = "C:\\ZYNK\\NET1\\";
  auto open = [](const std::string& path, const std::string& mode, const std::string& access) {
    return [=] {
      OpenFile(path, mode, access, 1, 4);
      CloseFile(1);
    };
  };
  struct Case {
    std::string file, how;
    std::function<void()> change;
    std::string line;
  };
  const std::string ro = net + "ro.net", link = net + "link.net";
  const std::vector<Case> cases = {
      {ro, "rewritten", open(ro, "OUTPUT", ""), "Cannot open " + ro + " (Permission denied)"},
      {ro, "appended to", open(ro, "APPEND", ""), "Cannot open " + ro + " (Permission denied)"},
      {ro, "written in place", open(ro, "RANDOM", ""), "Cannot open " + ro + " (Permission denied)"},
      {ro, "replaced", [&] { RunDosCommand("copy " + net + "NEW.NET " + ro + " > NUL"); },
       "Cannot copy to " + ro + " (Permission denied)"},
      {ro, "deleted", [&] { DeleteFile(ro); }, "Cannot delete " + ro + " (Permission denied)"},
      {link, "rewritten", open(link, "OUTPUT", ""), "Cannot open " + link + " (Is a symbolic link)"},
      {link, "written in place", open(link, "BINARY", "WRITE"), "Cannot open " + link + " (Is a symbolic link)"},
      {link, "replaced", [&] { RunDosCommand("copy " + net + "NEW.NET " + link + " > NUL"); },
       "Cannot copy to " + link + " (Is a symbolic link)"},
  };
  const auto before = test::TreeSnapshot(tree.Path("ZYNK"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.how);
    EXPECT_EQ(FatalLineOf(c.change), "*** Fatal Error - " + c.line + " ***");
    CloseAllFiles(true);
    EXPECT_EQ(test::TreeSnapshot(tree.Path("ZYNK")), before);
  }
  EXPECT_EQ(WriteRefusal(ro), "Permission denied");
  EXPECT_EQ(WriteRefusal(link), "Is a symbolic link");
  EXPECT_EQ(WriteRefusal(net + "NEW.NET"), "");
  EXPECT_EQ(WriteRefusal(net + "MISSING.NET"), "");
  DeleteFile(link);
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/LINK.NET"));
  EXPECT_EQ(tree.Read("ZYNK/NET1/TARGET.NET"), "30\r\n");
}

}  // namespace
}  // namespace korva

namespace korva {
namespace {

// A rewrite that holds the bytes the file holds already drops its hidden new file: a
// close or a deletion of it that fails stops the run naming it, never leaves it unsaid.
TEST(WorkFiles, ADroppedCopyThatCannotBeClosedOrRemovedStopsTheRun) {
  struct Case {
    const char* operation;
    int at;            // the close after the one of the file compared with
    const char* line;  // the hidden name's random part as XXXXXX
    bool left;         // the hidden file stays behind
  };
  const std::vector<Case> cases = {
      {"close", 2, "*** Fatal Error - Cannot write C:\\ZYNK\\NET1\\.korva-copy-XXXXXX (Input/output error) ***",
       false},
      {"delete", 1, "*** Fatal Error - Cannot delete C:\\ZYNK\\NET1\\.korva-copy-XXXXXX (Input/output error) ***",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempTree tree;
    test::StartBbs(tree);
    tree.Write("ZYNK/NET1/SAME.NET", "12\r\n");
    test::FaultFileSystem faults(fs::Host());
    fs::Use(&faults);
    OpenReplacement("C:\\ZYNK\\NET1\\same.net", "OUTPUT", "", 1, 0);
    WriteLine(1, "12");
    faults.FailAt(c.operation, c.at, EIO);
    std::string line = FatalLineOf([] { CloseFile(1); });
    fs::Use(nullptr);
    const size_t random = line.find(".korva-copy-");
    if (random != std::string::npos) line.replace(random + 12, 6, "XXXXXX");
    EXPECT_EQ(line, c.line);
    EXPECT_TRUE(faults.Failed());
    std::vector<std::string> hidden;
    for (const std::string& name : tree.List("ZYNK/NET1"))
      if (name[0] == '.') hidden.push_back(name);
    EXPECT_EQ(hidden.size(), c.left ? 1u : 0u);
    EXPECT_EQ(tree.Read("ZYNK/NET1/SAME.NET"), "12\r\n");
  }
}


// The files appended to are flushed together, yet a failure names the first file in
// order that could not be flushed, as one flush after another would.
TEST(FileFailuresOfFlushes, TheFirstFileThatFailsIsNamed) {
  struct Case {
    std::string operation;
    int at;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"flush", 2, "*** Fatal Error - Cannot flush C:\\ZYNK\\NET1\\K2.NET (Input/output error) ***"},
      {"open", 3, "*** Fatal Error - Cannot flush C:\\ZYNK\\NET1\\K3.NET (Input/output error) ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempTree tree;
    test::StartBbs(tree);
    for (const char* name : {"C:\\ZYNK\\NET1\\K1.NET", "C:\\ZYNK\\NET1\\K2.NET", "C:\\ZYNK\\NET1\\K3.NET",
                             "C:\\ZYNK\\NET1\\K4.NET"}) {
      OpenFile(name, "APPEND", "WRITE", 1, 0);
      WriteLine(1, "77");
      CloseFile(1);
    }
    test::FaultFileSystem faults(fs::Host());
    fs::Use(&faults);
    faults.FailAt(c.operation, c.at, EIO);
    const std::string line = FatalLineOf([] { SyncPending(); });
    fs::Use(nullptr);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(tree.Read("ZYNK/NET1/K4.NET"), "77\r\n");
  }
}

}  // namespace
}  // namespace korva

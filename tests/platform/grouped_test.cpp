// Work kept in memory and changes made as a group: the same lines, traces and files as
// the ordinary calls, the changes made only once the group ends or something needs them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fs/files.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::TempTree;

class Grouped : public ::testing::Test {
 protected:
  void SetUp() override { test::StartBbs(tree); }

  ino_t Inode(const std::string& relative) const {
    struct stat st {};
    lstat(tree.Path(relative).c_str(), &st);
    return st.st_ino;
  }

  TempTree tree;
};

std::vector<std::string> ReadLines(const std::string& dosPath) {
  const int channel = FreeChannel();
  OpenFile(dosPath, "INPUT", "READ", channel, 0);
  std::vector<std::string> lines;
  std::string line;
  while (ReadLine(channel, line)) lines.push_back(line);
  CloseFile(channel);
  return lines;
}

TEST_F(Grouped, TextLinesAreTheLinesReadLineGives) {
  const std::vector<std::string> texts = {
      "",          "12\r\n27\r\n",       "12\n27",         "12\r27\r",          "First\r\r\nSecond\r\n",
      "a\n\rb",    "a\r\nb\nc\rd",       "a\r\x1a" "b\r",  "\x1a" "after",     "a\r\r",
      "\r\n\r\n",  "one\r\n\x1a",         "x\ry\n\nz",      std::string(70000, 'q') + "\r\nend",
  };
  for (const std::string& text : texts) {
    tree.Write("ZYNK/LINES.TXT", text);
    EXPECT_EQ(TextLines(text), ReadLines("C:\\ZYNK\\lines.txt")) << "for the bytes \"" << text.substr(0, 20) << "\"";
  }
}

// Appended lines join the bytes a waiting replacement gives the file, as they would join
// those bytes on disk, end-of-file mark and missing last line end included.
TEST_F(Grouped, AppendToAWaitingReplacementGivesWhatTheDiskWould) {
  const std::vector<std::string> texts = {"",           "1\r\n",        "1\r\n2",         "1\r",
                                          "1\n",       "1\r\n\x1a" "junk", "\x1a",          std::string(200, '7'),
                                          std::string(200, '7') + "\x1a" "x"};
  auto append = [] {
    const int channel = FreeChannel();
    OpenFile("C:\\ZYNK\\NET1\\k1.net", "APPEND", "WRITE", channel, 0);
    WriteLine(channel, "30");
    CloseFile(channel);
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    tree.Write("ZYNK/NET1/K1.NET", text);
    append();
    const std::string onDisk = tree.Read("ZYNK/NET1/K1.NET");
    tree.Write("ZYNK/NET1/K1.NET", "old\r\n");
    {
      ChangeGroup group;
      ReplaceLater("C:\\ZYNK\\NET1\\k1.net", text);
      append();
      EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "old\r\n");
      group.End();
    }
    EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), onDisk);
  }
}

// A file rewritten again and again within a group is replaced once, at the end: the
// other waiting changes are not made on its account, and reads see its latest bytes.
TEST_F(Grouped, FileRewrittenInAGroupWaitsAsOneChange) {
  tree.Write("ZYNK/NET1/K1.NET", "1\r\n");
  tree.Write("ZYNK/NET1/K2.NET", "2\r\n");
  tree.Write("ZYNK/NET1/K3.NET", "3\r\n");
  {
    ChangeGroup group;
    ReplaceLater("C:\\ZYNK\\NET1\\k1.net", "10\r\n");
    ReplaceLater("C:\\ZYNK\\NET1\\k2.net", "20\r\n");
    for (const char* bytes : {"11\r\n", "12\r\n"}) {
      ReplaceLater("C:\\ZYNK\\NET1\\k1.net", bytes);
      EXPECT_EQ(ReadLines("C:\\ZYNK\\NET1\\k1.net"), std::vector<std::string>{std::string(bytes, 2)});
    }
    OpenFile("C:\\ZYNK\\NET1\\k1.net", "APPEND", "WRITE", 1, 0);
    WriteLine(1, "13");
    CloseFile(1);
    ReplaceLater("C:\\ZYNK\\NET1\\k3.net", "30\r\n");
    DeleteLater("C:\\ZYNK\\NET1\\k3.net");
    EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "1\r\n");
    EXPECT_EQ(tree.Read("ZYNK/NET1/K2.NET"), "2\r\n");
    EXPECT_EQ(FileExists("C:\\ZYNK\\NET1\\k3.net"), "N");
    EXPECT_TRUE(tree.Exists("ZYNK/NET1/K3.NET"));
    group.End();
  }
  EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "12\r\n13\r\n");
  EXPECT_EQ(tree.Read("ZYNK/NET1/K2.NET"), "20\r\n");
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/K3.NET"));
  for (const std::string& name : tree.List("ZYNK/NET1")) EXPECT_NE(name[0], '.') << name;
}

TEST_F(Grouped, ChangesWaitForTheEndOfTheGroupOrForWhatNeedsThem) {
  tree.Write("ZYNK/NET1/K1.NET", "1\r\n");
  tree.Write("ZYNK/NET1/K2.NET", "2\r\n");
  tree.Write("ZYNK/NET1/K3.NET", "3\r\n");
  {
    ChangeGroup group;
    ReplaceLater("C:\\ZYNK\\NET1\\k1.net", "10\r\n");
    DeleteLater("C:\\ZYNK\\NET1\\k2.net");
    ReplaceLater("C:\\ZYNK\\NET1\\k4.net", "4\r\n");
    AppendTextLine("C:\\ZYNK\\DATA\\network.log", "why");
    EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "1\r\n");
    EXPECT_TRUE(tree.Exists("ZYNK/NET1/K2.NET"));
    EXPECT_EQ(tree.Read("ZYNK/DATA/NETWORK.LOG"), "");  // opened as the append would, the line waits
    // Reading a file with a waiting change sees the bytes it will hold; the changes wait.
    EXPECT_EQ(ReadLines("C:\\ZYNK\\NET1\\k1.net"), std::vector<std::string>{"10"});
    EXPECT_EQ(FileExists("C:\\ZYNK\\NET1\\k2.net"), "N");
    EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "1\r\n");
    // A search of their directory makes them first.
    EXPECT_EQ(FileExists("C:\\ZYNK\\NET1\\k4.*"), "Y");
    EXPECT_FALSE(tree.Exists("ZYNK/NET1/K2.NET"));
    EXPECT_EQ(tree.Read("ZYNK/NET1/K4.NET"), "4\r\n");
    EXPECT_EQ(tree.Read("ZYNK/DATA/NETWORK.LOG"), "why\r\n");  // before the changes it explains
    ReplaceLater("C:\\ZYNK\\NET1\\k3.net", "30\r\n");
    EXPECT_EQ(tree.Read("ZYNK/NET1/K3.NET"), "3\r\n");
    group.End();
  }
  EXPECT_EQ(tree.Read("ZYNK/NET1/K3.NET"), "30\r\n");
  for (const std::string& name : tree.List("ZYNK/NET1")) EXPECT_NE(name[0], '.') << name;
}

// The new files of a group, and the files a step flushes at its end, are held open a
// batch at a time: a process allowed few descriptors still makes every change and
// every flush, in batches that leave it some of its own.
TEST_F(Grouped, ManyFilesUnderALowDescriptorLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  {
    ChangeGroup group;
    for (int i = 1; i <= 300; ++i)
      ReplaceLater("C:\\ZYNK\\NET1\\k" + std::to_string(i) + ".net", std::to_string(i) + "\r\n");
    group.End();
  }
  for (int i = 1; i <= 100; ++i) {
    const int channel = FreeChannel();
    OpenFile("C:\\ZYNK\\NET1\\kk" + std::to_string(i) + ".net", "OUTPUT", "WRITE", channel, 0);
    WriteLine(channel, std::to_string(i));
    SyncLater(channel);
    CloseFile(channel);
  }
  SyncPending();
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK100.NET"), "100\r\n");
  for (const int i : {1, 17, 64, 65, 256, 300})
    EXPECT_EQ(tree.Read("ZYNK/NET1/K" + std::to_string(i) + ".NET"), std::to_string(i) + "\r\n");
  for (const std::string& name : tree.List("ZYNK/NET1")) EXPECT_NE(name[0], '.') << name;
}

TEST_F(Grouped, ReplacementOfTheSameBytesLeavesTheFile) {
  tree.Write("ZYNK/NET1/KK7.NET", "40\r\n");
  const ino_t before = Inode("ZYNK/NET1/KK7.NET");
  ReplaceLater("C:\\ZYNK\\NET1\\kk7.NET", "40\r\n");
  EXPECT_EQ(Inode("ZYNK/NET1/KK7.NET"), before);
  OpenReplacement("C:\\ZYNK\\NET1\\kk7.NET", "OUTPUT", "WRITE", 1, 0);
  WriteLine(1, "40");
  CloseFile(1);
  EXPECT_EQ(Inode("ZYNK/NET1/KK7.NET"), before);
  ReplaceLater("C:\\ZYNK\\NET1\\kk7.NET", "41\r\n");
  EXPECT_EQ(tree.Read("ZYNK/NET1/KK7.NET"), "41\r\n");
  EXPECT_NE(Inode("ZYNK/NET1/KK7.NET"), before);
  // A second name of the file: the replacement is made, and the other name keeps the old bytes.
  link(tree.Path("ZYNK/NET1/KK7.NET").c_str(), tree.Path("ZYNK/NET1/KK8.NET").c_str());
  ReplaceLater("C:\\ZYNK\\NET1\\kk7.NET", "41\r\n");
  EXPECT_NE(Inode("ZYNK/NET1/KK7.NET"), Inode("ZYNK/NET1/KK8.NET"));
}

TEST_F(Grouped, GroupLeftByAFailureMakesWhatItHolds) {
  tree.Write("ZYNK/NET1/K1.NET", "1\r\n");
  EXPECT_THROW(
      {
        ChangeGroup group;
        ReplaceLater("C:\\ZYNK\\NET1\\k1.net", "2\r\n");
        AppendTextLine("C:\\ZYNK\\DATA\\network.log", "line");
        throw std::runtime_error("stopped");
      },
      std::runtime_error);
  EXPECT_EQ(tree.Read("ZYNK/NET1/K1.NET"), "2\r\n");
  EXPECT_EQ(tree.Read("ZYNK/DATA/NETWORK.LOG"), "line\r\n");
}

TEST_F(Grouped, MoveIsOneRenameOnlyWhereItGivesTheCopysFiles) {
  struct Case {
    const char* name;
    mode_t from;
    int to;  // mode of an existing target; -1: none
    bool renamed;
  };
  const mode_t fresh = 0666 & ~umask(022);
  umask(022);
  const Case cases[] = {
      {"no target, mode of a new file", fresh, -1, true},
      {"no target, another mode", 0600, -1, false},
      {"target of the same mode", 0640, 0640, true},
      {"target of another mode", 0644, 0600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.Write("ZYNK/NET1/K9.NET", "9\r\n");
    chmod(tree.Path("ZYNK/NET1/K9.NET").c_str(), c.from);
    unlink(tree.Path("ZYNK/NET1/K9.OLD").c_str());
    if (c.to >= 0) {
      tree.Write("ZYNK/NET1/K9.OLD", "old\r\n");
      chmod(tree.Path("ZYNK/NET1/K9.OLD").c_str(), static_cast<mode_t>(c.to));
    }
    const ino_t source = Inode("ZYNK/NET1/K9.NET");
    const std::string trace =
        test::TraceOf(tree, [] { MoveFile("C:\\ZYNK\\NET1\\K9.NET", "C:\\ZYNK\\NET1\\K9.OLD"); });
    EXPECT_EQ(trace, DosLines({"C:\\ZYNK\\NET1\\K9.NET,OUTPUT,WRITE,1,0"}));
    EXPECT_FALSE(tree.Exists("ZYNK/NET1/K9.NET"));
    EXPECT_EQ(tree.Read("ZYNK/NET1/K9.OLD"), "9\r\n");
    EXPECT_EQ(Inode("ZYNK/NET1/K9.OLD") == source, c.renamed);
    struct stat st {};
    stat(tree.Path("ZYNK/NET1/K9.OLD").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, c.to >= 0 ? static_cast<mode_t>(c.to) : (c.renamed ? c.from : fresh));
  }
}

}  // namespace
}  // namespace korva

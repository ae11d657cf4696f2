/*
 * Exercises the DOS-style file layer on a temporary directory tree in which C:\ZYNK stands for the
 * folder ZYNK. Tests open a numbered channel, read or write lines, records or bytes through it,
 * close it, and then look at the host's files directly to see what was really stored. Channels,
 * the current directory and the drive mapping are shared by the whole process, so a channel has to
 * be closed before its number is used again. Errors arrive as exceptions, whose text is compared
 * with the expected fatal line.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::TempTree;

// Runs code expected to stop the run; returns the fatal line.
template <typename F>
std::string FatalLine(F&& code) {
  try {
    code();
  } catch (const FatalError& error) {
    return error.what();
  }
  // This text matches no expected fatal line, so code that wrongly succeeds fails the comparison
  // and shows why.
  return "(no fatal error)";
}

// Uses channel 1, which must be free. The brackets make empty lines visible: a followed by two CRs
// reads as [a][].
std::string ReadAllLines(const std::string& dosPath) {
  OpenFile(dosPath, "INPUT", "READ", 1, 0);
  std::string line, joined;
  while (ReadLine(1, line)) joined += "[" + line + "]";
  CloseFile(1);
  return joined;
}

// gtest builds a new fixture for each test, so no test sees files left in the tree by another.
class Files : public ::testing::Test {
 protected:
  void SetUp() override { test::StartBbs(tree); }
  TempTree tree;
};

TEST_F(Files, PathsIgnoreCaseAndNewFilesAreUpperCase) {
  tree.Write("ZYNK/Mixed/NetWorks.Lst", "1,1,Marrowlink\r\n");
  EXPECT_EQ(HostPath("C:\\zynk\\MIXED\\NETWORKS.LST"), tree.Path("ZYNK/Mixed/NetWorks.Lst"));
  tree.Write("ZYNK/Mixed/networks.lst", "exact\r\n");  // an exact match is preferred
  EXPECT_EQ(HostPath("C:\\zynk\\mixed\\networks.lst"), tree.Path("ZYNK/Mixed/networks.lst"));
  EXPECT_EQ(HostPath("C:\\zynk\\mixed\\NetWorks.Lst"), tree.Path("ZYNK/Mixed/NetWorks.Lst"));
  EXPECT_EQ(HostPath("c:/zynk/msgs/korva.nam"), tree.Path("ZYNK/MSGS/KORVA.NAM"));
  // No korva.nam exists in NET1, so the open creates it, and a name that has to be made up is
  // upper case.
  OpenFile("C:\\ZYNK\\NET1\\korva.nam", "RANDOM", "", 1, 64);
  CloseFile(1);
  EXPECT_TRUE(tree.Exists("ZYNK/NET1/KORVA.NAM"));
  // Relative paths and rooted paths without a drive use the current drive and directory.
  EXPECT_EQ(HostPath("DATA\\x.txt"), tree.Path("ZYNK/DATA/X.TXT"));
  // The .. removes NET1 before the lookup, leaving ZYNK/MSGS.
  EXPECT_EQ(HostPath("\\ZYNK\\NET1\\..\\MSGS"), tree.Path("ZYNK/MSGS"));
  ChangeDirectory("C:\\ZYNK\\NET1\\");
  EXPECT_EQ(HostPath("subslist.net"), tree.Path("ZYNK/NET1/SUBSLIST.NET"));
}

TEST_F(Files, DriveFoundFromStartingDirectoryOrFatal) {
  // With no mapping in the environment, the root of C: has to be worked out. The starting
  // directory ends in BBS/Zynk, which matches the main directory BBS\ZYNK apart from case, so what
  // lies before it, dos, becomes the root.
  unsetenv("KORVA_DRIVE_C");
  tree.MakeDir("dos/BBS/Zynk");
  ResetFileSystem(tree.Path("dos/BBS/Zynk"));
  AdoptMainDir("C:\\BBS\\ZYNK");
  EXPECT_EQ(HostPath("C:\\BBS\\ZYNK\\DATA"), tree.Path("dos/BBS/Zynk/DATA"));
  EXPECT_EQ(HostPath("\\autoexec.bat"), tree.Path("dos/AUTOEXEC.BAT"));
  EXPECT_EQ(FatalLine([] { HostPath("D:\\NET"); }),
            "*** Fatal Error - Drive D: is not mapped (set KORVA_DRIVE_D) ***");
  // Started elsewhere: drive C: cannot be inferred.
  ResetFileSystem(tree.Path("dos"));
  AdoptMainDir("C:\\BBS\\ZYNK");
  EXPECT_EQ(FatalLine([] { HostPath("C:\\BBS"); }),
            "*** Fatal Error - Drive C: is not mapped (set KORVA_DRIVE_C) ***");
  // A main directory without a drive: paths are host paths.
  ResetFileSystem(tree.Path("dos"));
  AdoptMainDir(tree.Path("dos"));
  EXPECT_EQ(HostPath(tree.Path("dos/BBS")), tree.Path("dos/BBS"));
  // Backslashes and case-blind lookup still work with host paths: the name resolves from the
  // starting directory to the existing BBS/Zynk.
  EXPECT_EQ(HostPath("bbs\\zynk"), tree.Path("dos/BBS/Zynk"));
}

TEST_F(Files, TextLinesInAllEndings) {
  tree.Write("ZYNK/a.txt", "one\r\ntwo\nthree\r\n\r\nlast");
  EXPECT_EQ(ReadAllLines("C:\\ZYNK\\a.txt"), "[one][two][three][][last]");
  // Byte 0x1A is the DOS end-of-file mark, so reading stops there and the garbage behind it is no
  // line. The explicit length sets where the test bytes end.
  tree.Write("ZYNK/b.txt", std::string("one\r\ntwo\r\n\x1a" "garbage\r\n", 19));
  EXPECT_EQ(ReadAllLines("C:\\ZYNK\\b.txt"), "[one][two]");
  tree.Write("ZYNK/c.txt", "");
  EXPECT_EQ(ReadAllLines("C:\\ZYNK\\c.txt"), "");
  // A long file read through the buffer, lines split across buffer fills.
  std::string big;
  // These lines come to 228,890 bytes, several times the 64 KiB of one buffer fill.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\r\n";
  tree.Write("ZYNK/big.txt", big);
  OpenFile("C:\\ZYNK\\big.txt", "INPUT", "READ", 1, 0);
  std::string line;
  int count = 0;
  // After a first mismatch the && no longer evaluates count++, so count stops there and the check
  // below it shows how far the lines agreed.
  bool allMatch = true;
  while (ReadLine(1, line)) allMatch = allMatch && line == "line " + std::to_string(count++);
  CloseFile(1);
  EXPECT_EQ(count, 20000);
  EXPECT_TRUE(allMatch);
}

// CR LF together is one line end, and a CR or LF standing alone is one too. So in First, CR, CR,
// LF the first CR ends the line and the remaining pair ends an empty one.
TEST_F(Files, TextLinesEndAtCrLfLoneLfAndLoneCr) {
  struct Case {
    const char* name;
    std::string text;
    const char* lines;
  };
  // The literal with the end mark is split because a following b would be taken as another hex
  // digit of the escape. Its length of 5 counts a, CR, the mark, b and CR.
  const std::vector<Case> cases = {
      {"lone CR", "12\r27\r30", "[12][27][30]"},
      {"lone CR last", "12\r27\r", "[12][27]"},
      {"CR CR LF is a line and an empty line", "First\r\r\nSecond\r\n", "[First][][Second]"},
      {"LF CR is a line end and an empty line", "a\n\rb", "[a][][b]"},
      {"mixed", "a\r\nb\nc\rd", "[a][b][c][d]"},
      {"CR before the end mark", std::string("a\r\x1a" "b\r", 5), "[a]"},
      {"CR CR at the end", "a\r\r", "[a][]"},
  };
  for (const Case& c : cases) {
    tree.Write("ZYNK/ENDS.TXT", c.text);
    EXPECT_EQ(ReadAllLines("C:\\ZYNK\\ends.txt"), c.lines) << c.name;
  }
  // A CR that is the last byte of one buffer fill, its LF the first of the next.
  const std::string longLine(64 * 1024 - 1, 'x');
  tree.Write("ZYNK/ENDS.TXT", longLine + "\r\nnext\r\n");
  EXPECT_EQ(ReadAllLines("C:\\ZYNK\\ends.txt"), "[" + longLine + "][next]");
  // An append after a last line ended by a lone CR adds no empty line.
  tree.Write("ZYNK/ENDS.TXT", "12\r27\r");
  OpenFile("C:\\ZYNK\\ends.txt", "APPEND", "", 2, 0);
  WriteLine(2, "30");
  CloseFile(2);
  EXPECT_EQ(ReadAllLines("C:\\ZYNK\\ends.txt"), "[12][27][30]");
}

TEST_F(Files, OutputAndAppendWriteDosLines) {
  OpenFile("C:\\ZYNK\\out.txt", "OUTPUT", "WRITE", 2, 0);
  WriteLine(2, "first");
  CloseFile(2);
  OpenFile("C:\\ZYNK\\out.txt", "APPEND", "", 2, 0);
  WriteLine(2, "second");
  CloseFile(2);
  EXPECT_EQ(tree.Read("ZYNK/OUT.TXT"), "first\r\nsecond\r\n");
  // An end-of-file mark near the end: appending starts there.
  tree.Write("ZYNK/OUT.TXT", std::string("old\r\n\x1a\x1a", 7));
  // The file is 7 bytes long and its two marks start after the fifth. The new line overwrites
  // them; placed behind them, it would never be read back.
  OpenFile("C:\\ZYNK\\out.txt", "APPEND", "", 2, 0);
  WriteLine(2, "new");
  CloseFile(2);
  EXPECT_EQ(tree.Read("ZYNK/OUT.TXT"), "old\r\nnew\r\n");
  // A last line without its end (edited on the host) is ended before the new line.
  tree.Write("ZYNK/OUT.TXT", "12\r\n27");
  OpenFile("C:\\ZYNK\\out.txt", "APPEND", "", 2, 0);
  WriteLine(2, "30");
  CloseFile(2);
  EXPECT_EQ(tree.Read("ZYNK/OUT.TXT"), "12\r\n27\r\n30\r\n");
  // Another process appending while the channel is open keeps its line.
  OpenFile("C:\\ZYNK\\out.txt", "APPEND", "", 2, 0);
  // The line is held back until the close, which puts it after whatever the file ends with by
  // then. That is why theirs comes first although ours was written earlier.
  WriteLine(2, "ours");
  std::ofstream(tree.Path("ZYNK/OUT.TXT"), std::ios::app | std::ios::binary) << "theirs\r\n";
  CloseFile(2);
  EXPECT_EQ(tree.Read("ZYNK/OUT.TXT"), "12\r\n27\r\n30\r\ntheirs\r\nours\r\n");
}

// Records and bytes are both numbered from 1. With a record length of 4, record 2 begins at byte
// 5, so writing it first leaves room for record 1.
TEST_F(Files, RecordsAndBytes) {
  OpenFile("C:\\ZYNK\\rec.dat", "RANDOM", "", 3, 4);
  PutRecord(3, 2, "BBBB");
  // A short record is filled up with blanks to the record length, as the read below shows.
  PutRecord(3, 1, "AA");
  EXPECT_EQ(RecordCount(3), 2);
  EXPECT_EQ(GetRecord(3, 1), "AA  ");
  EXPECT_EQ(GetRecord(3, 3), "    ");  // past the end
  CloseFile(3);
  tree.Write("ZYNK/REC.DAT", "AAAABBBBCC");  // a partial last record is ignored
  OpenFile("C:\\ZYNK\\rec.dat", "RANDOM", "READ", 3, 4);
  EXPECT_EQ(RecordCount(3), 2);
  CloseFile(3);
  OpenFile("C:\\ZYNK\\rec.dat", "BINARY", "WRITE", 3, 0);
  // The file holds 10 bytes, so position 11 is just past its end and the write makes 12. Opening
  // for WRITE in BINARY mode keeps the existing bytes.
  PutBytes(3, FileLength(3) + 1, "DD");
  EXPECT_EQ(FileLength(3), 12);
  CloseFile(3);
  EXPECT_EQ(tree.Read("ZYNK/REC.DAT"), "AAAABBBBCCDD");
}

TEST_F(Files, OpenFailuresAndCreations) {
  EXPECT_EQ(FatalLine([] { OpenFile("C:\\ZYNK\\DATA\\networks.lst", "INPUT", "READ", 1, 0); }),
            "*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***");
  // OUTPUT creates a missing file but not a missing directory on the way to it.
  EXPECT_EQ(FatalLine([] { OpenFile("C:\\ZYNK\\NOPE\\x.dat", "OUTPUT", "", 1, 0); }),
            "*** Fatal Error - Cannot open C:\\ZYNK\\NOPE\\x.dat (No such file or directory) ***");
  OpenFile("C:\\ZYNK\\made.dat", "BINARY", "READ", 1, 0);  // a missing file is created empty
  EXPECT_EQ(FileLength(1), 0);
  CloseFile(1);
  EXPECT_TRUE(tree.Exists("ZYNK/MADE.DAT"));
  // A read-only open reads an existing file without touching it, and no directory.
  tree.Write("ZYNK/KEPT.DAT", "kept");
  chmod(tree.Path("ZYNK/KEPT.DAT").c_str(), 0444);
  OpenFile("C:\\ZYNK\\kept.dat", "RANDOM", "READ", 1, 4);
  EXPECT_EQ(GetRecord(1, 1), "kept");
  CloseFile(1);
  EXPECT_EQ(FatalLine([] { OpenFile("C:\\ZYNK\\DATA", "BINARY", "READ", 1, 0); }),
            "*** Fatal Error - Cannot open C:\\ZYNK\\DATA (Is a directory) ***");
  // A NUL byte would end the host's name early and name another file.
  tree.Write("ZYNK/GENERAL", "another file");
  // The length of 20 is passed because a plain literal would stop at the NUL. The message shows
  // that byte as ^@.
  EXPECT_EQ(FatalLine([] { OpenFile(std::string("C:\\ZYNK\\GENERAL\0.DAT", 20), "OUTPUT", "", 1, 0); }),
            "*** Fatal Error - Invalid file name C:\\ZYNK\\GENERAL^@.DAT ***");
  EXPECT_EQ(FatalLine([] { FileExists(std::string("C:\\ZYNK\\GENERAL\0.DAT", 20)); }),
            "*** Fatal Error - Invalid file name C:\\ZYNK\\GENERAL^@.DAT ***");
  EXPECT_EQ(tree.Read("ZYNK/GENERAL"), "another file");
  OpenFile("C:\\ZYNK\\x.dat", "WHATEVER", "", 1, 0);  // an unknown mode opens nothing
  EXPECT_FALSE(ChannelOpen(1));
  EXPECT_FALSE(tree.Exists("ZYNK/X.DAT"));
}

TEST_F(Files, TraceFileListsEveryOpenAndChannelNineIsReserved) {
  // While this channel is open, each later open adds a line with path, mode, access, channel and
  // record length. Opening the trace file itself is not listed.
  OpenFile("C:\\ZYNK\\trace.log", "OUTPUT", "", TraceChannel, 0);
  OpenFile("C:\\ZYNK\\rec.dat", "RANDOM", "READ", 1, 131);
  const int free = FreeChannel();
  CloseFile(1);
  tree.Write("ZYNK/E.TXT", "");
  // The file is empty, so the presence test also deletes it, which accounts for two trace lines.
  // Both name channel 1, which is free again by now.
  FileExists("C:\\ZYNK\\e.txt");  // records its open and its deletion's open
  // The trace is read while its channel is still open, so its lines must reach the file at once
  // and not at the close.
  EXPECT_EQ(tree.Read("ZYNK/TRACE.LOG"),
            "C:\\ZYNK\\rec.dat,RANDOM,READ,1,131\r\n"
            "C:\\ZYNK\\e.txt,INPUT,READ,1,0\r\n"
            "C:\\ZYNK\\e.txt,OUTPUT,WRITE,1,0\r\n");
  EXPECT_EQ(free, 2);
  // With 1 to 8 taken the next free channel is 10, because 9 is passed over.
  for (int i = 1; i <= 8; ++i) OpenFile("C:\\ZYNK\\rec.dat", "RANDOM", "READ", i, 4);
  EXPECT_EQ(FreeChannel(), 10);
  CloseAllFiles();
}

TEST_F(Files, FileExistsRules) {
  tree.Write("ZYNK/DATA/EMPTY.LOG", "");
  tree.Write("ZYNK/DATA/A.LOG", "x");
  tree.Write("ZYNK/DATA/B.LOG", "y");
  tree.MakeDir("ZYNK/DATA/DIR.LOG");
  // A presence test can change the disk: an empty file counts as absent and is deleted on the way.
  // A directory of the wanted name also counts as absent.
  EXPECT_EQ(FileExists("C:\\ZYNK\\DATA\\empty.log"), "N");
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/EMPTY.LOG"));
  EXPECT_EQ(FileExists("C:\\ZYNK\\DATA\\dir.log"), "N");
  EXPECT_EQ(FileExists("C:\\ZYNK\\DATA\\missing.log"), "N");
  EXPECT_EQ(FileExists("C:\\ZYNK\\NOWHERE\\missing.log"), "N");
  // The pattern needs a variable because the call replaces it with the path of the first match,
  // here A.LOG before B.LOG.
  std::string pattern = "C:\\ZYNK\\DATA\\*.LOG";
  EXPECT_EQ(FileExists(pattern), "Y");
  EXPECT_EQ(pattern, "C:\\ZYNK\\DATA\\A.LOG");
}

TEST_F(Files, SearchVisitsEachOriginalMatchOnceWhileFilesComeAndGo) {
  // Two of these names differ only in case and count as one match. The wrong extension, the hidden
  // name and the directory added below must not turn up.
  for (const char* name : {"k100.net", "K100.net", "K200.NET", "kk300.net", "K400.OLD", ".k500.net"})
    tree.Write(std::string("ZYNK/NET1/") + name, "1\r\n");
  tree.Write("ZYNK/NET1/K600.NET", "");
  tree.MakeDir("ZYNK/NET1/K700.NET");
  std::string found, visited;
  // The matches are fixed when the search starts, which is why K600.NET is still visited although
  // the first pass through the loop deletes it.
  FindFirstName("C:\\ZYNK\\NET1\\k*.net", found);
  while (!found.empty()) {
    visited += found + " ";
    // Presence tests, new files and deletions during the search do not disturb it.
    FileExists("C:\\ZYNK\\NET1\\K600.NET");
    // The growing length gives a new name each time: after K100.NET and its blank it is 9, making
    // K99.NET, then 18, making K918.NET. These match the pattern too, yet must not be visited.
    tree.Write("ZYNK/NET1/K9" + std::to_string(visited.size()) + ".NET", "new\r\n");
    FindNextName(found);
  }
  EXPECT_EQ(visited, "K100.NET K200.NET K600.NET KK300.NET ");
  EXPECT_FALSE(tree.Exists("ZYNK/NET1/K600.NET"));
}

// Name and extension are compared separately, so N.* also matches N, whose extension is empty, but
// not NX.DAT. A ? stands for exactly one character.
TEST_F(Files, WildcardsMatchNameAndExtensionApart) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"k*.net", "K1234.NET", true}, {"k*.net", "KK1.NET", true}, {"k*.net", "K1.NEW", false},
      {"k*.net", "XK1.NET", false},  {"N.*", "N.DAT", true},      {"N.*", "N", true},
      {"N.*", "NX.DAT", false},      {"?.TXT", "A.TXT", true},    {"?.TXT", "AB.TXT", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(Files, SymbolicLinksAreNeverWrittenThrough) {
  tree.Write("ZYNK/target.txt", "keep me\r\n");
  ASSERT_EQ(symlink(tree.Path("ZYNK/target.txt").c_str(), tree.Path("ZYNK/LINK.TXT").c_str()), 0);
  EXPECT_NE(FatalLine([] { OpenFile("C:\\ZYNK\\link.txt", "OUTPUT", "", 1, 0); }).find("Cannot open C:\\ZYNK\\link.txt"),
            std::string::npos);
  EXPECT_EQ(ReadAllLines("C:\\ZYNK\\link.txt"), "[keep me]");  // reading through it is fine
  // These modes create a missing file even for READ, so it is checked apart from INPUT that they
  // follow a link when reading.
  for (const char* mode : {"BINARY", "RANDOM"}) {
    OpenFile("C:\\ZYNK\\link.txt", mode, "READ", 1, 4);
    EXPECT_EQ(ReadAllBytes(1), "keep me\r\n") << mode;
    // The whole file was just read, yet record 1 comes from the start: records are found by
    // number, not by where the last read ended.
    EXPECT_EQ(GetRecord(1, 1), "keep") << mode;
    CloseFile(1);
  }
  // A link to nothing is not created through for a read.
  ASSERT_EQ(symlink(tree.Path("ZYNK/nowhere.txt").c_str(), tree.Path("ZYNK/DANGLING.TXT").c_str()), 0);
  EXPECT_NE(FatalLine([] { OpenFile("C:\\ZYNK\\dangling.txt", "RANDOM", "READ", 1, 4); })
                .find("Cannot open C:\\ZYNK\\dangling.txt"),
            std::string::npos);
  EXPECT_FALSE(tree.Exists("ZYNK/nowhere.txt"));
  DeleteFile("C:\\ZYNK\\link.txt");
  EXPECT_FALSE(tree.Exists("ZYNK/LINK.TXT"));
  EXPECT_EQ(tree.Read("ZYNK/target.txt"), "keep me\r\n");
}

TEST_F(Files, DosCommands) {
  tree.Write("ZYNK/DATABASE.NEW", "new content");
  tree.Write("ZYNK/DATABASE.CFG", "old");
  RunDosCommand("copy C:\\ZYNK\\database.new C:\\ZYNK\\database.cfg > NUL");
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), "new content");
  // Nothing but the two files is left beside them.
  auto names = tree.List("ZYNK");
  // Temporary files have names starting with a dot, so a count of 0 shows that the copy cleaned up
  // after itself.
  EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }), 0);

  tree.Write("ZYNK/MSGS/GENERAL.DAT", "d");
  tree.Write("ZYNK/MSGS/GENERAL.NET", "1=25\r\n");
  tree.Write("ZYNK/MSGS/GENERALX.DAT", "other base");
  // The * in the target takes over the source's extension, so GENERAL.DAT becomes 01000025.DAT and
  // GENERAL.NET becomes 01000025.NET. GENERALX.DAT has a different name part and is not copied.
  RunDosCommand("copy C:\\ZYNK\\MSGS\\GENERAL.* C:\\ZYNK\\MSGS\\01000025.* > NUL");
  EXPECT_EQ(tree.Read("ZYNK/MSGS/01000025.DAT"), "d");
  EXPECT_EQ(tree.Read("ZYNK/MSGS/01000025.NET"), "1=25\r\n");
  EXPECT_FALSE(tree.Exists("ZYNK/MSGS/01000025X.DAT"));

  RunDosCommand("del C:\\ZYNK\\MSGS\\general.dat > NUL");
  EXPECT_FALSE(tree.Exists("ZYNK/MSGS/GENERAL.DAT"));
  RunDosCommand("del C:\\ZYNK\\MSGS\\general.dat > NUL");  // already gone: no error

  EXPECT_EQ(FatalLine([] { RunDosCommand("copy C:\\ZYNK\\nothing.new C:\\ZYNK\\database.cfg > NUL"); }),
            "*** Fatal Error - Cannot copy C:\\ZYNK\\nothing.new (No such file or directory) ***");
  // The failed copy must not have touched its target, which keeps the content of the earlier one.
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), "new content");
  EXPECT_EQ(FatalLine([] { RunDosCommand("format c:"); }), "*** Fatal Error - DOS command not supported: format c: ***");
}

TEST_F(Files, HostPathsWithBlanks) {
  // A BBS configured with host paths: the DOS commands take paths with blanks whole.
  tree.Write("my bbs/data/database.new", "new");
  tree.Write("my bbs/data/database.cfg", "old");
  tree.Write("my bbs/data/old file", "x");
  ResetFileSystem(tree.Path("my bbs"));
  // A main directory without a drive letter switches to host paths, so the names keep their lower
  // case.
  AdoptMainDir(tree.Path("my bbs"));
  ChangeDirectory(tree.Path("my bbs/data"));
  EXPECT_EQ(HostPath("database.cfg"), tree.Path("my bbs/data/database.cfg"));
  // The blank inside my bbs is not the one between the two paths, so the command cannot simply be
  // split at blanks.
  RunDosCommand("copy " + tree.Path("my bbs/data/database.new") + " " + tree.Path("my bbs/data/database.cfg") +
                " > NUL");
  EXPECT_EQ(tree.Read("my bbs/data/database.cfg"), "new");
  DeleteFile(tree.Path("my bbs/data/old file"));
  EXPECT_FALSE(tree.Exists("my bbs/data/old file"));
  // The rest of the line holds the temporary tree's own path, so just its beginning is compared; 0
  // means the text starts the line.
  EXPECT_EQ(FatalLine([&] { RunDosCommand("copy " + tree.Path("my bbs/none") + " " + tree.Path("my bbs/x")); })
                .find("*** Fatal Error - Cannot copy "),
            0u);
}

TEST_F(Files, ChangeDirectoryAndDrives) {
  // Trailing blanks are dropped from the directory name before it is looked up.
  ChangeDirectory("C:\\ZYNK\\DATA   ");
  EXPECT_EQ(HostPath("networks.lst"), tree.Path("ZYNK/DATA/NETWORKS.LST"));
  // The root keeps its backslash and is a valid current directory, so zynk is then found directly
  // under it.
  ChangeDirectory("C:\\");
  EXPECT_EQ(HostPath("zynk"), tree.Path("ZYNK"));
  EXPECT_NE(FatalLine([] { ChangeDirectory("C:\\NOWHERE"); }).find("Cannot change directory to C:\\NOWHERE"),
            std::string::npos);
}

}  // namespace
}  // namespace korva

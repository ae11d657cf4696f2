/*
 * Writes the configuration of a small BBS into a temporary tree, loads it and compares the program
 * state in g, the files left on disk and the fatal errors with fixed expectations. A test changes
 * or removes files first and then calls Load, which passes a command line through g to
 * LoadConfiguration and LoadNetworkDir; the network number in it decides which NET.n supplies the
 * network directory. State in g and the current directory outlive a load, so several tests that
 * load more than once reset the file system or close files in between.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;

// A BBS whose configuration files are on disk but not loaded yet.
class Configuration : public ::testing::Test {
 protected:
  // The program state is reset after StartBbs, so that what the tests find in g is the work of
  // Load. The file system then starts in ZYNK, because the load opens syspaths.cfg by its bare
  // name.
  void SetUp() override {
    test::StartBbs(tree);
    ResetProgramState();
    ResetFileSystem(tree.Path("ZYNK"));
    std::string paths;
    // SYSPATHS.CFG is one record of nine 40-character fields, 9 * 40 = 360 bytes, the record
    // length seen in the trace test. Position alone tells the fields apart: the first is the main
    // directory, the third the data directory, the eighth the message directory. The empty fields
    // must therefore stay in the list.
    for (const char* field : {"C:\\ZYNK", "", "C:\\ZYNK\\DATA\\", "", "", "", "", "C:\\ZYNK\\MSGS", ""})
      paths += Padded(field, 40);
    tree.Write("ZYNK/SYSPATHS.CFG", paths);
    // 40 + 40 + 282 = 362 bytes, the record length main.cfg is opened with.
    tree.Write("ZYNK/MAIN.CFG", Padded("Nightjar BBS", 40) + Padded("Heath End", 40) + std::string(282, '\0'));
    // Each line holds number, kind and name. The blanks and quotes in the second line, and the
    // upper-case NETDIR in NET.2, must make no difference to what is loaded.
    tree.Write("ZYNK/DATA/NETWORKS.LST", DosLines({"1,1,Marrowlink", "2, 1, \"Fenwire\""}));
    tree.Write("ZYNK/DATA/NET.1", DosLines({"systemid=27", "netdir=C:\\ZYNK\\NET1"}));
    tree.Write("ZYNK/DATA/NET.2", DosLines({"systemid=9", "NETDIR=C:\\ZYNK\\NET2\\"}));
  }

  // The order matters: LoadConfiguration takes the network number from the command line, and
  // LoadNetworkDir needs that number and the data directory to find NET.n.
  void Load(const std::string& commandLine) {
    g.commandLine = commandLine;
    LoadConfiguration();
    LoadNetworkDir();
  }

  // Turns the outcome of a load into text, so that an error that fails to appear shows as an
  // ordinary mismatch. The reset matters after a failed run: networks.lst is opened by its bare
  // name from the data directory, and an error there can leave that directory current.
  std::string FatalOf(const std::string& commandLine) {
    ResetFileSystem(tree.Path("ZYNK"));  // each run starts in the main directory
    try {
      Load(commandLine);
    } catch (const FatalError& error) {
      return error.what();
    }
    return "(no fatal error)";
  }

  test::TempTree tree;
};

// The option is found in lower case and behind another switch. Both networks get their systemId
// although only network 2 is chosen, and the network directory keeps the trailing backslash that
// the main and data directories lose.
TEST_F(Configuration, LoadsPathsNetworksAndTheNetworkDirectory) {
  Load("/AUTO networkid=2");
  EXPECT_EQ(g.networkId, 2);
  EXPECT_EQ(g.networkCount, 2);
  // Every directory is a 40-character blank-padded text; the two made current lose
  // their trailing "\\".
  EXPECT_EQ(g.mainDir, Padded("C:\\ZYNK", 40));
  EXPECT_EQ(g.dataDir, Padded("C:\\ZYNK\\DATA", 40));
  EXPECT_EQ(g.messageDir, Padded("C:\\ZYNK\\MSGS", 40));
  EXPECT_EQ(g.networkDir, Padded("C:\\ZYNK\\NET2\\", 40));
  EXPECT_EQ(g.mainConfig.bbsName, Padded("Nightjar BBS", 40));
  EXPECT_EQ(g.mainConfig.signatureLine, Padded("Heath End", 40));
  EXPECT_EQ(g.networkTable[1].name, Padded("Marrowlink", 12));
  EXPECT_EQ(g.networkTable[2].name, Padded("Fenwire", 12));
  EXPECT_EQ(g.networkTable[2].kind, 1);
  EXPECT_EQ(g.networkTable[1].systemId, Padded("27", 80));
  EXPECT_EQ(g.networkTable[2].systemId, Padded("9", 80));
  // The current directory is the main directory again.
  EXPECT_EQ(HostPath("syspaths.cfg"), tree.Path("ZYNK/SYSPATHS.CFG"));
  EXPECT_EQ(ConsoleRowText(9).substr(0, 29), "Loading Network Configuration");
}

// The count is the highest number in the list, not the number of lines: five lines give 3. Number
// 2 has no line and becomes a blank entry of kind 0, while 0 and -4 name no network.
TEST_F(Configuration, NetworkTableRules) {
  tree.Write("ZYNK/DATA/NETWORKS.LST",
             DosLines({"3,2,A very long network name", "1,7,First", "0,5,Zero", "-4,1,Negative", "3,4,Third"}));
  tree.Write("ZYNK/DATA/NET.1", DosLines({"netdir=C:\\ZYNK\\NET1"}));
  tree.Write("ZYNK/DATA/NET.3", "");
  // SetUp wrote this file with systemid=9; without it entry 2 must have a blank systemId.
  unlink(tree.Path("ZYNK/DATA/NET.2").c_str());
  Load("NETWORKID=1");
  EXPECT_EQ(g.networkCount, 3);
  EXPECT_EQ(g.networkTable[1].name, Padded("First", 12));
  EXPECT_EQ(g.networkTable[1].kind, 7);
  EXPECT_EQ(g.networkTable[2].name, Padded("", 12));
  EXPECT_EQ(g.networkTable[2].kind, 0);
  EXPECT_EQ(g.networkTable[3].name, "Third       ");  // the later line wins
  EXPECT_EQ(g.networkTable[3].kind, 4);
  // The first line's value whatever its key; an empty NET.3 is blank and deleted.
  EXPECT_EQ(TrimRight(g.networkTable[1].systemId), "C:\\ZYNK\\NET1");
  EXPECT_EQ(g.networkTable[2].systemId, std::string(80, ' '));
  EXPECT_EQ(g.networkTable[3].systemId, std::string(80, ' '));
  // Network 1 is the chosen one, so no later read for the network directory makes NET.3 again.
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/NET.3"));
}

// A trace line holds the arguments of one open: path, mode, access, channel and record length.
// Each network's file is opened for its systemId, but only the chosen one a last time in BINARY
// for the directory. An added, dropped or reordered open fails here.
TEST_F(Configuration, OpensAreTracedInOrder) {
  // The trace must be open before Load and closed before it is read back. Its own open is not
  // among the lines.
  OpenFile("C:\\ZYNK\\TRACE.TXT", "OUTPUT", "", TraceChannel, 0);
  Load("NETWORKID=2");
  CloseFile(TraceChannel);
  EXPECT_EQ(tree.Read("ZYNK/TRACE.TXT"), DosLines({
                                             "syspaths.cfg,INPUT,READ,1,0",
                                             "main.cfg,RANDOM,READ,1,362",
                                             "syspaths.cfg,RANDOM,READ,1,360",
                                             "networks.lst,INPUT,READ,1,0",
                                             "networks.lst,INPUT,READ,1,0",
                                             "C:\\ZYNK\\DATA\\net.1,INPUT,READ,1,0",
                                             "C:\\ZYNK\\DATA\\net.1,INPUT,,2,0",
                                             "C:\\ZYNK\\DATA\\net.2,INPUT,READ,1,0",
                                             "C:\\ZYNK\\DATA\\net.2,INPUT,,2,0",
                                             "C:\\ZYNK\\DATA\\net.2,BINARY,READ,1,0",
                                         }));
}

TEST_F(Configuration, NetworkDirectoryFromTheNetFile) {
  // The key matches in upper or lower case, and its line may end in CR LF, LF or nothing. Byte
  // 0x1A ends the text, so a netdir= behind it goes unseen and the whole first line is taken. In
  // the last case 3 + 45 = 48 characters are cut to 40, leaving 37 letters.
  struct Case {
    std::string net2;
    std::string networkDir;
  } cases[] = {
      {"systemid=9\r\nnetdir=C:\\N2\r\nx=y\r\n", "C:\\N2"},
      {"systemid=9\nNetDir=C:\\N2\nx=y\n", "C:\\N2"},
      {"systemid=9\r\nnetdir=C:\\N2", "C:\\N2"},
      {"systemid=9\r\nnetdir=C:\\N2\x1a", "C:\\N2"},  // end-of-file mark
      {"systemid=9\r\n\x1anetdir=C:\\N2\r\n", "systemid=9"},
      {"systemid=9\r\nother=1\r\n", "systemid=9"},  // no netdir=: the first line
      {"systemid=9\r\nnetdir=C:\\" + std::string(45, 'A') + "\r\n", "C:\\" + std::string(37, 'A')},
  };
  for (const Case& c : cases) {
    tree.Write("ZYNK/DATA/NET.2", c.net2);
    Load("NETWORKID=2");
    EXPECT_EQ(g.networkDir, Padded(c.networkDir, 40)) << c.net2;
    // Frees the channels, so that no file of this case is still open when the next one rewrites
    // NET.2.
    CloseAllFiles();
  }
  // A missing NET.n: created empty by the read, the directory blank.
  unlink(tree.Path("ZYNK/DATA/NET.2").c_str());
  Load("NETWORKID=2");
  EXPECT_EQ(g.networkDir, std::string(40, ' '));
  EXPECT_EQ(tree.Read("ZYNK/DATA/NET.2"), "");
}

// Old DOS editors end lines with a lone CR, and CR CR LF is a line and an empty one:
// no CR byte reaches a name or a node number.
TEST_F(Configuration, LoneCrAndCrCrLfLineEnds) {
  for (const std::string end : {"\r", "\r\r\n"}) {
    SCOPED_TRACE(end == "\r" ? "lone CR" : "CR CR LF");
    tree.Write("ZYNK/DATA/NETWORKS.LST", "1,1,First" + end + "2,3,Second" + end);
    tree.Write("ZYNK/DATA/NET.1", "systemid=27" + end + "netdir=C:\\ZYNK\\NET1" + end);
    ResetFileSystem(tree.Path("ZYNK"));
    Load("NETWORKID=1");
    // With CR CR LF an empty line follows each entry; it must not count as a network, so two
    // entries still give 2.
    EXPECT_EQ(g.networkCount, 2);
    EXPECT_EQ(g.networkTable[1].name, Padded("First", 12));
    EXPECT_EQ(g.networkTable[2].name, Padded("Second", 12));
    EXPECT_EQ(g.networkTable[2].kind, 3);
    EXPECT_EQ(g.networkTable[1].systemId, Padded("27", 80));
    EXPECT_EQ(g.networkDir, Padded("C:\\ZYNK\\NET1", 40));
  }
}

// Only the name may stand in quotes; a quoted number reads as 0 and names no network.
TEST_F(Configuration, QuotedNumbersReadAsZero) {
  tree.Write("ZYNK/DATA/NETWORKS.LST",
             DosLines({"1,1,Marrowlink", "\"1\",1,Quillnet", "2,\"4\",Fenwire", " 3 , 2 ,\"Third, quoted\""}));
  Load("NETWORKID=1");
  // The quoted "1" reads as 0, so Quillnet does not replace Marrowlink in entry 1. The quoted "4"
  // costs only the kind: Fenwire keeps its place as number 2 with kind 0.
  EXPECT_EQ(g.networkCount, 3);
  EXPECT_EQ(g.networkTable[1].name, Padded("Marrowlink", 12));
  EXPECT_EQ(g.networkTable[1].kind, 1);
  EXPECT_EQ(g.networkTable[2].name, Padded("Fenwire", 12));
  EXPECT_EQ(g.networkTable[2].kind, 0);
  // The comma inside the quotes belongs to the name. Its 13 characters do not fit the 12-character
  // field, so "Third, quote" is what is compared.
  EXPECT_EQ(g.networkTable[3].name, Padded("Third, quoted", 12));
  EXPECT_EQ(g.networkTable[3].kind, 2);
}

// Entry 1 exists without any line in the list, so an empty list still allows NETWORKID=1. A
// missing list is different: it is a fatal error, as FatalErrors shows.
TEST_F(Configuration, EmptyNetworkListKeepsTheFirstNetwork) {
  tree.Write("ZYNK/DATA/NETWORKS.LST", "");
  Load("NETWORKID=1");
  EXPECT_EQ(g.networkCount, 1);
  EXPECT_EQ(g.networkTable[1].name, Padded("Marrowlink", 12));
  EXPECT_EQ(g.networkTable[1].kind, 1);
}

TEST_F(Configuration, NumberIsReadWholeAndLfLinesWork) {
  std::string list;
  for (int n = 1; n <= 12; ++n) list += std::to_string(n) + ",1,Net" + std::to_string(n) + "\n";
  tree.Write("ZYNK/DATA/NETWORKS.LST", list);
  tree.Write("ZYNK/DATA/NET.12", "systemid=1200\nnetdir=C:\\ZYNK\\NET12\nother=x\n");
  // The number ends at the slash, and both digits count: reading only the first would choose
  // network 1 and its NET.1.
  Load("NETWORKID=12/AUTO");
  EXPECT_EQ(g.networkId, 12);
  EXPECT_EQ(TrimRight(g.networkDir), "C:\\ZYNK\\NET12");
  EXPECT_EQ(TrimRight(g.networkTable[12].systemId), "1200");
}

TEST_F(Configuration, HighestNetworkNumbers) {
  // Numbers are read as 16-bit values: 99999 counts as 32767, the highest network.
  tree.Write("ZYNK/DATA/NETWORKS.LST", DosLines({"1,1,Marrowlink", "99999,3,Clamped", "32767,2,Last"}));
  tree.Write("ZYNK/DATA/NET.32767", DosLines({"systemid=77", "netdir=C:\\ZYNK\\NETMAX"}));
  Load("NETWORKID=32767");
  // Both 99999 and 32767 land in entry 32767, where the later line wins. The table then reaches
  // the highest index, with blank entries in the gap, such as 32766.
  EXPECT_EQ(g.networkCount, 32767);
  EXPECT_EQ(g.networkTable[32767].name, Padded("Last", 12));
  EXPECT_EQ(g.networkTable[32767].kind, 2);
  EXPECT_EQ(TrimRight(g.networkTable[32767].systemId), "77");
  EXPECT_EQ(g.networkTable[32766].name, Padded("", 12));
  EXPECT_EQ(TrimRight(g.networkDir), "C:\\ZYNK\\NETMAX");
}

TEST_F(Configuration, ShortOrMissingMainConfigReadsAsBlanks) {
  // Four bytes of a 362-byte record: the missing part of the name and the whole signature line
  // must read as blanks.
  tree.Write("ZYNK/MAIN.CFG", "Tiny");
  Load("NETWORKID=1");
  EXPECT_EQ(g.mainConfig.bbsName, Padded("Tiny", 40));
  EXPECT_EQ(g.mainConfig.signatureLine, Padded("", 40));
  unlink(tree.Path("ZYNK/MAIN.CFG").c_str());
  ResetFileSystem(tree.Path("ZYNK"));
  Load("NETWORKID=1");
  EXPECT_EQ(g.mainConfig.bbsName, Padded("", 40));
  EXPECT_EQ(tree.Read("ZYNK/MAIN.CFG"), "");  // the read made it, empty
}

TEST_F(Configuration, ConfigurationFilesAreReadThroughLinks) {
  // Files kept elsewhere and linked in are read, never replaced.
  for (const char* name : {"SYSPATHS.CFG", "MAIN.CFG", "DATA/NET.1"}) {
    const std::string real = tree.Path(std::string("ZYNK/") + name + ".REAL");
    ASSERT_EQ(rename(tree.Path(std::string("ZYNK/") + name).c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), tree.Path(std::string("ZYNK/") + name).c_str()), 0);
  }
  // Choosing network 1 sends both reads of NET.1, for the systemId and for the directory, through
  // the link.
  Load("NETWORKID=1");
  EXPECT_EQ(g.mainConfig.bbsName, Padded("Nightjar BBS", 40));
  EXPECT_EQ(TrimRight(g.networkTable[1].systemId), "27");
  EXPECT_EQ(TrimRight(g.networkDir), "C:\\ZYNK\\NET1");
}

// The steps build on each other: the option errors need the files intact, then the list is
// removed, and SYSPATHS.CFG is emptied last because that run deletes it.
TEST_F(Configuration, FatalErrors) {
  EXPECT_EQ(FatalOf("/AUTO"), "*** Fatal Error - NETWORKID= statement missing ***");
  EXPECT_EQ(FatalOf("NETWORKID=3"), "*** Fatal Error - NETWORKID=3 is not a configured network ***");
  // Text that is no number reads as 0, below the first network number, 1.
  EXPECT_EQ(FatalOf("NETWORKID=x"), "*** Fatal Error - NETWORKID=0 is not a configured network ***");
  tree.Write("ZYNK/DATA/NETWORKS.LST", "");
  unlink(tree.Path("ZYNK/DATA/NETWORKS.LST").c_str());
  EXPECT_EQ(FatalOf("NETWORKID=1"),
            "*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***");
  tree.Write("ZYNK/SYSPATHS.CFG", "");
  // The list is still missing here, so this message also shows that the directory check comes
  // before the list is opened.
  EXPECT_EQ(FatalOf("NETWORKID=1"), "*** Fatal Error - Not being run from main ZYNK directory ***");
  EXPECT_FALSE(tree.Exists("ZYNK/SYSPATHS.CFG"));  // the empty file was removed by the test
}

}  // namespace
}  // namespace korva

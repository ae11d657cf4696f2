#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/text.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;

// A BBS whose configuration files are on disk but not loaded yet.
class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    test::StartBbs(tree);
    ResetProgramState();
    ResetFileSystem(tree.Path("ZYNK"));
    std::string paths;
    for (const char* field : {"C:\\ZYNK", "", "C:\\ZYNK\\DATA\\", "", "", "", "", "C:\\ZYNK\\MSGS", ""})
      paths += Padded(field, 40);
    tree.Write("ZYNK/SYSPATHS.CFG", paths);
    tree.Write("ZYNK/MAIN.CFG", Padded("Nightjar BBS", 40) + Padded("Heath End", 40) + std::string(282, '\0'));
    tree.Write("ZYNK/DATA/NETWORKS.LST", DosLines({"1,1,Marrowlink", "2, 1, \"Fenwire\""}));
    tree.Write("ZYNK/DATA/NET.1", DosLines({"systemid=27", "netdir=C:\\ZYNK\\NET1"}));
    tree.Write("ZYNK/DATA/NET.2", DosLines({"systemid=9", "NETDIR=C:\\ZYNK\\NET2\\"}));
  }

  void Load(const std::string& commandLine) {
    g.commandLine = commandLine;
    LoadConfiguration();
    LoadNetworkDir();
  }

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

TEST_F(Configuration, LoadsPathsNetworksAndTheNetworkDirectory) {
  Load("/AUTO networkid=2");
  EXPECT_EQ(g.networkId, 2);
  EXPECT_EQ(g.networkCount, 2);
  EXPECT_EQ(TrimPath(g.mainDir), "C:\\ZYNK");
  EXPECT_EQ(TrimPath(g.dataDir), "C:\\ZYNK\\DATA");
  EXPECT_EQ(TrimPath(g.messageDir), "C:\\ZYNK\\MSGS");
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

TEST_F(Configuration, NetworkTableRules) {
  tree.Write("ZYNK/DATA/NETWORKS.LST",
             DosLines({"3,2,A very long network name", "1,7,First", "0,5,Zero", "-4,1,Negative", "3,4,Third"}));
  tree.Write("ZYNK/DATA/NET.1", DosLines({"netdir=C:\\ZYNK\\NET1"}));
  tree.Write("ZYNK/DATA/NET.3", "");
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
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/NET.3"));
}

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
  Load("NETWORKID=12/AUTO");
  EXPECT_EQ(g.networkId, 12);
  EXPECT_EQ(TrimRight(g.networkDir), "C:\\ZYNK\\NET12");
  EXPECT_EQ(TrimRight(g.networkTable[12].systemId), "1200");
}

TEST_F(Configuration, ShortOrMissingMainConfigReadsAsBlanks) {
  tree.Write("ZYNK/MAIN.CFG", "Tiny");
  Load("NETWORKID=1");
  EXPECT_EQ(g.mainConfig.bbsName, Padded("Tiny", 40));
  EXPECT_EQ(g.mainConfig.signatureLine, Padded("", 40));
}

TEST_F(Configuration, FatalErrors) {
  EXPECT_EQ(FatalOf("/AUTO"), "*** Fatal Error - NETWORKID= statement missing ***");
  EXPECT_EQ(FatalOf("NETWORKID=3"), "*** Fatal Error - NETWORKID=3 is not a configured network ***");
  EXPECT_EQ(FatalOf("NETWORKID=x"), "*** Fatal Error - NETWORKID=0 is not a configured network ***");
  tree.Write("ZYNK/DATA/NETWORKS.LST", "");
  unlink(tree.Path("ZYNK/DATA/NETWORKS.LST").c_str());
  EXPECT_EQ(FatalOf("NETWORKID=1"),
            "*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***");
  tree.Write("ZYNK/SYSPATHS.CFG", "");
  EXPECT_EQ(FatalOf("NETWORKID=1"), "*** Fatal Error - Not being run from main ZYNK directory ***");
  EXPECT_FALSE(tree.Exists("ZYNK/SYSPATHS.CFG"));  // the empty file was removed by the test
}

}  // namespace
}  // namespace korva

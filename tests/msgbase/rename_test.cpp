/*
 * Runs RenameAreaFiles on temporary BBS trees and compares the message directory and DATABASE.CFG
 * before and after. Each test writes database records and link files, runs the rename once and
 * then reads the tree back. Together they pin which bases move, how the new name is derived from
 * the link lines, and that neither a failed copy nor a name already in use costs a file or changes
 * the database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "platform/base/fatal.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::Padded;
using test::TempTree;

// 8 + 32 + 32 + 59 = 131 bytes, one whole record. The filler is neither blank nor zero, so a
// rename that rewrote more than the name would show.
std::string Base(const std::string& name) {
  return Padded(name, 8) + std::string(32, '#') + Padded(name + " title", 32) + std::string(59, '\x7f');
}

// GENERAL with its four standard files, an index file and the given link lines.
void WriteGeneral(const TempTree& tree, const std::string& links) {
  for (const char* ext : {"DAT", "BIN", "QSC", "IDX"}) tree.Write(std::string("ZYNK/MSGS/GENERAL.") + ext, ext);
  tree.Write("ZYNK/MSGS/GENERAL.NET", links);
}

TEST(RenameAreaFiles, MovesLinkedBasesToTheirStandardNames) {
  TempTree tree;
  test::StartBbs(tree);
  // One base to rename, one that has its standard name already, one without a link file and one
  // linked to network 2 only. The seven bytes of PARTIAL after them are no whole record and have
  // to stay.
  const std::string database = Base("GENERAL") + Base("01000030") + Base("NOLINK") + Base("OTHERNET");
  tree.Write("ZYNK/DATABASE.CFG", database + "PARTIAL");
  WriteGeneral(tree, "1=25\r\n");
  tree.Write("ZYNK/MSGS/01000030.NET", "1=30\r\n");
  tree.Write("ZYNK/MSGS/01000030.DAT", "thirty");
  tree.Write("ZYNK/MSGS/NOLINK.DAT", "nolink");
  tree.Write("ZYNK/MSGS/OTHERNET.NET", "2=40\r\n");

  RenameAreaFiles();

  // GENERAL.IDX is copied but also stays under its old name, while the DAT, BIN, QSC and NET files
  // leave theirs.
  EXPECT_EQ(tree.List("ZYNK/MSGS"),
            (std::vector<std::string>{"01000025.BIN", "01000025.DAT", "01000025.IDX", "01000025.NET", "01000025.QSC",
                                      "01000030.DAT", "01000030.NET", "GENERAL.IDX", "NOLINK.DAT", "OTHERNET.NET"}));
  for (const char* ext : {"DAT", "BIN", "QSC", "IDX"}) EXPECT_EQ(tree.Read(std::string("ZYNK/MSGS/01000025.") + ext), ext);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/01000025.NET"), "1=25\r\n");
  EXPECT_EQ(tree.Read("ZYNK/MSGS/01000030.DAT"), "thirty");
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), "01000025" + database.substr(8) + "PARTIAL");
}

TEST(RenameAreaFiles, StandardNameFromTheCurrentNetworksLastLine) {
  struct Case {
    int16_t network;
    std::string links;
    std::string name;
  };
  // The last line for the current network wins, so 5 and then 6 give 01000006, blank after the
  // equals sign included. A line without an equals sign still yields a sub: "1" gives 01000001.
  for (const Case& c : {Case{2, "1=25\r\n2=77\r\n", "02000077"}, Case{1, "1=1234567\r\n", "01234567"},
                        Case{123, "123=45\r\n", "23000045"}, Case{1, "1\r\n", "01000001"},
                        Case{1, "1=5\r\n2=9\r\n1= 6\r\n", "01000006"}}) {
    SCOPED_TRACE(c.links);
    TempTree tree;
    test::StartBbs(tree);
    // Has to be set before the run, which picks the link lines by this number.
    g.networkId = c.network;
    tree.Write("ZYNK/DATABASE.CFG", Base("GENERAL"));
    WriteGeneral(tree, c.links);

    RenameAreaFiles();

    EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG").substr(0, 8), c.name);
    EXPECT_EQ(tree.Read("ZYNK/MSGS/" + c.name + ".NET"), c.links);
    EXPECT_FALSE(tree.Exists("ZYNK/MSGS/GENERAL.DAT"));
  }
}

TEST(RenameAreaFiles, FailedCopyStopsBeforeAnythingIsDeleted) {
  TempTree tree;
  test::StartBbs(tree);
  const std::string database = Base("GENERAL");
  tree.Write("ZYNK/DATABASE.CFG", database);
  WriteGeneral(tree, "1=25\r\n");
  tree.MakeDir("ZYNK/MSGS/01000025.DAT");  // the copy of GENERAL.DAT cannot take this name

  try {
    RenameAreaFiles();
    // Records the failure without leaving the test, so the file checks below still run.
    ADD_FAILURE() << "no fatal error";
  } catch (const FatalError& error) {
    EXPECT_NE(std::string(error.what()).find("01000025.DAT"), std::string::npos) << error.what();
  }

  for (const char* ext : {"DAT", "BIN", "QSC", "IDX"}) EXPECT_EQ(tree.Read(std::string("ZYNK/MSGS/GENERAL.") + ext), ext);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/GENERAL.NET"), "1=25\r\n");
  // The database keeps the old name too, so it still matches the files on disk.
  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), database);
}

TEST(RenameAreaFiles, NameOfAnotherBaseIsNotTaken) {
  TempTree tree;
  test::StartBbs(tree);
  // The second record already owns the name that GENERAL's link line leads to; moving GENERAL
  // there would overwrite that base's messages.
  const std::string database = Base("GENERAL") + Base("01000025");
  tree.Write("ZYNK/DATABASE.CFG", database);
  WriteGeneral(tree, "1=25\r\n");
  tree.Write("ZYNK/MSGS/01000025.DAT", "theirs");
  tree.Write("ZYNK/MSGS/01000025.NET", "1=25\r\n");

  RenameAreaFiles();

  EXPECT_EQ(tree.Read("ZYNK/DATABASE.CFG"), database);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/01000025.DAT"), "theirs");
  EXPECT_EQ(tree.Read("ZYNK/MSGS/GENERAL.DAT"), "DAT");
}

}  // namespace
}  // namespace korva

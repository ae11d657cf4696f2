/*
 * Checks that WriteNetworkLog appends each event to two logs: network.log, where the line starts
 * with "CH 0", and feedback.net, where that prefix is absent. The tests start a BBS in a temporary
 * tree, write events and compare the logs byte for byte, so line ends and blanks count. They also
 * cover the channel being free again, a blank network name and an end-of-file mark inside an
 * event.
 */
#include "log/network_log.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

TEST(NetworkLog, AppendsBothLinesCreatingTheFiles) {
  test::TempTree tree;
  test::StartBbs(tree);
  // Opens made while this channel is open are recorded in TRACE.TXT; it is closed again before the
  // trace is read.
  OpenFile("C:\\ZYNK\\TRACE.TXT", "OUTPUT", "", TraceChannel, 0);
  WriteNetworkLog("Removing 1234 Chess Corner");
  WriteNetworkLog("    Missing from SUBSLIST.NET");
  CloseFile(TraceChannel);
  // Each file opened, appended to and closed in turn, on one free channel.
  EXPECT_EQ(tree.Read("ZYNK/TRACE.TXT"), test::DosLines({"C:\\ZYNK\\DATA\\network.log,APPEND,,1,0",
                                                           "C:\\ZYNK\\DATA\\feedback.net,APPEND,,1,0",
                                                           "C:\\ZYNK\\DATA\\network.log,APPEND,,1,0",
                                                           "C:\\ZYNK\\DATA\\feedback.net,APPEND,,1,0"}));
  EXPECT_FALSE(ChannelOpen(1));
  EXPECT_EQ(tree.Read("ZYNK/DATA/NETWORK.LOG"),
            "CH 0 KORVA Marrowlink Removing 1234 Chess Corner\r\n"
            "CH 0 KORVA Marrowlink     Missing from SUBSLIST.NET\r\n");
  EXPECT_EQ(tree.Read("ZYNK/DATA/FEEDBACK.NET"),
            "KORVA Marrowlink Removing 1234 Chess Corner\r\n"
            "KORVA Marrowlink     Missing from SUBSLIST.NET\r\n");
}

TEST(NetworkLog, KeepsExistingLinesAndBlanksOfAnEmptyName) {
  test::TempTree tree;
  test::StartBbs(tree);
  tree.Write("ZYNK/DATA/network.log", "CH 3 BBS Marrowlink caller event\r\n");
  // The name is twelve blanks. The expected "KORVA  event" shows the padding trimmed while the
  // separator on each side of the name stays, hence two blanks.
  g.networkTable[1].name = PadText("", 12);
  WriteNetworkLog("event");
  EXPECT_EQ(tree.Read("ZYNK/DATA/network.log"), "CH 3 BBS Marrowlink caller event\r\nCH 0 KORVA  event\r\n");
  EXPECT_EQ(tree.Read("ZYNK/DATA/FEEDBACK.NET"), "KORVA  event\r\n");
}

// A title holding an end-of-file mark: the next line's append cuts the file at the
// mark, and a step's grouped lines come out as lines written one by one do.
TEST(NetworkLog, EndMarkInALineIsCutAlikeGroupedOrNot) {
  const std::string expected =
      "CH 0 KORVA Marrowlink Removing 31337 Old\r\n"
      "CH 0 KORVA Marrowlink     Missing from SUBSLIST.NET\r\n";
  for (const bool grouped : {false, true}) {
    test::TempTree tree;
    test::StartBbs(tree);
    {
      // The optional stays empty in the first pass, so both lines are written singly; in the
      // second the group spans both and is ended before the log is read.
      std::optional<ChangeGroup> group;
      if (grouped) group.emplace();
      WriteNetworkLog(std::string("Removing 31337 Old\x1aNetwork News"));
      WriteNetworkLog("    Missing from SUBSLIST.NET");
      if (group) group->End();
    }
    CloseAllFiles();
    EXPECT_EQ(tree.Read("ZYNK/DATA/NETWORK.LOG"), expected) << grouped;
  }
}

}  // namespace
}  // namespace korva

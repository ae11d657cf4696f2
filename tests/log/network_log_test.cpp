#include "log/network_log.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

TEST(NetworkLog, AppendsBothLinesCreatingTheFiles) {
  test::TempTree tree;
  test::StartBbs(tree);
  WriteNetworkLog("Removing 1234 Chess Corner");
  WriteNetworkLog("    Missing from SUBSLIST.NET");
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
  g.networkTable[1].name = PadText("", 12);
  WriteNetworkLog("event");
  EXPECT_EQ(tree.Read("ZYNK/DATA/network.log"), "CH 3 BBS Marrowlink caller event\r\nCH 0 KORVA  event\r\n");
  EXPECT_EQ(tree.Read("ZYNK/DATA/FEEDBACK.NET"), "KORVA  event\r\n");
}

}  // namespace
}  // namespace korva

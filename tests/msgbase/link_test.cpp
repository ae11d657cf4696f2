/*
 * Checks how LinkMessageBases matches the link files of the message bases against the subscription
 * table. A line "1=1234" in a base's .NET file ties that base to sub 1234 of network 1; a match
 * marks the table entry and puts the base's name in its area record, and a sub missing from the
 * table loses its line and is logged. The tests compare table, area file, link files and logs
 * afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "catalogue/catalogue.h"
#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;
using test::TempTree;

// A database record: name and title, every other byte a filler.
std::string Base(const std::string& name, const std::string& title) {
  // 8 + 32 + 32 + 59 = 131 bytes, one whole record; a wrong sum would shift each record after it.
  return Padded(name, 8) + std::string(32, '#') + Padded(title, 32) + std::string(59, '\x7f');
}

// Loading replaces the record in g.areaRecord, so the buffer holds this entry afterwards. The name
// comes back padded to eight characters.
std::string BaseNameInAreaFile(int32_t index) {
  test::LoadAreaRecord(index);
  return g.areaRecord.baseName;
}

// Only blanks at the right are trimmed, so the indentation of the wanted line must match too.
bool ScreenShows(const std::string& line) {
  for (int row = 1; row <= ScreenRows; ++row)
    if (TrimRight(ConsoleRowText(row)) == line) return true;
  return false;
}

TEST(LinkMessageBases, ConfirmsListedSubsAndLeavesLinkFilesAlone) {
  TempTree tree;
  test::StartBbs(tree);
  // Sub 1234 stands twice: only entry 1 is expected to be linked, and entry 3 keeps 'N' and a
  // blank name.
  test::SetTable({{1234, 10, "Chat", "Talk"}, {500, 10, "Games", "Talk"}, {1234, 10, "Chat again", "Talk"},
                  {700, 10, "Partial", "Talk"}});
  // The last base is a partial record: it is not read.
  tree.Write("ZYNK/DATABASE.CFG", Base("GENERAL", "General Chat") + Base("SECOND", "Second") +
                                      Base("NOLINK", "No link") + Base("EMPTY", "Empty") + Base("OTHER", "Other") +
                                      Base("PARTIAL", "Partial").substr(0, 60));
  // Written with bare LF and no last line end: a rewrite would show as CR LF.
  const std::string generalLinks = "1=1234\n2=77";
  tree.Write("ZYNK/MSGS/GENERAL.NET", generalLinks);
  // The blank after "=" must not keep sub 500 from being matched.
  tree.Write("ZYNK/MSGS/SECOND.NET", "1= 500\n");
  tree.Write("ZYNK/MSGS/EMPTY.NET", "");
  // Sub 700 is listed here only under networks 2 and 3, and under network 1 only in the file of
  // the partial record, so entry 4 stays unlinked.
  tree.Write("ZYNK/MSGS/OTHER.NET", "2=700\n3=700\n");
  tree.Write("ZYNK/MSGS/PARTIAL.NET", "1=700\n");

  LinkMessageBases();

  EXPECT_TRUE(ScreenShows("    Adding Subscription Information"));
  const char subscribed[] = {'Y', 'Y', 'N', 'N'};
  const char* names[] = {"GENERAL ", "SECOND  ", "        ", "        "};
  for (int32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(g.subscriptionTable[i].subscribed, subscribed[i - 1]) << "entry " << i;
    EXPECT_EQ(BaseNameInAreaFile(i), names[i - 1]) << "entry " << i;
  }
  EXPECT_EQ(tree.Read("ZYNK/MSGS/GENERAL.NET"), generalLinks);
  EXPECT_EQ(tree.Read("ZYNK/MSGS/SECOND.NET"), "1= 500\n");
  EXPECT_EQ(tree.Read("ZYNK/MSGS/OTHER.NET"), "2=700\n3=700\n");
  // An empty link file is removed, whereas files whose lines all stay keep their exact bytes.
  EXPECT_FALSE(tree.Exists("ZYNK/MSGS/EMPTY.NET"));
  for (const std::string& name : tree.List("ZYNK/MSGS")) EXPECT_EQ(name.find(".NEW"), std::string::npos) << name;
  // The line "2=77" belongs to another network, so its absence from the table is neither a removal
  // nor an event to log.
  EXPECT_FALSE(tree.Exists("ZYNK/DATA/NETWORK.LOG"));
}

TEST(LinkMessageBases, UnlinksVanishedSubsAndLogsThem) {
  TempTree tree;
  test::StartBbs(tree);
  test::SetTable({{500, 10, "Games", "Talk"}});
  tree.Write("ZYNK/DATABASE.CFG", Base("GENERAL", "General Chat") + Base("KEEP", "Kept"));
  // Lines ended by a lone CR: dropping the vanished sub's line keeps the next one.
  tree.Write("ZYNK/MSGS/GENERAL.NET", "1=1234\r2=77\r1=500\r\n");
  tree.Write("ZYNK/MSGS/KEEP.NET", "1=500\n");

  LinkMessageBases();

  EXPECT_EQ(tree.Read("ZYNK/MSGS/GENERAL.NET"), DosLines({"2=77", "1=500"}));
  EXPECT_EQ(tree.Read("ZYNK/MSGS/KEEP.NET"), "1=500\n");
  EXPECT_FALSE(tree.Exists("ZYNK/MSGS/GENERAL.NEW"));
  EXPECT_EQ(g.subscriptionTable[1].subscribed, 'Y');
  // Both bases link sub 500: the later one in the database wins.
  EXPECT_EQ(BaseNameInAreaFile(1), "KEEP    ");
  // The title in the log comes from the base's database record, as sub 1234 has no table entry to
  // take one from.
  EXPECT_EQ(tree.Read("ZYNK/DATA/NETWORK.LOG"), DosLines({"CH 0 KORVA Marrowlink Removing 1234 General Chat",
                                                          "CH 0 KORVA Marrowlink     Missing from SUBSLIST.NET"}));
  EXPECT_EQ(tree.Read("ZYNK/DATA/FEEDBACK.NET"),
            DosLines({"KORVA Marrowlink Removing 1234 General Chat", "KORVA Marrowlink     Missing from SUBSLIST.NET"}));
}

}  // namespace
}  // namespace korva

/*
 * Checks how the co-ordinator's node number is picked out of BBSLIST.NET. Each test starts a BBS
 * in its own temporary tree, writes the list there if it needs one, runs FindCoordinator, and then
 * looks at g.coordinatorNode, at the console row or at the fatal error. The BBS must be started
 * and the list written before the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;
using test::StartBbs;
using test::TempTree;

const char* const BbsListFile = "ZYNK/NET1/BBSLIST.NET";

// A member line: its first word, a name, then the mark in columns 73-74.
std::string Member(const std::string& word, const std::string& mark) {
  // The padding to 72 columns puts the mark in columns 73-74, however long the word is.
  return Padded(word + " Some BBS       555-1234", 72) + mark;
}

TEST(FindCoordinator, FollowsTheMarkRules) {
  struct Case {
    const char* name;
    std::string text;
    int32_t node;
  };
  // A later marked line replaces an earlier result even when its word gives no number: "@10" then
  // "@none" ends at 0, not 10. Padding to 71 puts "S" in column 72 and "C" in 73, so that line
  // does not count as marked.
  const std::vector<Case> cases = {
      {"marked line", DosLines({"; Marrowlink BBSLIST", Member("@1000", "  "), Member("@2000", "SC")}), 2000},
      {"mark in lower case", DosLines({Member("@2000", "sc")}), 0},
      {"last marked line wins", DosLines({Member("@10", "SC"), Member("@15", "  "), Member("@20", "SC")}), 20},
      {"word without @", DosLines({Member("35", "SC")}), 35},
      {"text before the @", DosLines({Member("node@77", "SC")}), 77},
      {"word without a number", DosLines({Member("@10", "SC"), Member("@none", "SC")}), 0},
      {"mark cut short", DosLines({Member("@40", "S")}), 0},
      {"mark a column early", DosLines({Padded("@41 Early", 71) + "SC"}), 0},
      {"mark followed by more", DosLines({Member("@42", "SC") + " extra"}), 42},
      {"whole line one word", DosLines({"@43" + std::string(69, 'x') + "SC"}), 43},
      {"LF line ends", Member("@44", "SC") + "\n" + Member("@1", "  ") + "\n", 44},
      {"lone CR line ends", Member("@1", "  ") + "\r" + Member("@46", "SC") + "\r", 46},
      {"no marked line", DosLines({Member("@45", "  ")}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree);
    tree.Write(BbsListFile, c.text);
    FindCoordinator();
    EXPECT_EQ(g.coordinatorNode, c.node);
  }
}

TEST(FindCoordinator, ShowsItsStatusLine) {
  TempTree tree;
  StartBbs(tree);
  tree.Write(BbsListFile, DosLines({Member("@7", "SC")}));
  ShowPhase("Preparing Message & File Area Information");
  FindCoordinator();
  EXPECT_EQ(TrimRight(ConsoleRowText(10)), "    Finding SUBSLIST Co-ordinator");
  EXPECT_EQ(g.coordinatorNode, 7);
}

TEST(FindCoordinator, MissingListIsFatal) {
  TempTree tree;
  StartBbs(tree);
  try {
    FindCoordinator();
    FAIL() << "no fatal error";
  } catch (const FatalError& error) {
    // Only the full DOS path is looked for, so the rest of the message can change without breaking
    // the test.
    EXPECT_NE(std::string(error.what()).find("C:\\ZYNK\\NET1\\BBSLIST.NET"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace korva

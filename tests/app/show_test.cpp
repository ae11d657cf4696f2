// The operator's tables and JSON numbers; --show on the sample's record files.
#include "app/show.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korva {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::vector<TableColumn> ListColumns = {{"SUB", true}, {"HOST", true}, {"KIND"},
                                              {"TITLE", false, true}, {"TOPIC", false, true}};
const std::vector<TableRow> LongRows = {
    {"100027", "2147483647", "AutoSub", "Amateur Radio & Packet \u00c9xperiments", "Hobbies and Pastimes Abroad"},
    {"5", "1", "AutoReq", "Chess", "Games"}};

TEST(Table, AlignedLinesFitTheWidthByCuttingTextsNotNumbers) {
  for (const size_t width : {size_t{80}, size_t{60}, size_t{50}}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = Lines(RenderTable(ListColumns, LongRows, true, width));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 18), "   SUB        HOST");  // numbers to the right
    for (const std::string& line : lines) EXPECT_LE(TextWidth(line), width) << line;
    EXPECT_NE(lines[1].find("100027  2147483647  AutoSub  "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("     5           1  AutoReq  Chess"), std::string::npos) << lines[2];
  }
  // The topic gives way before the title; a cut text ends in an ellipsis.
  const std::vector<std::string> lines = Lines(RenderTable(ListColumns, LongRows, true, 80));
  EXPECT_NE(lines[1].find("  Amateur Radio & Packet \u00c9xperiments  Hobbies and Pa\u2026"), std::string::npos) << lines[1];
  // Wide enough: nothing is cut.
  EXPECT_EQ(RenderTable(ListColumns, LongRows, true, 200).find("\u2026"), std::string::npos);
}

TEST(Table, TabSeparatedKeepsEveryTextWholeWithoutHeading) {
  EXPECT_EQ(RenderTable(ListColumns, LongRows, false, 40),
            "100027\t2147483647\tAutoSub\tAmateur Radio & Packet \u00c9xperiments\tHobbies and Pastimes Abroad\n"
            "5\t1\tAutoReq\tChess\tGames\n");
}

TEST(Json, WholeNumbersAreIntegers) {
  EXPECT_EQ(JsonNumber(314).dump(), "314");
  EXPECT_EQ(JsonNumber(-2).dump(), "-2");
  EXPECT_EQ(JsonNumber(27.4).dump(), "27.4");
}

}  // namespace
}  // namespace korva

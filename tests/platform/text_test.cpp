/*
 * Pins down the edge results of the text, number and record helpers with literal inputs, so each
 * test stands alone and shares no state. Searching and trimming come first, then the conversion of
 * loose text to a double, then its rounding and clamping to 32 and 16 bits. The last test writes
 * fields into one fixed-size string and reads them back by offset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/base/record.h"
#include "platform/base/text.h"

namespace korva {
namespace {

TEST(TextHelpers, FindAndSplitIgnoreCase) {
  // Positions count from 1, so 0 is free to mean not found: nine letters, the equals sign, the 2
  // and a space put the slash at 13. An empty search text is found at 1, except in an empty text.
  EXPECT_EQ(FindNoCase("NETWORKID=2 /auto", "/AUTO"), 13);
  EXPECT_EQ(FindNoCase("abc", "x"), 0);
  EXPECT_EQ(FindNoCase("abc", ""), 1);
  EXPECT_EQ(FindNoCase("", ""), 0);
  EXPECT_EQ(TextAfter("NETDIR=C:\\NET", "netdir="), "C:\\NET");
  EXPECT_EQ(TextAfter("no separator", "="), "no separator");
  EXPECT_EQ(TextAfter("key=", "="), "");
  EXPECT_EQ(TextBefore("1=1234", "="), "1");
  EXPECT_EQ(TextBefore("1234", "="), "1234");
  EXPECT_EQ(FieldValue("a\r\nnetdir=C:\\NET1\r\nx=y", "NETDIR=", "\r"), "C:\\NET1");
}

TEST(TextHelpers, PathsAndNumbersAsText) {
  EXPECT_EQ(TrimPath("C:\\BBS\\   "), "C:\\BBS");
  // One trailing backslash goes, even that of a root. "C:" alone means the current directory of
  // the drive, which is why CdTarget keeps the root's backslash.
  EXPECT_EQ(TrimPath("C:\\"), "C:");
  EXPECT_EQ(TrimPath("  C:\\A\\\\"), "  C:\\A\\");
  EXPECT_EQ(CdTarget("C:\\"), "C:\\");
  EXPECT_EQ(CdTarget("C:\\ZYNK\\"), "C:\\ZYNK");
  EXPECT_EQ(IntText(-5), "-5");
  EXPECT_EQ(IntText(0), "0");
  EXPECT_EQ(IntText(120), "120");
  EXPECT_EQ(LongText(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(RightAlign(1234, 9), "     1234");
  // A number wider than the field is kept whole and pushes the column out, where PadText cuts to
  // its width.
  EXPECT_EQ(RightAlign(1234567890, 9), "1234567890");
  EXPECT_EQ(PadText("abcdef", 3), "abc");
  EXPECT_EQ(PadText("ab", 4), "ab  ");
}

TEST(NumberReader, LenientValues) {
  struct Case {
    const char* text;
    // Blanks are skipped even inside a number, so "1 2" is 12, and D marks an exponent as E does.
    // Reading stops at the first character that cannot continue the number: "5-3" gives 5.
    double value;
  } cases[] = {
      {"", 0},          {"abc", 0},         {"  42", 42},         {"2 /AUTO", 2},      {"1 2", 12},
      {"-17x", -17},    {"+8", 8},          {"3.75", 3.75},       {".5", 0.5},         {"1e3", 1000},
      {"2D2", 200},     {"12E", 12},        {"5-3", 5},           {"1.2.3", 1.2},      {"- 4", -4},
      {"@27", 0},       {"27 to Area", 27}, {"\t9", 9},           {"0000123", 123},
      {"1e0000000000002", 100},             {"5 E\t1", 50},       {"4e-0000000001", 0.4},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(NumericValue(c.text), c.value) << c.text;
}

// Whole numbers are counted up digit by digit, the others converted: both give the
// double the conversion of the gathered characters gives, bit for bit, on either
// side of 2^53 and of 18 digits, and with the sign of a negative zero.
TEST(NumberReader, WholeNumbersExactlyAsConverted) {
  const std::pair<const char*, const char*> cases[] = {
      {"9007199254740992", "9007199254740992"},     {"9007199254740993", "9007199254740993"},
      {"-9007199254740993", "-9007199254740993"},   {"999999999999999999", "999999999999999999"},
      {"1000000000000000001", "1000000000000000001"}, {"00000000000000000000007", "7"},
      {"-0", "-0"},                                 {"+0", "0"},
      {"1 000 000", "1000000"},                     {"123456789012345678901234567890", "123456789012345678901234567890"},
  };
  for (const auto& [text, converted] : cases) {
    const double expected = std::strtod(converted, nullptr);
    const double value = NumericValue(text);
    // Compared as bytes because == takes -0 and 0 as equal.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << ": " << value << " against " << expected;
  }
}

TEST(NumberReader, RoundsToNearestAndClamps) {
  EXPECT_EQ(LongValue("2.5"), 2);  // ties to even
  EXPECT_EQ(LongValue("3.5"), 4);
  EXPECT_EQ(LongValue("-2.6"), -3);
  EXPECT_EQ(LongValue("99999999999999999999"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(LongValue("-99999999999999999999"), std::numeric_limits<int32_t>::min());
  // Too large even for a double, yet it still clamps.
  EXPECT_EQ(LongValue("1e400"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(IntValue("40000"), 32767);
  EXPECT_EQ(IntValue("-40000"), -32768);
  EXPECT_EQ(IntValue("12"), 12);
  EXPECT_EQ(LongValue(std::string(5000, '9')), std::numeric_limits<int32_t>::max());
}

TEST(Records, FieldsAreLittleEndianAndPadded) {
  std::string record(16, 'x');
  PutText(record, 0, 6, "KORVA AreaFix");
  PutInt16(record, 6, -2);
  PutInt32(record, 8, 0x01020304);
  PutText(record, 12, 4, "ab");
  EXPECT_EQ(record.substr(0, 6), "KORVA ");
  // -2 is FFFE in 16 bits, and the low byte comes first.
  EXPECT_EQ(record.substr(6, 2), std::string("\xFE\xFF", 2));
  EXPECT_EQ(record.substr(8, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(record.substr(12), "ab  ");
  EXPECT_EQ(GetInt16(record, 6), -2);
  EXPECT_EQ(GetInt32(record, 8), 0x01020304);
  EXPECT_EQ(GetText(record, 12, 4), "ab  ");
  PutInt32(record, 8, -1);
  EXPECT_EQ(GetInt32(record, 8), -1);
  EXPECT_THROW(GetInt32(record, 14), std::out_of_range);
  // The width of the field counts, not the length of the text: 10 + 7 passes the 16 bytes though
  // "x" alone would fit.
  EXPECT_THROW(PutText(record, 10, 7, "x"), std::out_of_range);
}

}  // namespace
}  // namespace korva

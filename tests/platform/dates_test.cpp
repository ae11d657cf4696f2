/*
 * Pins the date helpers to known calendar values: day numbers count up from 1 on 1 January 1900,
 * weekday names are checked on dates either side of 1970, and a month number outside 1 to 12 gives
 * an empty name.
 */
#include <gtest/gtest.h>

#include "platform/base/dates.h"

namespace korva {
namespace {

TEST(Dates, DayNumbersAndNames) {
  EXPECT_EQ(DayNumber("01-01-1900", "MM-DD-YYYY"), 1);
  EXPECT_EQ(DayName("01-01-1900", "MM-DD-YYYY"), "Mon");
  EXPECT_EQ(DayNumber("01-01-1970", "MM-DD-YYYY"), DayNumber("12-31-1969", "MM-DD-YYYY") + 1);
  EXPECT_EQ(DayName("01-01-1970", "MM-DD-YYYY"), "Thu");
  EXPECT_EQ(DayName("12-31-1969", "MM-DD-YYYY"), "Wed");
  EXPECT_EQ(DayNumber("06-01-1993", "mm-dd-yyyy"), DayNumber("930601", "YYMMDD"));
  EXPECT_EQ(DayName("06-01-1993", "MM-DD-YYYY"), "Tue");
  EXPECT_EQ(DayName("12-20-2026", "MM-DD-YYYY"), "Sun");
  // A two-digit year counts from 1900, so 00 gives day 1 and not a day in 2000.
  EXPECT_EQ(DayNumber("000101", "YYMMDD"), 1);
  EXPECT_EQ(DayNumber("06-01-1993", "DD.MM.YY"), 0);
}

TEST(Dates, LeapYearRule) {
  // 2000 is divisible by 400 and keeps its 29 February, so the span is 2 days; 1900 is not, so the
  // same span there is 1.
  EXPECT_EQ(DayNumber("03-01-2000", "MM-DD-YYYY") - DayNumber("02-28-2000", "MM-DD-YYYY"), 2);
  EXPECT_EQ(DayNumber("03-01-1900", "MM-DD-YYYY") - DayNumber("02-28-1900", "MM-DD-YYYY"), 1);
  EXPECT_EQ(DayNumber("01-01-2001", "MM-DD-YYYY") - DayNumber("01-01-2000", "MM-DD-YYYY"), 366);
  EXPECT_EQ(DayNumber("01-01-2101", "MM-DD-YYYY") - DayNumber("01-01-2100", "MM-DD-YYYY"), 365);
  // Years up to 1900 add no whole years: only the day count within the year.
  EXPECT_EQ(DayNumber("02-01-1850", "MM-DD-YYYY"), 32);
}

TEST(Dates, MonthNames) {
  EXPECT_EQ(MonthName(1), "Jan");
  EXPECT_EQ(MonthName(12), "Dec");
  EXPECT_EQ(MonthName(0), "");
  EXPECT_EQ(MonthName(13), "");
}

}  // namespace
}  // namespace korva

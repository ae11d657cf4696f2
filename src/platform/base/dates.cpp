/*
 * Turns date texts into serial day numbers and those into weekday names. Both formats are first
 * rearranged to year, month, day, so one calculation serves them; an unknown format leaves that
 * text empty and yields day 0.
 */
#include "platform/base/dates.h"

#include "platform/base/text.h"

namespace korva {

namespace {
bool LeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// substr throws when it starts past the end, so a short date gives empty pieces here, which
// LongValue reads as 0.
std::string Piece(const std::string& text, size_t from, size_t count) {
  return from >= text.size() ? std::string() : text.substr(from, count);
}
}  // namespace

int32_t DayNumber(const std::string& date, const std::string& format) {
  std::string ymd;
  const std::string word = UpperCase(format);
  if (word == "YYMMDD") {
    ymd = "19" + date;
  } else if (word == "MM-DD-YYYY") {
    // The year is taken from the end of the text, month and day from fixed places at its start.
    const std::string year = date.size() >= 4 ? date.substr(date.size() - 4) : date;
    ymd = year + Piece(date, 0, 2) + Piece(date, 3, 2);
  }
  const int32_t year = LongValue(Piece(ymd, 0, 4));
  const int32_t month = LongValue(Piece(ymd, 4, 2));
  const int32_t day = LongValue(Piece(ymd, 6, 2));
  // Whole years since 1900 in closed form (same sum as counting year by year).
  int64_t total = 0;
  // For 2000 this is 100 * 365 + 24 leap days = 36524, so 1 January 2000 is day 36525. Years up to
  // 1900 add nothing.
  if (year > 1900) {
    auto leapsBefore = [](int64_t y) { return y / 4 - y / 100 + y / 400; };  // leap years in 1..y
    const int64_t years = year - 1900;
    const int64_t leaps = leapsBefore(year - 1) - leapsBefore(1899);
    total = years * 365 + leaps;
  }
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t m = 1; m < month && m <= 12; ++m)  // months past 12 add nothing
    total += (m == 2 && LeapYear(year)) ? 29 : lengths[m - 1];
  return ToInt32(static_cast<double>(total + day));
}

std::string DayName(const std::string& date, const std::string& format) {
  static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  // Day 1 was a Monday, so the remainder indexes a week starting on Sunday: 36525 % 7 = 6, "Sat".
  const int32_t r = DayNumber(date, format) % 7;
  return r < 0 ? std::string() : names[r];
}

std::string MonthName(int16_t month) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return month >= 1 && month <= 12 ? names[month - 1] : std::string();
}

}  // namespace korva

#pragma once
// Date routines: serial day numbers (1 January 1900 is day 1), weekday and month names.
#include <cstdint>
#include <string>

namespace korva {

// format: "YYMMDD" (years of the 1900s) or "MM-DD-YYYY", compared ignoring case.
int32_t DayNumber(const std::string& date, const std::string& format);
std::string DayName(const std::string& date, const std::string& format);
std::string MonthName(int16_t month);

}  // namespace korva

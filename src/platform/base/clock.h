#pragma once
// The system clock, local time, behind a seam that tests can pin.
#include <string>

namespace korva {

struct ClockReading {
  int year, month, day;        // calendar date
  int hour, minute, second;    // time of day
  double secondsSinceMidnight; // with its fraction
};

ClockReading ClockNow();
std::string ClockDate();  // "mm-dd-yyyy"
std::string ClockTime();  // "hh:mm:ss"
double ClockSeconds();    // seconds since midnight, with fraction
// Waits (sleeping, not spinning) until the clock's whole second changes.
void ClockWaitNextSecond();

// Tests: pin the clock to a reading; each later reading advances by stepSeconds
// (0 keeps it fixed). ClockRelease returns to the host clock.
void ClockPin(const ClockReading& reading, double stepSeconds = 0);
void ClockRelease();

}  // namespace korva

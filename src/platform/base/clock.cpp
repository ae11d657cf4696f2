/*
 * Gives the local time either from the host or from a pinned reading held in the file's variables.
 * Date, time and seconds all go through ClockNow, and while the clock is pinned each such call
 * hands out the stored reading and then steps it. A caller that needs matching fields should
 * therefore take one ClockReading instead of several calls.
 */
#include "platform/base/clock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace korva {

namespace {
bool pinned = false;
ClockReading pinnedReading{};
double pinnedStep = 0;

ClockReading HostReading() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const double fraction =
      static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000) / 1e6;
  // tm counts years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
          local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction};
}

// Moves only the time of day: 86399.5 plus 1 becomes 0.5, shown as 00:00:00, while the date stays
// the same.
void Advance(ClockReading& r, double step) {
  r.secondsSinceMidnight += step;
  while (r.secondsSinceMidnight >= 86400) r.secondsSinceMidnight -= 86400;  // stays within the day
  const int whole = static_cast<int>(r.secondsSinceMidnight);
  r.hour = whole / 3600;
  r.minute = whole / 60 % 60;
  r.second = whole % 60;
}
}  // namespace

ClockReading ClockNow() {
  if (!pinned) return HostReading();
  // The copy comes before the step, so the first reading after ClockPin is exactly the pinned one.
  const ClockReading r = pinnedReading;
  Advance(pinnedReading, pinnedStep);
  return r;
}

std::string ClockDate() {
  const ClockReading r = ClockNow();
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", r.month, r.day, r.year);
  return text;
}

std::string ClockTime() {
  const ClockReading r = ClockNow();
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", r.hour, r.minute, r.second);
  return text;
}

double ClockSeconds() { return ClockNow().secondsSinceMidnight; }

void ClockWaitNextSecond() {
  if (pinned) {
    // A fixed clock would never reach another second, so the wait itself moves it; with a step,
    // the readings do.
    if (pinnedStep == 0) Advance(pinnedReading, 1.0);
    return;
  }
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Cutting to whole seconds before adding one wakes at the boundary: 12.3 waits until 13.0.
  const auto next = time_point_cast<seconds>(now) + seconds(1);
  std::this_thread::sleep_until(next);
}

void ClockPin(const ClockReading& reading, double stepSeconds) {
  pinned = true;
  pinnedReading = reading;
  pinnedStep = stepSeconds;
}

void ClockRelease() { pinned = false; }

}  // namespace korva

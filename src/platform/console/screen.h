#pragma once
#include <string>

namespace korva {

// Puts a heading on row 9 and makes rows 10 to 24 the (cleared) text window.
void ShowHeading(const std::string& heading);
// A phase heading: ShowHeading, or only the window in a quiet run.
void ShowPhase(const std::string& heading);
// A status line of the current phase ("    Reading SUBSLIST.NET"); none in a quiet run.
void ShowStatus(const std::string& line);

}  // namespace korva

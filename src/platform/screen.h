#pragma once
#include <string>

namespace korva {

// Puts a phase heading on row 9 and makes rows 10 to 24 the (cleared) text window.
void ShowPhase(const std::string& heading);
// A status line of the current phase ("    Reading SUBSLIST.NET").
void ShowStatus(const std::string& line);

}  // namespace korva

#pragma once
#include <string>

namespace korva {

// Appends the event to network.log ("CH 0 KORVA <network> <event>") and to
// feedback.net ("KORVA <network> <event>") in DataDir.
void WriteNetworkLog(const std::string& event);

}  // namespace korva

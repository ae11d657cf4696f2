#pragma once

namespace korva {

// Subscriber lists and markers checked against BBSLIST.NET and SUBSLIST.NET; on the
// co-ordinator's system also the hosts of SUBSLIST.NET (VerifyHosts).
void VerifySubscribers();

}  // namespace korva

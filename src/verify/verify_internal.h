#pragma once
// Shared by subscriber and host verification: the node list read from BBSLIST.NET.
#include <cstdint>
#include <string>

#include "platform/base/number_table.h"

namespace korva {

// The members of BBSLIST.NET: the open scratch file "korva.tmp" (one signed 32-bit
// little-endian record per node line, in file order, duplicates kept) and the same
// numbers in memory, so that each lookup is one search in memory instead of a file scan.
struct NodeList {
  int channel = 0;
  int32_t count = 0;  // node lines read
  NumberTable<bool> members;
};

// Deletes any old "korva.tmp", then writes it anew from dir\bbslist.net; the
// scratch file stays open on the returned channel.
NodeList ReadNodeList(const std::string& dir);
bool IsMember(const NodeList& nodes, int32_t node);

// Rewrites SUBSLIST.NET without the subs (10000 and above) whose host is no member.
void VerifyHosts(const NodeList& nodes);

}  // namespace korva

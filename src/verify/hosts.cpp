// Host verification on the co-ordinator's system: SUBSLIST.NET rewritten without
// the subs whose host is no longer a member of the network.
#include <string>

#include "catalogue/catalogue.h"
#include "log/network_log.h"
#include "platform/fs/files.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "state.h"
#include "verify/verify_internal.h"

namespace korva {

namespace {

// Decides whether a sub line is kept; prints its title on the way.
bool KeepSubLine(const std::string& line, const NodeList& nodes) {
  ShowStatus("    " + TrimRight(line.size() > 20 ? line.substr(20) : std::string()));
  if (LongValue(line.substr(0, 9)) < 10000) return true;  // the host of such a sub is never checked
  return IsMember(nodes, LongValue(line.substr(10, 9)));
}

}  // namespace

void VerifyHosts(const NodeList& nodes) {
  ShowPhase("Verifying Hosts");
  const std::string dir = TrimPath(g.networkDir);
  const std::string listPath = dir + "\\subslist.net";
  const std::string workPath = dir + "\\subslist.new";
  // The work copy stays in memory and replaces the list with the log lines before it.
  ChangeGroup group;
  const int in = FreeChannel();
  OpenFile(listPath, "INPUT", "READ", in, 0);
  const int out = FreeChannel();
  OpenFile(workPath, "OUTPUT", "WRITE", out, 0);
  ExpectTextLength(out, FileLength(in));  // the copy is at most as long as the list
  std::string line;
  while (ReadLine(in, line)) {
    if (!IsSubLine(line) || KeepSubLine(line, nodes)) {
      WriteLine(out, line);
      continue;
    }
    WriteNetworkLog("Removing message area - Host missing from BBSLIST.NET");
    WriteNetworkLog("    " + line);
  }
  CloseFile(in);
  CloseFile(out);
  RunDosCommand("copy " + workPath + " " + listPath + " > NUL");
  DeleteFile(workPath);
  group.End();
}

}  // namespace korva

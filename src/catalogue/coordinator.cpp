// The SUBSLIST co-ordinator: the member system marked "SC" in BBSLIST.NET.
#include <string>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"

namespace korva {

namespace {

// Columns 73-74 hold "SC", exactly, on the co-ordinator's line.
bool MarkedCoordinator(const std::string& line) { return line.size() >= 74 && line.compare(72, 2, "SC") == 0; }

}  // namespace

void FindCoordinator() {
  ShowStatus("    Finding SUBSLIST Co-ordinator");
  const int channel = FreeChannel();
  OpenFile(NetworkPath("BBSLIST.NET"), "INPUT", "READ", channel, 0);
  std::string line;
  // Every marked line overwrites the value: the last one wins.
  while (ReadLine(channel, line))
    if (MarkedCoordinator(line)) g.coordinatorNode = LongValue(TextAfter(TextBefore(line, " "), "@"));
  CloseFile(channel);
}

}  // namespace korva

#include "log/network_log.h"

#include "platform/files.h"
#include "platform/text.h"
#include "state.h"

namespace korva {

void WriteNetworkLog(const std::string& event) {
  std::string network;
  if (g.networkId >= 1 && g.networkId < static_cast<int32_t>(g.networkTable.size()))
    network = TrimRight(g.networkTable[g.networkId].name);
  const std::string pieces = ProgramShortName + " " + network + " " + event;
  const int channel = FreeChannel();
  OpenFile(TrimPath(g.dataDir) + "\\network.log", "APPEND", "", channel, 0);
  WriteLine(channel, "CH " + IntText(0) + " " + pieces);
  CloseFile(channel);
  OpenFile(TrimPath(g.dataDir) + "\\feedback.net", "APPEND", "", channel, 0);
  WriteLine(channel, pieces);
  CloseFile(channel);
}

}  // namespace korva

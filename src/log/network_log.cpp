/*
 * Records one event in two text logs in DataDir, building the shared wording once so both name the
 * same network.
 */
#include "log/network_log.h"

#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

void WriteNetworkLog(const std::string& event) {
  std::string network;
  // An id outside the table leaves the name empty; the event is still logged.
  if (g.networkId >= 1 && g.networkId < static_cast<int32_t>(g.networkTable.size()))
    network = TrimRight(g.networkTable[g.networkId].name);
  const std::string pieces = ProgramShortName + " " + network + " " + event;
  AppendTextLine(TrimPath(g.dataDir) + "\\network.log", "CH " + IntText(0) + " " + pieces);
  AppendTextLine(TrimPath(g.dataDir) + "\\feedback.net", pieces);
}

}  // namespace korva

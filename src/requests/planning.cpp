// Change planning: per sub, the first rule of the decision table that holds picks
// the one action taken for it.
#include <string>

#include "catalogue/catalogue.h"
#include "log/network_log.h"
#include "msgbase/msgbase.h"
#include "platform/fs/files.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

constexpr int AreaNameChannel = 2;

struct Facts {
  bool subscribed, baseBlank, belowSecured, hostedHere, changedHost;
};

void Decide(int32_t i, const Facts& f, bool automaticRun, bool resubscribe) {
  const bool numbered = !f.belowSecured;  // 10000 and above
  if (f.subscribed && f.baseBlank && f.belowSecured) {
    CreateMessageBase(i);
  } else if (f.subscribed && f.baseBlank) {
    SubscribeSub(i);
  } else if (!f.subscribed && !f.baseBlank && f.belowSecured) {
    UnlinkMessageBase(i);
  } else if (!f.subscribed && !f.baseBlank) {
    DropSub(i);
  } else if (f.baseBlank && f.hostedHere && !automaticRun) {
    StartHostedSub(i);
  } else if (f.subscribed && numbered && f.hostedHere) {
    EnsureSubscriberList(i);
  } else if (f.subscribed && numbered) {
    if (f.changedHost || resubscribe) {
      WriteNetworkLog("Resubscribing to " + TrimRight(g.areaRecord.description) + " - Changed Host");
      SendAreaFixRequest(i, "Add");
    }
    WriteSubscriptionMarker(i);
  }
}

}  // namespace

void MakeSubscriptionChanges() {
  ShowStatus("    Making Subscription Changes");
  const bool automaticRun = FindNoCase(g.commandLine, "/AUTO") != 0;
  const bool resubscribe = FindNoCase(g.commandLine, "/RESUBSCRIBE") > 0;
  const std::string path = AreaNamePath();
  // Markers are replaced together, and only those whose line changes.
  ChangeGroup group;
  OpenFile(path, "RANDOM", "", AreaNameChannel, AreaNameRecordLength);
  for (int32_t i = 1; i <= g.subCount; ++i) {
    ReadAreaRecord(AreaNameChannel, i);
    const SubscriptionEntry& e = g.subscriptionTable[i];
    const Facts facts{e.subscribed == 'Y', TrimRight(g.areaRecord.baseName).empty(), e.subNumber < 10000,
                      HostedHere(i), e.historyState == 'C'};
    Decide(i, facts, automaticRun, resubscribe);
  }
  CloseFile(AreaNameChannel);
  DeleteFile(path);
  group.End();
}

}  // namespace korva

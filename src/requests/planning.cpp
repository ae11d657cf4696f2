// Change planning: per sub, the first rule of the decision table that holds picks
// the one action taken for it.
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "log/network_log.h"
#include "msgbase/msgbase.h"
#include "platform/fs/files.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "requests/journal.h"
#include "requests/receipts.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

constexpr int AreaNameChannel = 2;

struct Facts {
  bool subscribed, baseBlank, belowSecured, hostedHere, changedHost;
};

// The rules of the decision table, in its order; rule 7 in its two cases.
enum class Rule { CreateBase, Subscribe, Unlink, Drop, StartHosted, EnsureList, Resubscribe, RewriteMarker, None };

Rule RuleOf(const Facts& f, bool automaticRun, bool resubscribe) {
  const bool numbered = !f.belowSecured;  // 10000 and above
  if (f.subscribed && f.baseBlank && f.belowSecured) return Rule::CreateBase;
  if (f.subscribed && f.baseBlank) return Rule::Subscribe;
  if (!f.subscribed && !f.baseBlank && f.belowSecured) return Rule::Unlink;
  if (!f.subscribed && !f.baseBlank) return Rule::Drop;
  if (f.baseBlank && f.hostedHere && !automaticRun) return Rule::StartHosted;
  if (f.subscribed && numbered && f.hostedHere) return Rule::EnsureList;
  if (f.subscribed && numbered) return f.changedHost || resubscribe ? Rule::Resubscribe : Rule::RewriteMarker;
  return Rule::None;
}

// The request a rule mails, or none.
const char* RequestOf(Rule rule) {
  if (rule == Rule::Subscribe || rule == Rule::Resubscribe) return "Add";
  if (rule == Rule::Drop) return "Delete";
  return nullptr;
}

void Act(int32_t i, Rule rule) {
  switch (rule) {
    case Rule::CreateBase: CreateMessageBase(i); break;
    case Rule::Subscribe: SubscribeSub(i); break;
    case Rule::Unlink: UnlinkMessageBase(i); break;
    case Rule::Drop: DropSub(i); break;
    case Rule::StartHosted: StartHostedSub(i); break;
    case Rule::EnsureList: EnsureSubscriberList(i); break;
    case Rule::Resubscribe:
      WriteNetworkLog("Resubscribing to " + TrimRight(g.areaRecord.description) + " - Changed Host");
      SendAreaFixRequest(i, "Add");
      WriteSubscriptionMarker(i);
      break;
    case Rule::RewriteMarker: WriteSubscriptionMarker(i); break;
    case Rule::None: break;
  }
}

// The rule of entry i, with its area-name record read into the buffer.
Rule RuleOfEntry(int32_t i, bool automaticRun, bool resubscribe) {
  ReadAreaRecord(AreaNameChannel, i);
  const SubscriptionEntry& e = g.subscriptionTable[i];
  const Facts facts{e.subscribed == 'Y', TrimRight(g.areaRecord.baseName).empty(), e.subNumber < 10000,
                    HostedHere(i), e.historyState == 'C'};
  return RuleOf(facts, automaticRun, resubscribe);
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
  // The requests the step will mail go into the journal in one write, before the first.
  std::vector<RequestMail> requests;
  for (int32_t i = 1; i <= g.subCount; ++i)
    if (const char* request = RequestOf(RuleOfEntry(i, automaticRun, resubscribe)))
      requests.push_back(BuildRequest(i, request));
  NoteMails(requests);
  MailedRequestBatch mailed;  // --receipts: the record of requests mailed written once
  for (int32_t i = 1; i <= g.subCount; ++i) Act(i, RuleOfEntry(i, automaticRun, resubscribe));
  mailed.End();
  CloseFile(AreaNameChannel);
  DeleteFile(path);
  group.End();
}

}  // namespace korva

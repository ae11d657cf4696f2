// Program entry: the banner and the fixed run sequence.
#include <string>

#include "app/run.h"
#include "catalogue/catalogue.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "requests/receipts.h"
#include "requests/journal.h"
#include "requests/requests.h"
#include "state.h"
#include "ui/select_areas.h"
#include "verify/verify.h"

namespace korva {

void ShowBanner() {
  ConsoleWindow(1, ScreenRows);
  ConsoleClear();
  if (g.quiet) {
    ConsoleLocate(10, 1);
    return;
  }
  const std::string title = ProgramTitle + " " + ProgramVersion;
  ConsolePrintLine(title);
  ConsolePrintLine(std::string(title.size(), '='));
  ConsolePrintLine();
  ConsolePrintLine("Keeps this BBS's message areas in step with its networks, " + ProgramDate);
  ConsolePrintLine("Subscribes and drops subs, creates message bases, mails requests to hosts");
  ConsolePrintLine("Answers the requests of other systems as host and as co-ordinator");
  ConsolePrintLine("Run with NETWORKID=n and the switches /AUTO /RENAME /VERIFY /RESUBSCRIBE");
  ConsolePrintLine();
  ConsoleLocate(10, 1);
}

void StartRun(const std::string& commandLine) {
  g.commandLine = commandLine;
  // One run at a time on a BBS: the lock comes before the run creates anything.
  LockRunDirectory(StartDirectory());
  TraceControl(g.traceFile, "OPEN");
  ShowBanner();
  LoadConfiguration();
  LoadNetworkDir();
  g.random.seed(static_cast<uint64_t>(ClockSeconds() * 1000.0));
}

void PrepareAreaInformation() {
  ShowPhase("Preparing Message & File Area Information");
  if (FileExists(TrimPath(g.networkDir) + "\\subslist.net") == "N") Fatal("SUBSLIST.NET missing");
  StartJournal();  // what a stopped run left half done
  ReadSubsList();
  LoadHistory();
  LinkMessageBases();
  FindCoordinator();
  if (g.receipts) StartReceipts();
}

void RunSequence(const std::string& commandLine) {
  StartRun(commandLine);
  PrepareAreaInformation();
  if (FindNoCase(g.commandLine, "/AUTO") == 0) SelectAreas();
  if (FindNoCase(g.commandLine, "/RENAME") > 0) RenameAreaFiles();

  ShowPhase("Storing Subscription Information");
  MakeSubscriptionChanges();
  ProcessRemoteRequests();
  if (FindNoCase(g.commandLine, "/VERIFY") > 0) VerifySubscribers();
  SaveHistory();
  SyncPending();  // packets, logs and marks on disk before the run reports success
  EndJournal();   // everything it stood for is on disk now
  TraceControl(g.traceFile, "CLOSE");
}

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace korva

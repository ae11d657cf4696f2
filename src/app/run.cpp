// Program entry: the banner and the fixed run sequence.
#include <cstdio>
#include <string>

#include "app/run.h"
#include "catalogue/catalogue.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "requests/requests.h"
#include "state.h"
#include "ui/select_areas.h"
#include "verify/verify.h"

namespace korva {

void ShowBanner() {
  ConsoleWindow(1, ScreenRows);
  ConsoleClear();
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

void RunSequence(const std::string& commandLine) {
  g.commandLine = commandLine;
  // One run at a time on a BBS: the lock comes before the run creates anything.
  LockRunDirectory(StartDirectory());
  TraceControl(g.traceFile, "OPEN");
  ShowBanner();
  LoadConfiguration();
  LoadNetworkDir();
  g.random.seed(static_cast<uint64_t>(ClockSeconds() * 1000.0));

  ShowPhase("Preparing Message & File Area Information");
  if (FileExists(TrimPath(g.networkDir) + "\\subslist.net") == "N") Fatal("SUBSLIST.NET missing");
  ReadSubsList();
  LoadHistory();
  LinkMessageBases();
  FindCoordinator();
  if (FindNoCase(g.commandLine, "/AUTO") == 0) SelectAreas();
  if (FindNoCase(g.commandLine, "/RENAME") > 0) RenameAreaFiles();

  ShowPhase("Storing Subscription Information");
  MakeSubscriptionChanges();
  ProcessRemoteRequests();
  if (FindNoCase(g.commandLine, "/VERIFY") > 0) VerifySubscribers();
  SaveHistory();
  SyncPending();  // packets, logs and marks on disk before the run reports success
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

bool HandleInfoRequest(const std::string& commandLine) {
  if (commandLine == "--version") {
    std::printf("%s %s\n", ProgramTitle.c_str(), ProgramVersion.c_str());
    return true;
  }
  if (commandLine == "--help" || commandLine == "-h" || commandLine == "/?") {
    std::printf(
        "Usage: korva NETWORKID=n [/AUTO] [/RENAME] [/VERIFY] [/RESUBSCRIBE]\n"
        "\n"
        "Keeps the BBS's message areas in step with network n: reads SUBSLIST.NET,\n"
        "links message bases, shows the area selection screen, mails Add, Delete and\n"
        "Create requests and applies the requests received as host.\n"
        "Start it in the BBS's main directory (the one holding syspaths.cfg).\n"
        "\n"
        "  /AUTO         no selection screen (for batch runs)\n"
        "  /RENAME       give linked message bases their standard names\n"
        "  /VERIFY       check subscriber lists, markers and hosts against the lists\n"
        "  /RESUBSCRIBE  send every subscription request again\n"
        "\n"
        "Drive X: of the BBS's DOS paths is the host directory in KORVA_DRIVE_X,\n"
        "or is found from the starting directory. Exit status: 0 complete,\n"
        "1 fatal error, 130 interrupted.\n");
    return true;
  }
  return false;
}

}  // namespace korva

#pragma once
// What a run changed (or, through the view, would change), read from the record of
// changes: requests mailed and applied, message bases created and renamed, files
// created, changed and deleted, and the lines added to the network log.
#include <string>
#include <vector>

#include "platform/fs/changes.h"
#include "platform/base/clock.h"

namespace korva {

struct MailedRequest {
  std::string recipient, subject, packet;  // packet: its DOS path
};

struct AppliedRequest {
  std::string sender, subject;  // the subject before it was marked "Done "
};

struct BaseChange {
  std::string name, title, oldName;  // oldName: renamed bases only
};

struct FileReport {
  std::string verb;  // "created", "changed", "deleted"
  std::string dosPath, hostPath;
  std::string summary;               // "2 lines added, 1 removed", "3 records changed", ...
  std::vector<std::string> details;  // "+ line", "- line", "record 4 changed"; UTF-8
};

struct RunReport {
  std::vector<MailedRequest> mailed;
  std::vector<AppliedRequest> applied;
  std::vector<MailedRequest> receiptsMailed;  // --receipts: the host's answers
  std::vector<AppliedRequest> receiptsRead;   // --receipts: receipts taken for this system's requests
  std::vector<BaseChange> basesCreated, basesRenamed;
  std::vector<FileReport> files;
  std::vector<std::string> logLines;  // lines added to network.log, UTF-8
  std::vector<std::string> completed;  // steps of a stopped run finished (its journal), UTF-8
  bool Empty() const { return files.empty(); }
};

// How the run went, for the report's heading and its JSON.
struct RunFacts {
  ClockReading started{};
  bool dryRun = false;
  bool stopped = false;  // ended with a fatal error
  int status = 0;
  std::string fatalLine;  // the fatal line of a stopped run, as shown (UTF-8)
};

// Reads the record of changes (the view still in place) and interprets it with the
// run's configuration in the program state. Without details, each file's summary and
// detail lines and the network log's lines are left empty: what ShortReport shows is
// complete.
RunReport BuildReport(bool details = true);
// Which run this was, in one line: when it started, its network and node on it, the
// BBS ("korva 1993-06-01 14:05 NETWORKID=1 Marrowlink, node 27 (Nightjar BBS)");
// what the run did not get to read is left out; cut at 80 columns.
std::string RunHeading(const ClockReading& started);
// Every part with its details: the dry run's report ("Dry run: nothing was
// changed..."), or what a real run changed.
std::string FullReport(const RunReport& report, bool dryRun, bool stopped);
// The report for a file: the heading line, then the full report.
std::string ReportText(const RunReport& report, const RunFacts& facts);
std::string ReportJson(const RunReport& report, const RunFacts& facts);
// For cron mail: the heading, the count of each kind of change, then at most
// MaxShortItems items of each kind. Empty when the run changed nothing.
constexpr size_t MaxShortItems = 20;
std::string ShortReport(const RunReport& report, const RunFacts& facts);

}  // namespace korva

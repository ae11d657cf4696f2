#pragma once
// What a run changed (or, through the view, would change), read from the record of
// changes: requests mailed and applied, message bases created and renamed, files
// created, changed and deleted, and the lines added to the network log.
#include <string>
#include <vector>

#include "platform/changes.h"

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
  std::vector<BaseChange> basesCreated, basesRenamed;
  std::vector<FileReport> files;
  std::vector<std::string> logLines;  // lines added to network.log, UTF-8
  bool Empty() const { return files.empty(); }
};

// Reads the record of changes (the view still in place) and interprets it with the
// run's configuration in the program state.
RunReport BuildReport();
// The dry run's report, every part with its details; stopped: the run ended with a
// fatal error.
std::string FullReport(const RunReport& report, bool stopped);
// A few lines: requests mailed and applied, bases, files changed. Empty when the run
// changed nothing.
std::string ShortReport(const RunReport& report);

}  // namespace korva

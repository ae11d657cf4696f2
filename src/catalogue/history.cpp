// The subscription history "korva.dat": which subs earlier runs knew, and their hosts.
#include <string>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"
#include "platform/base/reader_notes.h"
#include "platform/base/record.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"

namespace korva {

namespace {

std::string HistoryPath() { return NetworkPath("korva.dat"); }

bool AutomaticRun() { return FindNoCase(g.commandLine, "/auto") != 0; }

}  // namespace

HistoryRecord DecodeHistory(const std::string& bytes) { return {GetInt32(bytes, 0), GetInt32(bytes, 4)}; }

void LoadHistory() {
  ShowStatus("    Loading Previous History");
  const std::string path = HistoryPath();
  if (FileExists(path) != "Y") return;
  const int channel = FreeChannel();
  OpenFile(path, "RANDOM", "READ", channel, HistoryRecordLength);
  const std::string bytes = ReadAllBytes(channel);
  CloseFile(channel);
  if (ReaderNotesWanted()) NotePartialRecord(path, static_cast<int64_t>(bytes.size()), HistoryRecordLength);
  // Whole records only, a shorter tail ignored. Each applies in file order to the
  // first entry of its sub number, so a later record for the same sub decides.
  const size_t records = bytes.size() / HistoryRecordLength;
  for (size_t r = 0; r < records; ++r) {
    const HistoryRecord record = DecodeHistory(bytes.substr(r * HistoryRecordLength, HistoryRecordLength));
    const int32_t index = FirstEntryOf(record.subNumber);
    if (index == 0) continue;
    SubscriptionEntry& entry = g.subscriptionTable[static_cast<size_t>(index)];
    entry.historyState = entry.hostNode == record.hostNode ? 'E' : 'C';
  }
  // The history stays on disk until SaveHistory replaces it, so that a run that stops
  // early leaves every sub's known host for the next run.
}

void SaveHistory() {
  ShowStatus("    Writing Subscription History");
  const std::string path = HistoryPath();
  const int channel = FreeChannel();
  // Written beside the old history and renamed over it: never a moment without one.
  OpenReplacement(path, "RANDOM", "WRITE", channel, HistoryRecordLength);
  // Automatic runs keep subs that are still new out of the history.
  const bool automatic = AutomaticRun();
  std::string bytes;
  bytes.reserve(static_cast<size_t>(g.subCount) * HistoryRecordLength);
  std::string record(HistoryRecordLength, '\0');
  for (int32_t i = 1; i <= g.subCount; ++i) {
    const SubscriptionEntry& entry = g.subscriptionTable[static_cast<size_t>(i)];
    if (entry.historyState == 'N' && automatic) continue;
    PutInt32(record, 0, entry.subNumber);
    PutInt32(record, 4, entry.hostNode);
    bytes += record;
  }
  if (!bytes.empty()) PutBytes(channel, 1, bytes);
  CloseFile(channel);
}

}  // namespace korva

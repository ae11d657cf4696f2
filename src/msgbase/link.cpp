// Message-base integration: the AreaLinkFiles of database.cfg's bases mark the
// current network's subs as subscribed; links to vanished subs are removed.
#include <string>

#include "catalogue/catalogue.h"
#include "log/network_log.h"
#include "msgbase/msgbase.h"
#include "platform/fs/files.h"
#include "platform/base/reader_notes.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

namespace {

void NoteDroppedLink(const MessageBaseRecord& base, int32_t sub) {
  const bool reserved = sub >= 100 && sub <= 199;
  ReaderNote(MessagePath(TrimRight(base.baseName) + ".NET"), 0,
             "links sub " + LongText(sub) +
                 (reserved ? ", a reserved number (100 to 199) that never enters the catalogue"
                           : ", which SUBSLIST.NET does not list") +
                 ": the next run removes the link");
}

// One line of a base's link file: a link of the current network whose sub is listed
// is confirmed, one whose sub is not is dropped (false); other lines stay.
bool KeepLinkLine(const MessageBaseRecord& base, const std::string& line, int nameChannel) {
  if (NumericValue(TextBefore(line, "=")) != g.networkId) return true;
  const int32_t sub = LongValue(TextAfter(line, "="));
  const int32_t index = FirstEntryOf(sub);
  if (index > 0) {
    g.subscriptionTable[index].subscribed = 'Y';
    ReadAreaRecord(nameChannel, index);
    g.areaRecord.baseName = base.baseName;
    WriteAreaRecord(nameChannel, index);
    return true;
  }
  if (ReaderNotesWanted()) NoteDroppedLink(base, sub);
  WriteNetworkLog("Removing " + LongText(sub) + " " + TrimRight(base.title));
  WriteNetworkLog("    Missing from SUBSLIST.NET");
  return false;
}

// Copies the base's link lines to its work copy, keeping those KeepLinkLine keeps.
// True when a line was dropped.
bool LinkOneBase(const MessageBaseRecord& base, const std::string& name, int nameChannel) {
  const std::string linkPath = MessagePath(name + ".NET");
  const std::string workPath = MessagePath(name + ".NEW");
  const int linkChannel = FreeChannel();
  OpenFile(linkPath, "INPUT", "READ", linkChannel, 0);
  const int workChannel = FreeChannel();
  OpenFile(workPath, "OUTPUT", "WRITE", workChannel, 0);
  bool removed = false;
  std::string line;
  while (ReadLine(linkChannel, line)) {
    if (KeepLinkLine(base, line, nameChannel))
      WriteLine(workChannel, line);
    else
      removed = true;
  }
  CloseFile(linkChannel);
  CloseFile(workChannel);
  return removed;
}

}  // namespace

void LinkMessageBases() {
  ShowStatus("    Adding Subscription Information");
  // Link files that lose a line are replaced together, after the log lines telling why;
  // their work copies stay in memory.
  ChangeGroup group;
  const int dbChannel = FreeChannel();
  OpenFile(DatabasePath(), "RANDOM", "READ", dbChannel, MessageBaseRecordLength);
  const int nameChannel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "", nameChannel, AreaNameRecordLength);
  const int64_t count = RecordCount(dbChannel);
  if (ReaderNotesWanted()) NotePartialRecord(DatabasePath(), FileLength(dbChannel), MessageBaseRecordLength);
  for (int64_t r = 1; r <= count; ++r) {
    const MessageBaseRecord base = DecodeMessageBase(GetRecord(dbChannel, r));
    const std::string name = TrimRight(base.baseName);
    if (FileExists(MessagePath(name + ".NET")) != "Y") continue;
    // The AreaLinkFile is replaced (crash-safely, by the copy) only when it lost a line.
    if (LinkOneBase(base, name, nameChannel))
      RunDosCommand("copy " + MessagePath(name + ".NEW") + " " + MessagePath(name + ".NET") + " > NUL");
    DeleteFile(MessagePath(name + ".NEW"));
  }
  CloseFile(nameChannel);
  CloseFile(dbChannel);
  group.End();
}

}  // namespace korva

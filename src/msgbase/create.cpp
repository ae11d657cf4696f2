// Creation of a sub's message base: its AreaLinkFile, and when database.cfg has no
// base of the canonical name, the operator's settings and the inserted record.
#include <string>

#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "platform/base/record.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

namespace {

const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string Indent = "            ";

std::string WorkCopyPath() { return TrimPath(g.mainDir) + "\\database.new"; }

void WriteLinkFile(const std::string& name, int32_t subNumber) {
  const int channel = FreeChannel();
  OpenReplacement(MessagePath(name + ".net"), "OUTPUT", "WRITE", channel, 0);
  WriteLine(channel, IntText(g.networkId) + "=" + LongText(subNumber));
  CloseFile(channel);
}

bool DatabaseHolds(int channel, int64_t count, const std::string& name) {
  for (int64_t r = 1; r <= count; ++r)
    if (GetText(GetRecord(channel, r), 0, 8) == name) return true;
  return false;
}

// Waits for a key, upper-cased, that accept() takes; every other key is ignored.
template <typename Accept>
std::string AskKey(const std::string& prompt, Accept accept) {
  ConsolePrint(prompt);
  for (;;) {
    const std::string key = UpperCase(ConsoleGetKey());
    if (!key.empty() && accept(key)) return key;
  }
}

char AskGroup() {
  const std::string key =
      AskKey(Indent + "Database Group? ", [](const std::string& k) { return static_cast<unsigned char>(k[0]) >= 32; });
  ConsolePrintLine(key.substr(0, 1));
  return key[0];
}

// A letter gives its bit (A bit 0 ... Z bit 25); a run of consecutive letters the
// bit of its first; anything else no flag.
int32_t AccessFlagsOf(const std::string& reply) {
  const std::string a = UpperCase(TrimBoth(reply));
  const size_t at = a.empty() ? std::string::npos : Alphabet.find(a);
  return at == std::string::npos ? 0 : static_cast<int32_t>(1) << at;
}

int16_t AskNameMode() {
  const std::string key = AskKey(Indent + "Handle/Real Name/Anonymous? ",
                                 [](const std::string& k) { return k == "H" || k == "R" || k == "A"; });
  if (key == "H") {
    ConsolePrintLine("Handle");
    return 0;
  }
  if (key == "R") {
    ConsolePrintLine("Real Name");
    return 1;
  }
  ConsolePrintLine("Anonymous");
  return 2;
}

int16_t AskNetValidate() {
  const std::string key = AskKey(Indent + "Net Validate? ", [](const std::string& k) { return k == "Y" || k == "N"; });
  ConsolePrintLine(key);
  return key == "Y" ? 1 : 0;
}

// Copies database.cfg to the work copy with room for the new base before the first
// record of a greater group (last when none); returns the new base's record number.
int64_t CopyWithGap(int dbChannel, int64_t count, int workChannel, char group) {
  int64_t place = count + 1;
  int64_t written = 0;
  for (int64_t r = 1; r <= count; ++r) {
    const std::string record = GetRecord(dbChannel, r);
    if (place == count + 1 && static_cast<unsigned char>(record[74]) > static_cast<unsigned char>(group)) {
      place = r;
      PutRecord(workChannel, ++written, record);  // placeholder for the new base
    }
    PutRecord(workChannel, ++written, record);
  }
  return place;
}

// A new record: the fields this program does not interpret are blanks and zeros.
MessageBaseRecord BlankRecord() {
  MessageBaseRecord record;
  record.raw = std::string(MessageBaseRecordLength, ' ');
  PutZeros(record.raw, 72, 2);
  PutZeros(record.raw, 99, 2);
  return record;
}

}  // namespace

void CreateMessageBase(int32_t index) {
  const int32_t subNumber = g.subscriptionTable[index].subNumber;
  const std::string name = CanonicalBaseName(g.networkId, subNumber);
  WriteLinkFile(name, subNumber);

  const int dbChannel = FreeChannel();
  OpenFile(DatabasePath(), "RANDOM", "", dbChannel, MessageBaseRecordLength);
  const int64_t count = RecordCount(dbChannel);
  if (DatabaseHolds(dbChannel, count, name)) {
    CloseFile(dbChannel);
    return;
  }

  ConsolePrintLine("        Adding Subscription To " + TrimRight(g.areaRecord.description));
  MessageBaseRecord record = BlankRecord();
  record.baseName = name;
  record.title = g.areaRecord.description;
  record.group = AskGroup();

  DeleteFile(WorkCopyPath());
  const int workChannel = FreeChannel();
  OpenFile(WorkCopyPath(), "RANDOM", "", workChannel, MessageBaseRecordLength);
  const int64_t place = CopyWithGap(dbChannel, count, workChannel, record.group);

  record.maxMessages = ConsoleAskNumber(Indent + "Maximum Messages");
  record.readLevel = ConsoleAskNumber(Indent + "Read Security Level");
  record.writeLevel = ConsoleAskNumber(Indent + "Write Security Level");
  record.minimumAge = ConsoleAskNumber(Indent + "Minimum Age");
  record.accessFlags = AccessFlagsOf(ConsoleAskText(Indent + "Access Flag"));
  record.taglineFile = ConsoleAskNumber(Indent + "Tagline File Number");
  record.nameMode = AskNameMode();
  record.randomTitleFile = ConsoleAskNumber(Indent + "Random Title File Number");
  record.qwkConference = ConsoleAskNumber(Indent + "QWK Conference Number");
  record.moderatorUser = ConsoleAskNumber(Indent + "Co-SysOp/Moderator User Number");
  record.netValidate = AskNetValidate();

  PutRecord(workChannel, place, EncodeMessageBase(record));
  // On disk before the copy makes its name last: a power loss afterwards must not leave
  // a work copy of torn records where the run deleted it.
  FlushFile(workChannel);
  CloseFile(workChannel);
  CloseFile(dbChannel);
  RunDosCommand("copy " + WorkCopyPath() + " " + DatabasePath() + " > NUL");
  DeleteFile(WorkCopyPath());
}

}  // namespace korva

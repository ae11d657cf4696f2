// The 131-byte MessageBaseRecord of database.cfg and the canonical base name.
#include <string>

#include "msgbase/msgbase.h"
#include "platform/base/record.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

// Cuts or blank-pads the bytes to 131 first, so that each fixed offset below exists and no Get
// call throws on a short read. Numbers that fall in the padding come out as two blanks, 0x2020 =
// 8224, not as 0.
MessageBaseRecord DecodeMessageBase(const std::string& bytes) {
  MessageBaseRecord record;
  record.raw = PadText(bytes, MessageBaseRecordLength);
  const std::string& r = record.raw;
  record.baseName = GetText(r, 0, 8);
  record.title = GetText(r, 40, 32);
  record.group = r[74];
  record.maxMessages = GetInt16(r, 75);
  record.readLevel = GetInt16(r, 77);
  record.writeLevel = GetInt16(r, 79);
  record.minimumAge = GetInt16(r, 81);
  record.accessFlags = GetInt32(r, 83);
  record.taglineFile = GetInt16(r, 87);
  record.nameMode = GetInt16(r, 89);
  record.randomTitleFile = GetInt16(r, 91);
  record.qwkConference = GetInt16(r, 93);
  record.moderatorUser = GetInt16(r, 95);
  record.netValidate = GetInt16(r, 97);
  return record;
}

// Starts from raw and overlays the decoded fields, which leaves bytes 8 to 39, 72 to 73 and 99 to
// 130 as they were read. An offset changed here must change in DecodeMessageBase too.
std::string EncodeMessageBase(const MessageBaseRecord& record) {
  std::string r = PadText(record.raw, MessageBaseRecordLength);
  PutText(r, 0, 8, record.baseName);
  PutText(r, 40, 32, record.title);
  r[74] = record.group;
  PutInt16(r, 75, record.maxMessages);
  PutInt16(r, 77, record.readLevel);
  PutInt16(r, 79, record.writeLevel);
  PutInt16(r, 81, record.minimumAge);
  PutInt32(r, 83, record.accessFlags);
  PutInt16(r, 87, record.taglineFile);
  PutInt16(r, 89, record.nameMode);
  PutInt16(r, 91, record.randomTitleFile);
  PutInt16(r, 93, record.qwkConference);
  PutInt16(r, 95, record.moderatorUser);
  PutInt16(r, 97, record.netValidate);
  return r;
}

// Puts zeros in front and keeps the last digits, so the result has eight characters, the width of
// baseName: 1 and 25 give "001" and "00000025", cut to "01" and "000025". Higher digits are lost,
// so networks 1 and 101 share a prefix.
std::string CanonicalBaseName(int32_t networkId, int32_t subNumber) {
  const std::string network = "00" + IntText(static_cast<int16_t>(networkId));
  const std::string sub = "000000" + LongText(subNumber);
  return network.substr(network.size() - 2) + sub.substr(sub.size() - 6);
}

std::string DatabasePath() { return TrimPath(g.mainDir) + "\\database.cfg"; }

std::string MessagePath(const std::string& name) { return TrimPath(g.messageDir) + "\\" + name; }

}  // namespace korva

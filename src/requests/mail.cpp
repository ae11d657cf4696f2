// The 582-byte MailRecord: the header of every e-mail message, in the e-mail store
// and in the mail packets. Assembled and read field by field.
#include <string>

#include "platform/base/record.h"
#include "requests/requests.h"

namespace korva {

int32_t MailStatus(const std::string& bytes) { return GetInt32(bytes, 0); }
int16_t MailNetwork(const std::string& bytes) { return GetInt16(bytes, 248); }

// The fields are read into the record's own strings, which have their room already.
MailRecord DecodeMail(const std::string& bytes) {
  MailRecord m;
  m.raw = bytes;
  m.raw.resize(MailRecordLength, '\0');  // a short buffer reads as zeros, never past its end
  const std::string& r = m.raw;
  m.status = MailStatus(r);
  m.secondStatus = GetInt32(r, 4);
  ReadText(r, 8, 40, m.senderName);
  ReadText(r, 48, 40, m.recipientName);
  ReadText(r, 88, 80, m.senderAddress);
  ReadText(r, 168, 80, m.recipientAddress);
  m.network = MailNetwork(r);
  m.secondNetwork = GetInt16(r, 250);
  m.timeStamp = GetInt32(r, 252);
  ReadText(r, 268, 64, m.subject);
  ReadText(r, 334, 40, m.dateText);
  ReadText(r, 382, 12, m.attachName);
  ReadText(r, 394, 64, m.attachPath);
  ReadText(r, 470, 8, m.messageKind);
  m.textLength = GetInt32(r, 482);
  m.thirdNetwork = GetInt16(r, 486);
  return m;
}

// The reserved bytes get the values this program always writes, whatever raw holds.
std::string EncodeMail(const MailRecord& m) {
  std::string r(MailRecordLength, '\0');
  PutInt32(r, 0, m.status);
  PutInt32(r, 4, m.secondStatus);
  PutText(r, 8, 40, m.senderName);
  PutText(r, 48, 40, m.recipientName);
  PutText(r, 88, 80, m.senderAddress);
  PutText(r, 168, 80, m.recipientAddress);
  PutInt16(r, 248, m.network);
  PutInt16(r, 250, m.secondNetwork);
  PutInt32(r, 252, m.timeStamp);
  PutZeros(r, 256, 12);
  PutText(r, 268, 64, m.subject);
  PutZeros(r, 332, 2);
  PutText(r, 334, 40, m.dateText);
  PutZeros(r, 374, 8);
  PutText(r, 382, 12, m.attachName);
  PutText(r, 394, 64, m.attachPath);
  PutZeros(r, 458, 8);
  PutInt32(r, 466, 100);
  PutText(r, 470, 8, m.messageKind);
  PutInt32(r, 478, 0);
  PutInt32(r, 482, m.textLength);
  PutInt16(r, 486, m.thirdNetwork);
  PutText(r, 488, 30, "");
  PutText(r, 518, 64, "");
  return r;
}

std::vector<PacketMessage> SplitPacket(const std::string& bytes, std::string* problem) {
  std::vector<PacketMessage> messages;
  if (problem) problem->clear();
  for (size_t at = 0; at < bytes.size();) {
    const std::string where = "message " + std::to_string(messages.size() + 1) + " at byte " + std::to_string(at);
    const size_t left = bytes.size() - at;
    if (left < static_cast<size_t>(MailRecordLength)) {
      if (problem) *problem = where + " has only " + std::to_string(left) + " of the 582 bytes of its record";
      break;
    }
    PacketMessage m;
    m.record = DecodeMail(bytes.substr(at, MailRecordLength));
    m.offset = at;
    const size_t after = left - MailRecordLength;
    if (m.record.textLength < 0 || static_cast<size_t>(m.record.textLength) > after) {
      if (problem)
        *problem = where + " announces " + std::to_string(m.record.textLength) + " bytes of text, but " +
                   std::to_string(after) + " follow";
      break;
    }
    m.text = bytes.substr(at + MailRecordLength, static_cast<size_t>(m.record.textLength));
    at += MailRecordLength + m.text.size();
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace korva

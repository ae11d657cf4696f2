#pragma once
// Fixtures shared by the request tests: mail packets read back into messages, mail
// records built byte by byte, database.cfg records and directory snapshots.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/console/console.h"
#include "requests/requests.h"
#include "support/test_support.h"

namespace korva::test {

struct PacketMessage {
  std::string header;  // the 582 record bytes
  MailRecord record;
  std::string text;
};

// Splits a packet into record-plus-text pairs; a torn pair is a test failure.
inline std::vector<PacketMessage> ParsePacket(const std::string& bytes) {
  std::vector<PacketMessage> messages;
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < static_cast<size_t>(MailRecordLength)) {
      ADD_FAILURE() << "packet ends inside a record at byte " << at;
      break;
    }
    PacketMessage m;
    m.header = bytes.substr(at, MailRecordLength);
    m.record = DecodeMail(m.header);
    at += MailRecordLength;
    const auto length = static_cast<size_t>(m.record.textLength);
    if (m.record.textLength < 0 || bytes.size() - at < length) {
      ADD_FAILURE() << "text of " << m.record.textLength << " bytes runs past the packet end";
      break;
    }
    m.text = bytes.substr(at, length);
    at += length;
    messages.push_back(m);
  }
  return messages;
}

// Packet of DataDir ("SPOOL.NET", "LOCAL.NET"); no file reads as no messages.
inline std::vector<PacketMessage> Packet(const TempTree& tree, const std::string& name) {
  const std::string path = "ZYNK/DATA/" + name;
  return tree.Exists(path) ? ParsePacket(tree.Read(path)) : std::vector<PacketMessage>{};
}

inline std::vector<std::string> Subjects(const std::vector<PacketMessage>& messages) {
  std::vector<std::string> subjects;
  for (const auto& m : messages) subjects.push_back(m.record.subject.substr(0, m.record.subject.find_last_not_of(' ') + 1));
  return subjects;
}

// A mail record of the e-mail store, assembled independently of EncodeMail. The
// bytes this program never interprets hold a filler so that changes to them show.
struct StoredMail {
  int32_t status = 1;
  std::string senderName = "KORVA AreaFix";
  std::string senderAddress = "27";
  int16_t network = 1;
  std::string subject;
};

inline std::string StoredMailBytes(const StoredMail& m) {
  std::string bytes = Int32Bytes(m.status) + Int32Bytes(1) + Padded(m.senderName, 40) + Padded("Sysop", 40) +
                      Padded(m.senderAddress, 80) + Padded("99", 80) + Int16Bytes(m.network) +
                      Int16Bytes(m.network) + Int32Bytes(739029909) + std::string(12, '\x5a') +
                      Padded(m.subject, 64);
  for (size_t i = bytes.size(); i < static_cast<size_t>(MailRecordLength); ++i)
    bytes += static_cast<char>('a' + i % 26);
  return bytes;
}

// database.cfg with one record per base name (group A), so that creating a base of
// one of these names asks nothing.
inline void WriteDatabase(const TempTree& tree, const std::vector<std::string>& names) {
  std::string bytes;
  for (const auto& name : names) {
    std::string record = Padded(name, 8) + Padded("", 32) + Padded("Base " + name, 32) + Int16Bytes(0) + "A";
    record += std::string(131 - record.size(), '\0');
    bytes += record;
  }
  tree.Write("ZYNK/DATABASE.CFG", bytes);
}

// Every file of a directory of the tree with its bytes.
inline std::map<std::string, std::string> Snapshot(const TempTree& tree, const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& name : tree.List(dir)) files[name] = tree.Read(dir + "/" + name);
  return files;
}

// Whether the console shows the line (trailing blanks ignored) on some row.
inline bool ScreenShows(const std::string& line) {
  for (int row = 1; row <= ScreenRows; ++row) {
    std::string text = ConsoleRowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    if (text == line) return true;
  }
  return false;
}

}  // namespace korva::test

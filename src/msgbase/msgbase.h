#pragma once
// Local message bases: database.cfg records, AreaLinkFiles, the creation dialog and
// renaming to standard names.
#include <cstdint>
#include <string>

namespace korva {

constexpr int32_t MessageBaseRecordLength = 131;

struct MessageBaseRecord {
  std::string raw = std::string(MessageBaseRecordLength, ' ');  // fields not interpreted here
  std::string baseName = std::string(8, ' ');
  std::string title = std::string(32, ' ');
  char group = ' ';
  int16_t maxMessages = 0, readLevel = 0, writeLevel = 0, minimumAge = 0;
  int32_t accessFlags = 0;
  int16_t taglineFile = 0, nameMode = 0, randomTitleFile = 0, qwkConference = 0, moderatorUser = 0,
          netValidate = 0;
};

MessageBaseRecord DecodeMessageBase(const std::string& bytes);
// Fields over raw: bytes this program does not interpret are carried from raw.
std::string EncodeMessageBase(const MessageBaseRecord& record);
// Two digits of network number, six of sub number ("01000025").
std::string CanonicalBaseName(int32_t networkId, int32_t subNumber);
// MainDir (trimmed) + "\database.cfg"; MessageDir (trimmed) + "\" + name.
std::string DatabasePath();
std::string MessagePath(const std::string& name);

void LinkMessageBases();             // link.cpp
void CreateMessageBase(int32_t index);  // create.cpp
void RenameAreaFiles();              // rename.cpp

}  // namespace korva

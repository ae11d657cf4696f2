#pragma once
// Subscription requests: the mail record, the request writer and per-sub actions,
// change planning and the requests received as host or co-ordinator.
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

constexpr int32_t MailRecordLength = 582;

struct MailRecord {
  int32_t status = 0, secondStatus = 0;
  std::string senderName = std::string(40, ' ');
  std::string recipientName = std::string(40, ' ');
  std::string senderAddress = std::string(80, ' ');
  std::string recipientAddress = std::string(80, ' ');
  int16_t network = 0, secondNetwork = 0;
  int32_t timeStamp = 0;
  std::string subject = std::string(64, ' ');
  std::string dateText = std::string(40, ' ');
  std::string attachName = std::string(12, ' ');
  std::string attachPath = std::string(64, ' ');
  std::string messageKind = std::string(8, ' ');
  int32_t textLength = 0;
  int16_t thirdNetwork = 0;
  std::string raw = std::string(MailRecordLength, '\0');  // reserved bytes as read
};

MailRecord DecodeMail(const std::string& bytes);
// Two fields of a record's bytes (MailRecordLength of them), read without decoding it.
int32_t MailStatus(const std::string& bytes);
int16_t MailNetwork(const std::string& bytes);
std::string EncodeMail(const MailRecord& record);

// A message of a mail packet: its record and, right after it, textLength bytes of text.
struct PacketMessage {
  MailRecord record;
  std::string text;
  size_t offset = 0;  // of its record in the packet, from 0
};
// The messages of a packet's bytes, in order. A tail that is no whole message ends
// the list; problem (when given) then says where and why, else it is left empty.
std::vector<PacketMessage> SplitPacket(const std::string& bytes, std::string* problem = nullptr);

// request.cpp
// One e-mail message from "KORVA AreaFix" to "Sysop" of the node recipientAddress, on
// the current network: appended to local.net when that node is this system, else to
// spool.net. Requests and receipts are both written by it.
void PostAreaFixMail(const std::string& recipientAddress, const std::string& subject, const std::string& text);
// The last two lines of every such message: the signature line and the BBS's name.
std::string AreaFixSignature();
// The message (record and text) that SendAreaFixRequest mails for entry index, and
// the DOS path of its packet.
struct RequestMail {
  std::string packet, message;
};
RequestMail BuildRequest(int32_t index, const std::string& request);
void SendAreaFixRequest(int32_t index, const std::string& request);
void SubscribeSub(int32_t index);
void DropSub(int32_t index);
void UnlinkMessageBase(int32_t index);
void StartHostedSub(int32_t index);
void EnsureSubscriberList(int32_t index);
void WriteSubscriptionMarker(int32_t index);
// planning.cpp
void MakeSubscriptionChanges();
// remote.cpp
void ProcessRemoteRequests();
void AddSubscriber(int32_t sub, int32_t node);
void RemoveSubscriber(int32_t sub, int32_t node);

}  // namespace korva

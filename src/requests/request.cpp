// The request writer and the per-sub actions: subscriber lists, subscription
// markers and the unlinking of message bases.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "catalogue/catalogue.h"
#include "msgbase/msgbase.h"
#include "platform/base/clock.h"
#include "platform/base/dates.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "requests/journal.h"
#include "requests/receipts.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

constexpr int PacketChannel = 3;
const std::string LineEnd = "\r\n";

const SubscriptionEntry& Entry(int32_t index) { return g.subscriptionTable.at(static_cast<size_t>(index)); }

std::string SystemId() {
  if (g.networkId < 1 || g.networkId >= static_cast<int32_t>(g.networkTable.size())) return std::string(80, ' ');
  return g.networkTable[g.networkId].systemId;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Seconds from 00:00:00 on 31 December 1969 to the reading. Computed in 64 bits and
// clamped to the 32-bit range: from 03:14:08 on 18 January 2038 the stamp stays at
// 2147483647, so it never wraps to a negative time and never goes backwards.
int32_t TimeStamp(const std::string& date, const ClockReading& now) {
  const int64_t days = int64_t{DayNumber(date, "mm-dd-yyyy")} - DayNumber("12-31-1969", "mm-dd-yyyy");
  const int64_t seconds = days * 24 * 3600 + int64_t{now.hour} * 3600 + now.minute * 60 + now.second;
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string Format(const char* picture, int a, int b, int c) {
  char text[32];
  std::snprintf(text, sizeof text, picture, a, b, c);
  return text;
}

std::string SubscriberListPath(int32_t index) { return NetworkPath("k" + LongText(Entry(index).subNumber) + ".NET"); }

}  // namespace

namespace {

// The message (record and text) from "KORVA AreaFix" to "Sysop" of the node
// recipientAddress on the current network, and its packet: local.net when that node is
// this system, else spool.net.
RequestMail BuildAreaFixMail(const std::string& recipientAddress, const std::string& subject,
                             const std::string& text) {
  const std::string systemId = SystemId();

  // Date and time from one reading, so that a message sent at midnight is stamped
  // with the date and time of the same moment.
  const ClockReading now = ClockNow();
  const std::string date = Format("%02d-%02d-%04d", now.month, now.day, now.year);
  const std::string time = Format("%02d:%02d:%02d", now.hour, now.minute, now.second);

  MailRecord m;
  m.status = 1;
  m.secondStatus = 1;
  m.senderName = "KORVA AreaFix";
  m.recipientName = "Sysop";
  m.senderAddress = systemId;
  m.recipientAddress = recipientAddress;
  m.network = m.secondNetwork = m.thirdNetwork = g.networkId;
  m.timeStamp = TimeStamp(date, now);
  m.subject = subject;
  m.dateText = DayName(date, "mm-dd-yyyy") + " " + MonthName(static_cast<int16_t>(now.month)) + " " +
               date.substr(3, 2) + ", " + date.substr(6, 4) + " " + time;
  m.attachName = "";
  m.attachPath = "";
  m.messageKind = "EMAIL";
  m.textLength = static_cast<int32_t>(text.size());

  const std::string packet =
      NumericValue(systemId) == NumericValue(m.recipientAddress) ? "\\local.net" : "\\spool.net";
  return {TrimPath(g.dataDir) + packet, EncodeMail(m) + text};
}

// Appends the message to its packet; what it stands for is noted in the run's journal
// first, with the place it goes to, when noteInJournal.
void Post(const RequestMail& mail, bool noteInJournal) {
  OpenFile(mail.packet, "BINARY", "WRITE", PacketChannel, 0);
  const int64_t length = FileLength(PacketChannel);
  if (noteInJournal) NoteMail(mail.packet, length, mail.message);
  // Record and text in one write: the packet never holds half a message.
  PutBytes(PacketChannel, length + 1, mail.message);
  SyncLater(PacketChannel);
  CloseFile(PacketChannel);
}

// The recipient and subject of the request for entry index, and its first text line.
struct RequestParts {
  std::string recipient, subject, firstLine;
};

RequestParts PartsOf(int32_t index, const std::string& request) {
  const bool add = StartsWith(request, "Add");
  const bool drop = !add && StartsWith(request, "Delete");
  const bool create = !add && !drop && StartsWith(request, "Create");
  RequestParts parts;
  if (create) {
    parts.recipient = LongText(g.coordinatorNode);
    parts.subject = request;
    parts.firstLine = TrimRight(g.areaRecord.topic);
  } else {
    const SubscriptionEntry& e = Entry(index);
    const std::string systemId = SystemId();
    parts.recipient = LongText(e.hostNode);
    if (add)
      parts.subject = "Add Node @" + TrimRight(systemId) + " to Area " + LongText(e.subNumber);
    else if (drop)
      parts.subject = "Delete Node @" + TrimRight(systemId) + " from Area " + LongText(e.subNumber);
    else
      parts.subject = request;
    parts.firstLine = TrimRight(g.areaRecord.description);
  }
  return parts;
}

RequestMail MailOf(const RequestParts& parts) {
  return BuildAreaFixMail(parts.recipient, parts.subject, parts.firstLine + LineEnd + AreaFixSignature());
}

}  // namespace

std::string AreaFixSignature() {
  return TrimRight(g.mainConfig.signatureLine) + LineEnd + TrimRight(g.mainConfig.bbsName) + LineEnd;
}

void PostAreaFixMail(const std::string& recipientAddress, const std::string& subject, const std::string& text) {
  Post(BuildAreaFixMail(recipientAddress, subject, text), false);
}

RequestMail BuildRequest(int32_t index, const std::string& request) { return MailOf(PartsOf(index, request)); }

void SendAreaFixRequest(int32_t index, const std::string& request) {
  const RequestParts parts = PartsOf(index, request);
  const RequestMail mail = MailOf(parts);
  // A run that stopped before it could record what this request stands for mailed it
  // already: the packet holds it, and it is not sent twice.
  if (!MailedBefore(mail.packet, mail.message)) Post(mail, true);
  if (g.receipts)
    RecordRequestMailed(request, StartsWith(request, "Create") ? 0 : Entry(index).subNumber, parts.recipient);
}

void WriteSubscriptionMarker(int32_t index) {
  // The marker is replaced (with the step's other changes) only when its line changes.
  const int channel = FreeChannel();
  OpenReplacement(NetworkPath("kk" + LongText(Entry(index).subNumber) + ".NET"), "OUTPUT", "WRITE", channel, 0);
  WriteLine(channel, LongText(Entry(index).hostNode));
  CloseFile(channel);
}

void EnsureSubscriberList(int32_t index) {
  const std::string path = SubscriberListPath(index);
  if (FileExists(path) != "N") return;
  const int channel = FreeChannel();
  OpenFile(path, "OUTPUT", "WRITE", channel, 0);
  CloseFile(channel);
}

void StartHostedSub(int32_t index) {
  CreateMessageBase(index);
  EnsureSubscriberList(index);
}

void UnlinkMessageBase(int32_t index) {
  (void)index;  // the base comes from the area-name record buffer, filled for this entry
  const std::string dir = TrimPath(g.messageDir);
  const std::string base = TrimRight(g.areaRecord.baseName);
  const std::string link = dir + "\\" + base + ".net";
  const std::string work = dir + "\\" + base + ".new";
  if (FileExists(link) != "Y") return;
  const int in = FreeChannel();
  OpenFile(link, "INPUT", "READ", in, 0);
  const int out = FreeChannel();
  OpenFile(work, "OUTPUT", "WRITE", out, 0);
  std::string line;
  while (ReadLine(in, line))
    if (NumericValue(TextBefore(line, "=")) != g.networkId) WriteLine(out, line);
  CloseFile(in);
  CloseFile(out);
  RunDosCommand("copy " + work + " " + link + " > NUL");
  DeleteFile(work);
}

// A request goes out, and is on the disk, before the local change it stands for: a run
// stopped between the two has mailed it and the sysop makes the choice again (a repeated
// request is harmless). The other way round the request would be lost, since the next
// run takes a linked base for a subscription already requested, and no link for none.
void DropSub(int32_t index) {
  SendAreaFixRequest(index, "Delete");
  SyncPending();
  UnlinkMessageBase(index);
  DeleteFile(NetworkPath("kk" + LongText(Entry(index).subNumber) + ".net"));
}

void SubscribeSub(int32_t index) {
  SendAreaFixRequest(index, "Add");
  SyncPending();
  CreateMessageBase(index);
  WriteSubscriptionMarker(index);
}

}  // namespace korva

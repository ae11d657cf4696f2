// Requests received as host or co-ordinator: subscriber lists kept from "Add" and
// "Delete" requests, new subs numbered and listed from "Create" requests. Each
// applied request is marked "Done " in the e-mail store, in place.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "platform/files.h"
#include "platform/record.h"
#include "platform/screen.h"
#include "platform/text.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

constexpr size_t SubjectOffset = 268;
constexpr size_t SubjectWidth = 64;

enum class RequestKind { None, Add, Delete, Create };

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

RequestKind KindOf(const MailRecord& m) {
  if (m.status != 1 || TrimRight(m.senderName) != "KORVA AreaFix" || m.network != g.networkId)
    return RequestKind::None;
  if (StartsWith(m.subject, "Add")) return RequestKind::Add;
  if (StartsWith(m.subject, "Delete")) return RequestKind::Delete;
  if (StartsWith(m.subject, "Create")) return RequestKind::Create;
  return RequestKind::None;
}

bool ApplyListRequest(const MailRecord& m, RequestKind kind) {
  const double area = NumericValue(TextAfter(m.subject, "Area "));
  if (!(area > 99999)) return false;
  const int32_t sub = ToInt32(area);
  const int32_t node = LongValue(TextAfter(m.subject, "Node @"));
  if (node != LongValue(m.senderAddress)) return false;
  if (kind == RequestKind::Add)
    AddSubscriber(sub, node);
  else
    RemoveSubscriber(sub, node);
  return true;
}

// A random fraction, at least 0 and below 1 (53 random bits).
double RandomFraction() { return static_cast<double>(g.random() >> 11) * 0x1.0p-53; }

bool NumberTaken(int32_t number, const std::unordered_set<int32_t>& given) {
  return FirstEntryOf(number) != 0 || given.count(number) != 0;
}

// Whether every number from low to low + size - 1 is taken already; drawing in
// such a range would never end.
bool RangeFull(int32_t low, int32_t size, const std::unordered_set<int32_t>& given) {
  int64_t taken = 0;
  for (const auto& [number, index] : g.firstIndexOfSub)
    if (number >= low && number - low < size) ++taken;
  for (const int32_t number : given)  // never numbers of the table
    if (number >= low && number - low < size) ++taken;
  return taken >= size;
}

// The title comes from another system: control characters become blanks, so
// that it cannot add a line of its own to SUBSLIST.NET.
std::string SafeTitle(std::string title) {
  for (char& c : title) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) c = ' ';
  }
  return TrimRight(title);
}

// Appends one line (the APPEND open ends a last line that lacks its CR LF first).
void AppendLine(const std::string& path, const std::string& line) {
  const int channel = FreeChannel();
  OpenFile(path, "APPEND", "", channel, 0);
  WriteLine(channel, line);
  CloseFile(channel);
}

bool ApplyCreateRequest(const MailRecord& m, std::unordered_set<int32_t>& given) {
  const std::string rest = TextAfter(m.subject, "Create ");
  const std::string type = TextBefore(rest, " ");
  const std::string title = SafeTitle(TextAfter(m.subject, type + " "));
  const bool secured = type == "Secured";
  const int32_t low = secured ? 10000 : 100000;
  const int32_t size = secured ? 90000 : 900000;
  if (RangeFull(low, size, given)) return false;  // left for the operator
  int32_t number;
  do number = low + static_cast<int32_t>(RandomFraction() * size);
  while (NumberTaken(number, given));
  given.insert(number);
  const int32_t host = LongValue(m.senderAddress);
  AppendLine(NetworkPath("subslist.net"), FormatSubLine(number, host, title));
  return true;
}

}  // namespace

void ProcessRemoteRequests() {
  ShowStatus("    Processing Remote Subscription Requests");
  const int channel = FreeChannel();
  OpenFile(TrimPath(g.messageDir) + "\\email.dat", "RANDOM", "", channel, MailRecordLength);
  const int64_t count = RecordCount(channel);
  std::unordered_set<int32_t> given;  // numbers of the subs created in this step
  for (int64_t r = 1; r <= count; ++r) {
    const MailRecord m = DecodeMail(GetRecord(channel, r));
    const RequestKind kind = KindOf(m);
    bool applied = false;
    if (kind == RequestKind::Add || kind == RequestKind::Delete)
      applied = ApplyListRequest(m, kind);
    else if (kind == RequestKind::Create)
      applied = ApplyCreateRequest(m, given);
    if (!applied) continue;
    // Only the subject changes: its 64 bytes are written back where they were read.
    std::string subject(SubjectWidth, ' ');
    PutText(subject, 0, SubjectWidth, "Done " + m.subject);
    PutBytes(channel, (r - 1) * MailRecordLength + static_cast<int64_t>(SubjectOffset) + 1, subject);
  }
  CloseFile(channel);
}

void RemoveSubscriber(int32_t sub, int32_t node) {
  const std::string dir = TrimPath(g.networkDir);
  const std::string list = dir + "\\k" + LongText(sub) + ".net";
  const std::string work = dir + "\\k" + LongText(sub) + ".new";
  if (FileExists(list) != "Y") return;
  const int in = FreeChannel();
  OpenFile(list, "INPUT", "READ", in, 0);
  const int out = FreeChannel();
  OpenFile(work, "OUTPUT", "WRITE", out, 0);
  const std::string nodeText = LongText(node);
  std::string line;
  while (ReadLine(in, line))
    if (line != nodeText) WriteLine(out, line);
  CloseFile(in);
  CloseFile(out);
  RunDosCommand("copy " + work + " " + list + " > nul");
  DeleteFile(work);
}

void AddSubscriber(int32_t sub, int32_t node) {
  RemoveSubscriber(sub, node);
  const int channel = FreeChannel();
  OpenFile(NetworkPath("k" + LongText(sub) + ".net"), "APPEND", "WRITE", channel, 0);
  WriteLine(channel, LongText(node));
  CloseFile(channel);
}

}  // namespace korva

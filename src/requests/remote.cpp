// Requests received as host or co-ordinator: subscriber lists kept from "Add" and
// "Delete" requests, new subs numbered and listed from "Create" requests. Each
// applied request is marked "Done " in the e-mail store, in place.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"
#include "platform/base/reader_notes.h"
#include "platform/base/record.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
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

std::string ListPath(int32_t sub) { return TrimPath(g.networkDir) + "\\k" + LongText(sub) + ".net"; }
std::string WorkPath(int32_t sub) { return TrimPath(g.networkDir) + "\\k" + LongText(sub) + ".new"; }

// A subscriber list that the step's requests change in memory: read once when the
// first request for it comes, written once at the end. Each request makes the opens
// and gives the bytes that RemoveSubscriber and AddSubscriber would, so that the list
// comes out as those would leave it and the trace lists the same opens in order.
struct ListInMemory {
  bool existed = false;  // on disk when the step began
  bool exists = false;
  bool rewritten = false;  // by a request: replaced, unless it holds the same bytes
  std::string bytes;
};

// A subscriber list line is its node's only when it is the number alone.
void NoteNodeLine(const std::string& list, int64_t lineNumber, const std::string& line) {
  ReaderNote(list, lineNumber,
             "\"" + line + "\" is not node " + LongText(LongValue(line)) +
                 " written alone: a request for that node passes it over");
}

class ListsInMemory {
 public:
  // The list of sub in memory; none when it is left to the ordinary calls (a link, a
  // directory, a work copy lying about, a directory that cannot be written).
  ListInMemory* Find(int32_t sub) {
    auto it = lists_.find(sub);
    if (it != lists_.end()) return it->second.get();
    std::string bytes, ignored;
    const FileShape shape = InspectFile(ListPath(sub), &bytes);
    std::unique_ptr<ListInMemory> list;
    if (shape != FileShape::Other && InspectFile(WorkPath(sub), &ignored) == FileShape::Absent) {
      list = std::make_unique<ListInMemory>();
      list->existed = list->exists = shape == FileShape::Plain;
      Keep(*list, std::move(bytes));
      order_.push_back(sub);
    }
    return (lists_[sub] = std::move(list)).get();
  }

  void Remove(ListInMemory& list, int32_t sub, int32_t node) {
    if (!list.exists) return;  // FileExists: "N", nothing opened
    const std::string path = ListPath(sub);
    const int probe = FreeChannel();
    HoldChannel(path, "INPUT", "READ", probe, 0);
    CloseFile(probe);
    if (list.bytes.empty()) {  // an empty list is deleted on sight
      RecordOpen(path, "OUTPUT", "WRITE", FreeChannel(), 0);
      list.exists = false;
      return;
    }
    const int in = FreeChannel();
    HoldChannel(path, "INPUT", "READ", in, 0);
    const int out = FreeChannel();
    HoldChannel(WorkPath(sub), "OUTPUT", "WRITE", out, 0);
    const std::string nodeText = LongText(node);
    std::string kept;
    int64_t lineNumber = 0;
    for (const std::string& line : TextLines(list.bytes)) {
      ++lineNumber;
      if (ReaderNotesWanted() && line != nodeText && LongValue(line) == node) NoteNodeLine(path, lineNumber, line);
      if (line != nodeText) kept += line + "\r\n";
    }
    CloseFile(in);
    CloseFile(out);
    Keep(list, std::move(kept));
    list.rewritten = true;
    RecordOpen(WorkPath(sub), "OUTPUT", "WRITE", FreeChannel(), 0);
  }

  // After Remove the list is absent or holds whole lines: the node goes at its end.
  void Add(ListInMemory& list, int32_t sub, int32_t node) {
    Remove(list, sub, node);
    RecordOpen(NetworkPath("k" + LongText(sub) + ".net"), "APPEND", "WRITE", FreeChannel(), 0);
    if (!list.exists) Keep(list, std::string());
    list.exists = true;
    list.rewritten = true;
    Keep(list, list.bytes + LongText(node) + "\r\n");
  }

  size_t BytesHeld() const { return held_; }

  // Each changed list is replaced (or deleted, emptied) with the step's other changes.
  void WriteOut() {
    for (int32_t sub : order_) {
      const ListInMemory& list = *lists_[sub];
      if (!list.exists) {
        if (list.existed) DeleteLater(ListPath(sub));
      } else if (list.rewritten) {
        ReplaceLater(ListPath(sub), list.bytes);
      }
    }
    lists_.clear();
    order_.clear();
    held_ = 0;
  }

 private:
  void Keep(ListInMemory& list, std::string bytes) {
    held_ += bytes.size();
    held_ -= list.bytes.size();
    list.bytes = std::move(bytes);
  }

  std::map<int32_t, std::unique_ptr<ListInMemory>> lists_;
  std::vector<int32_t> order_;  // in the order of their first requests
  size_t held_ = 0;
};

bool ApplyListRequest(const MailRecord& m, RequestKind kind, ListsInMemory& lists) {
  const double area = NumericValue(TextAfter(m.subject, "Area "));
  if (!(area > 99999)) return false;
  const int32_t sub = ToInt32(area);
  const int32_t node = LongValue(TextAfter(m.subject, "Node @"));
  if (node != LongValue(m.senderAddress)) return false;
  ListInMemory* list = lists.Find(sub);
  // A list left to the ordinary calls may be another list under a second name (a
  // link): the lists held so far go out first, and are read again when next asked for.
  if (!list) lists.WriteOut();
  if (!list && kind == RequestKind::Add)
    AddSubscriber(sub, node);
  else if (!list)
    RemoveSubscriber(sub, node);
  else if (kind == RequestKind::Add)
    lists.Add(*list, sub, node);
  else
    lists.Remove(*list, sub, node);
  return true;
}

// A random fraction, at least 0 and below 1 (53 random bits).
double RandomFraction() { return static_cast<double>(g.random() >> 11) * 0x1.0p-53; }

// One range of new sub numbers and how many of them are taken, by the table or by
// subs created earlier in this step. Drawing in a full range would never end.
struct NumberRange {
  int32_t low, size;
  int64_t taken;
};

// The numbers of the subs created in this step, and the two ranges with the table's
// numbers counted once, so that a create request costs a draw, not a table pass.
struct NewNumbers {
  std::unordered_set<int32_t> given;
  NumberRange secured{10000, 90000, 0};
  NumberRange automatic{100000, 900000, 0};
};

NewNumbers StartNewNumbers() {
  NewNumbers numbers;
  for (const auto& entry : g.firstIndexOfSub)
    for (NumberRange* range : {&numbers.secured, &numbers.automatic})
      if (entry.first >= range->low && entry.first - range->low < range->size) ++range->taken;
  return numbers;
}

// A number of the range that neither the table nor this step has given yet.
int32_t DrawNumber(NumberRange& range, NewNumbers& numbers) {
  int32_t number;
  do number = range.low + static_cast<int32_t>(RandomFraction() * range.size);
  while (FirstEntryOf(number) != 0 || numbers.given.count(number) != 0);
  numbers.given.insert(number);
  ++range.taken;
  return number;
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

bool ApplyCreateRequest(const MailRecord& m, NewNumbers& numbers) {
  const std::string rest = TextAfter(m.subject, "Create ");
  const std::string type = TextBefore(rest, " ");
  const std::string title = SafeTitle(TextAfter(m.subject, type + " "));
  NumberRange& range = type == "Secured" ? numbers.secured : numbers.automatic;
  if (range.taken >= range.size) return false;  // left for the operator
  const int32_t number = DrawNumber(range, numbers);
  const int32_t host = LongValue(m.senderAddress);
  AppendLine(NetworkPath("subslist.net"), FormatSubLine(number, host, title));
  return true;
}

// Lists and marks held in memory beyond this are written out before the step goes on.
constexpr size_t HeldBytesLimit = 4 * 1024 * 1024;

// Records applied, with their subjects marked: written once the changes they made are
// on disk, so that no request is marked done while its change could be lost.
using Marks = std::vector<std::pair<int64_t, std::string>>;

void WriteOutMarks(int channel, ListsInMemory& lists, Marks& marks) {
  lists.WriteOut();
  SyncPending();
  for (const auto& [r, subject] : marks)
    PutBytes(channel, (r - 1) * MailRecordLength + static_cast<int64_t>(SubjectOffset) + 1, subject);
  if (!marks.empty()) SyncLater(channel);
  marks.clear();
}

std::string EmailPath() { return TrimPath(g.messageDir) + "\\email.dat"; }

// Notes for --check: a request of this program that the step leaves alone.
void NoteLeftRequest(int64_t r, const MailRecord& m, RequestKind kind) {
  std::string why = "no free number of its kind is left";
  if (kind != RequestKind::Create) {
    const double area = NumericValue(TextAfter(m.subject, "Area "));
    why = area > 99999 ? "the node in its subject is not its sender, " + TrimRight(m.senderAddress)
                       : "it names no automatic sub (100000 and above)";
  }
  ReaderNote(EmailPath(), 0,
             "record " + std::to_string(r) + ", \"" + TrimRight(m.subject) + "\", is left unanswered: " + why);
}


}  // namespace

void ProcessRemoteRequests() {
  ShowStatus("    Processing Remote Subscription Requests");
  ChangeGroup group;
  const int channel = FreeChannel();
  OpenFile(TrimPath(g.messageDir) + "\\email.dat", "RANDOM", "", channel, MailRecordLength);
  const int64_t count = RecordCount(channel);
  if (ReaderNotesWanted()) NotePartialRecord(EmailPath(), FileLength(channel), MailRecordLength);
  NewNumbers numbers = StartNewNumbers();
  ListsInMemory lists;
  Marks marks;
  try {
    for (int64_t r = 1; r <= count; ++r) {
      const MailRecord m = DecodeMail(GetRecord(channel, r));
      const RequestKind kind = KindOf(m);
      bool applied = false;
      if (kind == RequestKind::Add || kind == RequestKind::Delete)
        applied = ApplyListRequest(m, kind, lists);
      else if (kind == RequestKind::Create)
        applied = ApplyCreateRequest(m, numbers);
      if (!applied && kind != RequestKind::None && ReaderNotesWanted()) NoteLeftRequest(r, m, kind);
      if (!applied) continue;
      // Only the subject changes: its 64 bytes are written back where they were read.
      std::string subject(SubjectWidth, ' ');
      PutText(subject, 0, SubjectWidth, "Done " + m.subject);
      marks.emplace_back(r, subject);
      if (lists.BytesHeld() + marks.size() * (SubjectWidth + 40) > HeldBytesLimit) WriteOutMarks(channel, lists, marks);
    }
  } catch (...) {
    // The lists changed so far are written as they would have been before the failure;
    // no request is marked.
    try {
      lists.WriteOut();
    } catch (...) {
    }
    throw;
  }
  WriteOutMarks(channel, lists, marks);
  CloseFile(channel);
  group.End();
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
  for (int64_t lineNumber = 1; ReadLine(in, line); ++lineNumber) {
    if (ReaderNotesWanted() && line != nodeText && LongValue(line) == node) NoteNodeLine(list, lineNumber, line);
    if (line != nodeText) WriteLine(out, line);
  }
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

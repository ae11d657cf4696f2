// Requests received as host or co-ordinator: subscriber lists kept from "Add" and
// "Delete" requests, new subs numbered and listed from "Create" requests. Each
// applied request is marked "Done " in the e-mail store, in place.
#include <cstdint>
#include <map>
#include <set>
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
#include "requests/journal.h"
#include "requests/receipts.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

constexpr size_t SubjectOffset = 268;
constexpr size_t SubjectWidth = 64;

enum class RequestKind { None, Add, Delete, Create };

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

const char* KindWord(RequestKind kind) {
  return kind == RequestKind::Add ? "Add" : kind == RequestKind::Delete ? "Delete" : "Create";
}

// What KindOf asks first, of the record's bytes: status 1, this network.
bool MayBeRequest(const std::string& record) {
  return MailStatus(record) == 1 && MailNetwork(record) == g.networkId;
}

RequestKind KindOf(const MailRecord& m) {
  if (m.status != 1 || TrimRight(m.senderName) != "KORVA AreaFix" || m.network != g.networkId)
    return RequestKind::None;
  if (StartsWith(m.subject, "Add")) return RequestKind::Add;
  if (StartsWith(m.subject, "Delete")) return RequestKind::Delete;
  if (StartsWith(m.subject, "Create")) return RequestKind::Create;
  return RequestKind::None;
}

// A subscriber list line is its node's only when it is the number alone.
void NoteNodeLine(const std::string& list, int64_t lineNumber, const std::string& line) {
  ReaderNote(list, lineNumber,
             "\"" + line + "\" is not node " + LongText(LongValue(line)) +
                 " written alone: a request for that node passes it over");
}

// Within the step's group each list is read from and rewritten in memory: it is
// replaced once, with the step's other changes, however many requests touch it.
bool ApplyListRequest(const MailRecord& m, RequestKind kind, RequestOutcome& outcome) {
  const double area = NumericValue(TextAfter(m.subject, "Area "));
  const int32_t sub = ToInt32(area);
  const int32_t node = LongValue(TextAfter(m.subject, "Node @"));
  outcome = {kind == RequestKind::Add ? Outcome::Added : Outcome::Removed, sub, node, "", ""};
  if (!(area > 99999)) {
    outcome.outcome = Outcome::NotAutomatic;
    return false;
  }
  if (node != LongValue(m.senderAddress)) {
    outcome.outcome = Outcome::NotSender;
    return false;
  }
  if (kind == RequestKind::Add)
    AddSubscriber(sub, node);
  else
    RemoveSubscriber(sub, node);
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

// The create requests that a stopped run applied, by record: each with the line it
// appended, when SUBSLIST.NET holds that line now (else the request is applied anew).
class StoppedCreates {
 public:
  StoppedCreates() {
    for (JournalEntry& entry : FoundCreates()) entries_.emplace(entry.record, std::move(entry));
    if (entries_.empty()) return;
    const std::string path = NetworkPath("subslist.net");
    if (RegularFileLength(path) < 0) return;
    const int channel = FreeChannel();
    OpenFile(path, "INPUT", "READ", channel, 0);
    for (std::string line; ReadLine(channel, line);) lines_.insert(line);
    CloseFile(channel);
  }

  // True when record r is a create request whose sub a stopped run listed already.
  bool Listed(int64_t r, const std::string& record, const MailRecord& m) {
    const auto it = entries_.find(r);
    if (it == entries_.end() || it->second.key != RequestKey(record)) return false;
    const bool listed = lines_.count(it->second.text) != 0;
    Report(r, m, listed ? "its sub is listed already: marked done, not created again"
                        : "its sub never reached SUBSLIST.NET: created now");
    // The line as FormatSubLine made it: the number in its first nine columns.
    listedNumber_ = LongValue(it->second.text.substr(0, 9));
    entries_.erase(it);
    return listed;
  }

  // The sub number of the line that Listed last found.
  int32_t ListedNumber() const { return listedNumber_; }

  // The rest were marked done by the stopped run, or are other requests by now.
  void Finish(int channel) {
    for (const auto& [r, entry] : entries_) {
      const std::string record = GetRecord(channel, r);
      // Marked, the subject lost its last five characters (blanks, as a rule).
      std::string unmarked = record;
      unmarked.replace(SubjectOffset, SubjectWidth, record.substr(SubjectOffset + 5, SubjectWidth - 5) + "     ");
      const bool done = record.compare(SubjectOffset, 5, "Done ") == 0 && RequestKey(unmarked) == entry.key;
      Report(r, DecodeMail(record), done ? "done already" : "is another request now: left alone");
    }
    entries_.clear();
  }

 private:
  static void Report(int64_t r, const MailRecord& m, const std::string& what) {
    RecordCompletion("record " + std::to_string(r) + " of EMAIL.DAT, \"" + TrimRight(m.subject) + "\": " + what);
  }

  std::map<int64_t, JournalEntry> entries_;
  std::set<std::string> lines_;
  int32_t listedNumber_ = 0;
};

// What the step does with each create request, decided before the first is applied:
// the numbers are drawn in record order as the requests come, and the lines go into
// the journal in one write, before any is appended, so that a run stopped before a
// request's mark finds its sub listed and does not create it again.
struct PlannedCreate {
  bool listed = false;  // by a stopped run: only the mark is missing
  std::string line;
  int32_t number = 0;  // the new sub's
};
using CreatePlan = std::map<int64_t, PlannedCreate>;  // a request not in it is left alone

CreatePlan PlanCreates(int channel, int64_t count, NewNumbers& numbers, StoppedCreates& stopped) {
  CreatePlan plan;
  std::vector<JournalEntry> noted;
  for (int64_t r = 1; r <= count; ++r) {
    const std::string record = GetRecord(channel, r);
    if (record.compare(SubjectOffset, 6, "Create") != 0) continue;
    const MailRecord m = DecodeMail(record);
    if (KindOf(m) != RequestKind::Create) continue;
    if (stopped.Listed(r, record, m)) {
      plan[r].listed = true;
      plan[r].number = stopped.ListedNumber();
      continue;
    }
    const std::string rest = TextAfter(m.subject, "Create ");
    const std::string type = TextBefore(rest, " ");
    const std::string title = SafeTitle(TextAfter(m.subject, type + " "));
    NumberRange& range = type == "Secured" ? numbers.secured : numbers.automatic;
    if (range.taken >= range.size) continue;  // left for the operator
    const int32_t number = DrawNumber(range, numbers);
    const std::string line = FormatSubLine(number, LongValue(m.senderAddress), title);
    plan[r].line = line;
    plan[r].number = number;
    noted.push_back(CreateEntry(r, record, line));
  }
  NoteCreates(noted);
  return plan;
}

bool ApplyCreateRequest(int64_t r, const MailRecord& m, const CreatePlan& plan, RequestOutcome& outcome) {
  const std::string type = TextBefore(TextAfter(m.subject, "Create "), " ");
  outcome = {Outcome::NoFreeNumber, 0, 0, type, SafeTitle(TextAfter(m.subject, type + " "))};
  const auto it = plan.find(r);
  if (it == plan.end()) return false;
  outcome.outcome = Outcome::Created;
  outcome.sub = it->second.number;
  if (!it->second.listed) AppendLine(NetworkPath("subslist.net"), it->second.line);
  return true;
}

// Marks held in memory beyond this are written out before the step goes on.
constexpr size_t HeldBytesLimit = 4 * 1024 * 1024;

// Records applied, with their subjects marked: written once the changes they made are
// on disk, so that no request is marked done while its change could be lost.
// The records to mark and their new subjects, SubjectWidth bytes each, one after another.
struct Marks {
  std::vector<int64_t> records;
  std::string subjects;

  void Add(int64_t record, const std::string& subject) {
    records.push_back(record);
    subjects += subject;
  }
  size_t Bytes() const { return records.size() * sizeof(int64_t) + subjects.size(); }
};

void WriteOutMarks(int channel, Marks& marks, ReceiptAnswers& answers) {
  answers.BeforeMarks();  // the receipts owed are on disk before their requests are marked
  SyncPending();
  for (size_t i = 0; i < marks.records.size(); ++i)
    PutBytes(channel, (marks.records[i] - 1) * MailRecordLength + static_cast<int64_t>(SubjectOffset) + 1,
             marks.subjects.substr(i * SubjectWidth, SubjectWidth));
  if (!marks.records.empty()) SyncLater(channel);
  marks.records.clear();
  marks.subjects.clear();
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
  StoppedCreates stopped;
  const CreatePlan creates = PlanCreates(channel, count, numbers, stopped);
  Marks marks;
  ReceiptAnswers answers;  // --receipts
  for (int64_t r = 1; r <= count; ++r) {
    const std::string record = GetRecord(channel, r);
    // A record of another status or network is no request (KindOf): without
    // --receipts nothing more is asked of it.
    if (!answers.LooksAtEveryRecord() && !MayBeRequest(record)) continue;
    const MailRecord m = DecodeMail(record);
    const RequestKind kind = KindOf(m);
    answers.Look(m);
    bool applied = false;
    RequestOutcome outcome;
    if (kind == RequestKind::Add || kind == RequestKind::Delete)
      applied = ApplyListRequest(m, kind, outcome);
    else if (kind == RequestKind::Create)
      applied = ApplyCreateRequest(r, m, creates, outcome);
    if (kind != RequestKind::None) answers.Examined(m, KindWord(kind), outcome);
    if (!applied && kind != RequestKind::None && ReaderNotesWanted()) NoteLeftRequest(r, m, kind);
    if (!applied) continue;
    // Only the subject changes: its 64 bytes are written back where they were read.
    std::string subject(SubjectWidth, ' ');
    PutText(subject, 0, SubjectWidth, "Done " + m.subject);
    marks.Add(r, subject);
    if (marks.Bytes() > HeldBytesLimit) WriteOutMarks(channel, marks, answers);
  }
  stopped.Finish(channel);
  // A failure before this leaves the group to make the list changes so far, as they
  // would have been made before it; no request is marked.
  WriteOutMarks(channel, marks, answers);
  CloseFile(channel);
  answers.Finish();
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

#pragma once
// Receipts (--receipts): as host, one receipt mail for every request of this program
// that the remote-request step examines; as requester, every request mailed kept with
// its state, settled by the receipts that arrive. Both sides keep what they need in the
// network's record of receipts, "KORVA.RCP" beside the history.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "requests/requests.h"

namespace korva {

// --- the record ----------------------------------------------------------------------

enum class RequestState { Waiting, Confirmed, Refused, Created };

// A request this system mailed.
struct MailedEntry {
  std::string kind;   // "Add", "Delete", "Create"
  int32_t sub = 0;    // the sub; for a create request 0, then the new sub's number
  int32_t node = 0;   // the node it was mailed to
  std::string mailed;  // "yyyy-mm-dd"
  RequestState state = RequestState::Waiting;
  std::string settled;  // "yyyy-mm-dd" of the receipt; empty while waiting
  std::string reason;   // refused: the receipt's reason ("not automatic", "names node 31")
  std::string title;    // create requests: "TYPE TITLE" as requested
};

// A request this system answered as host, known by its sender, time stamp and subject.
struct AnswerEntry {
  std::string node;  // the request's senderAddress, trimmed
  int32_t timeStamp = 0;
  std::string subject;  // the request's subject without "Done ", at most 59 characters
  bool mailed = false;  // false: owed (decided, not yet mailed)
  std::string receiptSubject, result;
};

// A receipt this system has taken: never matched to a request again.
struct TakenReceipt {
  std::string node;
  int32_t timeStamp = 0;
  std::string subject;
};

struct ReceiptRecord {
  std::vector<MailedEntry> mailed;
  std::vector<AnswerEntry> answers;
  std::vector<TakenReceipt> taken;
  bool Empty() const { return mailed.empty() && answers.empty() && taken.empty(); }
};

std::string ReceiptRecordPath();  // NetworkDir\KORVA.RCP
// The record's text: a heading line, then one line a entry, its fields separated by a
// TAB. Lines that are no entry are passed over (a reader note says which).
ReceiptRecord ParseReceiptRecord(const std::string& bytes, const std::string& dosPath = "");
std::string FormatReceiptRecord(const ReceiptRecord& record);
// Through the file layer: empty when the network has none.
bool ReceiptRecordExists();
ReceiptRecord LoadReceiptRecord();
// Replaced crash-safely (with a step's other changes inside a group); a missing record
// is not made for an empty one.
void SaveReceiptRecord(const ReceiptRecord& record);

// --- receipts --------------------------------------------------------------------------

// What the host made of one request.
enum class Outcome { Added, Removed, Created, NotAutomatic, NotSender, NoFreeNumber };
struct RequestOutcome {
  Outcome outcome = Outcome::Added;
  int32_t sub = 0;   // add, delete: the sub; create: the new sub's number
  int32_t node = 0;  // add, delete: the node the request names
  std::string type, title;  // create requests
};

// A receipt's subject, as read back: "Receipt: KIND NUMBER: RESULT[: TITLE]".
struct ReceiptFacts {
  std::string kind;  // "Add", "Delete", "Create"
  int32_t number = 0;
  RequestState state = RequestState::Confirmed;
  std::string reason;  // refused
  std::string title;   // create receipts: the title, perhaps cut
};
bool ParseReceiptSubject(const std::string& subject, ReceiptFacts& facts);

// The receipt for a request: its subject and its one result line.
std::string ReceiptSubject(const std::string& kind, const RequestOutcome& outcome);
std::string ReceiptResult(const RequestOutcome& outcome, const std::string& requester, const std::string& here,
                          const std::string& subTitle);

// Control bytes made blanks and trailing blanks removed, as the titles of created subs
// are: text from another system never reaches a packet or the record with them.
std::string CleanText(std::string text);

// Requester: a request just mailed (SendAreaFixRequest).
void RecordRequestMailed(const std::string& request, int32_t sub, const std::string& recipient);
// While one lives, the requests recorded as mailed are saved in one write of the record
// at End (within the step's change group), not one write each. Left without End (a
// fatal error ends the step), it hands the record over quietly, as the group carries
// out what it holds.
class MailedRequestBatch {
 public:
  MailedRequestBatch();
  ~MailedRequestBatch();
  MailedRequestBatch(const MailedRequestBatch&) = delete;
  MailedRequestBatch& operator=(const MailedRequestBatch&) = delete;
  void End();
};
// At the end of the preparation: the titles the host's receipts name kept, and the
// receipts in the e-mail store matched to the requests waiting for them.
void StartReceipts();

// Host: the answers of one remote-request step.
class ReceiptAnswers {
 public:
  ReceiptAnswers();  // nothing is read or written without --receipts
  // Every record of the store, before its request (if any) is applied: keeps the
  // answers of requests still in the store.
  void Look(const MailRecord& record);
  // Whether Look needs every record of the store (with --receipts), or none.
  bool LooksAtEveryRecord() const { return on_; }
  // A request of this program examined, and what came of it. kind: "Add", "Delete"
  // or "Create".
  void Examined(const MailRecord& request, const std::string& kind, const RequestOutcome& outcome);
  // Before requests are marked done: the answers decided are on disk first.
  void BeforeMarks();
  // After the marks: every receipt owed mailed, and the record kept.
  void Finish();

 private:
  bool on_ = false;
  ReceiptRecord record_;
  std::vector<bool> present_;  // per answer: its request is still in the store
  std::unordered_map<std::string, size_t> index_;  // answer of each request key
  size_t loaded_ = 0;          // answers read from the record, before this step's
  bool changed_ = false;
};

// For --list and --check.
const MailedEntry* LatestRequestFor(const ReceiptRecord& record, int32_t sub);
// "waiting since 2026-12-14", "confirmed 2026-12-20", "refused 2026-12-20: not automatic".
std::string RequestStateText(const MailedEntry& entry);
std::string RequestStateWord(RequestState state);
// The reason of a refused request as a sentence.
std::string RefusalSentence(const MailedEntry& entry);
// Days from one "yyyy-mm-dd" to another; 0 when either is malformed.
int64_t DaysBetween(const std::string& from, const std::string& to);
std::string Today();  // "yyyy-mm-dd"
// The taken receipts of after that before does not hold: the receipts a run read.
std::vector<TakenReceipt> NewlyTaken(const ReceiptRecord& before, const ReceiptRecord& after);

}  // namespace korva

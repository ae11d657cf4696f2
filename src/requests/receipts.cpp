// Receipts: the host's answer to each request it examines, and the requester's record
// of where each of its requests stands. Both sides keep their part in "KORVA.RCP", a
// small text file of the network directory, replaced whole and crash-safely.
#include "requests/receipts.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/base/clock.h"
#include "platform/base/fatal.h"
#include "platform/base/reader_notes.h"
#include "platform/base/text.h"
#include "platform/console/screen.h"
#include "platform/fs/files.h"
#include "state.h"

namespace korva {

namespace {

// Expected only as the first line of the file. The same text further down, or another first line,
// is read as an entry, matches no tag and is dropped.
const std::string Heading = "KORVA receipts 1";
const std::string ReceiptStart = "Receipt: ";
constexpr size_t KeyWidth = 59;  // of a subject, as a "Done " mark leaves it
constexpr int64_t SecondsADay = 86400;

// The titles of the automatic subs, for the receipts of this run's remote requests
// (the area-name file is gone by the time they are answered).
std::unordered_map<int32_t, std::string> subTitles;

// A text shorter than the start compares unequal, so it gives false without a length test.
bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The fields of a line, each cleaned: a record edited by hand never brings a control
// byte into a receipt.
std::vector<std::string> Fields(const std::string& line) {
  // There is at least one field, empty for an empty line, so a caller may read f[0] unchecked.
  // Empty fields between tabs are kept, because the parsers below insist on an exact count.
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    fields.push_back(CleanText(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// A whole decimal number of 32 bits, nothing else.
bool ReadNumber(const std::string& text, int32_t& value) {
  // Eleven characters are the longest 32-bit number with its sign, "-2147483648". The limit keeps
  // std::stoll from overflowing, and the range test then rejects longer values such as
  // "99999999999". value is left alone on failure.
  if (text.empty() || text.size() > 11) return false;
  const size_t first = text[0] == '-' ? 1 : 0;
  if (first == text.size() || text.find_first_not_of("0123456789", first) != std::string::npos) return false;
  const long long number = std::stoll(text);
  if (number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  return true;
}

// ---- dates --------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Days from 1 January 1970, which is day 0. The year is counted from March, so that a leap day
  // falls at its end: January and February belong to the year before. For 1 January 1970, y
  // becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, as text of the form ParseDate reads. Day 0 gives doe 135080, yoe
// 369, doy 306 and mp 10 (January counted from March), hence day 1 of month 1; the year is 369 +
// 1600 + 1 = 1970.
std::string CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(yoe + era * 400 + (m <= 2)),
                static_cast<long long>(m), static_cast<long long>(d));
  return text;
}

// The tail character makes sscanf return 4 when anything follows the day, so ten characters with a
// one-digit month and something after the day are refused. days is set only on success.
bool ParseDate(const std::string& text, int64_t& days) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  if (m < 1 || m > 12 || d < 1 || d > 31) return false;
  days = DaysFromCivil(y, m, d);
  return true;
}

// The day of a mail time stamp: seconds from 00:00:00 on 31 December 1969.
std::string DateOfStamp(int32_t stamp) {
  // A negative stamp counts as 0 and gives the origin day itself; 86400 gives the day after it.
  const int64_t seconds = stamp < 0 ? 0 : stamp;
  return CivilFromDays(DaysFromCivil(1969, 12, 31) + seconds / SecondsADay);
}

// ---- the record's lines ---------------------------------------------------------------

const char* const StateWords[] = {"waiting", "confirmed", "refused", "created"};

// The position of a word in StateWords is the numeric value of its state. FormatReceiptRecord uses
// the same cast the other way, so the words and the RequestState values must keep the same order.
bool ReadState(const std::string& word, RequestState& state) {
  for (int i = 0; i < 4; ++i)
    if (word == StateWords[i]) {
      state = static_cast<RequestState>(i);
      return true;
    }
  return false;
}

bool IsKind(const std::string& kind) { return kind == "Add" || kind == "Delete" || kind == "Create"; }

// Fields in order: tag, kind, sub, node, day mailed, state, day settled, reason, title. The day
// settled is checked only for a request no longer waiting, since a waiting one has none yet. On
// false, e may be partly filled and must be discarded, as ParseReceiptRecord does.
bool ParseMailed(const std::vector<std::string>& f, MailedEntry& e) {
  int64_t days = 0;
  if (f.size() != 9 || !IsKind(f[1]) || !ReadNumber(f[2], e.sub) || !ReadNumber(f[3], e.node) ||
      !ParseDate(f[4], days) || !ReadState(f[5], e.state))
    return false;
  if (e.state != RequestState::Waiting && !ParseDate(f[6], days)) return false;
  e.kind = f[1];
  e.mailed = f[4];
  e.settled = f[6];
  e.reason = f[7];
  e.title = f[8];
  return true;
}

// Fields in order: tag, node, time stamp, subject of the request, "owed" or "mailed", subject of
// the receipt, its sentence. The node stays text here, because it is part of the key and the
// address the receipt goes to.
bool ParseAnswer(const std::vector<std::string>& f, AnswerEntry& e) {
  if (f.size() != 7 || !ReadNumber(f[2], e.timeStamp) || (f[4] != "owed" && f[4] != "mailed")) return false;
  e.node = f[1];
  e.subject = f[3];
  e.mailed = f[4] == "mailed";
  e.receiptSubject = f[5];
  e.result = f[6];
  return true;
}

bool ParseTaken(const std::vector<std::string>& f, TakenReceipt& e) {
  if (f.size() != 4 || !ReadNumber(f[2], e.timeStamp)) return false;
  e.node = f[1];
  e.subject = f[3];
  return true;
}

// Nothing is cleaned here: a tab or line end inside a field would change the field count on the
// next reading and lose the entry. Free text therefore goes through CleanText before it enters a
// record.
std::string Joined(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  return line + "\r\n";
}

// ---- mail of this program -----------------------------------------------------------

bool FromThisProgram(const MailRecord& m) {
  return m.status == 1 && TrimRight(m.senderName) == "KORVA AreaFix" && m.network == g.networkId;
}

// How a request is known from one run to the next, also once it is marked done.
AnswerEntry KeyOf(const MailRecord& m) {
  // Only node, time stamp and subject are filled. A 64-character subject marked "Done " keeps its
  // first 59 characters; taking the mark off leaves those 59, and cutting the unmarked subject to
  // 59 gives the same key.
  AnswerEntry key;
  key.node = CleanText(TrimBoth(m.senderAddress));
  key.timeStamp = m.timeStamp;
  const std::string subject = StartsWith(m.subject, "Done ") ? m.subject.substr(5) : m.subject;
  key.subject = CleanText(TrimRight(subject).substr(0, KeyWidth));
  return key;
}

// The parts must be cleaned already: with no tab inside them, two different keys cannot join to
// the same text.
std::string IndexKey(const std::string& node, int32_t timeStamp, const std::string& subject) {
  return node + '\t' + std::to_string(timeStamp) + '\t' + subject;
}

std::string EmailPath() { return TrimPath(g.messageDir) + "\\email.dat"; }

std::string SystemIdText() {
  // Entry 0 of the table is not accepted as a network. With no valid network the text is empty,
  // not an error.
  if (g.networkId < 1 || g.networkId >= static_cast<int32_t>(g.networkTable.size())) return std::string();
  return CleanText(TrimBoth(g.networkTable[g.networkId].systemId));
}

// The receipts in the packets as they stand, each as recipient, subject and text; each
// one found stands for one answer only.
class ReceiptsInPackets {
 public:
  // The recipient decides the packet: this system's own number means local.net, any other
  // spool.net. Each packet is read at the first question about it. The match is exact in
  // recipient, subject and text, and a hit is removed, so two identical receipts answer two
  // questions and not a third.
  bool Take(const std::string& recipient, const std::string& subject, const std::string& text) {
    const bool local = NumericValue(SystemIdText()) == NumericValue(recipient);
    if (!read_[local]) Read(local);
    const auto found = held_.find(recipient + '\t' + subject + '\t' + text);
    if (found == held_.end()) return false;
    held_.erase(found);
    return true;
  }

 private:
  void Read(bool local) {
    // Set before the length test, so that an absent or empty packet is not looked for again.
    read_[local] = true;
    const std::string packet = TrimPath(g.dataDir) + (local ? "\\local.net" : "\\spool.net");
    if (RegularFileLength(packet) <= 0) return;
    const int channel = FreeChannel();
    OpenFile(packet, "BINARY", "READ", channel, 0);
    const std::string bytes = ReadAllBytes(channel);
    CloseFile(channel);
    // SplitPacket stops at the first incomplete message, so a receipt torn by a stopped run is not
    // taken for a mailed one.
    for (const PacketMessage& p : SplitPacket(bytes))
      if (FromThisProgram(p.record))
        held_.insert(TrimBoth(p.record.recipientAddress) + '\t' + TrimRight(p.record.subject) + '\t' + p.text);
  }

  bool read_[2] = {false, false};
  std::multiset<std::string> held_;
};

// ---- the requester's side -----------------------------------------------------------

void KeepSubTitles() {
  subTitles.clear();
  const int channel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "READ", channel, AreaNameRecordLength);
  for (int32_t i = 1; i <= g.subCount; ++i) {
    const int32_t sub = g.subscriptionTable[static_cast<size_t>(i)].subNumber;
    // Subs below 100000 get no title, and their receipts show an empty one. When a number occurs
    // twice in the table, its first entry gives the title.
    if (sub < 100000 || subTitles.count(sub)) continue;
    subTitles[sub] = CleanText(DecodeAreaName(GetRecord(channel, i)).description);
  }
  CloseFile(channel);
}

// The request a receipt answers: the oldest one waiting of its kind, sub (or title)
// and node.
MailedEntry* WaitingFor(ReceiptRecord& record, const ReceiptFacts& facts, int32_t node) {
  // The order of the list is the order of mailing, as new requests are appended. Settled entries
  // are passed over, so a second receipt for the same thing goes to the next waiting request. The
  // pointer holds only while record.mailed is not resized.
  for (MailedEntry& e : record.mailed) {
    if (e.state != RequestState::Waiting || e.kind != facts.kind || e.node != node) continue;
    if (facts.kind != "Create" && e.sub == facts.number) return &e;
    if (facts.kind == "Create") {
      // The title of a create receipt may be cut to its subject's width.
      const std::string title = TextAfter(e.title, TextBefore(e.title, " ") + " ");
      // An empty title would be the start of every title and settle the wrong request, so it
      // matches nothing.
      if (!facts.title.empty() && StartsWith(title, facts.title)) return &e;
    }
  }
  return nullptr;
}

// Walks the e-mail store once, settles waiting requests with the receipts not seen before, and
// keeps the list of taken receipts equal to those still in the store. present runs parallel to
// record.taken, and taken maps a receipt's key to its position in both.
void ReadReceipts() {
  ShowStatus("    Reading Request Receipts");
  ReceiptRecord record = LoadReceiptRecord();
  bool changed = false;
  std::vector<bool> present(record.taken.size(), false);
  std::unordered_map<std::string, size_t> taken;
  // emplace keeps the first of two equal entries; the second is then never marked present and
  // drops out below.
  for (size_t i = 0; i < record.taken.size(); ++i)
    taken.emplace(IndexKey(record.taken[i].node, record.taken[i].timeStamp, record.taken[i].subject), i);
  const std::string email = EmailPath();
  // With no store, or an empty one, no receipt is present and the whole taken list is cleared.
  if (RegularFileLength(email) > 0) {
    const int channel = FreeChannel();
    OpenFile(email, "RANDOM", "READ", channel, MailRecordLength);
    const int64_t count = RecordCount(channel);
    for (int64_t r = 1; r <= count; ++r) {
      const MailRecord m = DecodeMail(GetRecord(channel, r));
      ReceiptFacts facts;
      // Requests come from this program too; it is the subject that tells a receipt from them.
      if (!FromThisProgram(m) || !ParseReceiptSubject(m.subject, facts)) continue;
      const TakenReceipt receipt{CleanText(TrimBoth(m.senderAddress)), m.timeStamp, CleanText(TrimRight(m.subject))};
      const std::string key = IndexKey(receipt.node, receipt.timeStamp, receipt.subject);
      // A receipt taken by an earlier run is only marked as still present. Applying it again would
      // settle a newer request for the same sub with an old answer.
      if (const auto found = taken.find(key); found != taken.end()) {
        present[found->second] = true;
        continue;
      }
      // The receipt is noted as taken even when no request waits for it, so that it cannot settle
      // one mailed later. present grows together with record.taken to keep the positions equal.
      taken.emplace(key, record.taken.size());
      record.taken.push_back(receipt);
      present.push_back(true);
      changed = true;
      if (MailedEntry* e = WaitingFor(record, facts, LongValue(m.senderAddress))) {
        e->state = facts.state;
        e->settled = DateOfStamp(m.timeStamp);
        e->reason = facts.reason;
        // The request was recorded without the number the host gave; from here on LatestRequestFor
        // finds it under that number.
        if (facts.state == RequestState::Created) e->sub = facts.number;
      }
    }
    CloseFile(channel);
  }
  // Receipts the sysop has deleted from the store are forgotten.
  std::vector<TakenReceipt> kept;
  for (size_t i = 0; i < record.taken.size(); ++i)
    if (present[i]) kept.push_back(record.taken[i]);
  changed = changed || kept.size() != record.taken.size();
  record.taken = std::move(kept);
  // Without a change the file is not rewritten.
  if (changed) SaveReceiptRecord(record);
}

// These words travel in the receipt's subject, come back through ParseReceiptSubject as the
// reason, and are compared by RefusalSentence. A change here needs the same change there, and
// records already written keep the old words.
std::string ReasonOf(Outcome outcome, int32_t node) {
  switch (outcome) {
    case Outcome::NotAutomatic:
      return "not automatic";
    case Outcome::NotSender:
      return "names node " + LongText(node);
    case Outcome::NoFreeNumber:
      return "no free number";
    default:
      return std::string();
  }
}

}  // namespace

// Tabs and line ends become blanks like other control bytes, so the result fits one field of one
// line in the record. Bytes from 128 up stay, and blanks at the end go.
std::string CleanText(std::string text) {
  for (char& c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) c = ' ';
  }
  return TrimRight(text);
}

// ---- the record -------------------------------------------------------------------------

std::string ReceiptRecordPath() { return NetworkPath("KORVA.RCP"); }

// Lines that do not parse are left out of the result and so disappear from the file at the next
// save. number counts from 1, for the reader's note.
ReceiptRecord ParseReceiptRecord(const std::string& bytes, const std::string& dosPath) {
  ReceiptRecord record;
  int64_t number = 0;
  for (const std::string& line : TextLines(bytes)) {
    ++number;
    if (number == 1 && line == Heading) continue;
    const std::vector<std::string> f = Fields(line);
    bool read = false;
    if (f[0] == "mailed") {
      MailedEntry e;
      // The assignment inside the condition is intended: read tells the test after the chain
      // whether any parser accepted the line.
      if ((read = ParseMailed(f, e))) record.mailed.push_back(e);
    } else if (f[0] == "answer") {
      AnswerEntry e;
      if ((read = ParseAnswer(f, e))) record.answers.push_back(e);
    } else if (f[0] == "taken") {
      TakenReceipt e;
      if ((read = ParseTaken(f, e))) record.taken.push_back(e);
    }
    if (!read && ReaderNotesWanted())
      ReaderNote(dosPath, number, "is no entry of the record of receipts: it is passed over and dropped");
  }
  return record;
}

// Order within each group is kept and matters for the mailed requests: WaitingFor takes the first
// match and LatestRequestFor the last.
std::string FormatReceiptRecord(const ReceiptRecord& record) {
  std::string text = Heading + "\r\n";
  for (const MailedEntry& e : record.mailed)
    text += Joined({"mailed", e.kind, LongText(e.sub), LongText(e.node), e.mailed,
                    StateWords[static_cast<int>(e.state)], e.settled, e.reason, e.title});
  for (const AnswerEntry& e : record.answers)
    text += Joined({"answer", e.node, LongText(e.timeStamp), e.subject, e.mailed ? "mailed" : "owed",
                    e.receiptSubject, e.result});
  for (const TakenReceipt& e : record.taken) text += Joined({"taken", e.node, LongText(e.timeStamp), e.subject});
  return text;
}

// FileExists sees a record that waits among a group's changes.
bool ReceiptRecordExists() { return FileExists(ReceiptRecordPath()) == "Y"; }

namespace {

// The record as this run last read or wrote it, so that a run reads it once and each
// request mailed costs no read: a save within a group waits with the group's changes.
struct HeldRecord {
  // The path the record was read from or written to; when the network directory changes, it no
  // longer matches and Held reads anew.
  std::string hostPath;
  ReceiptRecord record;
};
std::optional<HeldRecord> held;

// Gives the held record itself, so changes through the reference count at once for the rest of the
// run, before any write. The reference ends when held is replaced, as SaveReceiptRecord and
// StartReceipts do. An absent file is held as an empty record and is not looked for again.
ReceiptRecord& Held() {
  const std::string path = ReceiptRecordPath();
  const std::string host = HostPath(path);
  if (held && held->hostPath == host) return held->record;
  ReceiptRecord record;
  if (ReceiptRecordExists()) {
    const int channel = FreeChannel();
    OpenFile(path, "BINARY", "READ", channel, 0);
    const std::string bytes = ReadAllBytes(channel);
    CloseFile(channel);
    record = ParseReceiptRecord(bytes, path);
  }
  held = HeldRecord{host, std::move(record)};
  return held->record;
}

}  // namespace

// The caller gets a copy; its changes take effect only through SaveReceiptRecord.
ReceiptRecord LoadReceiptRecord() { return Held(); }

void SaveReceiptRecord(const ReceiptRecord& record) {
  // An empty record creates no file, but it does replace an existing one, so that the old entries
  // go.
  if (record.Empty() && !ReceiptRecordExists()) return;
  ReplaceLater(ReceiptRecordPath(), FormatReceiptRecord(record), "Cannot write");
  held = HeldRecord{HostPath(ReceiptRecordPath()), record};
}

// ---- receipts -----------------------------------------------------------------------------

std::string ReceiptSubject(const std::string& kind, const RequestOutcome& o) {
  // The subject is what the requester's run reads back with ParseReceiptSubject, so both must keep
  // one form, such as "Receipt: Add 100123: added". A title stands last, where a cut to 64
  // characters shortens only the title: "Receipt: Create 100123: created: " takes 33 and leaves 31
  // for it.
  std::string result;
  switch (o.outcome) {
    case Outcome::Added:
      result = "added";
      break;
    case Outcome::Removed:
      result = "removed";
      break;
    case Outcome::Created:
      result = "created: " + CleanText(o.title);
      break;
    default:
      result = "left alone, " + ReasonOf(o.outcome, o.node);
      if (o.outcome == Outcome::NoFreeNumber) result += ": " + CleanText(o.title);
  }
  return ReceiptStart + kind + " " + LongText(o.sub) + ": " + result;
}

// The sentence for the receipt's text. It must stay a single line without tabs, because it is kept
// as a field of the record and later compared with the text in the packet.
std::string ReceiptResult(const RequestOutcome& o, const std::string& requester, const std::string& here,
                          const std::string& subTitle) {
  const std::string sub = "sub " + LongText(o.sub);
  switch (o.outcome) {
    case Outcome::Added:
      return "Added: node " + LongText(o.node) + " receives " + sub + " \"" + subTitle + "\" from node " + here;
    case Outcome::Removed:
      return "Removed: node " + LongText(o.node) + " no longer receives " + sub + " \"" + subTitle + "\"";
    case Outcome::Created:
      return "Created: " + sub + " \"" + CleanText(o.title) + "\" (" + CleanText(o.type) + "), hosted by node " +
             requester + "; in SUBSLIST.NET from its next distribution";
    case Outcome::NotAutomatic:
      return "Left alone: " + sub + " is not an automatic sub; its host's sysop handles the request";
    case Outcome::NotSender:
      return "Left alone: the request names node " + LongText(o.node) + " but came from node " + requester;
    case Outcome::NoFreeNumber:
      return "Left alone: no free number of its kind is left; the co-ordinator's sysop handles the request";
  }
  return std::string();
}

// For "Receipt: Add 100123: added" the rest is "Add 100123: added", with blank 3 and colon 10,
// which gives kind Add, number 100123 and result "added". On false, facts may already be partly
// filled and must not be used.
bool ParseReceiptSubject(const std::string& subject, ReceiptFacts& facts) {
  const std::string s = TrimRight(subject);
  if (!StartsWith(s, ReceiptStart)) return false;
  const std::string rest = s.substr(ReceiptStart.size());
  const size_t blank = rest.find(' '), colon = rest.find(": ");
  if (blank == std::string::npos || colon == std::string::npos || colon < blank) return false;
  facts = ReceiptFacts{};
  facts.kind = rest.substr(0, blank);
  if (!IsKind(facts.kind) || !ReadNumber(rest.substr(blank + 1, colon - blank - 1), facts.number)) return false;
  const std::string result = rest.substr(colon + 2);
  const std::string leftAlone = "left alone, ";
  if (result == "added" || result == "removed") {
    facts.state = RequestState::Confirmed;
  } else if (StartsWith(result, "created: ")) {
    facts.state = RequestState::Created;
    facts.title = result.substr(9);
  } else if (StartsWith(result, leftAlone) && result.size() > leftAlone.size()) {
    facts.state = RequestState::Refused;
    const std::string why = result.substr(leftAlone.size());
    // "no free number: Some title" splits into reason and title at the first ": ", so a title may
    // contain another. Without one the whole text is the reason.
    const size_t end = why.find(": ");
    facts.reason = why.substr(0, end);
    if (end != std::string::npos) facts.title = why.substr(end + 2);
  } else {
    return false;
  }
  return true;
}

// ---- the requester ------------------------------------------------------------------------

// A MailedRequestBatch lives, and requests it holds wait to be saved.
bool mailedBatch = false;
bool mailedWaiting = false;

// Changes the held record in place and, outside a batch, hands the whole file over for replacement
// on each call. "Create" is also what an unknown request falls back to, which is why the next line
// tests for it again.
void RecordRequestMailed(const std::string& request, int32_t sub, const std::string& recipient) {
  MailedEntry entry;
  entry.kind = StartsWith(request, "Add") ? "Add" : StartsWith(request, "Delete") ? "Delete" : "Create";
  if (entry.kind == "Create" && !StartsWith(request, "Create")) return;  // no request of a kind a receipt names
  entry.sub = sub;
  entry.node = LongValue(recipient);
  entry.mailed = Today();
  if (entry.kind == "Create") entry.title = CleanText(TextAfter(request, "Create "));
  // A request with sub 0 replaces no other, so several of them can wait side by side.
  ReceiptRecord& record = Held();
  // The latest request for a sub is the one that counts.
  if (sub != 0)
    std::erase_if(record.mailed, [sub](const MailedEntry& e) { return e.sub == sub; });
  record.mailed.push_back(entry);
  if (mailedBatch) {
    mailedWaiting = true;
    return;
  }
  ReplaceLater(ReceiptRecordPath(), FormatReceiptRecord(record), "Cannot write");
}

// The two flags are shared by the whole program, so only one batch may live at a time.
MailedRequestBatch::MailedRequestBatch() {
  mailedBatch = true;
  mailedWaiting = false;
}

namespace {

void SaveWaitingRequests() {
  if (!mailedWaiting) return;
  // Cleared before the write, so that a write that fails is not tried a second time.
  mailedWaiting = false;
  ReplaceLater(ReceiptRecordPath(), FormatReceiptRecord(Held()), "Cannot write");
}

}  // namespace

void MailedRequestBatch::End() {
  // With the flag down the destructor has nothing left to do. Unlike the destructor, End lets an
  // error of the write reach the caller.
  mailedBatch = false;
  SaveWaitingRequests();
}

// Does work only when the step was left without End, as by an error: the requests recorded so far
// are still saved. A FatalError must not leave a destructor, least of all while another error is
// on its way, as that would end the program at once.
MailedRequestBatch::~MailedRequestBatch() {
  if (!mailedBatch) return;
  mailedBatch = false;
  try {
    SaveWaitingRequests();
  } catch (const FatalError&) {
    // The run is stopping with the error that ended the step.
  }
}

// Must run while the area-name file exists and the subscription table is filled, so before
// MakeSubscriptionChanges, which deletes that file. The held record is dropped even when receipts
// are off.
void StartReceipts() {
  subTitles.clear();
  held.reset();  // read afresh at the start of each run
  if (!g.receipts) return;
  KeepSubTitles();
  ReadReceipts();
}

// ---- the host --------------------------------------------------------------------------------

ReceiptAnswers::ReceiptAnswers() : on_(g.receipts) {
  if (!on_) return;
  record_ = LoadReceiptRecord();
  present_.assign(record_.answers.size(), false);
  // Answers at positions below loaded_ come from the file, those from it on are of this run;
  // Finish treats the two differently.
  loaded_ = record_.answers.size();
  for (size_t i = 0; i < record_.answers.size(); ++i) {
    const AnswerEntry& a = record_.answers[i];
    index_.emplace(IndexKey(a.node, a.timeStamp, a.subject), i);
  }
}

// Marks the answer whose request is still in the store. Finish drops every answer left unmarked,
// so each record of the store has to pass through here before it.
void ReceiptAnswers::Look(const MailRecord& m) {
  if (!on_ || !FromThisProgram(m) || StartsWith(m.subject, ReceiptStart)) return;
  const AnswerEntry key = KeyOf(m);
  const auto found = index_.find(IndexKey(key.node, key.timeStamp, key.subject));
  if (found != index_.end()) present_[found->second] = true;
}

// Only notes the answer as owed; the mail goes out in Finish.
void ReceiptAnswers::Examined(const MailRecord& m, const std::string& kind, const RequestOutcome& outcome) {
  if (!on_) return;
  AnswerEntry answer = KeyOf(m);
  const std::string key = IndexKey(answer.node, answer.timeStamp, answer.subject);
  if (index_.count(key)) return;  // answered, or owed since an earlier run
  const auto title = subTitles.find(outcome.sub);
  // Cut to the 64 characters of a mail's subject field and trimmed, so that the stored subject
  // equals the one read back from a packet; otherwise Take would miss it and the receipt would go
  // out twice.
  answer.receiptSubject = CleanText(PadText(ReceiptSubject(kind, outcome), 64));
  answer.result = ReceiptResult(outcome, answer.node, SystemIdText(), title == subTitles.end() ? "" : title->second);
  index_.emplace(key, record_.answers.size());
  record_.answers.push_back(answer);
  present_.push_back(true);
  changed_ = true;
}

// To be called after the requests are examined and before they are marked done: a run stopped
// after the marks then leaves the answers on record as owed. changed_ stays set, so Finish saves
// again.
void ReceiptAnswers::BeforeMarks() {
  if (on_ && changed_) SaveReceiptRecord(record_);
}

// Mails what is owed, then drops the answers whose request has left the store. The positions in
// index_ do not follow that removal, so no Look or Examined may come after it.
void ReceiptAnswers::Finish() {
  if (!on_) return;
  ReceiptsInPackets packets;
  for (size_t i = 0; i < record_.answers.size(); ++i) {
    AnswerEntry& a = record_.answers[i];
    if (a.mailed) continue;
    // The same text serves for the search in the packets and for the mail. Only answers from the
    // file are searched for, so a run that finds none owed reads no packet.
    const std::string text = a.result + "\r\n" + AreaFixSignature();
    // An answer owed since a stopped run may have reached its packet just before the
    // run stopped: it is not mailed twice.
    if (i >= loaded_ || !packets.Take(a.node, a.receiptSubject, text)) PostAreaFixMail(a.node, a.receiptSubject, text);
    a.mailed = true;
    changed_ = true;
  }
  // Nothing was mailed or added and every request is still in the store, so the file stays as it
  // is.
  if (!changed_ && std::find(present_.begin(), present_.end(), false) == present_.end()) return;
  SyncPending();  // the receipts are on disk before the record says they are mailed
  std::vector<AnswerEntry> kept;
  for (size_t i = 0; i < record_.answers.size(); ++i)
    if (present_[i]) kept.push_back(record_.answers[i]);
  record_.answers = std::move(kept);
  SaveReceiptRecord(record_);
  changed_ = false;
}

// ---- for --list and --check ------------------------------------------------------------------

const MailedEntry* LatestRequestFor(const ReceiptRecord& record, int32_t sub) {
  // The last match is the newest. The pointer leads into the caller's record and is null when the
  // sub has no request.
  const MailedEntry* latest = nullptr;
  for (const MailedEntry& e : record.mailed)
    if (e.sub == sub) latest = &e;
  return latest;
}

std::string RequestStateWord(RequestState state) { return StateWords[static_cast<int>(state)]; }

std::string RequestStateText(const MailedEntry& e) {
  switch (e.state) {
    case RequestState::Waiting:
      return "waiting since " + e.mailed;
    case RequestState::Refused:
      return "refused " + e.settled + ": " + e.reason;
    default:
      return RequestStateWord(e.state) + " " + e.settled;
  }
}

// Turns "names node 5" into "the request names node 5, not the node it came from". A reason it
// does not know is given back unchanged.
std::string RefusalSentence(const MailedEntry& e) {
  if (e.reason == "not automatic")
    return "sub " + LongText(e.sub) + " is not an automatic sub; its host's sysop handles the request";
  if (StartsWith(e.reason, "names node "))
    return "the request " + e.reason + ", not the node it came from";
  if (e.reason == "no free number") return "no free number of its kind is left";
  return e.reason;
}

// Negative when to lies before from. A date that does not parse gives 0, the same as one day
// compared with itself.
int64_t DaysBetween(const std::string& from, const std::string& to) {
  int64_t a = 0, b = 0;
  if (!ParseDate(from, a) || !ParseDate(to, b)) return 0;
  return b - a;
}

std::string Today() {
  const ClockReading now = ClockNow();
  return CivilFromDays(DaysFromCivil(now.year, now.month, now.day));
}

// Compares by node, time stamp and subject, and keeps the order of after.
std::vector<TakenReceipt> NewlyTaken(const ReceiptRecord& before, const ReceiptRecord& after) {
  std::set<std::tuple<std::string, int32_t, std::string>> old;
  for (const TakenReceipt& t : before.taken) old.emplace(t.node, t.timeStamp, t.subject);
  std::vector<TakenReceipt> fresh;
  for (const TakenReceipt& t : after.taken)
    if (!old.count({t.node, t.timeStamp, t.subject})) fresh.push_back(t);
  return fresh;
}

}  // namespace korva

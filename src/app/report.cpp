// The report of a run's changes: the record of changes read with the knowledge of
// which file is which (packets, the e-mail store, database.cfg, the network log).
#include "app/report.h"
#include "app/show.h"

#include <algorithm>
#include <cstdio>
#include <dtl/dtl.hpp>
#include <string_view>
#include <unordered_map>

#include "catalogue/catalogue.h"
#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/file_system.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "requests/journal.h"
#include "requests/receipts.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

// AddDetail stops storing at this many lines, while the totals are counted apart from the list. A
// file with 25 changed records so shows 20 lines and "... and 5 more".
constexpr size_t MaxDetailLines = 20;

// Picks the reader ReadFile uses for a file's windows. Text is the fallback for files that KindOf
// does not recognise.
enum class Role { Text, Packet, Email, Database, Records, Bytes, Trace, Receipts };

// Upper case because KindOf compares with upper-case names. Without a "/" find_last_of gives npos,
// and npos + 1 wraps to 0, so the whole path is taken as the name.
std::string NameOf(const std::string& path) { return UpperCase(path.substr(path.find_last_of('/') + 1)); }

// Real paths of the directories the report asks about, each asked of the host once a
// report: every changed file is placed by its directory, some several times.
std::unordered_map<std::string, std::string> realDirectories;

// Directories are compared by real path, so that two spellings or a link to the same directory
// match. One the host cannot resolve keeps the spelling given, and that answer is cached as well.
// BuildReport empties the cache, so an answer lasts for one report.
std::string Real(const std::string& dir) {
  auto it = realDirectories.find(dir);
  if (it != realDirectories.end()) return it->second;
  std::string real;
  if (fs::Host().RealPath(dir, real) != 0) real = dir;
  return realDirectories[dir] = real;
}

// The host directories of the run's four directories (empty when not configured).
struct Directories {
  std::string main, data, message, network;
};

// Turns a configured DOS directory into a real host path. One that is not set, or that HostPath
// refuses with a FatalError, becomes empty: the report is still made, and files there are then not
// recognised by that directory.
std::string HostDirectory(const std::string& dosDir) {
  const std::string dir = TrimPath(dosDir);
  if (dir.empty()) return std::string();
  try {
    return Real(HostPath(dir));
  } catch (const FatalError&) {
    return std::string();
  }
}

// The values fill Directories by position, so their order must stay that of its fields: main,
// data, message, network.
Directories RunDirectories() {
  return {HostDirectory(g.mainDir), HostDirectory(g.dataDir), HostDirectory(g.messageDir), HostDirectory(g.networkDir)};
}

// recordLength goes two ways: to VisitChanges inside the Reading that BuildReport makes, and to
// DiffRecords as the divisor for record numbers. It is 0 for the roles whose contents are compared
// as lines.
struct Kind {
  Role role = Role::Text;
  int64_t recordLength = 0;
};

// The run's trace file, known by its directory and name as every other file.
bool IsTraceFile(const std::string& hostPath) {
  return !g.traceHostPath.empty() && NameOf(hostPath) == NameOf(g.traceHostPath) &&
         Real(ParentOf(hostPath)) == Real(ParentOf(g.traceHostPath));
}

// The order of the tests matters. The trace file comes first, because it is known by its own path
// and may lie in one of the run's directories. EMAIL.DAT must come before the test of extensions,
// which would otherwise take it for a plain .DAT file of the message directory.
Kind KindOf(const std::string& hostPath, const Directories& dirs) {
  const std::string dir = Real(ParentOf(hostPath));
  const std::string name = NameOf(hostPath);
  if (IsTraceFile(hostPath)) return {Role::Trace, 0};
  // An empty entry stands for a directory that is not configured and must match no file.
  auto in = [&](const std::string& d) { return !d.empty() && d == dir; };
  if (in(dirs.data) && (name == "SPOOL.NET" || name == "LOCAL.NET")) return {Role::Packet, 1};
  if (in(dirs.message) && name == "EMAIL.DAT") return {Role::Email, MailRecordLength};
  if (in(dirs.main) && name == "DATABASE.CFG") return {Role::Database, MessageBaseRecordLength};
  if (in(dirs.main) && name == "DATABASE.NEW") return {Role::Records, MessageBaseRecordLength};
  if (in(dirs.network) && name == "KORVA.NAM") return {Role::Records, AreaNameRecordLength};
  if (in(dirs.network) && name == "KORVA.DAT") return {Role::Records, HistoryRecordLength};
  if (in(dirs.network) && name == "KORVA.TMP") return {Role::Records, 4};
  if (in(dirs.network) && name == "KORVA.RCP") return {Role::Receipts, 0};
  // A name without a dot gets an empty extension; substr would throw if it were handed the npos
  // that rfind returns.
  const std::string extension = name.find('.') == std::string::npos ? "" : name.substr(name.rfind('.'));
  if (in(dirs.message) && (extension == ".DAT" || extension == ".BIN" || extension == ".QSC")) return {Role::Bytes, 1};
  return {Role::Text, 0};
}

std::string Plural(size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Shown(const std::string& cp437) { return Cp437ToUtf8(cp437); }

// Lines past the limit are dropped silently, so a caller that wants the rest mentioned keeps its
// own count and hands it to CloseDetails.
void AddDetail(FileReport& file, const std::string& line) {
  if (file.details.size() < MaxDetailLines) file.details.push_back(line);
}

void CloseDetails(FileReport& file, size_t total) {
  if (total > file.details.size()) file.details.push_back("... and " + std::to_string(total - file.details.size()) + " more");
}

// The edit script from before to after without the elements it keeps: each item the
// element it adds or removes, in order. The diff runs over numbers that stand for the elements (equal elements, equal
// numbers): it compares them only for equality, so the script is the one of the
// elements themselves, at a fraction of the memory that copies of them would take.
using EditScript = std::vector<std::pair<const std::string*, dtl::edit_t>>;
// The script holds pointers into the two vectors, so both must outlive it. For {"a","b"} and
// {"a","c"} the numbers are 0,1 and 0,2: the shared 0 is left out, and the script holds the
// removal of "b" and the addition of "c".
EditScript Edits(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::unordered_map<std::string_view, int> numbers;
  std::vector<const std::string*> elements;
  // Both calls share one map and one list, which is what gives a line the same number before and
  // after. The map's keys are views of the callers' strings, so nothing is copied.
  auto numbered = [&](const std::vector<std::string>& items) {
    std::vector<int> out;
    out.reserve(items.size());
    for (const std::string& item : items) {
      // The number offered is the current length of elements, and the push below follows only when
      // the key is new. So elements[number] is the text that the number stands for.
      const auto [it, fresh] = numbers.try_emplace(item, static_cast<int>(elements.size()));
      if (fresh) elements.push_back(&item);
      out.push_back(it->second);
    }
    return out;
  };
  const std::vector<int> a = numbered(before), b = numbered(after);
  dtl::Diff<int, std::vector<int>> diff(a, b);
  // compose works out the edit script; getSes has nothing to give before it has run.
  diff.compose();
  EditScript script;
  for (const auto& [number, info] : diff.getSes().getSequence())
    if (info.type != dtl::SES_COMMON) script.emplace_back(elements[static_cast<size_t>(number)], info.type);
  return script;
}

// Lines added and removed, in file order.
void DiffText(const ChangeWindow& w, FileReport& file, std::vector<std::string>* added) {
  const std::vector<std::string> before = TextLines(w.before), after = TextLines(w.after);
  size_t plus = 0, minus = 0, shown = 0;
  for (const auto& [element, type] : Edits(before, after)) {
    const std::string& line = *element;
    const bool add = type == dtl::SES_ADD;
    (add ? plus : minus)++;
    // Counts the edits that AddDetail drops too, so that CloseDetails can tell how many are not
    // shown.
    ++shown;
    AddDetail(file, (add ? "+ " : "- ") + Shown(line));
    // Collected without the limit on detail lines: the section of network log lines shows all the
    // added ones, even where the file's own details are cut.
    if (add && added) added->push_back(Shown(line));
  }
  CloseDetails(file, shown);
  std::string summary;
  if (plus) summary = Plural(plus, "line", "lines") + " added";
  // The noun is given once. Three lines added and two removed read "3 lines added, 2 removed"; two
  // removed alone read "2 lines removed".
  if (minus) summary += (summary.empty() ? Plural(minus, "line", "lines") : ", " + std::to_string(minus)) + " removed";
  // The window differs although its split lines are equal, so the difference lies in what
  // TextLines leaves out.
  if (summary.empty()) summary = "line ends or end mark changed";
  // A file may have several windows, each adding its part after "; ". A deleted text file arrives
  // here with its size already set, giving for example "120 bytes; 8 lines removed".
  file.summary = file.summary.empty() ? summary : file.summary + "; " + summary;
}

// Cuts the bytes into whole records; an incomplete one at the end is left out, so 10 bytes at
// length 4 give two records. The length must be above 0, since the loop advances by it.
std::vector<std::string> Records(const std::string& bytes, int64_t length) {
  std::vector<std::string> records;
  const auto size = static_cast<size_t>(length);
  for (size_t at = 0; at + size <= bytes.size(); at += size) records.push_back(bytes.substr(at, size));
  return records;
}

// Records compared place by place (in-place writes, appends, a shorter file).
void DiffRecords(const ChangeWindow& w, int64_t length, FileReport& file, size_t& changed, size_t& added,
                 size_t& removed) {
  // The three counters belong to the caller and are added to, because ReadFile sums them over all
  // windows before it writes the summary.
  const std::vector<std::string> before = Records(w.before, length), after = Records(w.after, length);
  // Record numbers count from 1 through the whole file, not the window. With records of 100 bytes,
  // a window at offset 200 starts at record 3.
  const int64_t first = w.offset / length + 1;
  for (size_t i = 0; i < std::max(before.size(), after.size()); ++i) {
    const std::string number = std::to_string(first + static_cast<int64_t>(i));
    if (i >= before.size()) {
      ++added;
      // When the window starts the file and held nothing before, all its records are new; the
      // count in the summary says enough, and a line for each would only fill the list.
      if (!before.empty() || w.offset > 0) AddDetail(file, "record " + number + " added");
    } else if (i >= after.size()) {
      ++removed;
      AddDetail(file, "record " + number + " removed");
    } else if (before[i] != after[i]) {
      ++changed;
      AddDetail(file, "record " + number + " changed");
    }
  }
}

// Called once after the last window, since the counts are totals of the file. Kinds of change with
// a zero count are left out, for example "2 records changed, 1 record added".
void SummariseRecords(FileReport& file, size_t changed, size_t added, size_t removed) {
  std::vector<std::string> parts;
  if (changed) parts.push_back(Plural(changed, "record", "records") + " changed");
  if (added) parts.push_back(Plural(added, "record", "records") + " added");
  if (removed) parts.push_back(Plural(removed, "record", "records") + " removed");
  // No whole record differed. Records leaves out a piece shorter than a record, so a change there
  // shows in none of the counts.
  if (parts.empty()) parts.push_back("a partial record changed");
  for (size_t i = 0; i < parts.size(); ++i) file.summary += (i ? ", " : "") + parts[i];
  // A file filled from nothing has counts but no detail lines, and a lone "... and N more" would
  // have nothing to follow.
  if (!file.details.empty()) CloseDetails(file, changed + added + removed);
}

// The bytes appended to the file in the window, when its old bytes are still there.
bool Appended(const ChangeWindow& w, std::string& appended) {
  // The old bytes must be an unchanged beginning of the new ones: "AB" to "ABCD" yields "CD",
  // while "AB" to "AXCD" is refused.
  if (w.after.size() < w.before.size() || w.after.compare(0, w.before.size(), w.before) != 0) return false;
  appended = w.after.substr(w.before.size());
  return true;
}

void ReadPacket(const ChangeWindow& w, const FileChange& change, FileReport& file, RunReport& report) {
  std::string appended;
  // Without an intact old part the new messages cannot be told from those already there, so none
  // is listed as mailed.
  if (!Appended(w, appended)) {
    file.summary = "rewritten";
    return;
  }
  const std::vector<PacketMessage> messages = SplitPacket(appended);
  for (const PacketMessage& message : messages) {
    const MailRecord& m = message.record;
    // Both the sender's name and the start of the subject must match; a message with only one of
    // the two is listed as a request. The choice decides which list of the report receives it.
    const bool receipt = TrimRight(m.senderName) == "KORVA AreaFix" && m.subject.starts_with("Receipt: ");
    (receipt ? report.receiptsMailed : report.mailed)
        .push_back({Shown(TrimRight(m.recipientAddress)), Shown(TrimRight(m.subject)), DosSpelling(change.dosPath)});
    AddDetail(file, "to node " + Shown(TrimRight(m.recipientAddress)) + ": " + Shown(TrimRight(m.subject)));
  }
  // Counts all messages appended in this window, including those past the limit on detail lines.
  file.summary = Plural(messages.size(), "message", "messages") + " appended";
}

// The requests the window's records were marked "Done " for.
void ReadApplied(const ChangeWindow& w, RunReport& report) {
  // Compared place by place, as marking a request rewrites its record where it stands. Records
  // past the shorter side have no partner and are passed over.
  const std::vector<std::string> before = Records(w.before, MailRecordLength);
  const std::vector<std::string> after = Records(w.after, MailRecordLength);
  for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] == after[i]) continue;
    const MailRecord old = DecodeMail(before[i]), now = DecodeMail(after[i]);
    // The mark must be "Done " followed by the old subject, compared without trailing blanks and
    // by its first 59 characters. "ADD 12" turned into "Done ADD 12" counts as applied; any other
    // change to the record does not. Sender and subject are reported from the old record, which
    // lacks the mark.
    if (now.subject.compare(0, 5, "Done ") == 0 && TrimRight(now.subject.substr(5)) == TrimRight(old.subject).substr(0, 59))
      report.applied.push_back({Shown(TrimRight(old.senderAddress)), Shown(TrimRight(old.subject))});
  }
}

// New and renamed bases: records that appeared, and those that differ from a vanished
// one only in their name.
void ReadDatabase(const ChangeWindow& w, RunReport& report) {
  // Compared as a sequence by Edits and not by place, so that a record inserted in the middle does
  // not make all the later ones look new.
  const std::vector<std::string> before = Records(w.before, MessageBaseRecordLength);
  const std::vector<std::string> after = Records(w.after, MessageBaseRecordLength);
  std::vector<std::string> gone, came;
  for (const auto& [record, type] : Edits(before, after)) {
    if (type == dtl::SES_DELETE) gone.push_back(*record);
    if (type == dtl::SES_ADD) came.push_back(*record);
  }
  for (const std::string& record : came) {
    const MessageBaseRecord now = DecodeMessageBase(record);
    // The first 8 bytes hold the name; all the bytes after them must be equal for the two records
    // to count as the same base.
    auto sameButName = [&](const std::string& old) { return old.substr(8) == record.substr(8); };
    auto it = std::find_if(gone.begin(), gone.end(), sameButName);
    if (it != gone.end()) {
      report.basesRenamed.push_back(
          {Shown(TrimRight(now.baseName)), Shown(TrimRight(now.title)), Shown(TrimRight(DecodeMessageBase(*it).baseName))});
      // A vanished record is used up by its match, so that two new records cannot both claim to be
      // renamed from it.
      gone.erase(it);
    } else {
      report.basesCreated.push_back({Shown(TrimRight(now.baseName)), Shown(TrimRight(now.title)), ""});
    }
  }
}

// details: the file's summary and detail lines and the network log's lines too, for
// the full report; without, only what the short report counts.
FileReport ReadFile(const FileChange& change, const Directories& dirs, bool details, RunReport& report) {
  // Returns the file's own entry and, on the way, adds to the lists of the report that span files:
  // requests, receipts, bases and log lines.
  FileReport file;
  // ShortReport groups files by comparing these very words, and the tests below use them too; a
  // word changed here must be changed there.
  file.verb = !change.existed ? "created" : !change.exists ? "deleted" : "changed";
  file.dosPath = Shown(DosSpelling(change.dosPath));
  file.hostPath = change.hostPath;
  const Kind kind = KindOf(change.hostPath, dirs);
  // The trace file is made before the run knows its drives, under the host path of the
  // starting directory: in the main directory it has a DOS path as every other file.
  if (kind.role == Role::Trace && !dirs.main.empty() && Real(ParentOf(change.hostPath)) == dirs.main)
    file.dosPath = Shown(DosSpelling(TrimPath(g.mainDir) + "\\" + NameOf(change.hostPath)));
  // There are no contents to read, so the sizes are all that can be told, whatever the role.
  if (!change.contentsKnown) {
    file.summary = std::to_string(change.sizeBefore) + " bytes before, " + std::to_string(change.sizeAfter) + " after";
    return file;
  }
  if (file.verb == "deleted") {
    file.summary = change.sizeBefore == 0 ? "empty" : std::to_string(change.sizeBefore) + " bytes";
    // Only a deleted text file whose contents are complete goes on to be shown as removed lines.
    // Returning here also keeps a deleted packet or database from being read for requests or
    // bases.
    if (!change.complete || kind.role != Role::Text) return file;
  }
  const bool isNetworkLog = kind.role == Role::Text && Real(ParentOf(change.hostPath)) == dirs.data &&
                            NameOf(change.hostPath) == "NETWORK.LOG";
  size_t changed = 0, added = 0, removed = 0;
  // Each window is read in two steps. The first fills the lists that the short report counts too,
  // so it runs with or without details; the second makes the summary and detail lines.
  for (const ChangeWindow& w : change.windows) {
    if (kind.role == Role::Packet) ReadPacket(w, change, file, report);
    if (kind.role == Role::Email) ReadApplied(w, report);
    if (kind.role == Role::Database) ReadDatabase(w, report);
    if (kind.role == Role::Receipts && change.complete)  // the receipts this run took
      for (const TakenReceipt& t : NewlyTaken(ParseReceiptRecord(w.before), ParseReceiptRecord(w.after)))
        report.receiptsRead.push_back({Shown(t.node), Shown(t.subject)});
    if (!details) continue;
    switch (kind.role) {
      case Role::Text:
        DiffText(w, file, isNetworkLog ? &report.logLines : nullptr);
        break;
      case Role::Receipts:
        DiffText(w, file, nullptr);
        break;
      case Role::Packet:
        break;
      case Role::Email:
      case Role::Database:
      case Role::Records:
        DiffRecords(w, kind.recordLength, file, changed, added, removed);
        break;
      case Role::Bytes:
        file.summary = std::to_string(change.sizeAfter) + " bytes";
        break;
      case Role::Trace:  // the files the run opened: the sysop reads them in the real run's trace
        file.summary = "the trace file, " + Plural(TextLines(w.after).size(), "line", "lines");
        break;
    }
  }
  // The counters were not filled without details, and SummariseRecords would take the zeros for a
  // partial record.
  if (!details) return file;
  if (kind.role == Role::Email || kind.role == Role::Database || kind.role == Role::Records)
    SummariseRecords(file, changed, added, removed);
  // Comes last to replace what the steps above wrote: for an empty new database, SummariseRecords
  // found no counts and said "a partial record changed".
  if (file.verb == "created" && change.sizeAfter == 0) {
    file.summary = "empty";
    file.details.clear();
  }
  return file;
}

// The four blanks are part of the line widths elsewhere: WordWrapped is called with 76 and
// ShortReport cuts at 80 - 4 to end at column 80.
std::string Indented(const std::string& text) { return "    " + text + "\n"; }

}  // namespace

// Must run while the changes are still held: EndPreview calls it before StopChanges. The same
// KindOf decides both how VisitChanges is to read a file and how ReadFile interprets it, so the
// two agree on the record length.
RunReport BuildReport(bool details) {
  realDirectories.clear();
  const Directories dirs = RunDirectories();
  // Without details a file of these kinds is only listed as created, changed or deleted.
  const ReadingOf reading = [&dirs, details](const std::string& host) {
    const Kind kind = KindOf(host, dirs);
    const bool listedOnly =
        kind.role == Role::Text || kind.role == Role::Records || kind.role == Role::Bytes || kind.role == Role::Trace;
    return Reading{kind.recordLength, !details && listedOnly};
  };
  RunReport report;
  VisitChanges(reading, [&](const FileChange& change) { report.files.push_back(ReadFile(change, dirs, details, report)); });
  // Only the files are sorted, by DOS path without regard to letter case. The lists of requests
  // and bases keep the order in which the files were visited.
  std::stable_sort(report.files.begin(), report.files.end(),
                   [](const FileReport& a, const FileReport& b) { return UpperCase(a.dosPath) < UpperCase(b.dosPath); });
  for (const std::string& line : JournalCompletions()) report.completed.push_back(Cp437ToUtf8(line));
  return report;
}

std::string RunHeading(const ClockReading& started) {
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", started.year, started.month, started.day, started.hour,
                started.minute);
  std::string line = std::string("korva ") + when;
  // No network was chosen, so the heading ends after the time, without the BBS name.
  if (g.networkId == 0) return line;
  line += " NETWORKID=" + std::to_string(g.networkId);
  // The number is already in the line; name and node are added only when it is an index within the
  // table.
  if (g.networkId > 0 && g.networkId < static_cast<int32_t>(g.networkTable.size())) {
    const NetworkRecord& network = g.networkTable[static_cast<size_t>(g.networkId)];
    const std::string name = Shown(TrimBoth(network.name)), node = Shown(TrimBoth(network.systemId));
    if (!name.empty()) line += " " + name;
    // With a name the line reads "NETWORKID=3 Name, node 12", without one "NETWORKID=3 node 12".
    if (!node.empty()) line += (name.empty() ? " node " : ", node ") + node;
  }
  const std::string bbs = Shown(TrimBoth(g.mainConfig.bbsName));
  if (!bbs.empty()) line += " (" + bbs + ")";
  return CutTo(line, 80);  // a long BBS name gives way
}

namespace {

// The first sentence of a report: what kind of run it was and how it ended.
std::string Opening(const RunReport& report, bool dryRun, bool stopped) {
  // Combines three facts: a dry run or a real one, stopped or complete, and with changes or none.
  // The forms that end in a colon announce a list, which the caller must add.
  if (dryRun) {
    const std::string real = stopped ? "A real run would stop with the same error" : "A real run would";
    if (report.Empty()) return "Dry run: " + real + (stopped ? ", changing nothing." : " change nothing.");
    // Two lines where one would pass 80 columns.
    return std::string("Dry run: nothing was changed.") + (stopped ? "\n" : " ") + real +
           (stopped ? ", after these changes:" : " make these changes:");
  }
  if (report.Empty()) return stopped ? "The run stopped with a fatal error, changing nothing." : "The run changed nothing.";
  return stopped ? "The run stopped with a fatal error, after these changes:" : "The run made these changes:";
}

// Parts joined by ", " into lines of at most width columns.
std::string Wrapped(const std::vector<std::string>& parts, size_t width) {
  std::string text, line;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The comma is joined to its part before the width is tested, so it cannot push a line past
    // the limit or begin the next one.
    const std::string part = parts[i] + (i + 1 < parts.size() ? "," : "");
    // The 1 is the blank between parts. A part longer than the width is not broken but gets a line
    // of its own.
    if (!line.empty() && line.size() + 1 + part.size() > width) {
      text += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + part;
  }
  return text + line + "\n";
}

// Text broken at blanks into lines of at most width columns, the later ones indented
// by two blanks more; a word longer than a line stays whole.
std::string WordWrapped(const std::string& text, size_t width) {
  // Later lines carry their own four blanks, because Indented puts its blanks before the first
  // line only. The width does not count those four. No line end follows the last line; Indented
  // adds it.
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n    ";
      line = "  ";
    }
    // A line that holds nothing yet, or just the two blanks of a later line, takes its first word
    // without another blank.
    line += (line.empty() || line == "  " ? "" : " ") + word;
  }
  return out + line;
}

}  // namespace

std::string FullReport(const RunReport& report, bool dryRun, bool stopped) {
  std::string text = Opening(report, dryRun, stopped) + "\n";
  if (report.Empty()) return text;
  // A section without lines leaves out its heading as well, so the report names only what
  // happened.
  auto section = [&text](const std::string& heading, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    text += "\n" + heading + "\n";
    for (const std::string& line : lines) text += Indented(line);
  };
  std::vector<std::string> lines;
  for (const std::string& line : report.completed) lines.push_back(WordWrapped(line, 76));
  section("Finished for a stopped run (its journal):", lines);
  lines.clear();
  // The packet path is stored as it came and converted here, while recipient and subject were
  // converted in ReadPacket; converting those again would garble letters outside ASCII.
  for (const MailedRequest& m : report.mailed)
    lines.push_back("to node " + m.recipient + ": " + m.subject + "  (" + Shown(m.packet) + ")");
  section("Requests mailed:", lines);
  lines.clear();
  for (const AppliedRequest& a : report.applied) lines.push_back("from node " + a.sender + ": " + a.subject);
  section("Remote requests applied:", lines);
  lines.clear();
  for (const MailedRequest& m : report.receiptsMailed)
    lines.push_back("to node " + m.recipient + ": " + m.subject + "  (" + Shown(m.packet) + ")");
  section("Receipts mailed:", lines);
  lines.clear();
  for (const AppliedRequest& a : report.receiptsRead) lines.push_back("from node " + a.sender + ": " + a.subject);
  section("Receipts read:", lines);
  lines.clear();
  for (const BaseChange& b : report.basesCreated) lines.push_back(b.name + "  " + b.title);
  section("Message bases created:", lines);
  lines.clear();
  for (const BaseChange& b : report.basesRenamed) lines.push_back(b.oldName + " -> " + b.name + "  " + b.title);
  section("Message bases renamed:", lines);
  lines.clear();
  for (const FileReport& f : report.files) {
    // The verb padded to 8 and a blank put the DOS path at column 9 of the line. The host path
    // below is given 9 blanks to stand under it, and details 11.
    lines.push_back(PadText(f.verb, 8) + " " + f.dosPath + (f.summary.empty() ? "" : ": " + f.summary));
    lines.push_back("         " + f.hostPath);
    for (const std::string& detail : f.details) lines.push_back("           " + detail);
  }
  section("Files:", lines);
  section("Network log lines:", report.logLines);
  return text;
}

// Heading, the fatal line if there is one, a blank line and the full report. It needs a report
// built with details, which EndPreview asks for whenever a report file is named, even in a quiet
// run.
std::string ReportText(const RunReport& report, const RunFacts& facts) {
  const std::string fatal = facts.fatalLine.empty() ? "" : facts.fatalLine + "\n";
  return RunHeading(facts.started) + "\n" + fatal + "\n" + FullReport(report, facts.dryRun, facts.stopped);
}

std::string ReportJson(const RunReport& report, const RunFacts& facts) {
  using Json = nlohmann::ordered_json;
  const ClockReading& t = facts.started;
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // Stays an empty object when the network number is no valid index, so the key "network" is there
  // in either case.
  Json network = Json::object();
  if (g.networkId > 0 && g.networkId < static_cast<int32_t>(g.networkTable.size()))
    network = {{"id", g.networkId},
               {"name", Shown(TrimBoth(g.networkTable[static_cast<size_t>(g.networkId)].name))},
               {"node", JsonNumber(LocalNode())}};
  Json mailed = Json::array(), applied = Json::array(), created = Json::array(), renamed = Json::array();
  for (const MailedRequest& m : report.mailed)
    mailed.push_back({{"to", m.recipient}, {"subject", m.subject}, {"packet", Shown(m.packet)}});
  for (const AppliedRequest& a : report.applied) applied.push_back({{"from", a.sender}, {"subject", a.subject}});
  for (const BaseChange& b : report.basesCreated) created.push_back({{"name", b.name}, {"title", b.title}});
  for (const BaseChange& b : report.basesRenamed)
    renamed.push_back({{"name", b.name}, {"title", b.title}, {"oldName", b.oldName}});
  Json files = Json::array();
  for (const FileReport& f : report.files)
    files.push_back({{"change", f.verb},
                     {"dosPath", f.dosPath},
                     {"hostPath", f.hostPath},
                     {"summary", f.summary},
                     {"details", f.details}});
  // ordered_json keeps the keys in the order written here instead of sorting them by name.
  Json whole = {{"started", when},
                      {"dryRun", facts.dryRun},
                      {"status", facts.status},
                      {"stopped", facts.stopped},
                      {"fatalLine", facts.fatalLine},
                      {"network", network},
                      {"bbs", Shown(TrimBoth(g.mainConfig.bbsName))},
                      {"mailed", mailed},
                      {"applied", applied},
                      {"basesCreated", created},
                      {"basesRenamed", renamed},
                      {"files", files},
                      {"logLines", report.logLines}};
  // These two keys depend on the setting and not on the lists: with receipts on they appear even
  // when empty, with receipts off they are absent.
  if (g.receipts) {
    Json receiptsMailed = Json::array(), receiptsRead = Json::array();
    for (const MailedRequest& m : report.receiptsMailed)
      receiptsMailed.push_back({{"to", m.recipient}, {"subject", m.subject}, {"packet", Shown(m.packet)}});
    for (const AppliedRequest& a : report.receiptsRead) receiptsRead.push_back({{"from", a.sender}, {"subject", a.subject}});
    whole["receiptsMailed"] = receiptsMailed;
    whole["receiptsRead"] = receiptsRead;
  }
  if (!report.completed.empty()) whole["completed"] = report.completed;
  // By default dump throws on a string that is not valid UTF-8, so record texts must have gone
  // through Shown before they come here. EndPreview catches the exception and reports it.
  return whole.dump(2) + "\n";
}

std::string ShortReport(const RunReport& report, const RunFacts& facts) {
  // An empty text tells EndPreview to print nothing, so a quiet run that changed nothing stays
  // silent.
  if (report.Empty()) return std::string();
  struct Kind {
    std::string label;  // the item lines' first word
    std::string count;  // for the count line
    std::vector<std::string> items;
  };
  // The places fix the order of both the count line and the item lines: 0 to 6 for steps,
  // requests, receipts and bases, 7 to 9 for files by verb. A new kind needs a larger size and, if
  // put before the files, a new start for the verbs.
  std::vector<Kind> kinds(10);
  kinds[0].label = "finished";  // steps of a stopped run: the first thing the run did
  kinds[0].items = report.completed;
  kinds[0].count = Plural(report.completed.size(), "step", "steps") + " of a stopped run finished";
  kinds[1].label = "mailed";
  for (const MailedRequest& m : report.mailed) kinds[1].items.push_back("to node " + m.recipient + ": " + m.subject);
  kinds[1].count = Plural(report.mailed.size(), "request", "requests") + " mailed";
  kinds[2].label = "applied";
  for (const AppliedRequest& a : report.applied) kinds[2].items.push_back("from node " + a.sender + ": " + a.subject);
  kinds[2].count = Plural(report.applied.size(), "request", "requests") + " applied";
  kinds[3].label = "receipt";
  for (const MailedRequest& m : report.receiptsMailed) kinds[3].items.push_back("to node " + m.recipient + ": " + m.subject);
  kinds[3].count = Plural(report.receiptsMailed.size(), "receipt", "receipts") + " mailed";
  kinds[4].label = "read";
  for (const AppliedRequest& a : report.receiptsRead) kinds[4].items.push_back("from node " + a.sender + ": " + a.subject);
  kinds[4].count = Plural(report.receiptsRead.size(), "receipt", "receipts") + " read";
  kinds[5].label = "base";
  for (const BaseChange& b : report.basesCreated) kinds[5].items.push_back("created " + b.name + "  " + b.title);
  kinds[5].count = Plural(report.basesCreated.size(), "base", "bases") + " created";
  kinds[6].label = "base";
  for (const BaseChange& b : report.basesRenamed) kinds[6].items.push_back("renamed " + b.oldName + " -> " + b.name);
  kinds[6].count = Plural(report.basesRenamed.size(), "base", "bases") + " renamed";
  const char* verbs[] = {"created", "changed", "deleted"};
  for (size_t v = 0; v < 3; ++v) {
    Kind& kind = kinds[7 + v];
    kind.label = verbs[v];
    // Matches the words that ReadFile put into verb; a file with any other word would be missing
    // here.
    for (const FileReport& f : report.files)
      if (f.verb == verbs[v]) kind.items.push_back(f.dosPath);
    kind.count = Plural(kind.items.size(), "file", "files") + " " + verbs[v];
  }
  std::vector<std::string> counts;
  for (const Kind& kind : kinds)
    if (!kind.items.empty()) counts.push_back(kind.count);
  std::string text = RunHeading(facts.started) + "\n";
  // A complete real run goes straight from the heading to the counts; the sentence is needed only
  // where the changes were not made or the run broke off.
  if (facts.dryRun || facts.stopped) text += Opening(report, facts.dryRun, facts.stopped) + "\n";
  text += Wrapped(counts, 80);
  for (const Kind& kind : kinds) {
    // Requests and bases cut to the line, their text is in the report file; paths whole.
    const bool cut = kind.label == "mailed" || kind.label == "applied" || kind.label == "base" ||
                     kind.label == "receipt" || kind.label == "read" || kind.label == "finished";
    // The item lines are limited for each kind, while the count line above gives the full number.
    for (size_t i = 0; i < kind.items.size() && i < MaxShortItems; ++i) {
      const std::string item = PadText(kind.label, 8) + " " + kind.items[i];
      text += Indented(cut ? CutTo(item, 80 - 4) : item);
    }
    if (kind.items.size() > MaxShortItems)
      text += Indented(PadText(kind.label, 8) + " ... and " + std::to_string(kind.items.size() - MaxShortItems) + " more");
  }
  return text;
}

}  // namespace korva

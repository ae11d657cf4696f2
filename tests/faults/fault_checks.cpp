#include "faults/fault_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "catalogue/catalogue.h"
#include "platform/base/text.h"
#include "requests/journal.h"
#include "requests/requests.h"

namespace fs = std::filesystem;

namespace korva::faults {

namespace {

std::string NameOf(const std::string& relative) { return relative.substr(relative.find_last_of('/') + 1); }
std::string DirOf(const std::string& relative) {
  const size_t slash = relative.find_last_of('/');
  return slash == std::string::npos ? "" : relative.substr(0, slash);
}
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}
std::string StemOf(const std::string& name) { return name.substr(0, name.find_last_of('.')); }

std::vector<std::string> Records(const std::string& bytes, size_t length) {
  std::vector<std::string> records;
  for (size_t at = 0; at + length <= bytes.size(); at += length) records.push_back(bytes.substr(at, length));
  return records;
}

// A short readable picture of bytes for a problem line.
std::string Shown(const std::string& bytes) {
  std::string shown;
  for (char c : bytes.substr(0, 60)) {
    if (c == '\r')
      shown += "\\r";
    else if (c == '\n')
      shown += "\\n";
    else if (static_cast<unsigned char>(c) < 32)
      shown += '.';
    else
      shown += c;
  }
  return "\"" + shown + (bytes.size() > 60 ? "...\"" : "\"");
}

const FileState* Find(const Snapshot& snapshot, const std::string& path) {
  const auto it = snapshot.find(path);
  return it == snapshot.end() ? nullptr : &it->second;
}

// A file of length 0 counts as no file: the program deletes such files on sight.
bool Present(const Snapshot& snapshot, const std::string& path) {
  const FileState* file = Find(snapshot, path);
  return file && !file->bytes.empty();
}

std::set<std::string> LineSet(const Snapshot& snapshot, const std::string& path) {
  std::set<std::string> lines;
  if (const FileState* file = Find(snapshot, path)) {
    bool whole = true;
    for (auto& line : SplitLines(file->bytes, whole)) lines.insert(line);
  }
  return lines;
}

// Base name (8 characters, trimmed) of each database.cfg record, by title.
std::map<std::string, std::string> BaseNamesByTitle(const Snapshot& snapshot) {
  std::map<std::string, std::string> names;
  if (const FileState* file = Find(snapshot, "ZYNK/DATABASE.CFG"))
    for (const auto& record : Records(file->bytes, 131)) names[record.substr(40, 32)] = TrimRight(record.substr(0, 8));
  return names;
}

// Old base name -> new, for every base that the clean run renamed.
std::map<std::string, std::string> RenamedBases(const Snapshot& start, const Snapshot& clean) {
  std::map<std::string, std::string> renamed;
  const auto after = BaseNamesByTitle(clean);
  for (const auto& [title, name] : BaseNamesByTitle(start)) {
    const auto it = after.find(title);
    if (it != after.end() && it->second != name) renamed[UpperCase(name)] = UpperCase(it->second);
  }
  return renamed;
}

bool IsBaseFile(const std::string& path) {
  return DirOf(path) == "ZYNK/MSGS" && NameOf(path) != "EMAIL.DAT" &&
         (Classify(path) == FileClass::BaseData || ExtensionOf(NameOf(path)) == ".NET");
}

// The numbers of the sub lines that one SUBSLIST.NET has and the other has not: subs
// created or removed by a run.
std::set<int32_t> ChangedSubs(const Snapshot& start, const Snapshot& tree) {
  std::set<int32_t> changed;
  const auto old = LineSet(start, "ZYNK/NET1/SUBSLIST.NET");
  const auto now = LineSet(tree, "ZYNK/NET1/SUBSLIST.NET");
  for (const auto& line : now)
    if (IsSubLine(line) && !old.count(line)) changed.insert(LongValue(line.substr(0, 9)));
  for (const auto& line : old)
    if (IsSubLine(line) && !now.count(line)) changed.insert(LongValue(line.substr(0, 9)));
  return changed;
}

// SUBSLIST.NET with the number of every created sub line masked: the numbers are drawn
// at random, and a recovery run draws others than the clean run did.
std::vector<std::string> CreatedMasked(const std::set<std::string>& old, const std::vector<std::string>& lines) {
  std::vector<std::string> masked;
  for (const auto& line : lines) masked.push_back(!IsSubLine(line) || old.count(line) ? line : "#########" + line.substr(9));
  return masked;
}

// How often each item comes in a list.
template <typename T>
std::map<T, size_t> Counted(const std::vector<T>& items) {
  std::map<T, size_t> counts;
  for (const auto& item : items) ++counts[item];
  return counts;
}

std::vector<std::string> HistoryWithout(const std::string& bytes, const std::set<int32_t>& created) {
  std::vector<std::string> kept;
  for (const auto& record : Records(bytes, HistoryRecordLength)) {
    const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(record[i])); };
    const auto sub = static_cast<int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
    if (!created.count(sub)) kept.push_back(record);
  }
  return kept;
}

std::string ModeText(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

Snapshot TakeSnapshot(const std::string& root) {
  Snapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    struct stat st {};
    ::stat(entry.path().c_str(), &st);
    snapshot[fs::relative(entry.path(), root).string()] = {bytes.str(), static_cast<unsigned>(st.st_mode & 07777)};
  }
  return snapshot;
}

FileClass Classify(const std::string& relative) {
  const std::string name = UpperCase(NameOf(relative));
  const std::string dir = UpperCase(DirOf(relative));
  if (dir == "ZYNK" && std::regex_match(name, std::regex("KORVA[0-9]{1,3}\\.LOG"))) return FileClass::Trace;
  if (!name.empty() && name[0] == '.') return FileClass::Hidden;
  if (ExtensionOf(name) == ".NEW" || name == "KORVA.NAM" || name == "KORVA.TMP") return FileClass::Work;
  if (name == "SYSPATHS.CFG" || name == "MAIN.CFG") return FileClass::Config;
  if (name == "DATABASE.CFG" || name == "EMAIL.DAT" || name == "KORVA.DAT") return FileClass::Record;
  if (dir == "ZYNK/DATA" && (name == "SPOOL.NET" || name == "LOCAL.NET")) return FileClass::Packet;
  if (dir == "ZYNK/DATA" && (name == "NETWORK.LOG" || name == "FEEDBACK.NET")) return FileClass::Log;
  if (name == "SUBSLIST.NET") return FileClass::SubsList;
  if (name == "KORVA.JNL") return FileClass::Journal;
  const std::string extension = ExtensionOf(name);
  if (dir == "ZYNK/MSGS" && (extension == ".DAT" || extension == ".BIN" || extension == ".QSC"))
    return FileClass::BaseData;
  return FileClass::Text;
}

size_t RecordLength(const std::string& relative) {
  const std::string name = UpperCase(NameOf(relative));
  if (name == "DATABASE.CFG" || name == "DATABASE.NEW") return 131;
  if (name == "EMAIL.DAT") return MailRecordLength;
  if (name == "KORVA.DAT") return HistoryRecordLength;
  if (name == "KORVA.NAM") return AreaNameRecordLength;
  if (name == "KORVA.TMP") return 4;
  return 0;
}

std::vector<std::string> SplitLines(const std::string& bytes, bool& whole) {
  std::vector<std::string> lines;
  whole = true;
  size_t from = 0;
  while (from < bytes.size()) {
    const size_t end = bytes.find("\r\n", from);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(from));
      whole = false;
      break;
    }
    lines.push_back(bytes.substr(from, end - from));
    from = end + 2;
  }
  for (const auto& line : lines)
    if (line.find_first_of("\r\n") != std::string::npos) whole = false;
  return lines;
}

std::vector<std::string> PacketMessages(const std::string& bytes, bool& whole) {
  std::vector<std::string> messages;
  size_t at = 0;
  while (at + MailRecordLength <= bytes.size()) {
    const MailRecord m = DecodeMail(bytes.substr(at, MailRecordLength));
    const size_t size = MailRecordLength + static_cast<size_t>(std::max<int32_t>(m.textLength, 0));
    if (at + size > bytes.size()) break;
    messages.push_back(bytes.substr(at, size));
    at += size;
  }
  whole = at == bytes.size();
  return messages;
}

std::string MessageSubject(const std::string& message) {
  return TrimRight(DecodeMail(message.substr(0, MailRecordLength)).subject);
}

std::vector<std::string> CheckInterrupted(const Snapshot& start, const Snapshot& clean, const Snapshot& probe) {
  std::vector<std::string> problems;
  const auto renamed = RenamedBases(start, clean);
  const auto problem = [&](const std::string& path, const std::string& what) { problems.push_back(path + ": " + what); };

  for (const auto& [path, file] : probe) {
    const FileState* before = Find(start, path);
    const FileState* after = Find(clean, path);
    switch (Classify(path)) {
      case FileClass::Trace:
      case FileClass::Hidden:
        break;
      case FileClass::Journal:
        // Replaced whole, never written in place: a stopped run leaves one as it wrote it.
        if (DecodeJournal(file.bytes, nullptr) != JournalState::Whole) problem(path, "journal not whole: " + Shown(file.bytes));
        break;
      case FileClass::Work:
        if (const size_t length = RecordLength(path); length && file.bytes.size() % length)
          problem(path, "torn record: length " + std::to_string(file.bytes.size()));
        break;
      case FileClass::Config:
        if (!before || before->bytes != file.bytes) problem(path, "changed");
        break;
      case FileClass::Record: {
        const size_t length = RecordLength(path);
        if (file.bytes.size() % length) {
          problem(path, "torn record: length " + std::to_string(file.bytes.size()) + " is no multiple of " +
                            std::to_string(length));
          break;
        }
        const auto records = Records(file.bytes, length);
        const auto old = before ? Records(before->bytes, length) : std::vector<std::string>{};
        const auto now = after ? Records(after->bytes, length) : std::vector<std::string>{};
        if (NameOf(path) == "EMAIL.DAT") {
          // Requests are marked in place: record i is the old or the new record i.
          if (records.size() != old.size()) problem(path, std::to_string(records.size()) + " records, had " +
                                                              std::to_string(old.size()));
          for (size_t i = 0; i < records.size(); ++i)
            if (!(i < old.size() && records[i] == old[i]) && !(i < now.size() && records[i] == now[i]))
              problem(path, "record " + std::to_string(i + 1) + " neither old nor new: subject " +
                                Shown(records[i].substr(268, 64)));
        } else {
          std::set<std::string> known(old.begin(), old.end());
          known.insert(now.begin(), now.end());
          for (size_t i = 0; i < records.size(); ++i)
            if (!known.count(records[i])) problem(path, "record " + std::to_string(i + 1) + " neither old nor new");
        }
        break;
      }
      case FileClass::Packet: {
        bool whole = true, cleanWhole = true;
        const auto messages = PacketMessages(file.bytes, whole);
        const auto expected = after ? PacketMessages(after->bytes, cleanWhole) : std::vector<std::string>{};
        if (!whole) problem(path, "ends inside a message");
        for (size_t i = 0; i < messages.size(); ++i)
          if (i >= expected.size() || messages[i] != expected[i])
            problem(path, "message " + std::to_string(i + 1) + " \"" + MessageSubject(messages[i]) +
                              "\" is not the clean run's");
        break;
      }
      case FileClass::BaseData: {
        // Only ever copied: its bytes are those of a file of the start with its extension,
        // under its own name or the name it was renamed from.
        bool known = before && before->bytes == file.bytes;
        for (const auto& [oldName, newName] : renamed)
          if (StemOf(NameOf(path)) == newName) {
            const FileState* source = Find(start, DirOf(path) + "/" + oldName + ExtensionOf(NameOf(path)));
            known = known || (source && source->bytes == file.bytes);
          }
        if (!known) problem(path, "not a copy of a message-base file: " + std::to_string(file.bytes.size()) + " bytes");
        break;
      }
      case FileClass::Log:
      case FileClass::SubsList:
      case FileClass::Text: {
        bool whole = true;
        const auto lines = SplitLines(file.bytes, whole);
        if (!whole) problem(path, "torn line at the end: " + Shown(lines.empty() ? "" : lines.back()));
        auto known = LineSet(start, path);
        for (const auto& line : LineSet(clean, path)) known.insert(line);
        // A renamed link file holds the lines of the file it was copied from.
        for (const auto& [oldName, newName] : renamed)
          if (StemOf(NameOf(path)) == newName)
            for (const auto& line : LineSet(start, DirOf(path) + "/" + oldName + ExtensionOf(NameOf(path))))
              known.insert(line);
        for (size_t i = 0; i < lines.size(); ++i) {
          if (i + 1 == lines.size() && !whole) break;
          if (!known.count(lines[i])) problem(path, "line " + std::to_string(i + 1) + " neither old nor new: " + Shown(lines[i]));
        }
        break;
      }
    }
  }

  // Every file of the start that the clean run keeps is still there; the files of a
  // renamed base are there under the old name or the new one; a file that the clean
  // run moved (copied elsewhere, then deleted) is in one place or the other.
  for (const auto& [path, file] : start) {
    if (file.bytes.empty()) continue;
    const FileClass kind = Classify(path);
    if (kind == FileClass::Trace || kind == FileClass::Hidden || kind == FileClass::Work) continue;
    if (Present(clean, path)) {
      if (!Present(probe, path)) problem(path, "missing (the clean run keeps it)");
      continue;
    }
    std::vector<std::string> places;
    if (IsBaseFile(path)) {
      const auto it = renamed.find(StemOf(NameOf(path)));
      if (it != renamed.end()) places.push_back(DirOf(path) + "/" + it->second + ExtensionOf(NameOf(path)));
    } else {
      // Kept under another extension (a subscriber list moved to .OLD).
      for (const auto& [other, copy] : clean)
        if (!Find(start, other) && DirOf(other) == DirOf(path) && StemOf(NameOf(other)) == StemOf(NameOf(path)) &&
            copy.bytes == file.bytes)
          places.push_back(other);
    }
    if (places.empty()) continue;  // the clean run deletes it
    bool kept = Present(probe, path);
    for (const auto& place : places) kept = kept || Present(probe, place);
    if (!kept) problem(path, "lost: neither it nor its copy " + places.front() + " is there");
  }
  return problems;
}

// The recovered tree against the clean run's, file by file. Equal bytes (and permission
// bits) are required, except where a repeated step is allowed to show:
//  - a file of length 0 is the same as no file (the program deletes empty files on sight);
//  - trace files are left out (their names and contents tell the runs apart);
//  - packets: the same list of messages (a request mailed twice is a problem);
//  - network.log, feedback.net: every line of the clean run as often as there, a line
//    may be there more often (log lines record attempts);
//  - SUBSLIST.NET: the same list of lines once the numbers of created subs are masked
//    (the recovery run draws other numbers); a created sub there twice is a problem;
//  - korva.dat: the same records once those of subs created or removed in SUBSLIST.NET
//    are left out (the table of the recovery run was read from the changed list: a sub
//    created by the interrupted run is in it, one that verification removed is not);
//  - extra files allowed: the old files of a renamed base (unchanged bytes), and
//    database.new of an interrupted creation (replaced by the next creation).
// Everything else that differs, is missing or is left over is a problem.
// Whether the messages are the expected ones followed by some of them again, in order.
bool ExpectedThenRepeated(const std::vector<std::string>& messages, const std::vector<std::string>& expected) {
  if (messages.size() < expected.size() || !std::equal(expected.begin(), expected.end(), messages.begin())) return false;
  size_t next = 0;
  for (size_t i = expected.size(); i < messages.size(); ++i) {
    while (next < expected.size() && expected[next] != messages[i]) ++next;
    if (next == expected.size()) return false;
    ++next;
  }
  return true;
}

std::vector<std::string> CompareRecovered(const Snapshot& start, const Snapshot& clean, const Snapshot& probe,
                                          Before before) {
  std::vector<std::string> problems;
  const auto problem = [&](const std::string& path, const std::string& what) { problems.push_back(path + ": " + what); };
  const auto renamed = RenamedBases(start, clean);
  std::set<int32_t> changedSubs = ChangedSubs(start, probe);
  for (int32_t sub : ChangedSubs(start, clean)) changedSubs.insert(sub);

  std::set<std::string> paths;
  for (const auto* tree : {&clean, &probe})
    for (const auto& [path, file] : *tree)
      if (!file.bytes.empty() && Classify(path) != FileClass::Trace) paths.insert(path);

  for (const auto& path : paths) {
    const FileState* want = Present(clean, path) ? Find(clean, path) : nullptr;
    const FileState* got = Present(probe, path) ? Find(probe, path) : nullptr;
    if (!got) {
      problem(path, "missing");
      continue;
    }
    if (!want) {
      const FileState* before = Find(start, path);
      const auto it = renamed.find(StemOf(NameOf(path)));
      if (IsBaseFile(path) && it != renamed.end() && before && before->bytes == got->bytes) continue;
      if (path == "ZYNK/DATABASE.NEW" && got->bytes.size() % 131 == 0) continue;
      problem(path, "left over (" + std::to_string(got->bytes.size()) + " bytes)");
      continue;
    }
    if (want->mode != got->mode) problem(path, "mode " + ModeText(got->mode) + ", clean run " + ModeText(want->mode));
    switch (Classify(path)) {
      case FileClass::Packet: {
        // As lists: the same messages in the same order, each once.
        bool whole = true, cleanWhole = true;
        const auto messages = PacketMessages(got->bytes, whole);
        const auto expected = PacketMessages(want->bytes, cleanWhole);
        if (!whole) problem(path, "ends inside a message");
        if (before == Before::CompleteRun && ExpectedThenRepeated(messages, expected)) break;
        const auto have = Counted(messages), need = Counted(expected);
        for (const auto& [m, n] : need) {
          const auto it = have.find(m);
          const size_t got = it == have.end() ? 0 : it->second;
          if (got < n) problem(path, "message lost: \"" + MessageSubject(m) + "\"");
          if (got > n) problem(path, "request mailed twice: \"" + MessageSubject(m) + "\"");
        }
        for (const auto& [m, n] : have)
          if (!need.count(m)) problem(path, "message not sent by the clean run: \"" + MessageSubject(m) + "\"");
        if (have == need && messages != expected) problem(path, "messages in another order than the clean run's");
        break;
      }
      case FileClass::Log: {
        // As lists: every line of the clean run as often as there; a line may be there
        // more often (a record of attempts: a stopped step is tried again).
        bool whole = true, cleanWhole = true;
        const auto lines = SplitLines(got->bytes, whole);
        const auto expected = SplitLines(want->bytes, cleanWhole);
        if (!whole) problem(path, "torn line at the end");
        const auto have = Counted(lines), need = Counted(expected);
        for (const auto& [line, n] : need) {
          const auto it = have.find(line);
          if (it == have.end() || it->second < n) problem(path, "line lost: " + Shown(line));
        }
        for (const auto& [line, n] : have)
          if (!need.count(line)) problem(path, "line not written by the clean run: " + Shown(line));
        break;
      }
      case FileClass::SubsList: {
        bool whole = true, cleanWhole = true;
        const auto old = LineSet(start, path);
        const auto lines = CreatedMasked(old, SplitLines(got->bytes, whole));
        const auto expected = CreatedMasked(old, SplitLines(want->bytes, cleanWhole));
        if (!whole) problem(path, "torn line at the end");
        const auto have = Counted(lines), need = Counted(expected);
        bool doubled = false;
        for (const auto& [line, n] : have)
          if (line.compare(0, 9, "#########") == 0 && need.count(line) && n > need.at(line)) {
            problem(path, "sub created twice: " + Shown(line.substr(20)));
            doubled = true;
          }
        if (!doubled && lines != expected) {
          size_t i = 0;
          while (i < lines.size() && i < expected.size() && lines[i] == expected[i]) ++i;
          problem(path, "differs from line " + std::to_string(i + 1) + ": " +
                            Shown(i < lines.size() ? lines[i] : "(end)") + ", clean run " +
                            Shown(i < expected.size() ? expected[i] : "(end)"));
        }
        break;
      }
      default:
        if (NameOf(path) == "KORVA.DAT") {
          if (HistoryWithout(got->bytes, changedSubs) != HistoryWithout(want->bytes, changedSubs))
            problem(path, std::to_string(got->bytes.size() / HistoryRecordLength) + " records differ from the clean run's " +
                              std::to_string(want->bytes.size() / HistoryRecordLength));
        } else if (got->bytes != want->bytes) {
          size_t i = 0;
          while (i < got->bytes.size() && i < want->bytes.size() && got->bytes[i] == want->bytes[i]) ++i;
          problem(path, "differs at byte " + std::to_string(i) + " (" + std::to_string(got->bytes.size()) +
                            " bytes, clean run " + std::to_string(want->bytes.size()) + "): " +
                            Shown(got->bytes.substr(i > 8 ? i - 8 : 0, 40)));
        }
        break;
    }
  }
  return problems;
}

bool DidItsWork(const Snapshot& clean, const Snapshot& stopped) {
  for (const auto& [path, file] : stopped)
    if (Classify(path) == FileClass::Journal && !file.bytes.empty()) return false;
  for (const auto* tree : {&clean, &stopped})
    for (const auto& [path, file] : *tree) {
      if (Classify(path) != FileClass::Packet) continue;
      const FileState* want = Find(clean, path);
      const FileState* got = Find(stopped, path);
      if ((want ? want->bytes : "") != (got ? got->bytes : "")) return false;
    }
  return true;
}

std::set<std::string> ChangedFiles(const Snapshot& start, const Snapshot& clean) {
  std::set<std::string> changed;
  for (const auto& [path, file] : clean) {
    const FileState* before = Find(start, path);
    if (!before || before->bytes != file.bytes) changed.insert(path);
  }
  for (const auto& [path, file] : start)
    if (!Find(clean, path)) changed.insert(path);
  return changed;
}

}  // namespace korva::faults

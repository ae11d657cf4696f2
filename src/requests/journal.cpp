// The intent journal: a small text file of CR LF lines,
//   KORVA JOURNAL 1
//   MAIL <packet> <length before the append> <message key> <subject>
//   CREATE <record> <request key> <SUBSLIST.NET line>
//   APPEND <length before the first append a power loss could tear> <DOS path of the file>
//   END <entries> <checksum of every byte before this line>
// always replaced whole, crash-safely, so that a journal on disk is one a run wrote.
#include "requests/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "catalogue/catalogue.h"
#include "platform/base/fatal.h"
#include "platform/base/text.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

const std::string Heading = "KORVA JOURNAL 1";
const std::string LineEnd = "\r\n";

uint64_t Fnv(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Only for reading back: control characters would break the journal's lines.
std::string Shown(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return text;
}

// Digits as the journal writes them: no sign, no leading zero.
bool ParseNumber(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18 || (text[0] == '0' && text.size() > 1)) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool IsKey(const std::string& text) {
  return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The first n words of line (each ended by one blank) and the rest as it is.
bool SplitWords(const std::string& line, size_t n, std::vector<std::string>& words, std::string& rest) {
  words.clear();
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t blank = line.find(' ', from);
    if (blank == std::string::npos || blank == from) return false;
    words.push_back(line.substr(from, blank - from));
    from = blank + 1;
  }
  rest = line.substr(from);
  return true;
}

bool DecodeEntry(const std::string& line, JournalEntry& entry) {
  if (Shown(line) != line) return false;  // the journal writes no control characters
  std::vector<std::string> words;
  std::string rest;
  entry = JournalEntry{};
  if (line.compare(0, 5, "MAIL ") == 0 && SplitWords(line.substr(5), 3, words, rest)) {
    entry.kind = JournalKind::Mail;
    entry.packet = words[0];
    entry.key = words[2];
    entry.text = rest;
    return ParseNumber(words[1], entry.offset) && IsKey(entry.key);
  }
  if (line.compare(0, 7, "CREATE ") == 0 && SplitWords(line.substr(7), 2, words, rest)) {
    entry.kind = JournalKind::Create;
    entry.key = words[1];
    entry.text = rest;  // the sub line, which begins with the blanks of its number
    return ParseNumber(words[0], entry.record) && entry.record > 0 && IsKey(entry.key);
  }
  if (line.compare(0, 7, "APPEND ") == 0 && SplitWords(line.substr(7), 1, words, rest)) {
    entry.kind = JournalKind::Append;
    entry.text = rest;
    return ParseNumber(words[0], entry.offset) && !rest.empty();
  }
  return false;
}

std::string PacketName(const std::string& packetDos) {
  return UpperCase(packetDos.substr(packetDos.find_last_of("\\/:") + 1));
}

// A packet's length, where its last whole message ends, and its messages: offset and key.
struct PacketKeys {
  int64_t length = 0;
  int64_t whole = 0;
  std::vector<std::pair<int64_t, std::string>> messages;
};

}  // namespace

// The state of the run's journal.
struct RunJournal {
  JournalState foundState = JournalState::None;
  std::vector<JournalEntry> found;
  std::vector<bool> claimed;          // found mail entries that answered for a message
  std::vector<bool> asked;            // found mail entries sent anew: the packet lacked them
  std::vector<std::string> completions;
  std::vector<JournalEntry> entries;  // the journal on disk (when onDisk)
  std::vector<bool> ahead;            // entries noted ahead of their mail, not sent yet
  bool onDisk = false;
  // The packets looked at, by name.
  std::map<std::string, PacketKeys> packets;
  std::set<std::pair<std::string, int64_t>> claimedMessages;
};

namespace {

RunJournal& Run() {
  if (!g.journal) g.journal = std::make_shared<RunJournal>();
  return *g.journal;
}

void WriteJournal() {
  // The journal's directory is flushed with it: what the run wrote before goes first.
  SyncPendingFiles();
  RunJournal& run = Run();
  const std::string bytes = EncodeJournal(run.entries);
  Replacement journal(JournalPath(), "Cannot write");
  journal.Write(bytes.data(), bytes.size());
  journal.Commit();
  run.onDisk = true;
}

PacketKeys& KeysOf(const std::string& packetDos) {
  RunJournal& run = Run();
  const std::string name = PacketName(packetDos);
  const auto it = run.packets.find(name);
  if (it != run.packets.end()) return it->second;
  PacketKeys& keys = run.packets[name];
  if (RegularFileLength(packetDos) < 0) return keys;
  const int channel = FreeChannel();
  OpenFile(packetDos, "BINARY", "READ", channel, 0);
  const std::string bytes = ReadAllBytes(channel);
  CloseFile(channel);
  keys.length = static_cast<int64_t>(bytes.size());
  for (const PacketMessage& m : SplitPacket(bytes)) {
    keys.messages.emplace_back(static_cast<int64_t>(m.offset),
                               MessageKey(bytes.substr(m.offset, static_cast<size_t>(MailRecordLength) + m.text.size())));
    keys.whole = static_cast<int64_t>(m.offset + static_cast<size_t>(MailRecordLength) + m.text.size());
  }
  return keys;
}

}  // namespace

bool JournalEntry::operator==(const JournalEntry& other) const {
  return kind == other.kind && packet == other.packet && offset == other.offset && record == other.record &&
         key == other.key && text == other.text;
}

std::string EncodeJournal(const std::vector<JournalEntry>& entries) {
  std::string bytes = Heading + LineEnd;
  for (const JournalEntry& e : entries) {
    if (e.kind == JournalKind::Mail)
      bytes += "MAIL " + e.packet + " " + std::to_string(e.offset) + " " + e.key + " " + Shown(e.text) + LineEnd;
    else if (e.kind == JournalKind::Create)
      bytes += "CREATE " + std::to_string(e.record) + " " + e.key + " " + Shown(e.text) + LineEnd;
    else
      bytes += "APPEND " + std::to_string(e.offset) + " " + Shown(e.text) + LineEnd;
  }
  return bytes + "END " + std::to_string(entries.size()) + " " + Hex(Fnv(bytes)) + LineEnd;
}

JournalState DecodeJournal(const std::string& bytes, std::vector<JournalEntry>* entries) {
  const std::string heading = Heading + LineEnd;
  if (bytes.compare(0, heading.size(), heading) != 0)
    return heading.compare(0, bytes.size(), bytes) == 0 ? JournalState::Torn : JournalState::Foreign;
  std::vector<JournalEntry> read;
  for (size_t from = heading.size(); from < bytes.size();) {
    const size_t end = bytes.find(LineEnd, from);
    if (end == std::string::npos) return JournalState::Torn;
    const std::string line = bytes.substr(from, end - from);
    if (line.compare(0, 4, "END ") == 0) {
      std::vector<std::string> words;
      std::string checksum;
      int64_t count = 0;
      if (end + LineEnd.size() != bytes.size() || !SplitWords(line.substr(4), 1, words, checksum) ||
          !ParseNumber(words[0], count) || static_cast<size_t>(count) != read.size() ||
          checksum != Hex(Fnv(bytes.substr(0, from))))
        return JournalState::Torn;
      if (entries) *entries = std::move(read);
      return JournalState::Whole;
    }
    JournalEntry entry;
    if (!DecodeEntry(line, entry)) return JournalState::Torn;
    read.push_back(std::move(entry));
    from = end + LineEnd.size();
  }
  return JournalState::Torn;
}

std::string MessageKey(const std::string& message) {
  std::string masked = message;
  for (size_t i = 252; i < 256 && i < masked.size(); ++i) masked[i] = '\0';  // timeStamp
  for (size_t i = 334; i < 374 && i < masked.size(); ++i) masked[i] = '\0';  // dateText
  return Hex(Fnv(masked));
}

std::string RequestKey(const std::string& record) {
  std::string padded = record;
  padded.resize(MailRecordLength, '\0');
  return Hex(Fnv(padded.substr(8, 40) + padded.substr(88, 80) + padded.substr(248, 2) + padded.substr(268, 64)));
}

std::string JournalPath() { return NetworkPath("KORVA.JNL"); }

namespace {

// A file this run appends to: where its bytes begin, on disk before any of them.
void NoteAppend(const std::string& dosPath, int64_t from) {
  RunJournal& run = Run();
  for (const JournalEntry& e : run.entries)
    if (e.kind == JournalKind::Append && e.text == dosPath) return;  // a stopped run's start holds
  JournalEntry entry;
  entry.kind = JournalKind::Append;
  entry.offset = from;
  entry.text = dosPath;
  run.entries.push_back(std::move(entry));
  WriteJournal();
}

// The journal names files to cut back; only the files the program itself appends to are
// taken from it, so that a journal written by someone else cuts nothing else.
bool IsPacketName(const std::string& name) { return name == "SPOOL.NET" || name == "LOCAL.NET"; }

bool IsAppendedFile(const std::string& dosPath) {
  const auto same = [&dosPath](const std::string& path) {
    return UpperCase(DisplayPath(path)) == UpperCase(dosPath);
  };
  if (same(TrimPath(g.dataDir) + "\\network.log") || same(TrimPath(g.dataDir) + "\\feedback.net") ||
      same(NetworkPath("subslist.net")))
    return true;
  // A subscriber list: K<sub number>.NET in the network's directory.
  const size_t slash = dosPath.find_last_of('\\');
  if (slash == std::string::npos) return false;
  const std::string name = UpperCase(dosPath.substr(slash + 1));
  return name.size() > 5 && name[0] == 'K' && name.compare(name.size() - 4, 4, ".NET") == 0 &&
         name.find_first_not_of("0123456789", 1) == name.size() - 4 && same(NetworkPath(name));
}

// The messages a stopped run appended end whole: a power loss may have torn the last
// one, and the next message would follow its torn end. The packet is cut back to its
// last whole message where that lies within what the stopped run appended.
void CutTornMessages() {
  std::map<std::string, int64_t> starts;  // by packet: where the stopped run's first message went
  for (const JournalEntry& e : Run().found)
    if (e.kind == JournalKind::Mail && IsPacketName(e.packet) && (!starts.count(e.packet) || e.offset < starts[e.packet]))
      starts[e.packet] = e.offset;
  for (const auto& [name, start] : starts) {
    const std::string packetDos = TrimPath(g.dataDir) + "\\" + name;
    if (RegularFileLength(packetDos) <= start) continue;
    PacketKeys& keys = KeysOf(packetDos);  // read once: MailedBefore looks the messages up there
    if (keys.whole >= keys.length || keys.whole < start) continue;
    CutFile(packetDos, keys.whole);
    RecordCompletion(name + " ends in a message the stopped run began and never finished: taken off (" +
                     std::to_string(keys.length - keys.whole) + " bytes)");
    keys.length = keys.whole;
  }
}

// The lines a stopped run appended end whole: a power loss may have cut its last one
// short, and the next line appended would run on from it.
void CutUnendedLines() {
  for (const JournalEntry& e : Run().found) {
    if (e.kind != JournalKind::Append || !IsAppendedFile(e.text)) continue;
    const int64_t cut = CutUnendedLine(e.text, e.offset);
    if (cut > 0)
      RecordCompletion(DosSpelling(e.text) + " ends in a line the stopped run began and never ended: taken off (" +
                       std::to_string(cut) + (cut == 1 ? " byte)" : " bytes)"));
  }
}

}  // namespace

void StartJournal() {
  ResetJournal();
  WatchAppends(NoteAppend);
  RunJournal& run = Run();
  const std::string path = JournalPath();
  if (RegularFileLength(path) < 0) return;
  const int channel = FreeChannel();
  OpenFile(path, "BINARY", "READ", channel, 0);
  const std::string bytes = ReadAllBytes(channel);
  CloseFile(channel);
  run.foundState = DecodeJournal(bytes, &run.found);
  if (run.foundState == JournalState::Foreign)
    FatalFile("Cannot use the journal", path, EINVAL, "not a journal of korva; move it out of the way");
  run.onDisk = true;
  if (run.foundState == JournalState::Torn) {
    g.warnings.push_back("korva: warning: the journal " + DosSpelling(path) +
                         " was cut short; requests of the stopped run may have been mailed or applied twice");
    return;
  }
  run.claimed.assign(run.found.size(), false);
  run.asked.assign(run.found.size(), false);
  // Carried on: should this run stop too, the next one still knows what was done.
  run.entries = run.found;
  CutTornMessages();
  CutUnendedLines();
}

JournalState FoundJournalState() { return Run().foundState; }
const std::vector<JournalEntry>& FoundJournal() { return Run().found; }

bool MailedBefore(const std::string& packetDos, const std::string& message) {
  RunJournal& run = Run();
  if (run.found.empty()) return false;
  const std::string name = PacketName(packetDos);
  const std::string key = MessageKey(message);
  for (size_t i = 0; i < run.found.size(); ++i) {
    const JournalEntry& e = run.found[i];
    if (run.claimed[i] || e.kind != JournalKind::Mail || e.packet != name || e.key != key) continue;
    const PacketKeys& packet = KeysOf(packetDos);
    // A packet shorter than it was has been collected since: any copy will do.
    const bool collected = e.offset > packet.length;
    for (const auto& [offset, messageKey] : packet.messages) {
      if (messageKey != key || (!collected && offset < e.offset)) continue;
      if (!run.claimedMessages.insert({name, offset}).second) continue;
      run.claimed[i] = true;
      RecordCompletion("\"" + e.text + "\" is in " + name + " already: not mailed again");
      return true;
    }
    if (!run.asked[i]) {
      run.asked[i] = true;
      RecordCompletion("\"" + e.text + "\" never reached " + name + ": mailed now");
    }
  }
  return false;
}

JournalEntry MailEntry(const std::string& packetDos, int64_t offset, const std::string& message) {
  JournalEntry entry;
  entry.kind = JournalKind::Mail;
  entry.packet = PacketName(packetDos);
  entry.offset = offset;
  entry.key = MessageKey(message);
  entry.text = TrimRight(DecodeMail(message.substr(0, MailRecordLength)).subject);
  return entry;
}

void NoteMail(const std::string& packetDos, int64_t offset, const std::string& message) {
  RunJournal& run = Run();
  const JournalEntry entry = MailEntry(packetDos, offset, message);
  run.ahead.resize(run.entries.size(), false);
  for (size_t i = 0; i < run.entries.size(); ++i)
    if (run.ahead[i] && run.entries[i].packet == entry.packet && run.entries[i].key == entry.key &&
        run.entries[i].offset <= offset) {
      run.ahead[i] = false;
      return;
    }
  run.entries.push_back(entry);
  WriteJournal();
}

void NoteMails(const std::vector<RequestMail>& mails) {
  if (mails.empty()) return;
  RunJournal& run = Run();
  run.ahead.resize(run.entries.size(), false);
  std::map<std::string, int64_t> lengths;  // of the packets now, by DOS path
  for (const RequestMail& mail : mails) {
    if (!lengths.count(mail.packet)) lengths[mail.packet] = std::max<int64_t>(RegularFileLength(mail.packet), 0);
    run.entries.push_back(MailEntry(mail.packet, lengths[mail.packet], mail.message));
    run.ahead.push_back(true);
  }
  WriteJournal();
}

JournalEntry CreateEntry(int64_t record, const std::string& requestRecord, const std::string& line) {
  JournalEntry entry;
  entry.kind = JournalKind::Create;
  entry.record = record;
  entry.key = RequestKey(requestRecord);
  entry.text = line;
  return entry;
}

void NoteCreates(const std::vector<JournalEntry>& creates) {
  if (creates.empty()) return;
  for (const JournalEntry& e : creates) Run().entries.push_back(e);
  WriteJournal();
}

std::vector<JournalEntry> FoundCreates() {
  std::vector<JournalEntry> creates;
  for (const JournalEntry& e : Run().found)
    if (e.kind == JournalKind::Create) creates.push_back(e);
  return creates;
}

void RecordCompletion(const std::string& line) { Run().completions.push_back(line); }
const std::vector<std::string>& JournalCompletions() { return Run().completions; }

void EndJournal() {
  RunJournal& run = Run();
  for (size_t i = 0; i < run.found.size(); ++i)
    if (run.found[i].kind == JournalKind::Mail && !run.claimed[i] && !run.asked[i])
      RecordCompletion("\"" + run.found[i].text + "\" (" + run.found[i].packet + "): not asked for by this run");
  WatchAppends(nullptr);
  if (!run.onDisk) return;
  // A journal of a stopped run goes as the run's other files do, traced; this run's
  // own one as it came, quietly.
  if (run.foundState != JournalState::None)
    DeleteFile(JournalPath());
  else
    RemoveFile(JournalPath());
  run.onDisk = false;
}

void ResetJournal() {
  WatchAppends(nullptr);
  g.journal = std::make_shared<RunJournal>();
}

}  // namespace korva

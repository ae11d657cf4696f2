#include "config/config.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/reader_notes.h"
#include "platform/base/record.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

namespace {

struct NetworkLine {
  int16_t number = 0;
  int16_t kind = 0;
  std::string name;
};

// The name field of a networks.lst line: leading blanks skipped; a name in double
// quotes runs to the closing quote; an unquoted one to the next comma.
std::string NextField(const std::string& line, size_t& at) {
  while (at < line.size() && line[at] == ' ') ++at;
  std::string field;
  if (at < line.size() && line[at] == '"') {
    const size_t close = line.find('"', at + 1);
    field = line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
    at = close == std::string::npos ? line.size() : close + 1;
    const size_t comma = line.find(',', at);
    at = comma == std::string::npos ? line.size() : comma + 1;
    return field;
  }
  const size_t comma = line.find(',', at);
  field = TrimRight(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
  at = comma == std::string::npos ? line.size() : comma + 1;
  return field;
}

// A number field runs to the next comma and is read as a number: quotes are no part
// of it, so a quoted number reads as 0.
int16_t NumberField(const std::string& line, size_t& at) {
  const size_t comma = line.find(',', at);
  const std::string field = line.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
  at = comma == std::string::npos ? line.size() : comma + 1;
  return IntValue(field);
}

NetworkLine ParseNetworkLine(const std::string& line) {
  size_t at = 0;
  NetworkLine parsed;
  parsed.number = NumberField(line, at);
  parsed.kind = NumberField(line, at);
  parsed.name = NextField(line, at);
  return parsed;
}

// ChangeDirectory hands back the path in its TrimPath form; the directory stays a
// 40-character blank-padded text.
void ChangeToDirectory(std::string& directory) {
  std::string path = directory;
  ChangeDirectory(path);
  directory = PadText(path, 40);
}

// Notes for --check: what the run reads otherwise than it looks.
void NoteRecordLength(const std::string& path, int64_t size, int32_t length) {
  if (size == 0)
    ReaderNote(path, 0, "missing or empty: its fields read as blanks");
  else if (size != length)
    ReaderNote(path, 0,
               std::to_string(size) + " bytes, not the " + std::to_string(length) + " of its record: " +
                   (size < length ? "the missing bytes read as blanks" : "the bytes after the record are not read"));
}

void NoteNetworkLine(int64_t lineNumber, const std::string& line, const NetworkLine& parsed) {
  const std::string path = TrimPath(g.dataDir) + "\\networks.lst";
  if (TrimBoth(line).empty()) return;
  if (parsed.number < 1) {
    const bool quoted = TrimBoth(TextBefore(line, ",")).starts_with('"');
    ReaderNote(path, lineNumber,
               quoted ? "the network number is in quotes, which reads as 0: the line is skipped (write it as "
                        "number,kind,\"name\")"
                      : "names no network number of 1 or more: the line is skipped");
  } else if (parsed.name.size() > 12) {
    ReaderNote(path, lineNumber,
               "the name \"" + parsed.name + "\" is cut to its 12 characters: \"" +
                   TrimRight(parsed.name.substr(0, 12)) + "\"");
  }
}

// The first line of NET.n gives this BBS's node number, whatever its key.
void NoteNodeNumber(const std::string& path, const std::string& first) {
  const std::string value = TrimBoth(TextAfter(first, "="));
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) return;
  const double node = NumericValue(value);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.10g", node);
  std::string text = "its first line \"" + first + "\" gives this BBS's node number: it reads as " + shown;
  if (node != std::trunc(node))
    text += ", which the run compares exactly: no sub is hosted here and no node is this one";
  ReaderNote(path, 1, text);
}

std::string ReadRecordOne(const std::string& path, int32_t length) {
  OpenFile(path, "RANDOM", "READ", 1, length);
  std::string record = GetRecord(1, 1);  // a short or missing file reads as blanks
  if (ReaderNotesWanted()) NoteRecordLength(path, FileLength(1), length);
  CloseFile(1);
  return record;
}

}  // namespace

const std::vector<SystemPathField>& SystemPathFields() {
  static const std::vector<SystemPathField> fields = {
      {"MainDir", 1, 0, &ProgramState::mainDir},
      {"DataDir", 3, 80, &ProgramState::dataDir},
      {"MessageDir", 8, 280, &ProgramState::messageDir},
  };
  return fields;
}

void LoadConfiguration() {
  FindBuffer() = FindState{};
  if (FindNoCase(UpperCase(g.commandLine), "NETWORKID=") == 0) Fatal("NETWORKID= statement missing");
  g.networkId = IntValue(TextAfter(g.commandLine, "networkid="));
  if (FileExists("syspaths.cfg") == "N") Fatal("Not being run from main ZYNK directory");

  const std::string mainConfig = ReadRecordOne("main.cfg", MainConfigLength);
  g.mainConfig.bbsName = GetText(mainConfig, 0, 40);
  g.mainConfig.signatureLine = GetText(mainConfig, 40, 40);

  const std::string systemPaths = ReadRecordOne("syspaths.cfg", SystemPathsLength);
  for (const SystemPathField& field : SystemPathFields()) g.*field.directory = GetText(systemPaths, field.offset, 40);
  AdoptMainDir(g.mainDir);

  LoadNetworks();
  if (g.networkId < 1 || g.networkId > g.networkCount)
    Fatal("NETWORKID=" + IntText(g.networkId) + " is not a configured network");
}

void LoadNetworks() {
  ShowPhase("Loading Network Configuration");
  ChangeToDirectory(g.dataDir);

  g.networkCount = 0;
  std::string line;
  OpenFile("networks.lst", "INPUT", "READ", 1, 0);
  while (ReadLine(1, line)) {
    const NetworkLine parsed = ParseNetworkLine(line);
    if (parsed.number > g.networkCount) g.networkCount = parsed.number;
  }
  CloseFile(1);
  if (g.networkCount == 0) g.networkCount = 1;

  g.networkTable.assign(static_cast<size_t>(g.networkCount) + 1, NetworkRecord{});
  g.networkTable[1].name = PadText("Marrowlink", 12);
  g.networkTable[1].kind = 1;

  OpenFile("networks.lst", "INPUT", "READ", 1, 0);
  for (int64_t lineNumber = 1; ReadLine(1, line); ++lineNumber) {
    const NetworkLine parsed = ParseNetworkLine(line);
    if (ReaderNotesWanted()) NoteNetworkLine(lineNumber, line, parsed);
    // No entry for numbers below 1; a line added since the first pass has none either.
    if (parsed.number < 1 || parsed.number > g.networkCount) continue;
    g.networkTable[parsed.number].name = PadText(parsed.name, 12);
    g.networkTable[parsed.number].kind = parsed.kind;
  }
  CloseFile(1);

  for (int n = 1; n <= g.networkCount; ++n) {
    const std::string path = TrimPath(g.dataDir) + "\\net." + IntText(static_cast<int16_t>(n));
    if (FileExists(path) != "Y") {
      g.networkTable[n].systemId = std::string(80, ' ');
      continue;
    }
    OpenFile(path, "INPUT", "", 2, 0);
    std::string first;
    ReadLine(2, first);
    g.networkTable[n].systemId = PadText(TextAfter(first, "="), 80);
    if (n == g.networkId && ReaderNotesWanted()) NoteNodeNumber(path, first);
    CloseFile(2);
  }

  ChangeToDirectory(g.mainDir);
  ConsoleWindow(1, ScreenRows);
}

void LoadNetworkDir() {
  const std::string path = TrimPath(g.dataDir) + "\\net." + IntText(g.networkId);
  const int channel = FreeChannel();
  OpenFile(path, "BINARY", "READ", channel, 0);
  const std::string text = ReadAllBytes(channel);
  CloseFile(channel);
  g.networkDir = PadText(NetworkDirOf(text), 40);
}

std::string NetworkDirOf(const std::string& netFile) {
  // The value runs to the end of its line, whether the line ends in CR LF or LF; an
  // end-of-file mark (1A hex) ends the text.
  return TextBefore(FieldValue(TextBefore(netFile, "\x1a"), "netdir=", "\r"), "\n");
}

}  // namespace korva

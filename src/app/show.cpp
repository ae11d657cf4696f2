// Tables and JSON numbers for what korva shows the operator, and --show: a record
// file or packet decoded with the run's own readers.
#include "app/show.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "app/options.h"
#include "app/preview.h"
#include "catalogue/catalogue.h"
#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/file_system.h"
#include "platform/base/text.h"
#include "requests/requests.h"

namespace korva {

namespace {

// One column on the screen but several bytes in UTF-8, so widths in this code are measured with
// TextWidth and not with size().
const std::string Ellipsis = "\u2026";

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx, so masking the top
// two bits tells them from the byte that starts a character.
bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Text that fits comes back unchanged. Otherwise the last column goes to the ellipsis: "abcdefg"
// cut to 5 keeps four characters and becomes "abcd…".
std::string CutTo(const std::string& text, size_t width) {
  if (TextWidth(text) <= width) return text;
  size_t end = 0, columns = 0;
  // Written as columns + 1 < width because width - 1 would wrap around for a width of 0.
  while (end < text.size() && columns + 1 < width) {
    // Steps over one starting byte, then over its continuation bytes, so the cut never falls
    // inside a character.
    ++end;
    while (end < text.size() && Continuation(text[end])) ++end;
    ++columns;
  }
  return text.substr(0, end) + Ellipsis;
}

// Counts the bytes that start a character: "é" is two bytes long but counts as one column.
size_t TextWidth(const std::string& utf8) {
  return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return !Continuation(c); }));
}

// The aligned form works in three passes: measure each column, narrow columns until a line fits,
// then print the headings and rows with the final widths.
std::string RenderTable(const std::vector<TableColumn>& columns, const std::vector<TableRow>& rows, bool aligned,
                        size_t maxWidth) {
  std::string text;
  // Neither the columns nor maxWidth matter here: each row is written with all the cells it has,
  // so a program reading the output gets uncut values.
  if (!aligned) {
    for (const TableRow& row : rows) {
      for (size_t c = 0; c < row.size(); ++c) text += (c ? "\t" : "") + row[c];
      text += "\n";
    }
    return text;
  }
  std::vector<size_t> widths(columns.size(), 0);
  // Starting from the heading's width means that a column of short or missing cells still has room
  // for its heading.
  for (size_t c = 0; c < columns.size(); ++c) widths[c] = TextWidth(columns[c].heading);
  for (const TableRow& row : rows)
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) widths[c] = std::max(widths[c], TextWidth(row[c]));
  constexpr size_t Gap = 2;
  // Computed anew on each call because the loop below changes widths. The test for no columns
  // keeps size() - 1 from wrapping around.
  auto total = [&widths] {
    size_t sum = 0;
    for (const size_t w : widths) sum += w;
    return sum + Gap * (widths.empty() ? 0 : widths.size() - 1);
  };
  // The last narrowable column gives way first, down to its narrowest, then the one
  // before it: the leading texts (a title before its topic) keep the most.
  for (size_t c = columns.size(); c-- > 0 && total() > maxWidth;) {
    if (!columns[c].narrowable) continue;
    // The heading is a lower limit too, so narrowing never cuts a heading, even where narrowest is
    // smaller.
    const size_t narrowest = std::max(columns[c].narrowest, TextWidth(columns[c].heading));
    // Cannot wrap around, since the loop runs only while total() is above maxWidth.
    const size_t excess = total() - maxWidth;
    // A column already at or below its limit is left alone; without the test the unsigned
    // subtraction would wrap. Example: with a total of 100 for a maximum of 80, a last column 30
    // wide with a limit of 12 gives up 18, and the remaining 2 are sought in the columns before
    // it.
    if (widths[c] > narrowest) widths[c] -= std::min(excess, widths[c] - narrowest);
  }
  // Headings and rows both go through here, so they line up. A row with too few cells is filled
  // with blanks, and cells beyond the last column are dropped.
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t c = 0; c < columns.size(); ++c) {
      // The cut must come before the padding is computed: it makes the cell no wider than its
      // column, so the subtraction on the next line cannot go below zero.
      const std::string cell = CutTo(c < cells.size() ? cells[c] : "", widths[c]);
      const std::string pad(widths[c] - TextWidth(cell), ' ');
      if (c) out += std::string(Gap, ' ');
      out += columns[c].rightAligned ? pad + cell : cell + pad;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\n";
  };
  std::vector<std::string> headings;
  for (const TableColumn& column : columns) headings.push_back(column.heading);
  text += line(headings);
  for (const TableRow& row : rows) text += line(row);
  return text;
}

nlohmann::ordered_json JsonNumber(double value) {
  // The finite test is needed because an infinity equals its own trunc(). The limit lies just
  // below 2^53, up to which a double holds every integer exactly, and far inside the range of
  // int64_t, so the cast loses nothing.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
    return static_cast<int64_t>(value);
  return value;
}

namespace {

using Json = nlohmann::ordered_json;

// What --show prints of a file: the table's columns and rows, and the JSON records.
struct Decoded {
  std::vector<TableColumn> columns;
  // Cells are matched to columns by position alone, so each decoder must list both in the same
  // order.
  std::vector<TableRow> rows;
  Json records = Json::array();
};

// NUL padding shows as blanks, which go with the others.
std::string Text(const std::string& cp437) { return TrimBoth(Cp437ToUtf8(cp437)); }
std::string Number(int64_t value) { return std::to_string(value); }

// Bit 0 is A ... bit 25 is Z.
std::string FlagLetters(int32_t flags) {
  std::string letters;
  // Flags of 5 (bits 0 and 2) give "AC". Bits above 25 have no letter and are left out; the JSON
  // of a message base carries the whole number as accessBits as well.
  for (int bit = 0; bit < 26; ++bit)
    if (static_cast<uint32_t>(flags) & (1u << bit)) letters += static_cast<char>('A' + bit);
  return letters;
}

std::string NameMode(int16_t mode) {
  switch (mode) {
    case 0: return "handle";
    case 1: return "real name";
    case 2: return "anonymous";
    // A value outside the known modes is shown as its number, so that an odd record can still be
    // inspected.
    default: return std::to_string(mode);
  }
}

// Cuts the bytes into pieces of length, which must not be 0 or the loop would never end. A shorter
// piece at the end would be dropped; Decode refuses such a file before it gets here.
std::vector<std::string> Records(const std::string& bytes, size_t length) {
  std::vector<std::string> records;
  for (size_t at = 0; at + length <= bytes.size(); at += length) records.push_back(bytes.substr(at, length));
  return records;
}

Decoded Database(const std::string& bytes) {
  Decoded d;
  // Narrowing starts at the end: TITLE shrinks first, down to 12 columns, and only then FLAGS.
  d.columns = {{"REC", true}, {"BASE"}, {"GROUP"}, {"MAX", true}, {"READ", true}, {"WRITE", true},
               {"AGE", true}, {"FLAGS", false, true}, {"TITLE", false, true, 12}};
  int64_t number = 0;
  for (const std::string& bytesOfOne : Records(bytes, MessageBaseRecordLength)) {
    const MessageBaseRecord r = DecodeMessageBase(bytesOfOne);
    const std::string group = Cp437ToUtf8(std::string(1, r.group));
    // The row raises number and the JSON record below reuses it, so the row has to be built first.
    // Numbering starts at 1.
    d.rows.push_back({Number(++number), Text(r.baseName), group, Number(r.maxMessages), Number(r.readLevel),
                      Number(r.writeLevel), Number(r.minimumAge), FlagLetters(r.accessFlags), Text(r.title)});
    d.records.push_back({{"record", number},
                         {"baseName", Text(r.baseName)},
                         {"title", Text(r.title)},
                         {"group", group},
                         {"maxMessages", r.maxMessages},
                         {"readLevel", r.readLevel},
                         {"writeLevel", r.writeLevel},
                         {"minimumAge", r.minimumAge},
                         {"accessFlags", FlagLetters(r.accessFlags)},
                         {"accessBits", r.accessFlags},
                         {"taglineFile", r.taglineFile},
                         {"names", NameMode(r.nameMode)},
                         {"randomTitleFile", r.randomTitleFile},
                         {"qwkConference", r.qwkConference},
                         {"moderatorUser", r.moderatorUser},
                         {"netValidate", r.netValidate != 0}});
  }
  return d;
}

// Shared by Email and Packet; counter is the key for the running number, "record" or "message".
// The ordered JSON type keeps the keys in the order written here.
Json MailJson(const char* counter, int64_t number, const MailRecord& m) {
  return {{counter, number},
          {"status", m.status},
          {"secondStatus", m.secondStatus},
          {"senderName", Text(m.senderName)},
          {"recipientName", Text(m.recipientName)},
          {"senderAddress", Text(m.senderAddress)},
          {"recipientAddress", Text(m.recipientAddress)},
          {"network", m.network},
          {"secondNetwork", m.secondNetwork},
          {"thirdNetwork", m.thirdNetwork},
          {"timeStamp", m.timeStamp},
          {"subject", Text(m.subject)},
          {"date", Text(m.dateText)},
          {"attachName", Text(m.attachName)},
          {"attachPath", Text(m.attachPath)},
          {"messageKind", Text(m.messageKind)},
          {"textLength", m.textLength}};
}

// The order must match the cells of MailRow. SENDER is narrowed before SUBJECT.
std::vector<TableColumn> MailColumns(const char* counter) {
  return {{counter, true}, {"ST", true},      {"NET", true}, {"FROM"}, {"TO"},
          {"SUBJECT", false, true, 20},   {"SENDER", false, true, 13}};
}

// FROM and TO show the addresses; the sender's name goes in the last column, and the recipient's
// name appears only in the JSON.
TableRow MailRow(int64_t number, const MailRecord& m) {
  return {Number(number), Number(m.status), Number(m.network), Text(m.senderAddress), Text(m.recipientAddress),
          Text(m.subject), Text(m.senderName)};
}

Decoded Email(const std::string& bytes) {
  Decoded d;
  d.columns = MailColumns("REC");
  int64_t number = 0;
  for (const std::string& bytesOfOne : Records(bytes, MailRecordLength)) {
    const MailRecord m = DecodeMail(bytesOfOne);
    d.rows.push_back(MailRow(++number, m));
    d.records.push_back(MailJson("record", number, m));
  }
  return d;
}

// Messages carry texts of varying length, so SplitPacket finds their bounds instead of Records.
// The file name is needed only for the error text.
Decoded Packet(const std::string& bytes, const std::string& file) {
  std::string problem;
  const std::vector<PacketMessage> messages = SplitPacket(bytes, &problem);
  // A packet that does not split cleanly is refused as a whole, even if some messages were read
  // before the problem.
  if (!problem.empty()) Fatal(file + " is no whole number of messages: " + problem);
  Decoded d;
  d.columns = MailColumns("MSG");
  int64_t number = 0;
  for (const PacketMessage& message : messages) {
    d.rows.push_back(MailRow(++number, message.record));
    Json json = MailJson("message", number, message.record);
    json["offset"] = message.offset;
    json["text"] = TextLines(message.text);
    // The lines are still CP437 at this point. They must be converted before the JSON is written,
    // because dump() throws on strings that are not UTF-8.
    for (auto& line : json["text"]) line = Cp437ToUtf8(line.get<std::string>());
    d.records.push_back(json);
  }
  return d;
}

Decoded History(const std::string& bytes) {
  Decoded d;
  d.columns = {{"REC", true}, {"SUB", true}, {"HOST", true}};
  int64_t number = 0;
  for (const std::string& bytesOfOne : Records(bytes, HistoryRecordLength)) {
    const HistoryRecord r = DecodeHistory(bytesOfOne);
    d.rows.push_back({Number(++number), Number(r.subNumber), Number(r.hostNode)});
    d.records.push_back({{"record", number}, {"sub", r.subNumber}, {"host", r.hostNode}});
  }
  return d;
}

Decoded AreaNames(const std::string& bytes) {
  Decoded d;
  // TOPIC gives way first, then TITLE down to 16 columns; BASE is never cut.
  d.columns = {{"REC", true}, {"BASE"}, {"TITLE", false, true, 16}, {"TOPIC", false, true}};
  int64_t number = 0;
  for (const std::string& bytesOfOne : Records(bytes, AreaNameRecordLength)) {
    const AreaNameRecord r = DecodeAreaName(bytesOfOne);
    d.rows.push_back({Number(++number), Text(r.baseName), Text(r.description), Text(r.topic)});
    d.records.push_back(
        {{"record", number}, {"base", Text(r.baseName)}, {"title", Text(r.description)}, {"topic", Text(r.topic)}});
  }
  return d;
}

// The files --show knows, by name; recordLength 0: a packet (records with texts).
struct ShownKind {
  // Must be in upper case, since Decode compares it with the upper-cased file name.
  const char* name;
  size_t recordLength;
  // Null for packets, which Decode hands to Packet before it would use this pointer.
  Decoded (*decode)(const std::string& bytes);
};

const ShownKind Kinds[] = {
    {"DATABASE.CFG", MessageBaseRecordLength, Database}, {"EMAIL.DAT", MailRecordLength, Email},
    {"SPOOL.NET", 0, nullptr},  {"LOCAL.NET", 0, nullptr},
    {"KORVA.DAT", HistoryRecordLength, History},         {"KORVA.NAM", AreaNameRecordLength, AreaNames},
};

Decoded Decode(const std::string& file) {
  // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole string is the
  // name. "C:\bbs\email.dat" gives "EMAIL.DAT".
  const std::string name = UpperCase(file.substr(file.find_last_of("/\\") + 1));  // a DOS path too
  const ShownKind* kind = nullptr;
  for (const ShownKind& k : Kinds)
    if (name == k.name) kind = &k;
  if (!kind)
    Fatal("Cannot show " + file +
          ": only database.cfg, email.dat, spool.net, local.net, korva.dat and korva.nam are known by name");
  // Only a regular file: a pipe or a device would hold the open or the read for good.
  fs::FileStatus status;
  // A path whose status cannot be read passes this test and is left for OpenFile to deal with.
  if (fs::Host().Status(HostPath(file), status) == 0 && !status.IsRegular())
    Fatal("Cannot show " + file + ": it is not a regular file");
  // Read through the file layer as a run reads, without a trace file: "INPUT" opens
  // nothing that is missing (a record open would create it).
  const int channel = FreeChannel();
  OpenFile(file, "INPUT", "READ", channel, 0);
  const std::string bytes = ReadAllBytes(channel);
  CloseFile(channel);
  // Has to come before the size check: a record length of 0 would make the remainder below a
  // division by zero.
  if (kind->recordLength == 0) return Packet(bytes, file);
  // An empty file passes and gives no records: a table with headings only on a terminal, an empty
  // array in JSON.
  if (bytes.size() % kind->recordLength != 0)
    Fatal(file + " is " + std::to_string(bytes.size()) + " bytes, not a whole number of " +
          std::to_string(kind->recordLength) + "-byte records");
  return kind->decode(bytes);
}

}  // namespace

// Decoding finishes before anything is printed, so a file that is refused leaves only an error
// line on stderr and status 1.
int RunShow(const std::string& file, bool json) {
  Decoded decoded;
  try {
    decoded = Decode(file);
  } catch (const FatalError& error) {
    // Decode may have stopped between OpenFile and CloseFile, leaving its channel open.
    CloseAllFiles(true);
    std::fprintf(stderr, "%s\n", HostText(error.what()).c_str());
    return 1;
  } catch (const std::exception& error) {
    CloseAllFiles(true);
    std::fprintf(stderr, "*** Fatal Error - %s ***\n", error.what());
    return 1;
  }
  std::string text;
  if (json) {
    const Json whole = {{"file", HostText(file)}, {"records", decoded.records}};
    text = whole.dump(2) + "\n";
  } else {
    // A terminal gets the aligned table, while a pipe or a redirected file gets the tab-separated
    // rows.
    text = RenderTable(decoded.columns, decoded.rows, isatty(STDOUT_FILENO) != 0);
  }
  // Output that could not be written also counts as a failure, so a caller can rely on status 0
  // meaning that the report went out.
  return WriteReport(text) ? 0 : 1;
}

}  // namespace korva

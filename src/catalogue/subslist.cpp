// SUBSLIST.NET reader: builds the SubscriptionTable and rewrites "korva.nam".
#include <string>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"
#include "platform/base/reader_notes.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"

namespace korva {

namespace {

const std::string HeadingMark = "   Area #";
constexpr size_t AreaWriteBatch = 1024;  // records gathered per write of "korva.nam"

std::string SubsListPath() { return NetworkPath("subslist.net"); }

// Columns from..to (counted from 1) of a line; shorter lines give what they hold.
std::string Columns(const std::string& line, size_t from, size_t to) {
  if (line.size() < from) return std::string();
  return line.substr(from - 1, to - from + 1);
}

// Sub numbers 100 to 199 are reserved and never enter the table; the test uses
// the number as read, before it is made whole.
bool TakenNumber(double subNumber) { return subNumber < 100 || subNumber > 199; }

bool IsHeadingLine(const std::string& line) { return line.compare(0, HeadingMark.size(), HeadingMark) == 0; }

bool PlainNumber(const std::string& field) {
  const std::string digits = TrimBoth(field);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Notes for --check: a line that the columns read otherwise than it looks.
void NoteSubsListLine(int64_t lineNumber, const std::string& line) {
  auto note = [&](const std::string& text) { ReaderNote(SubsListPath(), lineNumber, text); };
  if (line.find('\t') != std::string::npos) note("holds a tab: columns are counted in bytes, and a tab is one byte");
  if (IsHeadingLine(line) && TrimRight(Columns(line, 21, line.size())).size() > 24)
    note("the topic is cut to its 24 characters: " + Quoted(TrimRight(Columns(line, 21, line.size())).substr(0, 24)));
  if (!IsSubLine(line)) return;
  const double number = NumericValue(Columns(line, 1, 9));
  const std::string title = TrimBoth(Columns(line, 20, line.size()));
  if (!TakenNumber(number)) {
    note("sub number " + LongText(ToInt32(number)) + ": numbers 100 to 199 are reserved, the line is skipped");
  } else if (!PlainNumber(Columns(line, 1, 9)) || !PlainNumber(Columns(line, 11, 19))) {
    note("read by columns: sub " + LongText(ToInt32(number)) + " from columns 1-9 " + Quoted(Columns(line, 1, 9)) +
         ", host " + LongText(LongValue(Columns(line, 11, 19))) + " from columns 11-19 " +
         Quoted(Columns(line, 11, 19)) + ", title " + Quoted(title) + " from column 20 on");
  } else if (title.size() > 32) {
    note("the title is cut to its 32 characters: " + Quoted(TrimRight(title.substr(0, 32))));
  }
}

int32_t CountSubLines() {
  const int channel = FreeChannel();
  OpenFile(SubsListPath(), "INPUT", "READ", channel, 0);
  ShowStatus("    Reading SUBSLIST.NET");
  int32_t count = 0;
  std::string line;
  while (ReadLine(channel, line))
    if (IsSubLine(line) && TakenNumber(NumericValue(Columns(line, 1, 9)))) ++count;
  CloseFile(channel);
  return count;
}

}  // namespace

void ReadSubsList() {
  const int32_t counted = CountSubLines();
  g.subscriptionTable.assign(static_cast<size_t>(counted) + 1, SubscriptionEntry{});

  const int listChannel = FreeChannel();
  OpenFile(SubsListPath(), "INPUT", "READ", listChannel, 0);
  DeleteFile(AreaNamePath());
  const int nameChannel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "", nameChannel, AreaNameRecordLength);
  ShowStatus("    Processing SUBSLIST.NET");

  // Records are gathered and written in batches; the bytes are those of one
  // record written after another.
  std::string pending;
  int32_t pendingFrom = 1;
  auto flush = [&] {
    if (!pending.empty()) PutBytes(nameChannel, int64_t{pendingFrom - 1} * AreaNameRecordLength + 1, pending);
    pending.clear();
    pendingFrom = g.subCount + 1;
  };

  g.subCount = 0;
  std::string heading;
  std::string line;
  for (int64_t lineNumber = 1; ReadLine(listChannel, line); ++lineNumber) {
    if (ReaderNotesWanted()) NoteSubsListLine(lineNumber, line);
    if (IsSubLine(line)) {
      const double number = NumericValue(Columns(line, 1, 9));
      if (!TakenNumber(number)) continue;
      ++g.subCount;
      // The file may have grown since it was counted (it is shared): keep every line.
      if (g.subCount > counted) g.subscriptionTable.emplace_back();
      SubscriptionEntry& entry = g.subscriptionTable[static_cast<size_t>(g.subCount)];
      entry.subNumber = ToInt32(number);
      entry.hostNode = LongValue(Columns(line, 11, 19));
      entry.historyState = 'N';
      entry.subscribed = 'N';
      AreaNameRecord record;
      record.description = PadText(TrimBoth(Columns(line, 20, line.size())), 32);
      record.topic = PadText(heading, 24);
      record.baseName = std::string(8, ' ');
      pending += EncodeAreaName(record);
      if (pending.size() >= AreaWriteBatch * AreaNameRecordLength) flush();
    } else if (IsHeadingLine(line)) {
      heading = TrimRight(Columns(line, 21, line.size()));
    }
  }
  flush();
  g.subscriptionTable.resize(static_cast<size_t>(g.subCount) + 1);
  CloseFile(nameChannel);
  CloseFile(listChannel);
  BuildSubIndex();
}

}  // namespace korva

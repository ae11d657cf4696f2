/*
 * Passes readers' remarks to one replaceable collector and drops them when none is set.
 */
#include "platform/base/reader_notes.h"

#include <utility>

namespace korva {

namespace reader_notes_internal {
bool collecting = false;
}

namespace {
ReaderNoteCollector collector;
}

void CollectReaderNotes(ReaderNoteCollector next) {
  collector = std::move(next);
  // Must change together with collector: the inline ReaderNotesWanted sees only this flag.
  reader_notes_internal::collecting = static_cast<bool>(collector);
}

void ReaderNote(const std::string& dosPath, int64_t line, const std::string& text) {
  if (collector) collector(dosPath, line, text);
}

void NotePartialRecord(const std::string& dosPath, int64_t size, int64_t recordLength) {
  // The length test comes first because a zero length would divide by zero. For 300 bytes in
  // records of 131, the note reports the last 38.
  if (recordLength <= 0 || size % recordLength == 0) return;
  ReaderNote(dosPath, 0,
             std::to_string(size) + " bytes are not whole records of " + std::to_string(recordLength) + ": the last " +
                 std::to_string(size % recordLength) + " bytes are not read");
}

}  // namespace korva

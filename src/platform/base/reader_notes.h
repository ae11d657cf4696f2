#pragma once
// What a reader passes over: a line it skips, a field it cuts, a number that runs
// into the next column. The readers say so here in one call; nothing is kept unless
// a collector is set (korva --check), and what they read never depends on it.
#include <cstdint>
#include <functional>
#include <string>

namespace korva {

// line: the line or record of the file, counted from 1; 0 for the file as a whole.
using ReaderNoteCollector = std::function<void(const std::string& dosPath, int64_t line, const std::string& text)>;

// Sets the collector; an empty one ends the collecting.
void CollectReaderNotes(ReaderNoteCollector collector);

namespace reader_notes_internal {
extern bool collecting;
}
// Whether a collector is set: a reader tests this before it looks for anything to note.
inline bool ReaderNotesWanted() { return reader_notes_internal::collecting; }

void ReaderNote(const std::string& dosPath, int64_t line, const std::string& text);
// The note of a record file whose size is not whole records: its last bytes are not read.
void NotePartialRecord(const std::string& dosPath, int64_t size, int64_t recordLength);

}  // namespace korva

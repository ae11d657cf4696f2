#pragma once
// The record of one run's changes to the tree, and the private copy-on-write view
// through which a run can go without touching the tree.
//
// Off (the usual run): every hook hands its host path straight back; nothing is kept.
// Record: the tree is written as usual; the state of each file before the run's first
//   write, deletion or replacement of it is kept, to be compared at the end.
// View: the tree is only read. Writes go to copies in a temporary directory (the file
//   is copied up on its first write), reads see those copies first, a deletion hides
//   the file (a whiteout), and directory searches see the merged listing.
//
// The hooks take host paths as HostPath gives them; a file is known by its directory's
// real path and its name, so two spellings of one directory are one file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva {

enum class ChangeMode { Off, Record, View };

namespace changes_internal {
extern ChangeMode mode;
}
inline ChangeMode CurrentChangeMode() { return changes_internal::mode; }
inline bool ViewActive() { return changes_internal::mode == ChangeMode::View; }

// Starts a record (forgetting any earlier one). View makes the view's directory
// (under TMPDIR); a failure to make it is a fatal error.
void StartChanges(ChangeMode mode);
// Removes the view's directory and turns the hooks off; the record stays for
// CollectChanges. Safe to call more than once.
void StopChanges();
// Removes the view's directory with system calls only: for the quit signals' path.
void RemoveViewForSignal();
// The view's directory ("" when there is none).
std::string ViewDirectory();

// --- hooks of the file layer --------------------------------------------------------
// The file a read of host opens: the view's copy, a path that does not exist for a
// hidden file, or host itself.
std::string ViewForRead(const std::string& host);
// The file a write of host opens or creates; the view copies the file up first.
// keepContent: the write continues the file's bytes (append, in-place write); false
// for a write that empties or replaces it. Records the file as touched.
std::string ViewForWrite(const std::string& host, const std::string& dosPath, bool keepContent);
// Records the deletion of host and hides it in the view. Returns the file to unlink:
// host, the view's copy, or "" when there is nothing to unlink.
std::string ViewForDelete(const std::string& host, const std::string& dosPath);
// Whether host exists as the run sees it (lstat: links are entries too).
bool ViewExists(const std::string& host);
// A file of the tree that the view has deleted.
bool ViewHides(const std::string& host);
// Names of the files that the view holds in the host directory hostDir.
std::vector<std::string> ViewNamesIn(const std::string& hostDir);
// Before an in-place write of size bytes at offset (from 0) to host, open as fd:
// keeps the bytes it overwrites where the record holds no copy of the whole file.
inline void NoteOverwrite(const std::string& host, fs::File& file, int64_t offset, size_t size);

// --- the record ---------------------------------------------------------------------
// Bytes of a file before and after the run, over one stretch of it.
struct ChangeWindow {
  int64_t offset = 0;
  std::string before, after;
};

struct FileChange {
  std::string dosPath;   // as the run first named it
  std::string hostPath;  // the file on the host
  bool existed = false;  // before the run
  bool exists = false;   // after it
  int64_t sizeBefore = 0, sizeAfter = 0;
  // complete: windows is one window holding both whole files. Otherwise the windows
  // hold every stretch that changed (with record-aligned edges), unless contentsKnown
  // is false: then only the sizes are known.
  bool complete = true;
  bool contentsKnown = true;
  std::vector<ChangeWindow> windows;
};

// Record length of a file, 0 for text: aligns the windows of large files.
using AlignmentOf = std::function<int64_t(const std::string& hostPath)>;

// The files the run created, changed or deleted, in the order it first touched them.
// A file that holds the bytes it held before is not listed. Reads the files' contents
// (only now: recording itself compares nothing).
std::vector<FileChange> CollectChanges(const AlignmentOf& alignment);

// Files at most this long are kept whole at their first touch in a recorded run;
// longer ones by size, last bytes and overwritten stretches.
void SetWholeCopyLimit(int64_t bytes);

// --- inline fast path ---------------------------------------------------------------
void NoteOverwriteRecorded(const std::string& host, fs::File& file, int64_t offset, size_t size);
inline void NoteOverwrite(const std::string& host, fs::File& file, int64_t offset, size_t size) {
  if (changes_internal::mode == ChangeMode::Record) NoteOverwriteRecorded(host, file, offset, size);
}

}  // namespace korva

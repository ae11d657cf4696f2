#pragma once
// The record of one run's changes to the tree, and the private copy-on-write view
// through which a run can go without touching the tree. Each is a file system put in
// place of the host's below the file layer, which never learns which one it has.
//
// Off (the usual run): the host's file system; nothing is kept.
// Record: the tree is written as usual; the state of each file before the run's first
//   write, deletion or replacement of it is kept, to be compared at the end.
// View: the tree is only read. Changes stay in memory over it, and every operation
//   answers as the tree would after them.
//
// A file is known by its directory's real path and its name, so two spellings of one
// directory are one file.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korva {

enum class ChangeMode { Off, Record, View };

// Starts a record (forgetting any earlier one) and puts its file system in place.
void StartChanges(ChangeMode mode);
// Puts the host's file system back and drops the record. Safe to call more than once.
void StopChanges();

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

// How the visitor reads one file's change. alignment: its record length, 0 for text,
// which aligns the windows of large files. sizesSuffice: when the file came, went or
// changed its length, the visitor needs no windows, and none are read (contentsKnown
// is false); a file of the same length is still compared byte for byte.
struct Reading {
  int64_t alignment = 0;
  bool sizesSuffice = false;
};
using ReadingOf = std::function<Reading(const std::string& hostPath)>;

// The files the run created, changed or deleted, in the order it first touched them.
// A file that holds the bytes it held before is not listed. Reads the files' contents
// (only now: recording itself compares nothing).
std::vector<FileChange> CollectChanges(const ReadingOf& reading);
// The same one file at a time: a change and its windows live only while visit runs,
// so that no more than one file's windows are held.
using ChangeVisitor = std::function<void(const FileChange&)>;
void VisitChanges(const ReadingOf& reading, const ChangeVisitor& visit);

// Files at most this long are kept whole at their first touch in a recorded run;
// longer ones by size, last bytes and overwritten stretches.
void SetWholeCopyLimit(int64_t bytes);

}  // namespace korva

#pragma once
// Shared between the file services' own sources; not for the phases.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva {

// Bytes that a waiting change and a held file may share (a copy of a held work file is
// the same bytes until one of them changes, which makes new bytes).
using SharedBytes = std::shared_ptr<const std::string>;
inline size_t SizeOf(const SharedBytes& bytes) { return bytes ? bytes->size() : 0; }

bool HasDrive(const std::string& dosPath);
std::string DriveRoot(int drive);
void SelectDrive(char letter);
void SetCurrentDirectory(const std::string& dosPath);
// A relative DOS path as the full path of the current directory, for messages.
std::string DisplayPath(const std::string& dosPath);
// Lists an open in the trace as TraceOpen does, without writing it out yet: the line
// reaches the trace file with the next real open or change.
void RecordOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
                int32_t recordLength);
// Writes the trace line of an open ("path,mode,access,channel,length") to channel 9.
void TraceOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
               int32_t recordLength);
// The network-log lines waiting or written in a group reach the disk (flushed, with
// their directories), before the group's changes are made.
void FlushLogLines();
// The length an "INPUT" channel opened on path (channel: a free one) and closed again
// would have found, with that open's trace line, settling and failures; the file is
// asked for its status, not opened, and read access is asked only where the permission
// bits do not show it.
int64_t InputLength(const std::string& path, int channel);
// The same for a path whose host path the caller has just looked up.
int64_t InputLength(const std::string& path, const std::string& host, int channel);
// How many files a batch may hold open at once: most, or a quarter of the descriptors
// the process may open where that is fewer, so that the rest of the run keeps its own.
size_t FilesOpenAtOnce(size_t most);
// Keep the cached directory listings in step with the program's own changes.
void BeforeDirectoryChange(const std::string& hostPath);
// A name made or replaced has the type given (the listing forgets it when Unknown).
void AfterDirectoryChange(const std::string& hostPath, bool exists, fs::EntryType type = fs::EntryType::Unknown);
// Crash-safe copy: written beside the target, flushed and renamed over it.
void CopyFileSafely(const std::string& fromDos, const std::string& toDos);
// The refusal of WriteRefusal for a host file: 0 (none), EACCES (read-only) or ELOOP
// (a symbolic link, which deleting may still remove). A failed status query stops the
// run naming dosPath.
int ChangeRefusal(const std::string& host, const std::string& dosPath, bool deleting);
// Stops the run: verb and dosPath as in FatalFile, the reason of the refusal.
[[noreturn]] void RefuseChange(const std::string& verb, const std::string& dosPath, int refusal);
// The entries of a directory (with types: each one's as the directory records it); a
// missing directory has none, any other failure to list it is fatal.
std::vector<std::string> DirectoryEntries(const std::string& hostDir, const std::string& dosDir,
                                          std::vector<fs::EntryType>* types = nullptr);
// The deletion of "del": a missing file is no error.
void RemoveFile(const std::string& dosPath);

// Trace and network-log lines that wait in memory are written out: called before any
// change to the tree, so that a crash leaves every line of what came before it.
void BeforeChange();
// Bytes of hostPath kept by open channels are stale: the file was changed otherwise.
void FileChanged(const std::string& hostPath);
// A waiting grouped change of hostPath (or of any file of the directory hostDir) is
// carried out first. dosPath names the file in a fatal line.
void SettleChanges(const std::string& hostPath, const std::string& dosPath);
void SettleDirectory(const std::string& hostDir);
// Carries out the waiting grouped changes; quietly: errors are swallowed (a run that
// is already stopping).
void RunWaitingChanges(bool quietly);
bool GroupActive();

// While a ChangeGroup lives, a file written whole through an "OUTPUT" channel where no
// file of its name is, in a directory this run may write, is held in memory when the
// channel closes, as the work files of a step are: copied from, it becomes a
// crash-safe replacement made from its bytes; deleted, it is dropped; it reaches the
// disk (as the channel would have written it) before anything else opens, lists or
// deletes it, and where the group's changes are made. A group left by a fatal error
// drops it, as it never reached the disk.
bool MayHold(const std::string& hostPath, const std::string& dosPath);
// The bytes a waiting change of a ChangeGroup will give the file (nullptr: none, or
// deleted, when the waiting change deletes it): reads see them without the change
// being made first.
const std::string* WaitingBytes(const std::string& hostPath, bool& deleted);
void Hold(const std::string& hostPath, const std::string& dosPath, std::string bytes);
SharedBytes HeldBytes(const std::string& hostPath);  // nullptr: not held
// ReplaceLater of bytes shared with a held file.
void ReplaceLater(const std::string& dosPath, SharedBytes bytes, const std::string& verb);
bool DropHeld(const std::string& hostPath);
void WriteOutHeld(bool quietly);  // every held file to disk; quietly: dropped
// Writes a held file as its "OUTPUT" channel would have (files.cpp).
void WriteHeldFile(const std::string& hostPath, const std::string& dosPath, const std::string& bytes);
// Network-log lines waiting in a group reach their files (each in one write); with
// close, the files are closed too.
void WriteOutAppends(bool close, bool quietly);
// Flushes each open file; errors[i] is the error of files[i] (0: flushed). Many files
// are flushed from several threads at once, so that the disk commits them together
// rather than one after another; every file is flushed whatever threads could start.
std::vector<int> FlushTogether(const std::vector<fs::File*>& files);
// The directory joins the ones SyncPending flushes.
void SyncDirectoryLater(const std::string& hostDir, const std::string& dosDir);

// How files this run creates in the directory come out: mode, owner group; whether it
// may create them (dosPath names the file looked at in a fatal line).
uint32_t NewFileMode();
uint32_t NewFileGroup(const std::string& hostDir, const std::string& dosPath);
bool HostDirectoryWritable(const std::string& hostDir, const std::string& dosPath);
// The removal of leftovers that the first replacement in a directory makes.
void ClearLeftovers(const std::string& targetDos);
// True when replacing the file with bytes would change nothing that can be seen: a
// regular file of one link, owned as a new file would be, holding exactly these bytes,
// in a directory this run may write (else the replacement would fail: it is made).
bool HoldsBytes(const std::string& targetDos, const std::string& bytes);

// Crash-safe replacement of a file: a hidden file of our own naming is written beside
// the target, flushed, renamed over it, and the directory flushed, so that the target
// is at every moment its old content or the new one. Until Commit the target is
// untouched; the hidden file is removed on every failure and when abandoned. The first
// replacement in a directory removes the hidden files that an interrupted run left.
class Replacement {
 public:
  // verb begins the fatal lines about the target ("Cannot write", "Cannot copy to").
  Replacement(const std::string& targetDos, const std::string& verb);
  ~Replacement();  // abandons an uncommitted replacement
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  fs::File& File() { return *file_; }
  void Write(const char* data, size_t size);  // whole, or a fatal error
  void Commit();  // Flush, Install and the directory flushed
  // The new file is not wanted: closed and removed, either failing stops the run
  // naming the hidden file, so that none is left behind unsaid.
  void Discard();

  // The stages of Commit, for changes made as a group.
  void StartWriteback();  // the disk starts writing the new bytes
  void Flush();           // the new bytes are on disk
  int FlushQuietly();     // the same, giving the error (0: none); safe on any thread
  [[noreturn]] void FlushFailed(int error);
  void Install();         // renamed over the target
  void SyncDirectory();   // the rename is on disk
  const std::string& Directory() const { return directory_; }

 private:
  [[noreturn]] void Fail(int error);
  void Abandon();

  std::string targetDos_, verb_, target_, temp_, directory_;
  std::unique_ptr<fs::File> file_;
};

// The bytes of fd from offset on, up to size of them (fewer at the end of the file); a
// failed read stops the run naming dosPath.
std::string ReadBytesAt(fs::File& file, int64_t offset, size_t size, const std::string& dosPath);
}  // namespace korva

#pragma once
// Shared between the file services' own sources; not for the phases.
#include <cstddef>
#include <string>

namespace korva {
bool HasDrive(const std::string& dosPath);
std::string DriveRoot(int drive);
void SelectDrive(char letter);
void SetCurrentDirectory(const std::string& dosPath);
// A relative DOS path as the full path of the current directory, for messages.
std::string DisplayPath(const std::string& dosPath);
// Writes the trace line of an open ("path,mode,access,channel,length") to channel 9.
void TraceOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
               int32_t recordLength);
// Keep the cached directory listings in step with the program's own changes.
void BeforeDirectoryChange(const std::string& hostPath);
void AfterDirectoryChange(const std::string& hostPath, bool exists);
// Crash-safe copy: written beside the target, flushed and renamed over it.
void CopyFileSafely(const std::string& fromDos, const std::string& toDos);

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

  int Fd() const { return fd_; }
  void Write(const char* data, size_t size);  // whole, or a fatal error
  void Commit();

 private:
  [[noreturn]] void Fail(int error);
  void Abandon();

  std::string targetDos_, verb_, target_, temp_, directory_;
  int fd_ = -1;
};

// Starts a run: the record of directories already cleared of leftovers is emptied.
void ResetReplacements();
}  // namespace korva

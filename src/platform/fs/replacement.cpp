// The crash-safe replacement of a file over the file system in use: a hidden file of
// our own naming written beside the target, flushed, renamed over it, the directory
// flushed; and the removal of the hidden files that an interrupted run left.
#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/fs/file_system.h"
#include "platform/fs/layer_state.h"

namespace korva {

namespace {

const std::string TempPrefix = ".korva-copy-";
constexpr size_t TempRandomPart = 6;  // mkstemp's XXXXXX
constexpr size_t ComparePiece = 256 * 1024;

bool IsOurTempName(const std::string& name) {
  if (name.size() != TempPrefix.size() + TempRandomPart || name.compare(0, TempPrefix.size(), TempPrefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(TempPrefix.size()), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}


// Hidden files of our naming that a killed run left beside their targets go the
// first time a run writes a replacement into that directory.
void RemoveLeftovers(const std::string& hostDir, const std::string& dosDir) {
  if (!FileLayer().clearedDirectories.insert(hostDir).second) return;
  for (const std::string& name : DirectoryEntries(hostDir.empty() ? "." : hostDir, dosDir)) {
    if (!IsOurTempName(name)) continue;
    const std::string host = hostDir + name;
    fs::FileStatus st;
    if (const int error = fs::Current().LinkStatus(host, st)) {
      if (error == ENOENT) continue;
      FatalFile("Cannot access", dosDir + name, error);
    }
    if (!st.IsRegular()) continue;
    BeforeDirectoryChange(host);
    fs::Current().NameFile(host, dosDir + name);
    const int error = fs::Current().Delete(host);
    if (error != 0 && error != ENOENT) FatalFile("Cannot delete", dosDir + name, error);
    AfterDirectoryChange(host, false);
  }
}

// The DOS directory part of a path, with its separator ("C:\ZYNK\" of "C:\ZYNK\A.DAT").
std::string DosDirectoryOf(const std::string& dosPath) {
  const std::string path = DisplayPath(dosPath);
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : "";  // "C:NAME"
}

// Only "no such file" and a missing directory on the way mean absent.
bool Absent(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

uint32_t NewFileMode() { return 0666 & ~Identity().mask; }

void ClearLeftovers(const std::string& targetDos) {
  const std::string target = HostPath(targetDos);
  RemoveLeftovers(target.substr(0, target.find_last_of('/') + 1), DosDirectoryOf(targetDos));
}

bool HoldsBytes(const std::string& targetDos, const std::string& bytes) {
  const std::string target = HostPath(targetDos);
  const std::string directory = target.substr(0, target.find_last_of('/') + 1);
  if (!HostDirectoryWritable(directory.empty() ? "." : directory, targetDos)) return false;
  fs::FileSystem& files = fs::Current();
  fs::FileStatus st;
  if (const int error = files.LinkStatus(target, st)) {
    if (Absent(error)) return false;
    FatalFile("Cannot access", DisplayPath(targetDos), error);
  }
  if (!st.IsRegular() || st.links != 1 || st.user != Identity().user ||
      st.group != NewFileGroup(directory.empty() ? "." : directory, targetDos) ||
      st.size != static_cast<int64_t>(bytes.size()))
    return false;
  fs::OpenMode reading;
  reading.noFollow = true;
  std::unique_ptr<fs::File> file;
  if (const int error = files.Open(target, reading, file)) FatalFile("Cannot open", DisplayPath(targetDos), error);
  // Compared a piece at a time, so that a large file is never held twice.
  bool same = true;
  for (size_t at = 0; same && at < bytes.size(); at += ComparePiece) {
    const size_t size = std::min(ComparePiece, bytes.size() - at);
    const std::string held = ReadBytesAt(*file, static_cast<int64_t>(at), size, DisplayPath(targetDos));
    same = held.size() == size && bytes.compare(at, size, held) == 0;
  }
  (void)file->Close();
  if (!same) return false;
  // What the replacement does besides: the leftovers of an interrupted run go.
  RemoveLeftovers(directory, DosDirectoryOf(targetDos));
  return true;
}

Replacement::Replacement(const std::string& targetDos, const std::string& verb)
    : targetDos_(DisplayPath(targetDos)), verb_(verb), target_(HostPath(targetDos)) {
  SettleChanges(target_, targetDos);
  RemoveLeftovers(target_.substr(0, target_.find_last_of('/') + 1), DosDirectoryOf(targetDos));
  fs::Current().NameFile(target_, targetDos_);
  directory_ = target_.substr(0, target_.find_last_of('/') + 1);
  // The new file keeps the mode of the file it replaces.
  fs::FileSystem& files = fs::Current();
  fs::FileStatus old;
  uint32_t mode = NewFileMode();
  if (const int error = files.LinkStatus(target_, old); error == 0) {
    // A read-only file or a symbolic link in the way stops the run before anything is made.
    if (old.IsLink()) RefuseChange(verb_, targetDos_, ELOOP);
    if (old.IsRegular() && (old.permissions & 0222) == 0) RefuseChange(verb_, targetDos_, EACCES);
    if (old.IsRegular()) mode = old.permissions;
  } else if (!Absent(error)) {
    FatalFile("Cannot access", targetDos_, error);
  }
  BeforeDirectoryChange(target_);
  std::string temp = directory_ + TempPrefix + std::string(TempRandomPart, 'X');
  if (const int error = files.CreateTemporary(temp, file_)) FatalFile(verb_, targetDos_, error);
  temp_ = temp;
  AfterDirectoryChange(temp_, false);  // the listing stays current: a hidden name it never holds
  if (const int error = file_->SetPermissions(mode)) Fail(error);
}

Replacement::~Replacement() { Abandon(); }

void Replacement::Abandon() {
  if (file_) (void)file_->Close();
  file_.reset();
  if (!temp_.empty() && fs::Current().Delete(temp_) == 0) AfterDirectoryChange(temp_, false);
  temp_.clear();
}

void Replacement::Discard() {
  const std::unique_ptr<fs::File> file = std::move(file_);
  const std::string temp = temp_;
  const std::string shown = DosDirectoryOf(targetDos_) + temp.substr(temp.find_last_of('/') + 1);
  if (file) {
    if (const int error = file->Close()) {
      Abandon();
      FatalFile("Cannot write", shown, error);
    }
  }
  temp_.clear();
  const int error = fs::Current().Delete(temp);
  if (error != 0 && error != ENOENT) FatalFile("Cannot delete", shown, error);
  AfterDirectoryChange(temp, false);
}

void Replacement::Fail(int error) {
  Abandon();
  FatalFile(verb_, targetDos_, error);
}

void Replacement::Write(const char* data, size_t size) {
  if (const int error = fs::WriteFully(*file_, data, size)) Fail(error);
}

void Replacement::Commit() {
  Flush();
  Install();
  SyncDirectory();
}

void Replacement::StartWriteback() {
  // Only a hint: the flush that follows reports any failure.
  if (file_) file_->StartWriteback();
}

void Replacement::Flush() {
  if (const int error = FlushQuietly()) Fail(error);
}

int Replacement::FlushQuietly() { return file_->Flush(); }

void Replacement::FlushFailed(int error) { Fail(error); }

void Replacement::Install() {
  const std::unique_ptr<fs::File> file = std::move(file_);
  if (const int error = file->Close()) Fail(error);
  BeforeChange();
  if (const int error = fs::Current().Rename(temp_, target_)) Fail(error);
  temp_.clear();
  AfterDirectoryChange(target_, true, fs::EntryType::Regular);  // the new file this made
  FileChanged(target_);
}

void Replacement::SyncDirectory() {
  // The rename lasts only once the directory is on disk.
  if (const int error = fs::Current().FlushDirectory(directory_.empty() ? "." : directory_))
    FatalFile(verb_, targetDos_, error);
}

}  // namespace korva

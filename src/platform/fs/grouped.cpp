// Changes that a step hands over to be made together (ChangeGroup), the work files it
// holds in memory, and moves made as one rename.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/base/fatal.h"
#include "platform/base/memory.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/fs/file_system.h"
#include "platform/fs/layer_state.h"
#include "platform/base/text.h"

namespace korva {

namespace {

constexpr size_t MaxWaitingBytes = 4 * 1024 * 1024;  // new contents held before they are written
constexpr size_t FilesPerFlush = 256;                 // new files written, then flushed together
constexpr size_t ParallelFlushFrom = 16;              // new files flushed from several threads
constexpr size_t FlushThreads = 8;



std::string NoTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "." : dir;
}

// A directory by the path without links that leads to it, so that one directory named
// two ways is known as one.
const std::string& CanonicalDirectory(const std::string& hostDir) {
  const std::string dir = NoTrailingSlash(hostDir);
  auto it = FileLayer().canonicalDirectories.find(dir);
  if (it != FileLayer().canonicalDirectories.end()) return it->second;
  std::string canonical;
  if (fs::Current().RealPath(dir, canonical) != 0) canonical = dir;
  return FileLayer().canonicalDirectories[dir] = canonical;
}

std::string CanonicalFile(const std::string& hostPath) {
  const std::string_view path(hostPath);
  const std::string_view directory = ParentView(path);
  const std::string_view name = path.substr(hostPath.find_last_of('/') + 1);  // npos + 1: all of it
  FileLayerState& layer = FileLayer();
  if (layer.lastFileDirectory.empty() || layer.lastFileDirectory != directory) {
    layer.lastFileDirectory.assign(directory);
    layer.lastFileCanonical = CanonicalDirectory(layer.lastFileDirectory);
  }
  std::string file;
  file.reserve(layer.lastFileCanonical.size() + 1 + name.size());
  file.append(layer.lastFileCanonical).append(1, '/').append(name);
  return file;
}

// Whether this run may create files in a directory, and the group they get: asked once
// a run (for the user the process runs as).

// Only a missing directory or a refusal is an answer; any other failed query stops the
// run, naming dosPath, the file being looked at.
bool Refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR;
}

// What the permission bits of a directory say of creating files in it.
bool BitsAllowWriting(const fs::FileStatus& st) {
  const uint32_t user = Identity().user;
  if (user == 0) return true;
  if (st.user == user) return (st.permissions & 0300) == 0300;
  const std::vector<uint32_t>& groups = Identity().groups;
  if (std::find(groups.begin(), groups.end(), st.group) != groups.end()) return (st.permissions & 0030) == 0030;
  return (st.permissions & 0003) == 0003;
}

DirectoryFacts& FactsOf(const std::string& hostDir, const std::string& dosPath) {
  const std::string dir = NoTrailingSlash(hostDir);
  fs::FileSystem& files = fs::Current();
  auto it = FileLayer().directoryFacts.find(dir);
  if (it != FileLayer().directoryFacts.end()) return it->second;
  DirectoryFacts facts;
  facts.group = Identity().group;
  fs::FileStatus st;
  const int missing = files.Status(dir, st);
  const bool exists = missing == 0;
  if (!exists && missing != ENOENT && missing != ENOTDIR) FatalFile("Cannot access", DisplayPath(dosPath), missing);
  if (exists && (st.permissions & 02000)) facts.group = st.group;
  const int refusal = files.CheckAccess(dir, fs::AccessCheck::WriteDirectory);
  facts.writable = refusal == 0;
  // A refusal that the permission bits do not explain is a failed query, not an answer.
  if (!facts.writable &&
      (!Refused(refusal) || (exists && (refusal == EACCES || refusal == EPERM) && BitsAllowWriting(st))))
    FatalFile("Cannot access", DisplayPath(dosPath), refusal);
  return FileLayer().directoryFacts[dir] = facts;
}

bool HasBlank(const std::string& path) { return path.find(' ') != std::string::npos; }

// Whether another entry of the directory has the same name in other letter case: the
// name then stands for one file or the other as files come and go.
bool Ambiguous(const std::string& hostPath, const std::string& dosPath) {
  DirectoryFacts& facts = FactsOf(ParentOf(hostPath), dosPath);
  if (!facts.listed) {
    std::unordered_map<std::string, int> spellings;
    std::vector<std::string> names;
    const int error = fs::Current().List(NoTrailingSlash(ParentOf(hostPath)), names);
    if (error != 0 && !(names.empty() && (error == ENOENT || error == ENOTDIR)))
      FatalFile("Cannot list the directory of", DisplayPath(dosPath), error);
    for (const std::string& name : names) ++spellings[UpperCase(name)];
    facts.listed = true;
    for (const auto& [name, count] : spellings)
      if (count > 1) facts.ambiguous.insert(name);
  }
  return !facts.ambiguous.empty() && facts.ambiguous.count(UpperCase(hostPath.substr(hostPath.find_last_of('/') + 1)));
}

void SyncDirectories(const std::map<std::string, std::pair<std::string, std::string>>& directories) {
  for (const auto& [dir, named] : directories)
    if (const int error = fs::Current().FlushDirectory(dir)) FatalFile(named.second, DisplayPath(named.first), error);
}

}  // namespace

std::vector<int> FlushTogether(const std::vector<fs::File*>& files) {
  std::vector<int> errors(files.size(), 0);
  if (files.size() < ParallelFlushFrom) {
    for (size_t k = 0; k < files.size(); ++k)
      if ((errors[k] = files[k]->Flush()) != 0) break;
    return errors;
  }
  std::atomic<size_t> next{0};
  auto flushSome = [&] {
    for (size_t k; (k = next++) < files.size();) errors[k] = files[k]->Flush();
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < FlushThreads; ++t) {
    try {
      threads.emplace_back(flushSome);
    } catch (const std::system_error&) {
      break;
    }
  }
  flushSome();
  for (std::thread& thread : threads) thread.join();
  return errors;
}

namespace {

// Flushes the first count new files; the index of the first that failed (count when
// none did) and its error.
size_t FlushAll(std::vector<std::unique_ptr<Replacement>>& made, size_t count, int& error) {
  std::vector<size_t> indices;
  std::vector<fs::File*> files;
  for (size_t i = 0; i < count; ++i)
    if (made[i]) {
      indices.push_back(i);
      files.push_back(&made[i]->File());
    }
  const std::vector<int> errors = FlushTogether(files);
  for (size_t k = 0; k < files.size(); ++k)
    if (errors[k] != 0) {
      error = errors[k];
      return indices[k];
    }
  return count;
}

// Makes the changes in order, a slice at a time: the new files of the slice are
// written and flushed together, then renamed over their targets, deletions in between
// in their places; each directory is flushed once at the end. A slice ends at its
// FilesPerFlush-th new file (fewer under a low descriptor limit), so that a group whose
// files mostly hold their bytes already still flushes many new files at once: each
// slice waits for the disk once. When a change fails, the ones before it are still
// made, as they would have been one by one.
void CarryOut(std::vector<GroupedChange>& changes) {
  BeforeChange();
  const size_t sliceFiles = FilesOpenAtOnce(FilesPerFlush);
  // A power cut keeps only what was flushed: the lines telling of the changes go first.
  FlushLogLines();
  std::map<std::string, std::pair<std::string, std::string>> directories;  // dir -> (DOS path, verb)
  size_t start = 0;
  while (start < changes.size()) {
    std::vector<std::unique_ptr<Replacement>> made;
    size_t end = start, written = 0;
    size_t failedAt = changes.size();
    std::exception_ptr failure;
    for (; end < changes.size() && !failure; ++end) {
      const GroupedChange& c = changes[end];
      if (c.replace && written == sliceFiles) break;
      made.emplace_back();
      if (!c.replace) continue;
      try {
        if (HoldsBytes(c.dosPath, *c.bytes)) continue;
        auto replacement = std::make_unique<Replacement>(c.dosPath, c.verb);
        replacement->Write(c.bytes->data(), c.bytes->size());
        replacement->StartWriteback();
        made.back() = std::move(replacement);
        ++written;
      } catch (...) {
        failedAt = end;
        failure = std::current_exception();
      }
    }
    if (!failure) failedAt = end;
    int flushError = 0;
    const size_t flushedTo = start + FlushAll(made, failedAt - start, flushError);
    if (flushedTo < failedAt) {
      failedAt = flushedTo;
      try {
        made[flushedTo - start]->FlushFailed(flushError);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    for (size_t i = start; i < failedAt; ++i) {
      const GroupedChange& c = changes[i];
      if (!c.replace) {
        RemoveFile(c.dosPath);
        directories.emplace(ParentOf(c.hostPath), std::make_pair(c.dosPath, std::string("Cannot delete")));
      } else if (made[i - start]) {
        made[i - start]->Install();
        directories.emplace(NoTrailingSlash(made[i - start]->Directory()), std::make_pair(c.dosPath, c.verb));
      }
    }
    if (failure) {
      try {
        SyncDirectories(directories);
      } catch (const FatalError&) {
      }
      std::rethrow_exception(failure);
    }
    start = end;
  }
  SyncDirectories(directories);
}

// A full DOS path (drive and root) of a file the layer holds or has waiting resolves
// to its host path without a look-up; any other path is looked up as ever.
void KnowPath(const std::string& dosPath, const std::string& hostPath) {
  if (dosPath.size() > 2 && HasDrive(dosPath) && (dosPath[2] == '\\' || dosPath[2] == '/'))
    FileLayer().waitingPaths[dosPath] = hostPath;
}

void Enqueue(GroupedChange change) {
  WaitingChanges& w = FileLayer().waiting;
  if (!w.changes.empty()) {
    // A file waits for one change at a time: a new change of a file that waits
    // already takes that one's place, so that the file goes from its old content to
    // the last one in a single change, made where the first stood (a failure names the
    // first one's verb, as the first change would have failed first).
    const auto latest = w.latest.find(CanonicalFile(change.hostPath));
    if (latest != w.latest.end()) {
      GroupedChange& waiting = w.changes[latest->second];
      w.bytes -= SizeOf(waiting.bytes);
      w.bytes += SizeOf(change.bytes);
      waiting.replace = change.replace;
      waiting.bytes = std::move(change.bytes);
      if (w.bytes > MaxWaitingBytes) RunWaitingChanges(false);
      return;
    }
  }
  SettleChanges(change.hostPath, change.dosPath);
  FileLayer().waiting.bytes += SizeOf(change.bytes);
  const std::string file = CanonicalFile(change.hostPath);
  FileLayer().waiting.files.insert(file);
  FileLayer().waiting.latest[file] = FileLayer().waiting.changes.size();
  FileLayer().waiting.directories.insert(CanonicalDirectory(ParentOf(change.hostPath)));
  KnowPath(change.dosPath, change.hostPath);
  FileLayer().waiting.changes.push_back(std::move(change));
  if (FileLayer().waiting.bytes > MaxWaitingBytes) RunWaitingChanges(false);
}

}  // namespace

ChangeGroup::ChangeGroup() { ++FileLayer().waiting.depth; }

ChangeGroup::~ChangeGroup() {
  if (ended_) return;
  // Left by a fatal error: what the group holds is made (the run would have made it
  // before it failed), without a second error.
  if (--FileLayer().waiting.depth > 0) return;
  try {
    WriteOutHeld(true);  // held files never reached the disk: they stay away
    RunWaitingChanges(true);
    WriteOutAppends(true, true);
  } catch (...) {
  }
}

void ChangeGroup::End() {
  if (ended_) return;
  ended_ = true;
  if (--FileLayer().waiting.depth > 0) return;
  WriteOutHeld(false);
  RunWaitingChanges(false);
  WriteOutAppends(true, false);
  ReturnFreeMemory();  // the group's held bytes are gone
}

bool GroupActive() { return FileLayer().waiting.depth > 0; }

void RunWaitingChanges(bool quietly) {
  if (FileLayer().waiting.changes.empty()) return;
  ForgetLookup();
  std::vector<GroupedChange> changes;
  changes.swap(FileLayer().waiting.changes);
  for (const GroupedChange& change : changes) FileLayer().waitingPaths.erase(change.dosPath);
  FileLayer().waiting.files.clear();
  FileLayer().waiting.latest.clear();
  FileLayer().waiting.directories.clear();
  FileLayer().waiting.bytes = 0;
  if (!quietly) {
    CarryOut(changes);
    return;
  }
  try {
    CarryOut(changes);
  } catch (...) {
  }
}

void FinishChanges() {
  WriteOutHeld(false);
  RunWaitingChanges(false);
}

namespace {

void WriteOut(std::map<std::string, HeldFile>::iterator it) {
  const HeldFile held = std::move(it->second);
  FileLayer().heldFiles.erase(it);
  FileLayer().waitingPaths.erase(held.dosPath);
  WriteHeldFile(held.hostPath, held.dosPath, *held.bytes);
}

// A held file reaches the disk before anything else looks at it or its directory; a
// symbolic link may lead to one: every one goes.
void SettleHeld(const std::string& hostPath, const std::string& dosPath) {
  auto& held = FileLayer().heldFiles;
  if (held.empty()) return;
  auto it = held.find(CanonicalFile(hostPath));
  if (it != held.end()) {
    WriteOut(it);
    return;
  }
  fs::FileStatus st;
  const int error = fs::Current().LinkStatus(hostPath, st);
  if (error == 0 && st.IsLink()) WriteOutHeld(false);
  if (error != 0 && error != ENOENT && error != ENOTDIR) FatalFile("Cannot access", DisplayPath(dosPath), error);
}

}  // namespace

const std::string* WaitingBytes(const std::string& hostPath, bool& deleted) {
  const WaitingChanges& w = FileLayer().waiting;
  deleted = false;
  if (w.changes.empty()) return nullptr;
  const auto it = w.latest.find(CanonicalFile(hostPath));
  if (it == w.latest.end()) return nullptr;
  const GroupedChange& change = w.changes[it->second];
  deleted = !change.replace;
  return change.replace ? change.bytes.get() : nullptr;
}

bool MayHold(const std::string& hostPath, const std::string& dosPath) {
  if (!GroupActive()) return false;
  if (HasBlank(dosPath) || dosPath.find_first_of("*?") != std::string::npos) return false;
  if (!FactsOf(ParentOf(hostPath), dosPath).writable || Ambiguous(hostPath, dosPath)) return false;
  const LookupFact* fact = KnownFact(hostPath);
  if (fact && !fact->absent) return false;
  if (!fact) {
    fs::FileStatus st;
    const int error = fs::Current().LinkStatus(hostPath, st);
    if (error == 0 || error == ENOTDIR) return false;
    if (error != ENOENT) FatalFile("Cannot access", DisplayPath(dosPath), error);
  }
  return !FileLayer().waiting.files.count(CanonicalFile(hostPath));
}

void Hold(const std::string& hostPath, const std::string& dosPath, std::string bytes) {
  HeldFile& held = FileLayer().heldFiles[CanonicalFile(hostPath)];
  FileLayer().waitingPaths.erase(held.dosPath);
  held = HeldFile{hostPath, dosPath, std::make_shared<const std::string>(std::move(bytes))};
  KnowPath(dosPath, hostPath);
}

SharedBytes HeldBytes(const std::string& hostPath) {
  auto& held = FileLayer().heldFiles;
  if (held.empty()) return nullptr;
  auto it = held.find(CanonicalFile(hostPath));
  return it == held.end() ? nullptr : it->second.bytes;
}

bool DropHeld(const std::string& hostPath) {
  auto& held = FileLayer().heldFiles;
  if (held.empty()) return false;
  const auto it = held.find(CanonicalFile(hostPath));
  if (it == held.end()) return false;
  FileLayer().waitingPaths.erase(it->second.dosPath);
  held.erase(it);
  return true;
}

void WriteOutHeld(bool quietly) {
  auto& held = FileLayer().heldFiles;
  if (quietly) {
    for (const auto& [file, kept] : held) FileLayer().waitingPaths.erase(kept.dosPath);
    held.clear();
    return;
  }
  while (!held.empty()) WriteOut(held.begin());
}

void SettleChanges(const std::string& hostPath, const std::string& dosPath) {
  SettleHeld(hostPath, dosPath);
  if (FileLayer().waiting.changes.empty()) return;
  if (FileLayer().waiting.files.count(CanonicalFile(hostPath))) {
    RunWaitingChanges(false);
    return;
  }
  // A symbolic link may lead to a file with a waiting change: everything is settled.
  if (const LookupFact* fact = KnownFact(hostPath); fact && (fact->absent || fact->type != fs::EntryType::Unknown)) {
    if (!fact->absent && fact->type == fs::EntryType::Link) RunWaitingChanges(false);
    return;
  }
  fs::FileStatus st;
  const int error = fs::Current().LinkStatus(hostPath, st);
  if (error == 0) {
    if (st.IsLink()) RunWaitingChanges(false);
  } else if (error != ENOENT && error != ENOTDIR) {
    FatalFile("Cannot access", DisplayPath(dosPath), error);
  }
}

void SettleDirectory(const std::string& hostDir) {
  auto& held = FileLayer().heldFiles;
  if (!held.empty()) {
    const std::string dir = CanonicalDirectory(hostDir);
    for (auto it = held.begin(); it != held.end();)
      if (ParentOf(it->first) == dir) {
        WriteOut(it);
        it = held.begin();
      } else {
        ++it;
      }
  }
  if (!FileLayer().waiting.changes.empty() && FileLayer().waiting.directories.count(CanonicalDirectory(hostDir)))
    RunWaitingChanges(false);
}

void ReplaceLater(const std::string& dosPath, std::string bytes, const std::string& verb) {
  ReplaceLater(dosPath, std::make_shared<const std::string>(std::move(bytes)), verb);
}

void ReplaceLater(const std::string& dosPath, SharedBytes bytes, const std::string& verb) {
  if (!GroupActive()) {
    if (HoldsBytes(dosPath, *bytes)) return;
    Replacement replacement(dosPath, verb);
    replacement.Write(bytes->data(), bytes->size());
    replacement.Commit();
    return;
  }
  Enqueue(GroupedChange{true, dosPath, HostPath(dosPath), std::move(bytes), verb});
}

void DeleteLater(const std::string& dosPath) {
  if (!GroupActive()) {
    RemoveFile(dosPath);
    return;
  }
  Enqueue(GroupedChange{false, dosPath, HostPath(dosPath), nullptr, std::string()});
}

uint32_t NewFileGroup(const std::string& hostDir, const std::string& dosPath) {
  return FactsOf(hostDir, dosPath).group;
}

bool HostDirectoryWritable(const std::string& hostDir, const std::string& dosPath) {
  return FactsOf(hostDir, dosPath).writable;
}

namespace {

// Whether renaming from over to gives the files that "copy from to" and the deletion of
// from give: the same bytes under to, with the mode, owner and group the copy's new
// file would have, and from gone.
bool RenameMatchesCopy(const std::string& fromDos, const std::string& toDos, const std::string& from,
                       const std::string& to) {
  if (HasBlank(fromDos) || HasBlank(toDos)) return false;
  if (ParentOf(from) != ParentOf(to)) return false;
  const DirectoryFacts& facts = FactsOf(ParentOf(to), toDos);
  if (!facts.writable) return false;
  fs::FileSystem& files = fs::Current();
  fs::FileStatus source;
  if (const int error = files.LinkStatus(from, source)) {
    if (error != ENOENT && error != ENOTDIR) FatalFile("Cannot access", DisplayPath(fromDos), error);
    return false;  // the copy reports it
  }
  if (!source.IsRegular() || source.links != 1 || source.user != Identity().user || source.group != facts.group ||
      (source.permissions & 0222) == 0)
    return false;  // a read-only source: the deletion refuses it
  fs::FileStatus target;
  if (const int error = files.LinkStatus(to, target)) {
    if (error != ENOENT && error != ENOTDIR) FatalFile("Cannot access", DisplayPath(toDos), error);
    return error == ENOENT && source.permissions == NewFileMode();
  }
  return target.IsRegular() && target.permissions == source.permissions;
}

}  // namespace

void MoveFile(const std::string& fromDos, const std::string& toDos) {
  const std::string from = HostPath(fromDos);
  const std::string to = HostPath(toDos);
  SettleChanges(from, fromDos);
  SettleChanges(to, toDos);
  if (!RenameMatchesCopy(fromDos, toDos, from, to)) {
    RunDosCommand("copy " + fromDos + " " + toDos + " > NUL");
    DeleteFile(fromDos);
    return;
  }
  ClearLeftovers(toDos);
  RecordOpen(fromDos, "OUTPUT", "WRITE", FreeChannel(), 0);
  BeforeChange();
  BeforeDirectoryChange(to);
  fs::Current().NameFile(from, fromDos);
  fs::Current().NameFile(to, toDos);
  if (const int error = fs::Current().Rename(from, to)) FatalFile("Cannot copy to", DisplayPath(toDos), error);
  AfterDirectoryChange(to, true);
  AfterDirectoryChange(from, false);
  FileChanged(from);
  FileChanged(to);
  SyncDirectoryLater(ParentOf(to), DisplayPath(toDos));
}

}  // namespace korva

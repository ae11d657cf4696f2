// Presence tests, directory search, deletion, the DOS commands and the current directory.
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/fs/file_system.h"
#include "platform/fs/layer_state.h"
#include "platform/base/text.h"

namespace korva {

FindState& FindBuffer() { return FileLayer().findBuffer; }

namespace {

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// Splits at the last "\" or "/": the directory part keeps its separator.
void SplitDirectory(const std::string& path, std::string& directory, std::string& name) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    // "C:NAME" keeps its drive as the directory part.
    const bool drive = path.size() >= 2 && path[1] == ':';
    directory = drive ? path.substr(0, 2) : "";
    name = drive ? path.substr(2) : path;
  } else {
    directory = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

// After a mismatch only the last "*" seen takes one more character: trying every
// split at every "*" would take exponential time on patterns with many of them.
bool GlobPart(const std::string& pattern, size_t p, const std::string& text, size_t t) {
  size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || UpperCase(std::string(1, pattern[p])) == UpperCase(std::string(1, text[t])))) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

void SplitExtension(const std::string& name, std::string& base, std::string& extension) {
  const size_t dot = name.find_last_of('.');
  base = dot == std::string::npos ? name : name.substr(0, dot);
  extension = dot == std::string::npos ? "" : name.substr(dot + 1);
}

// Only "no such file" and a missing directory on the way mean absent; any other
// failure of a status query stops the run rather than being taken for absence.
bool Absent(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsRegularFile(const std::string& host, const std::string& dosPath,
                   fs::EntryType type = fs::EntryType::Unknown) {
  if (const LookupFact* fact = KnownFact(host)) {
    if (fact->absent) return false;
    type = fact->type;
  }
  // A link is followed; what the directory records of any other entry is its type.
  if (type == fs::EntryType::Regular) return true;
  if (type == fs::EntryType::Directory || type == fs::EntryType::Other) return false;
  fs::FileStatus st;
  const int error = fs::Current().Status(host, st);
  if (error == 0) return st.IsRegular();
  if (Absent(error)) return false;
  FatalFile("Cannot access", DisplayPath(dosPath), error);
}

}  // namespace

std::vector<std::string> DirectoryEntries(const std::string& hostDir, const std::string& dosDir,
                                          std::vector<fs::EntryType>* types) {
  std::vector<std::string> entries;
  const int error = types ? fs::Current().ListTyped(hostDir, entries, *types) : fs::Current().List(hostDir, entries);
  if (error == 0) return entries;
  if (Absent(error) && entries.empty()) return entries;
  FatalFile("Cannot list", DisplayPath(dosDir), error);
}

namespace {

// The file a pattern without wildcards names (name, at host), when it is a regular one.
std::vector<std::string> NamedFile(const std::string& pattern, const std::string& name, const std::string& host) {
  std::vector<std::string> names;
  bool deleted = false;
  if (WaitingBytes(host, deleted) || deleted) {
    if (!deleted && !name.empty()) names.push_back(UpperCase(host.substr(host.find_last_of('/') + 1)));
    return names;
  }
  SettleChanges(host, pattern);
  if (!name.empty() && IsRegularFile(host, pattern))
    names.push_back(UpperCase(host.substr(host.find_last_of('/') + 1)));
  return names;
}

// The matching regular, non-hidden files of the pattern's directory, upper case, sorted.
std::vector<std::string> MatchingNames(const std::string& pattern) {
  std::string directory, name;
  SplitDirectory(pattern, directory, name);
  if (!HasWildcard(name)) return NamedFile(pattern, name, HostPath(pattern));
  std::vector<std::string> names;
  const std::string dosDir = directory.empty() ? "." : directory;
  const std::string hostDir = HostPath(dosDir);
  SettleDirectory(hostDir);
  std::vector<fs::EntryType> types;
  const std::vector<std::string> entries = DirectoryEntries(hostDir, dosDir, &types);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& found = entries[i];
    if (found.empty() || found[0] == '.') continue;
    if (!WildcardMatch(name, found)) continue;
    if (!IsRegularFile(hostDir + "/" + found, directory + found, i < types.size() ? types[i] : fs::EntryType::Unknown))
      continue;
    names.push_back(UpperCase(found));
  }
  std::sort(names.begin(), names.end());
  // Host names that differ only in letter case are one DOS name: listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void Next(FindState& state, std::string& found) {
  if (state.next < state.names.size()) {
    found = std::move(state.names[state.next++]);
    return;
  }
  found.clear();
  // A search at its end holds nothing more.
  std::vector<std::string>().swap(state.names);
  state.next = 0;
}

}  // namespace

// Removes the file (a symbolic link itself, never its target); a missing one is no error.
void RemoveFile(const std::string& dosPath) {
  const std::string host = HostPath(dosPath);
  if (DropHeld(host)) return;  // it never reached the disk
  bool deleted = false;
  if (GroupActive() && (WaitingBytes(host, deleted) || deleted)) {
    DeleteLater(dosPath);  // takes the place of the change the file waits for
    return;
  }
  SettleChanges(host, dosPath);
  fs::FileSystem& files = fs::Current();
  fs::FileStatus st;
  if (const int error = files.LinkStatus(host, st)) {
    if (error == ENOENT) {
      const std::string parent = host.substr(0, host.find_last_of('/') + 1);
      if (parent.empty()) return;
      if (const int missing = files.CheckAccess(parent, fs::AccessCheck::Exists))
        FatalFile("Cannot delete", dosPath, missing);
      return;
    }
    FatalFile("Cannot delete", dosPath, error);
  }
  if (st.IsDirectory()) return;
  if (st.IsRegular() && (st.permissions & 0222) == 0) RefuseChange("Cannot delete", dosPath, EACCES);
  BeforeChange();
  BeforeDirectoryChange(host);
  files.NameFile(host, dosPath);
  const int error = files.Delete(host);
  if (error != 0 && error != ENOENT) FatalFile("Cannot delete", dosPath, error);
  AfterDirectoryChange(host, false);
  FileChanged(host);
}

namespace {

void CopyFiles(const std::string& from, const std::string& to) {
  if (!HasWildcard(from)) {
    CopyFileSafely(from, to);
    return;
  }
  // copy D\N.* D\M.*: every N.ext to M.ext.
  std::string fromDir, fromName, toDir, toName;
  SplitDirectory(from, fromDir, fromName);
  SplitDirectory(to, toDir, toName);
  std::string toBase, toExtension;
  SplitExtension(toName, toBase, toExtension);
  const std::vector<std::string> names = MatchingNames(from);
  if (names.empty()) FatalFile("Cannot copy", from, ENOENT);
  for (const std::string& name : names) {
    std::string base, extension;
    SplitExtension(name, base, extension);
    std::string target = toBase;
    if (toExtension == "*") {
      if (!extension.empty()) target += "." + extension;
    } else if (!toExtension.empty()) {
      target += "." + toExtension;
    }
    CopyFileSafely(fromDir + name, toDir + target);
  }
}

// The two paths of "copy A B". Host paths may hold blanks, so the split is made at the
// first blank after which the source names an existing file; a plain "A B" otherwise.
bool SplitCopyArguments(const std::string& arguments, std::string& from, std::string& to) {
  std::vector<size_t> blanks;
  for (size_t i = 0; i < arguments.size(); ++i)
    if (arguments[i] == ' ') blanks.push_back(i);
  if (blanks.empty()) return false;
  for (size_t blank : blanks) {
    if (blanks.size() == 1) break;  // the usual "A B": nothing to look up
    from = TrimBoth(arguments.substr(0, blank));
    to = TrimBoth(arguments.substr(blank + 1));
    if (!from.empty() && !to.empty() && !MatchingNames(from).empty()) return true;
  }
  from = TrimBoth(arguments.substr(0, blanks.front()));
  to = TrimBoth(arguments.substr(blanks.front() + 1));
  return !from.empty() && !to.empty();
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  std::string patternBase, patternExtension, base, extension;
  SplitExtension(pattern, patternBase, patternExtension);
  SplitExtension(name, base, extension);
  return GlobPart(patternBase, 0, base, 0) && GlobPart(patternExtension, 0, extension, 0);
}

void FindFirstName(const std::string& pattern, std::string& found) {
  FindBuffer() = FindState{MatchingNames(pattern), 0};
  Next(FindBuffer(), found);
}

void FindNextName(std::string& found) { Next(FindBuffer(), found); }

std::string FileExists(std::string& path) {
  std::string directory, name;
  SplitDirectory(path, directory, name);
  // A name without wildcards is looked up once, for the search and the measuring both.
  const bool wildcard = HasWildcard(name);
  const std::string host = wildcard ? std::string() : HostPath(path);
  FindState own{wildcard ? MatchingNames(path) : NamedFile(path, name, host), 0};  // the caller's search stays put
  std::string found;
  Next(own, found);
  if (found.empty()) return "N";
  if (wildcard) path = directory + found;
  // Only the length is wanted: the file is measured as an open would find it.
  const int channel = FreeChannel();
  const int64_t length = wildcard ? InputLength(path, channel) : InputLength(path, host, channel);
  if (length != 0) return "Y";
  DeleteFile(path);
  return "N";
}

std::string FileExists(const std::string& path) {
  std::string copy = path;
  return FileExists(copy);
}

void DeleteFile(const std::string& path) {
  // The open that empties the file is recorded like every open (written out before the
  // deletion changes anything); the deletion itself removes the name without writing
  // through a link.
  RecordOpen(path, "OUTPUT", "WRITE", FreeChannel(), 0);
  RunDosCommand("del " + path + " > NUL");
}

int ChangeRefusal(const std::string& host, const std::string& dosPath, bool deleting) {
  fs::FileStatus st;
  if (const int error = fs::Current().LinkStatus(host, st)) {
    if (Absent(error)) return 0;
    FatalFile("Cannot access", DisplayPath(dosPath), error);
  }
  if (st.IsLink()) return deleting ? 0 : ELOOP;
  if (st.IsRegular() && (st.permissions & 0222) == 0) return EACCES;
  return 0;
}

void RefuseChange(const std::string& verb, const std::string& dosPath, int refusal) {
  if (refusal == ELOOP) FatalFile(verb, dosPath, refusal, "Is a symbolic link");
  FatalFile(verb, dosPath, refusal);
}

std::string WriteRefusal(const std::string& path) {
  const int refusal = ChangeRefusal(HostPath(path), path, false);
  if (refusal == 0) return "";
  return refusal == ELOOP ? "Is a symbolic link" : std::strerror(refusal);
}

int64_t RegularFileLength(const std::string& path) {
  fs::FileStatus st;
  if (const int error = fs::Current().Status(HostPath(path), st)) {
    if (Absent(error)) return -1;
    FatalFile("Cannot access", path, error);
  }
  return st.IsRegular() ? st.size : -1;
}

void CopyFileSafely(const std::string& fromDos, const std::string& toDos) {
  if (SharedBytes held = HeldBytes(HostPath(fromDos))) {
    ReplaceLater(toDos, std::move(held), "Cannot copy to");  // the same bytes, not a copy of them
    return;
  }
  SettleChanges(HostPath(fromDos), fromDos);
  const std::string from = HostPath(fromDos);
  std::unique_ptr<fs::File> source;  // closed on the way out
  if (const int error = fs::Current().Open(from, fs::OpenMode{}, source)) FatalFile("Cannot copy", fromDos, error);
  fs::FileStatus st;
  if (const int error = source->Status(st)) FatalFile("Cannot copy", fromDos, error);
  if (!st.IsRegular()) FatalFile("Cannot copy", fromDos, EISDIR);
  Replacement copy(toDos, "Cannot copy to");
  static std::vector<char> buffer(256 * 1024);  // one buffer for every copy of the run
  for (;;) {
    size_t n = 0;
    // On failure the replacement is abandoned on the way out.
    if (const int error = source->Read(buffer.data(), buffer.size(), n)) FatalFile("Cannot copy", fromDos, error);
    if (n == 0) break;
    copy.Write(buffer.data(), n);
  }
  copy.Commit();
}

void LockRunDirectory(const std::string& hostDir) { WaitForRunLock(hostDir, 0, nullptr); }

void WaitForRunLock(const std::string& hostDir, double seconds,
                    const std::function<void(const std::string&)>& waiting) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
  for (bool told = false;;) {
    const int error = fs::Current().LockDirectory(hostDir);
    if (error == 0) return;
    const Clock::time_point now = Clock::now();
    if (error != EWOULDBLOCK || (seconds >= 0 && now >= deadline)) {
      if (error == EWOULDBLOCK) Fatal("Another run of korva is using this BBS");
      FatalFile("Cannot lock", hostDir, error);
    }
    if (!told && waiting) waiting(RunLockHolder(hostDir));
    told = true;
    // Asked again every 50 ms (sleeping between): no longer than the deadline allows.
    Clock::duration nap = std::chrono::milliseconds(50);
    if (seconds >= 0) nap = std::min<Clock::duration>(deadline - now, nap);
    std::this_thread::sleep_for(nap);
  }
}

namespace {

// The whole of a host file that reports no size (the kernel's tables under /proc).
bool ReadHostFile(const std::string& path, std::string& bytes) {
  std::unique_ptr<fs::File> file;
  if (fs::Host().Open(path, fs::OpenMode{}, file) != 0) return false;
  bytes.clear();
  char buffer[16 * 1024];
  for (;;) {
    size_t got = 0;
    if (file->Read(buffer, sizeof buffer, got) != 0) return false;
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return true;
}

}  // namespace

RunLock FindRunLock(const std::string& hostDir) {
  RunLock lock;
  fs::FileSystem& files = fs::Host();
  fs::FileStatus st;
  if (files.Status(hostDir, st) != 0) return lock;
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF" (device numbers in
  // hex); a line with "->" after the number is a process waiting for the lock.
  std::string listed;
  if (!ReadHostFile("/proc/locks", listed)) return lock;  // the host does not tell
  char wanted[64];
  std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.device), minor(st.device),
                static_cast<unsigned long long>(st.inode));
  std::istringstream lines(listed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number, kind, advisory, access, where;
    long pid = 0;
    if (!(words >> number >> kind) || kind != "FLOCK") continue;
    if (!(words >> advisory >> access >> pid >> where) || where != wanted) continue;
    lock.held = true;
    lock.pid = pid;
    std::string name;
    if (ReadHostFile("/proc/" + std::to_string(pid) + "/comm", name))
      lock.command = TrimBoth(TextBefore(name + "\n", "\n"));
    break;
  }
  return lock;
}

std::string RunLockHolder(const std::string& hostDir) {
  const RunLock lock = FindRunLock(hostDir);
  if (lock.pid <= 0) return "";
  return "process " + std::to_string(lock.pid) + (lock.command.empty() ? "" : " (" + lock.command + ")");
}


void RunDosCommand(const std::string& commandLine) {
  const int row = ConsoleRow();
  if (row > 10) ConsoleLocate(row - 1, 1);
  std::string command = TrimBoth(commandLine);
  const std::string upper = UpperCase(command);
  if (upper.size() >= 5 && upper.substr(upper.size() - 5) == "> NUL")
    command = TrimBoth(command.substr(0, command.size() - 5));
  // The verb, then the rest of the line: one path for "del" and "cd" (host paths may
  // hold blanks), two for "copy".
  const size_t blank = command.find(' ');
  const std::string verb = UpperCase(command.substr(0, blank));
  const std::string arguments = blank == std::string::npos ? "" : TrimBoth(command.substr(blank + 1));
  std::string from, to;
  if (verb == "COPY" && SplitCopyArguments(arguments, from, to)) {
    CopyFiles(from, to);
  } else if (verb == "DEL" && !arguments.empty()) {
    RemoveFile(arguments);
  } else if (verb == "CD") {
    if (!arguments.empty()) SetCurrentDirectory(arguments);
  } else if (arguments.empty() && verb.size() == 2 && verb[1] == ':' && verb[0] >= 'A' && verb[0] <= 'Z') {
    SelectDrive(verb[0]);
  } else {
    Fatal("DOS command not supported: " + commandLine);
  }
  ConsoleLocate(row, 1);
}

void ChangeDirectory(std::string& path) {
  path = TrimPath(path);
  if (path.size() >= 2 && path[1] == ':') RunDosCommand(path.substr(0, 2) + " > NUL");
  RunDosCommand("cd " + CdTarget(path));
}

void ChangeDirectory(const std::string& path) {
  std::string copy = path;
  ChangeDirectory(copy);
}

}  // namespace korva

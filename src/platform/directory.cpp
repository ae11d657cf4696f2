// Presence tests, directory search, deletion, the DOS commands and the current directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/changes.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/text.h"

namespace korva {

FindState FindBuffer;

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

bool IsRegularFile(const std::string& host, const std::string& dosPath) {
  struct stat st {};
  if (stat(host.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (Absent(errno)) return false;
  FatalFile("Cannot access", DisplayPath(dosPath), errno);
}

// The entries of a directory; a missing directory has none, any other failure to
// list it is fatal.
std::vector<std::string> DirectoryEntries(const std::string& hostDir, const std::string& dosDir) {
  std::vector<std::string> entries;
  DIR* d = opendir(hostDir.c_str());
  if (!d) {
    if (Absent(errno)) return entries;
    FatalFile("Cannot list", DisplayPath(dosDir), errno);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(d);
    if (!entry) break;
    entries.push_back(entry->d_name);
  }
  const int error = errno;
  closedir(d);
  if (error != 0) FatalFile("Cannot list", DisplayPath(dosDir), error);
  return entries;
}

// The matching regular, non-hidden files of the pattern's directory, upper case, sorted.
std::vector<std::string> MatchingNames(const std::string& pattern) {
  std::string directory, name;
  SplitDirectory(pattern, directory, name);
  std::vector<std::string> names;
  if (!HasWildcard(name)) {
    const std::string host = HostPath(pattern);
    SettleChanges(host, pattern);
    if (!name.empty() && IsRegularFile(ViewForRead(host), pattern))
      names.push_back(UpperCase(host.substr(host.find_last_of('/') + 1)));
    return names;
  }
  const std::string dosDir = directory.empty() ? "." : directory;
  const std::string hostDir = HostPath(dosDir);
  SettleDirectory(hostDir);
  // The directory as the run sees it: with the files of the view, without its deletions.
  std::vector<std::string> listed = ViewNamesIn(hostDir);
  for (std::string& entry : DirectoryEntries(hostDir, dosDir)) listed.push_back(std::move(entry));
  for (const std::string& found : listed) {
    if (found.empty() || found[0] == '.') continue;
    if (!WildcardMatch(name, found)) continue;
    if (!IsRegularFile(ViewForRead(hostDir + "/" + found), directory + found)) continue;
    names.push_back(UpperCase(found));
  }
  std::sort(names.begin(), names.end());
  // Host names that differ only in letter case are one DOS name: listed once.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void Next(FindState& state, std::string& found) {
  found = state.next < state.names.size() ? state.names[state.next++] : std::string();
}

}  // namespace

// Removes the file (a symbolic link itself, never its target); a missing one is no error.
void RemoveFile(const std::string& dosPath) {
  const std::string host = HostPath(dosPath);
  SettleChanges(host, dosPath);
  struct stat st {};
  if (lstat(ViewForRead(host).c_str(), &st) != 0) {
    if (errno == ENOENT) {
      const std::string parent = host.substr(0, host.find_last_of('/') + 1);
      if (!parent.empty() && access(parent.c_str(), F_OK) != 0) FatalFile("Cannot delete", dosPath, errno);
      return;
    }
    FatalFile("Cannot delete", dosPath, errno);
  }
  if (S_ISDIR(st.st_mode)) return;
  BeforeChange();
  BeforeDirectoryChange(host);
  const std::string victim = ViewForDelete(host, dosPath);
  if (!victim.empty() && unlink(victim.c_str()) != 0 && errno != ENOENT) FatalFile("Cannot delete", dosPath, errno);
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
  FindBuffer = FindState{MatchingNames(pattern), 0};
  Next(FindBuffer, found);
}

void FindNextName(std::string& found) { Next(FindBuffer, found); }

std::string FileExists(std::string& path) {
  FindState own{MatchingNames(path), 0};  // a search of its own: the caller's stays put
  std::string found;
  Next(own, found);
  if (found.empty()) return "N";
  std::string directory, name;
  SplitDirectory(path, directory, name);
  if (HasWildcard(name)) path = directory + found;
  const int channel = FreeChannel();
  OpenFile(path, "INPUT", "READ", channel, 0);
  const int64_t length = FileLength(channel);
  CloseFile(channel);
  if (length != 0) return "Y";
  DeleteFile(path);
  return "N";
}

std::string FileExists(const std::string& path) {
  std::string copy = path;
  return FileExists(copy);
}

void DeleteFile(const std::string& path) {
  // The open that empties the file is recorded like every open; the deletion itself
  // removes the name without writing through a link.
  TraceOpen(path, "OUTPUT", "WRITE", FreeChannel(), 0);
  RunDosCommand("del " + path + " > NUL");
}

void CopyFileSafely(const std::string& fromDos, const std::string& toDos) {
  SettleChanges(HostPath(fromDos), fromDos);
  const std::string from = ViewForRead(HostPath(fromDos));
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) FatalFile("Cannot copy", fromDos, errno);
  struct Source {
    int fd;
    ~Source() { close(fd); }
  } source{in};
  struct stat st {};
  if (fstat(in, &st) != 0) FatalFile("Cannot copy", fromDos, errno);
  if (!S_ISREG(st.st_mode)) FatalFile("Cannot copy", fromDos, EISDIR);
  Replacement copy(toDos, "Cannot copy to");
  static std::vector<char> buffer(256 * 1024);  // one buffer for every copy of the run
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      FatalFile("Cannot copy", fromDos, errno);  // the replacement is abandoned on the way out
    }
    if (n == 0) break;
    copy.Write(buffer.data(), static_cast<size_t>(n));
  }
  copy.Commit();
}

namespace {

const std::string TempPrefix = ".korva-copy-";
constexpr size_t TempRandomPart = 6;  // mkstemp's XXXXXX

bool IsOurTempName(const std::string& name) {
  if (name.size() != TempPrefix.size() + TempRandomPart || name.compare(0, TempPrefix.size(), TempPrefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(TempPrefix.size()), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

std::set<std::string> clearedDirectories;

// Hidden files of our naming that a killed run left beside their targets go the
// first time a run writes a replacement into that directory.
void RemoveLeftovers(const std::string& hostDir, const std::string& dosDir) {
  if (!clearedDirectories.insert(hostDir).second) return;
  for (const std::string& name : DirectoryEntries(hostDir.empty() ? "." : hostDir, dosDir)) {
    if (!IsOurTempName(name)) continue;
    const std::string host = hostDir + name;
    struct stat st {};
    if (lstat(host.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      FatalFile("Cannot access", dosDir + name, errno);
    }
    if (!S_ISREG(st.st_mode)) continue;
    BeforeDirectoryChange(host);
    const std::string victim = ViewForDelete(host, dosDir + name);
    if (!victim.empty() && unlink(victim.c_str()) != 0 && errno != ENOENT)
      FatalFile("Cannot delete", dosDir + name, errno);
    AfterDirectoryChange(host, false);
  }
}

// The DOS directory part of a path, with its separator ("C:\ZYNK\" of "C:\ZYNK\A.DAT").
std::string DosDirectoryOf(const std::string& dosPath) {
  std::string directory, name;
  SplitDirectory(DisplayPath(dosPath), directory, name);
  return directory;
}

}  // namespace

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

void ResetReplacements() { clearedDirectories.clear(); }

void ClearLeftovers(const std::string& targetDos) {
  const std::string target = HostPath(targetDos);
  RemoveLeftovers(target.substr(0, target.find_last_of('/') + 1), DosDirectoryOf(targetDos));
}

bool HoldsBytes(const std::string& targetDos, const std::string& bytes) {
  if (ViewActive()) return false;  // the replacement goes to the view, which compares later
  const std::string target = HostPath(targetDos);
  const std::string directory = target.substr(0, target.find_last_of('/') + 1);
  if (!HostDirectoryWritable(directory.empty() ? "." : directory, targetDos)) return false;
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0) {
    if (Absent(errno)) return false;
    FatalFile("Cannot access", DisplayPath(targetDos), errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
      st.st_gid != NewFileGroup(directory.empty() ? "." : directory, targetDos) ||
      st.st_size != static_cast<off_t>(bytes.size()))
    return false;
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) FatalFile("Cannot open", DisplayPath(targetDos), errno);
  std::string held;
  try {
    held = ReadBytesAt(fd, 0, bytes.size(), DisplayPath(targetDos));
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  if (held != bytes) return false;
  // What the replacement does besides: the leftovers of an interrupted run go.
  RemoveLeftovers(directory, DosDirectoryOf(targetDos));
  return true;
}

Replacement::Replacement(const std::string& targetDos, const std::string& verb)
    : targetDos_(DisplayPath(targetDos)), verb_(verb), target_(HostPath(targetDos)) {
  SettleChanges(target_, targetDos);
  RemoveLeftovers(target_.substr(0, target_.find_last_of('/') + 1), DosDirectoryOf(targetDos));
  target_ = ViewForWrite(target_, targetDos_, false);  // the temporary file is made beside the target
  directory_ = target_.substr(0, target_.find_last_of('/') + 1);
  // The new file keeps the mode of the file it replaces.
  struct stat old {};
  mode_t mode = NewFileMode();
  if (lstat(target_.c_str(), &old) == 0) {
    if (S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  } else if (!Absent(errno)) {
    FatalFile("Cannot access", targetDos_, errno);
  }
  BeforeDirectoryChange(target_);
  std::string temp = directory_ + TempPrefix + std::string(TempRandomPart, 'X');
  fd_ = mkstemp(temp.data());
  if (fd_ < 0) FatalFile(verb_, targetDos_, errno);
  temp_ = temp;
  AfterDirectoryChange(temp_, false);  // the listing stays current: a hidden name it never holds
  if (fchmod(fd_, mode) != 0) Fail(errno);
}

Replacement::~Replacement() { Abandon(); }

void Replacement::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty() && unlink(temp_.c_str()) == 0) AfterDirectoryChange(temp_, false);
  temp_.clear();
}

void Replacement::Fail(int error) {
  Abandon();
  FatalFile(verb_, targetDos_, error);
}

void Replacement::Write(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Replacement::Commit() {
  Flush();
  Install();
  SyncDirectory();
}

void Replacement::StartWriteback() {
  // Only a hint: the flush that follows reports any failure.
  if (fd_ >= 0) (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void Replacement::Flush() {
  if (const int error = FlushQuietly()) Fail(error);
}

int Replacement::FlushQuietly() { return fsync(fd_) == 0 ? 0 : errno; }

void Replacement::FlushFailed(int error) { Fail(error); }

void Replacement::Install() {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(errno);
  BeforeChange();
  if (rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  temp_.clear();
  AfterDirectoryChange(target_, true);
  FileChanged(target_);
}

void Replacement::SyncDirectory() {
  // The rename lasts only once the directory is on disk.
  const int dir = open(directory_.empty() ? "." : directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) FatalFile(verb_, targetDos_, errno);
  const int synced = fsync(dir) == 0 ? 0 : errno;
  close(dir);
  if (synced != 0) FatalFile(verb_, targetDos_, synced);
}

void LockRunDirectory(const std::string& hostDir) { WaitForRunLock(hostDir, 0, nullptr); }

void WaitForRunLock(const std::string& hostDir, double seconds,
                    const std::function<void(const std::string&)>& waiting) {
  static int held = -1;  // kept open, and so locked, until the process ends
  if (held >= 0) return;
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FatalFile("Cannot lock", hostDir, errno);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
  for (bool told = false;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    const Clock::time_point now = Clock::now();
    if (error != EWOULDBLOCK || (seconds >= 0 && now >= deadline)) {
      close(fd);
      if (error == EWOULDBLOCK) Fatal("Another run of korva is using this BBS");
      FatalFile("Cannot lock", hostDir, error);
    }
    if (!told && waiting) waiting(RunLockHolder(hostDir));
    told = true;
    if (seconds < 0) {
      // As long as it takes: the kernel wakes the run when the lock is free.
      while (flock(fd, LOCK_EX) != 0) {
        const int failed = errno;
        if (failed == EINTR) continue;
        close(fd);
        FatalFile("Cannot lock", hostDir, failed);
      }
      break;
    }
    const Clock::duration nap = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
    std::this_thread::sleep_for(nap);
  }
  held = fd;
}

std::string RunLockHolder(const std::string& hostDir) {
  struct stat st {};
  if (stat(hostDir.c_str(), &st) != 0) return "";
  // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF" (device numbers in
  // hex); a line with "->" after the number is a process waiting for the lock.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream words(line);
    std::string number, kind, advisory, access, pid, where;
    if (!(words >> number >> kind) || kind != "FLOCK") continue;
    if (!(words >> advisory >> access >> pid >> where)) continue;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &deviceMajor, &deviceMinor, &inode) != 3) continue;
    if (deviceMajor != major(st.st_dev) || deviceMinor != minor(st.st_dev) || inode != st.st_ino) continue;
    std::string name;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::getline(comm, name);
    return "process " + pid + (name.empty() ? "" : " (" + name + ")");
  }
  return "";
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

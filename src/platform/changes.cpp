// The record of a run's changes and the copy-on-write view of the tree.
#include "platform/changes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/fs/file_system.h"

namespace korva {

namespace changes_internal {
ChangeMode mode = ChangeMode::Off;
}
using changes_internal::mode;

namespace {

constexpr size_t TailLength = 4096;  // last bytes kept of a large file (appends, end marks)

enum class InView { Tree, Copy, Hidden };

struct Touched {
  std::string dosPath, hostPath;
  InView view = InView::Tree;
  // Before the first touch (recorded runs; a view compares with the tree itself).
  bool existed = false;
  int64_t size = 0;
  bool whole = false;
  std::string bytes;  // the whole file, or its last TailLength bytes
  std::map<int64_t, std::string> overwritten;  // offset -> bytes before the first write there
  bool hashed = false;
  uint64_t hash = 0;
};

struct Record {
  std::string viewDir;
  int64_t wholeLimit = 4 * 1024 * 1024;
  std::unordered_map<std::string, Touched> files;  // by key
  std::vector<std::string> order;
  std::unordered_map<std::string, std::string> realDirs;  // directory -> its real path
};
Record record;

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string RealDirectory(const std::string& dir) {
  auto it = record.realDirs.find(dir);
  if (it != record.realDirs.end()) return it->second;
  std::string real;
  if (fs::Current().RealPath(dir, real) != 0) real = dir;
  if (!real.empty() && real.back() == '/' && real.size() > 1) real.pop_back();
  return record.realDirs[dir] = real;
}

// The file's key: its directory's real path and its name.
std::string KeyOf(const std::string& host) {
  const std::string dir = RealDirectory(ParentOf(host));
  return (dir == "/" ? "" : dir) + "/" + NameOf(host);
}

std::string ViewPathOf(const std::string& key) { return record.viewDir + key; }

Touched* Find(const std::string& host) {
  auto it = record.files.find(KeyOf(host));
  return it == record.files.end() ? nullptr : &it->second;
}

std::unique_ptr<fs::File> OpenToRead(const std::string& path) {
  std::unique_ptr<fs::File> file;
  if (fs::Current().Open(path, fs::OpenMode{}, file) != 0) return nullptr;
  return file;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  const std::unique_ptr<fs::File> file = OpenToRead(path);
  if (!file) return false;
  bytes.clear();
  char buffer[64 * 1024];
  size_t n = 0;
  while (file->Read(buffer, sizeof buffer, n) == 0 && n > 0) bytes.append(buffer, n);
  return true;
}

bool ReadAt(fs::File& file, int64_t offset, size_t length, std::string& bytes) {
  (void)fs::ReadFully(file, offset, length, bytes);
  return bytes.size() == length;
}

uint64_t HashOf(const std::string& path) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  if (const std::unique_ptr<fs::File> file = OpenToRead(path)) {
    static char buffer[256 * 1024];
    size_t n = 0;
    while (file->Read(buffer, sizeof buffer, n) == 0 && n > 0) XXH3_64bits_update(state, buffer, n);
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

// Puts back into bytes (the file's bytes from offset from on, as they are now) every
// original that the record kept: the stretches overwritten in place and the old tail.
// Only the stretches that meet the window are visited (they never overlap).
void PutBackOriginals(const Touched& t, int64_t from, std::string& bytes) {
  const int64_t to = from + static_cast<int64_t>(bytes.size());
  auto putBack = [&](int64_t offset, const std::string& original) {
    const int64_t begin = std::max(offset, from);
    const int64_t end = std::min(offset + static_cast<int64_t>(original.size()), to);
    for (int64_t at = begin; at < end; ++at)
      bytes[static_cast<size_t>(at - from)] = original[static_cast<size_t>(at - offset)];
  };
  auto it = t.overwritten.upper_bound(from);
  if (it != t.overwritten.begin()) --it;
  for (; it != t.overwritten.end() && it->first < to; ++it) putBack(it->first, it->second);
  putBack(t.size - static_cast<int64_t>(t.bytes.size()), t.bytes);
}

// The hash of a large file as it was before the run: its bytes now with every kept
// original put back (for a replacement that follows in-place writes).
uint64_t HashOfOriginal(const Touched& t, const std::string& host) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  const std::unique_ptr<fs::File> file = OpenToRead(host);
  constexpr int64_t Chunk = 256 * 1024;
  std::string bytes;
  for (int64_t from = 0; from < t.size; from += Chunk) {
    const auto length = static_cast<size_t>(std::min(Chunk, t.size - from));
    if (file) ReadAt(*file, from, length, bytes);
    bytes.resize(length, '\0');
    PutBackOriginals(t, from, bytes);
    XXH3_64bits_update(state, bytes.data(), bytes.size());
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

bool IsRegular(const std::string& path, fs::FileStatus& st) {
  return fs::Current().LinkStatus(path, st) == 0 && st.IsRegular();
}

// The entry of a file the run writes or deletes; a recorded run keeps its state now.
Touched& Touch(const std::string& host, const std::string& dosPath, bool keepContent) {
  const std::string key = KeyOf(host);
  auto [it, fresh] = record.files.try_emplace(key);
  Touched& t = it->second;
  if (fresh) {
    record.order.push_back(key);
    t.dosPath = dosPath;
    t.hostPath = host;
    if (mode == ChangeMode::Record) {
      fs::FileStatus st;
      t.existed = IsRegular(host, st);
      t.size = t.existed ? st.size : 0;
      if (t.existed && t.size <= record.wholeLimit) {
        t.whole = ReadWhole(host, t.bytes);
      } else if (t.existed) {
        const int64_t from = std::max<int64_t>(0, t.size - static_cast<int64_t>(TailLength));
        if (const std::unique_ptr<fs::File> file = OpenToRead(host))
          ReadAt(*file, from, static_cast<size_t>(t.size - from), t.bytes);
        if (!keepContent) {
          t.hash = HashOf(host);
          t.hashed = true;
        }
      }
    }
  } else if (mode == ChangeMode::Record && !keepContent && t.existed && !t.whole && !t.hashed) {
    t.hash = HashOfOriginal(t, host);
    t.hashed = true;
  }
  return t;
}

void MakeParents(const std::string& path) {
  for (size_t at = record.viewDir.size() + 1; (at = path.find('/', at)) != std::string::npos; ++at) {
    const std::string dir = path.substr(0, at);
    const int error = fs::Current().MakeDirectory(dir, 0700);
    if (error != 0 && error != EEXIST) FatalFile("Cannot make the view directory", dir, error);
  }
}

// The view's first copy of a file of the tree, with its bytes and permissions (also
// for a write that empties it: a write that then fails leaves the file as it was); a
// symbolic link is copied as a link, so that writes through it fail as in the tree.
void CopyUp(const std::string& host, const std::string& copy) {
  MakeParents(copy);
  fs::FileSystem& files = fs::Current();
  fs::FileStatus st;
  if (files.LinkStatus(host, st) != 0) return;
  if (st.IsLink()) {
    std::string target;
    if (files.ReadLink(host, target) == 0) {
      const int error = files.MakeLink(target, copy);
      if (error != 0 && error != EEXIST) FatalFile("Cannot copy into the view", host, error);
    }
    return;
  }
  if (!st.IsRegular()) return;
  fs::OpenMode writing;
  writing.access = fs::Access::Write;
  writing.create = true;
  writing.truncate = true;
  writing.permissions = st.permissions;
  std::unique_ptr<fs::File> out;
  if (const int error = files.Open(copy, writing, out)) FatalFile("Cannot copy into the view", host, error);
  (void)out->SetPermissions(st.permissions);
  std::unique_ptr<fs::File> in;
  if (const int error = files.Open(host, fs::OpenMode{}, in)) FatalFile("Cannot open", host, error);
  static char buffer[256 * 1024];
  for (;;) {
    size_t n = 0;
    if (const int error = in->Read(buffer, sizeof buffer, n)) FatalFile("Cannot read", host, error);
    if (n == 0) break;
    if (const int error = fs::WriteFully(*out, buffer, n)) FatalFile("Cannot copy into the view", host, error);
  }
  (void)in->Close();
  (void)out->Close();
}

// Removes a directory tree with system calls only, so that the quit signals' path can
// call it too.
void RemoveTree(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    alignas(8) char buffer[4096];
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += entry->d_reclen;
        const char* entryName = entry->d_name;
        if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
        if (entry->d_type == DT_DIR)
          RemoveTree(fd, entryName);
        else if (unlinkat(fd, entryName, 0) != 0 && errno == EISDIR)
          RemoveTree(fd, entryName);
      }
    }
    close(fd);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

// The view's directory as a fixed buffer for the signal path.
char signalViewDir[PATH_MAX];

}  // namespace

void StartChanges(ChangeMode newMode) {
  StopChanges();
  const int64_t limit = record.wholeLimit;
  record = Record{};
  record.wholeLimit = limit;
  if (newMode == ChangeMode::View) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korva-view-XXXXXX";
    if (const int error = fs::Current().MakeTemporaryDirectory(pattern))
      FatalFile("Cannot make the view directory", pattern, error);
    record.viewDir = RealDirectory(pattern);
    if (record.viewDir.size() < sizeof signalViewDir)
      std::memcpy(signalViewDir, record.viewDir.c_str(), record.viewDir.size() + 1);
  }
  mode = newMode;
}

void StopChanges() {
  if (!record.viewDir.empty()) {
    signalViewDir[0] = '\0';
    RemoveTree(AT_FDCWD, record.viewDir.c_str());
    record.viewDir.clear();
  }
  mode = ChangeMode::Off;
}

void RemoveViewForSignal() {
  if (signalViewDir[0] != '\0') RemoveTree(AT_FDCWD, signalViewDir);
}

std::string ViewDirectory() { return record.viewDir; }

void SetWholeCopyLimit(int64_t bytes) { record.wholeLimit = bytes; }

std::string ViewForRead(const std::string& host) {
  if (mode != ChangeMode::View) return host;
  const Touched* t = Find(host);
  if (!t || t->view == InView::Tree) return host;
  return ViewPathOf(KeyOf(host));  // a hidden file has no copy: the path does not exist
}

std::string ViewForWrite(const std::string& host, const std::string& dosPath, bool keepContent) {
  if (mode == ChangeMode::Off) return host;
  Touched& t = Touch(host, dosPath, keepContent);
  if (mode == ChangeMode::Record) return host;
  const std::string copy = ViewPathOf(KeyOf(host));
  if (t.view == InView::Tree) CopyUp(host, copy);
  MakeParents(copy);
  t.view = InView::Copy;
  return copy;
}

std::string ViewForDelete(const std::string& host, const std::string& dosPath) {
  if (mode == ChangeMode::Off) return host;
  Touched& t = Touch(host, dosPath, false);
  if (mode == ChangeMode::Record) return host;
  const bool hadCopy = t.view == InView::Copy;
  t.view = InView::Hidden;
  return hadCopy ? ViewPathOf(KeyOf(host)) : std::string();
}

bool ViewExists(const std::string& host) {
  fs::FileStatus st;
  return fs::Current().LinkStatus(ViewForRead(host), st) == 0;
}

bool ViewHides(const std::string& host) {
  if (mode != ChangeMode::View) return false;
  const Touched* t = Find(host);
  return t && t->view == InView::Hidden;
}

std::vector<std::string> ViewNamesIn(const std::string& hostDir) {
  std::vector<std::string> names;
  if (mode != ChangeMode::View) return names;
  const std::string dir = RealDirectory(hostDir);
  std::vector<std::string> listed;
  (void)fs::Current().List(record.viewDir + (dir == "/" ? "" : dir), listed);
  for (std::string& name : listed)
    if (name != "." && name != "..") names.push_back(std::move(name));
  return names;
}

void NoteOverwriteRecorded(const std::string& host, fs::File& file, int64_t offset, size_t size) {
  auto it = record.files.find(KeyOf(host));
  if (it == record.files.end()) return;
  Touched& t = it->second;
  if (!t.existed || t.whole || t.hashed) return;
  // The stretches of [offset, end) within the old length that no earlier write kept.
  const int64_t end = std::min<int64_t>(offset + static_cast<int64_t>(size), t.size);
  int64_t at = offset;
  while (at < end) {
    auto next = t.overwritten.upper_bound(at);
    if (next != t.overwritten.begin()) {
      auto previous = std::prev(next);
      const int64_t previousEnd = previous->first + static_cast<int64_t>(previous->second.size());
      if (previousEnd > at) {
        at = previousEnd;
        continue;
      }
    }
    const int64_t stop = next == t.overwritten.end() ? end : std::min(end, next->first);
    std::string bytes;
    ReadAt(file, at, static_cast<size_t>(stop - at), bytes);
    t.overwritten.emplace(at, std::move(bytes));
    at = stop;
  }
}

namespace {

// Windows of a large file recorded without a whole copy: every overwritten stretch,
// and everything from the kept tail on, edges aligned to records (text: the tail's
// first line start).
std::vector<ChangeWindow> PartialWindows(const Touched& t, const std::string& path, int64_t sizeAfter,
                                         int64_t alignment) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (const auto& [offset, bytes] : t.overwritten) spans.emplace_back(offset, offset + static_cast<int64_t>(bytes.size()));
  int64_t tailFrom = t.size - static_cast<int64_t>(t.bytes.size());
  if (alignment == 0) {
    const size_t line = t.bytes.find('\n');
    if (tailFrom > 0 && line != std::string::npos) tailFrom += static_cast<int64_t>(line) + 1;
  }
  spans.emplace_back(tailFrom, std::max(t.size, sizeAfter));
  if (alignment > 0)
    for (auto& [from, to] : spans) {
      from -= from % alignment;
      to += (alignment - to % alignment) % alignment;
    }
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, span.second);
    else
      merged.push_back(span);
  }
  std::vector<ChangeWindow> windows;
  const std::unique_ptr<fs::File> file = OpenToRead(path);
  for (const auto& span : merged) {
    const int64_t from = span.first, to = span.second;
    ChangeWindow w;
    w.offset = from;
    if (file && from < sizeAfter) ReadAt(*file, from, static_cast<size_t>(std::min(to, sizeAfter) - from), w.after);
    // Before: the bytes now, cut to the old length, with every kept original put back.
    w.before = w.after;
    const int64_t oldEnd = std::min(to, t.size);
    w.before.resize(static_cast<size_t>(std::max<int64_t>(0, oldEnd - from)), '\0');
    PutBackOriginals(t, from, w.before);
    if (w.before != w.after) windows.push_back(std::move(w));
  }
  return windows;
}

}  // namespace

std::vector<FileChange> CollectChanges(const AlignmentOf& alignment) {
  std::vector<FileChange> changes;
  for (const std::string& key : record.order) {
    const Touched& t = record.files.at(key);
    FileChange c;
    c.dosPath = t.dosPath;
    c.hostPath = t.hostPath;
    fs::FileStatus st;
    std::string afterPath = t.hostPath;
    if (!record.viewDir.empty() && t.view != InView::Tree) afterPath = ViewPathOf(key);
    c.exists = t.view != InView::Hidden && IsRegular(afterPath, st);
    c.sizeAfter = c.exists ? st.size : 0;
    ChangeWindow whole;
    if (!record.viewDir.empty()) {
      c.existed = IsRegular(t.hostPath, st);
      c.sizeBefore = c.existed ? st.size : 0;
      if (c.existed) ReadWhole(t.hostPath, whole.before);
    } else {
      c.existed = t.existed;
      c.sizeBefore = t.size;
      if (t.whole) whole.before = t.bytes;
    }
    if (!c.existed && !c.exists) continue;
    if (record.viewDir.empty() && t.existed && !t.whole) {
      c.complete = false;
      if (!c.exists) {
        c.contentsKnown = false;
      } else if (t.hashed) {
        if (HashOf(afterPath) == t.hash) continue;
        c.contentsKnown = false;
      } else {
        c.windows = PartialWindows(t, afterPath, c.sizeAfter, alignment ? alignment(t.hostPath) : 0);
        if (c.windows.empty() && c.sizeAfter == c.sizeBefore) continue;
      }
      changes.push_back(std::move(c));
      continue;
    }
    if (c.exists) ReadWhole(afterPath, whole.after);
    if (c.existed == c.exists && whole.before == whole.after) continue;
    c.windows.push_back(std::move(whole));
    changes.push_back(std::move(c));
  }
  return changes;
}

}  // namespace korva

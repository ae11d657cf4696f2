// LD_PRELOAD library for the fault tests: wraps the C library's file system calls of
// the program under test, counts those made on paths inside one directory tree (and on
// descriptors opened there), and on request fails the k-th call of one kind, makes it
// come back short, or kills the process before the k-th counted call of any kind.
//
// Environment (nothing is counted without KORVA_FAULT_ROOT):
//   KORVA_FAULT_ROOT    absolute host directory whose files are counted
//   KORVA_FAULT_COUNTS  file that receives "kind count" lines (and "any N") at exit
//   KORVA_FAULT_KIND    kind of the call to fail: open read write sync rename unlink
//                       stat opendir readdir chmod truncate close lock
//   KORVA_FAULT_AT      its number k (1 = the first call of that kind)
//   KORVA_FAULT_ERRNO   the error it fails with (EIO, ENOSPC, EACCES, ... or a number),
//                       or "SHORT": a read or write moves half of its bytes; after a
//                       short write the file cannot grow any more (ENOSPC), as on a
//                       full disk, though its bytes can still be written over
//   KORVA_FAULT_KILL_AT SIGKILL before the k-th counted call of any kind
//   KORVA_FAULT_NOTE    file that receives one line naming the call faulted or killed
//   KORVA_FAULT_BACKTRACE  set: the note also holds the stack of that call
//   KORVA_FAULT_CLOCK   seconds since the epoch: the wall clock stands still there and
//                       moves only by what the process sleeps, so that runs repeat
//                       call for call
//
// Calls are resolved with dlsym(RTLD_NEXT) on first use. Functions whose glibc
// implementation opens files internally (opendir, mkstemp, remove, fopen) are wrapped
// themselves, since their inner calls do not pass through here.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace {

enum Kind { Open, Read, Write, Sync, Rename, Unlink, Stat, OpenDir, ReadDir, Chmod, Truncate, Close, Lock, KindCount };
const char* const KindNames[KindCount] = {"open",    "read",    "write", "sync",     "rename", "unlink", "stat",
                                          "opendir", "readdir", "chmod", "truncate", "close",  "lock"};

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define REAL(name) static const auto real = Next<decltype(&::name)>(#name)

constexpr int MaxFd = 1024;
constexpr int MaxDirs = 64;

struct Settings {
  bool loaded = false;
  char root[PATH_MAX] = {};
  size_t rootLength = 0;
  char countsFile[PATH_MAX] = {};
  char noteFile[PATH_MAX] = {};
  int faultKind = -1;
  long faultAt = 0;
  int faultErrno = 0;
  bool shortMode = false;
  long killAt = 0;
  bool backtrace = false;  // the note also gets the stack of the faulted call
  bool clockFixed = false;
  struct timespec clock = {};
};
Settings s;
long counts[KindCount];
long total;
bool tracked[MaxFd];  // descriptors opened on paths in the tree
bool full[MaxFd];     // descriptors whose disk is full after a short write
char fdPath[MaxFd][512];  // the path each tracked descriptor was opened by, for notes
bool written[MaxFd];      // some write on it went through
char cwd[PATH_MAX];
DIR* dirs[MaxDirs];   // directory streams opened in the tree

int ErrnoOf(const char* text) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},
               {"EBUSY", EBUSY},   {"EDQUOT", EDQUOT}, {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE}, {"EAGAIN", EAGAIN},
               {"EINTR", EINTR},   {"EXDEV", EXDEV},   {"ENFILE", ENFILE}, {"ENOLCK", ENOLCK}, {"EFBIG", EFBIG},
               {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP}, {"ENAMETOOLONG", ENAMETOOLONG}, {"EWOULDBLOCK", EWOULDBLOCK}};
  for (const auto& n : names)
    if (strcmp(n.name, text) == 0) return n.value;
  return atoi(text) > 0 ? atoi(text) : EIO;
}

void Load() {
  if (s.loaded) return;
  s.loaded = true;
  if (const char* root = getenv("KORVA_FAULT_ROOT"); root && root[0] == '/') {
    snprintf(s.root, sizeof s.root, "%s", root);
    s.rootLength = strlen(s.root);
    while (s.rootLength > 1 && s.root[s.rootLength - 1] == '/') s.root[--s.rootLength] = '\0';
  }
  if (const char* file = getenv("KORVA_FAULT_COUNTS")) snprintf(s.countsFile, sizeof s.countsFile, "%s", file);
  if (const char* file = getenv("KORVA_FAULT_NOTE")) snprintf(s.noteFile, sizeof s.noteFile, "%s", file);
  if (const char* kind = getenv("KORVA_FAULT_KIND"))
    for (int k = 0; k < KindCount; ++k)
      if (strcmp(kind, KindNames[k]) == 0) s.faultKind = k;
  if (const char* at = getenv("KORVA_FAULT_AT")) s.faultAt = atol(at);
  if (const char* error = getenv("KORVA_FAULT_ERRNO")) {
    s.shortMode = strcmp(error, "SHORT") == 0;
    s.faultErrno = s.shortMode ? ENOSPC : ErrnoOf(error);
  } else {
    s.faultErrno = EIO;
  }
  if (const char* at = getenv("KORVA_FAULT_KILL_AT")) s.killAt = atol(at);
  s.backtrace = getenv("KORVA_FAULT_BACKTRACE") != nullptr;
  if (const char* clock = getenv("KORVA_FAULT_CLOCK")) {
    s.clockFixed = true;
    s.clock.tv_sec = atol(clock);
  }
  static const auto realGetcwd = Next<decltype(&::getcwd)>("getcwd");
  if (!realGetcwd(cwd, sizeof cwd)) cwd[0] = '\0';
}

__attribute__((constructor)) void Start() { Load(); }

bool Tracked(int fd) { return fd >= 0 && fd < MaxFd && tracked[fd]; }

bool UnderRoot(const char* path) {
  if (s.rootLength == 0 || !path) return false;
  if (strncmp(path, s.root, s.rootLength) != 0) return false;
  return path[s.rootLength] == '\0' || path[s.rootLength] == '/';
}

// A path of the tree: absolute under the root, or relative to a directory that is.
bool InTree(int dirfd, const char* path) {
  Load();
  if (s.rootLength == 0 || !path) return false;
  if (path[0] == '/') return UnderRoot(path);
  if (dirfd == AT_FDCWD) return UnderRoot(cwd);
  return Tracked(dirfd);
}
bool InTree(const char* path) { return InTree(AT_FDCWD, path); }

void Track(int fd, bool inTree, const char* path = nullptr) {
  if (fd < 0 || fd >= MaxFd) return;
  tracked[fd] = inTree;
  full[fd] = false;
  written[fd] = false;
  fdPath[fd][0] = '\0';
  if (inTree && path) {
    // Cut to the slot: the path is only shown in notes.
    const size_t room = sizeof fdPath[fd] - 1;
    size_t used = 0;
    const auto add = [&](const char* part) {
      const size_t n = strnlen(part, room - used);
      memcpy(fdPath[fd] + used, part, n);
      used += n;
    };
    if (path[0] != '/') {
      add(cwd);
      add("/");
    }
    add(path);
    fdPath[fd][used] = '\0';
  }
}

// Copies keep the path of their original.
void TrackCopy(int fd, int from) {
  if (fd < 0 || fd >= MaxFd) return;
  const bool in = Tracked(from);
  Track(fd, in, in ? fdPath[from] : nullptr);
  if (in) written[fd] = written[from];
}

// Appends one line to the note file with the underlying calls, so that it is never
// counted itself.
void Note(const char* event, int kind, const char* call, const char* path, int fd) {
  if (!s.noteFile[0]) return;
  static const auto realOpen = Next<int (*)(const char*, int, ...)>("open");
  static const auto realWrite = Next<decltype(&::write)>("write");
  static const auto realClose = Next<decltype(&::close)>("close");
  char line[PATH_MAX + 256];
  int n;
  const bool known = fd >= 0 && fd < MaxFd;
  // A close can lose only what was written through the descriptor.
  const char* access = kind == Close && known && !written[fd] ? " (nothing written)" : "";
  if (!path && known && fdPath[fd][0]) path = fdPath[fd];
  if (path)
    n = snprintf(line, sizeof line, "%s %s %ld (call %ld): %s %s%s\n", event, KindNames[kind], counts[kind], total,
                 call, path, access);
  else
    n = snprintf(line, sizeof line, "%s %s %ld (call %ld): %s fd %d%s\n", event, KindNames[kind], counts[kind], total,
                 call, fd, access);
  const int out = realOpen(s.noteFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (n > 0) (void)!realWrite(out, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  if (s.backtrace) {
    void* frames[32];
    backtrace_symbols_fd(frames, backtrace(frames, 32), out);
  }
  realClose(out);
}

enum class Verdict { Proceed, Fail, Short };

// Counts one call of the tree; kills or picks the fault when its turn has come.
Verdict Step(Kind kind, const char* call, const char* path, int fd = -1) {
  ++total;
  ++counts[kind];
  if (s.killAt > 0 && total == s.killAt) {
    Note("kill before", kind, call, path, fd);
    kill(getpid(), SIGKILL);
  }
  if (kind == s.faultKind && counts[kind] == s.faultAt) {
    Note(s.shortMode ? "short" : "fail", kind, call, path, fd);
    return s.shortMode ? Verdict::Short : Verdict::Fail;
  }
  return Verdict::Proceed;
}

// The usual shape of a wrapper: pass through outside the tree, else count and fail
// when told.
#define FAIL_IF(verdict, result) \
  do {                           \
    if ((verdict) != Verdict::Proceed) { \
      errno = s.faultErrno;      \
      return result;             \
    }                            \
  } while (0)

void WriteCounts() {
  if (!s.countsFile[0]) return;
  static const auto realOpen = Next<int (*)(const char*, int, ...)>("open");
  static const auto realWrite = Next<decltype(&::write)>("write");
  static const auto realClose = Next<decltype(&::close)>("close");
  char text[1024];
  size_t used = 0;
  for (int k = 0; k < KindCount; ++k)
    used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "%s %ld\n", KindNames[k], counts[k]));
  used += static_cast<size_t>(snprintf(text + used, sizeof text - used, "any %ld\n", total));
  const int out = realOpen(s.countsFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return;
  (void)!realWrite(out, text, used);
  realClose(out);
}

__attribute__((destructor)) void Finish() { WriteCounts(); }

int OpenedFd(int fd, bool inTree, const char* path) {
  Track(fd, inTree, path);
  return fd;
}

bool ModeTakesArgument(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

void AddDir(DIR* d) {
  for (DIR*& slot : dirs)
    if (!slot) {
      slot = d;
      return;
    }
}
bool TrackedDir(DIR* d) {
  if (!d) return false;
  for (DIR* slot : dirs)
    if (slot == d) return true;
  return false;
}
void DropDir(DIR* d) {
  for (DIR*& slot : dirs)
    if (slot == d) slot = nullptr;
}

// Stat family: path-based calls count when the path is in the tree, fd-based ones when
// the descriptor is.
template <typename F, typename... A>
int StatCall(bool inTree, const char* call, const char* path, int fd, F real, A... args) {
  if (inTree) FAIL_IF(Step(Stat, call, path, fd), -1);
  return real(args...);
}

}  // namespace

extern "C" {

// ---- open ------------------------------------------------------------------------

int open(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open");
  mode_t mode = 0;
  if (ModeTakesArgument(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "open", path), -1);
  return OpenedFd(real(path, flags, mode), in, path);
}

int open64(const char* path, int flags, ...) {
  static const auto real = Next<int (*)(const char*, int, ...)>("open64");
  mode_t mode = 0;
  if (ModeTakesArgument(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "open64", path), -1);
  return OpenedFd(real(path, flags, mode), in, path);
}

int openat(int dirfd, const char* path, int flags, ...) {
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if (ModeTakesArgument(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  const bool in = InTree(dirfd, path);
  if (in) FAIL_IF(Step(Open, "openat", path), -1);
  return OpenedFd(real(dirfd, path, flags, mode), in, path);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  static const auto real = Next<int (*)(int, const char*, int, ...)>("openat64");
  mode_t mode = 0;
  if (ModeTakesArgument(flags)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  const bool in = InTree(dirfd, path);
  if (in) FAIL_IF(Step(Open, "openat64", path), -1);
  return OpenedFd(real(dirfd, path, flags, mode), in, path);
}

int creat(const char* path, mode_t mode) {
  REAL(creat);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "creat", path), -1);
  return OpenedFd(real(path, mode), in, path);
}

int mkstemp(char* path) {
  REAL(mkstemp);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "mkstemp", path), -1);
  return OpenedFd(real(path), in, path);
}

int mkostemp(char* path, int flags) {
  REAL(mkostemp);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "mkostemp", path), -1);
  return OpenedFd(real(path, flags), in, path);
}

int mkstemps(char* path, int suffix) {
  REAL(mkstemps);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "mkstemps", path), -1);
  return OpenedFd(real(path, suffix), in, path);
}

int mkostemps(char* path, int suffix, int flags) {
  REAL(mkostemps);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "mkostemps", path), -1);
  return OpenedFd(real(path, suffix, flags), in, path);
}

FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "fopen", path), nullptr);
  FILE* f = real(path, mode);
  if (f) Track(fileno(f), in, path);
  return f;
}

FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(Open, "fopen64", path), nullptr);
  FILE* f = real(path, mode);
  if (f) Track(fileno(f), in, path);
  return f;
}

int fclose(FILE* f) {
  REAL(fclose);
  const int fd = f ? fileno(f) : -1;
  const bool in = Tracked(fd);
  const Verdict v = in ? Step(Close, "fclose", nullptr, fd) : Verdict::Proceed;
  Track(fd, false);
  if (v != Verdict::Proceed) {
    real(f);  // the stream is gone whatever close reports
    errno = s.faultErrno;
    return EOF;
  }
  return real(f);
}

// Copies of descriptors are in the tree when their original is.
int dup(int fd) {
  REAL(dup);
  const int got = real(fd);
  TrackCopy(got, fd);
  return got;
}

int dup2(int fd, int to) {
  REAL(dup2);
  const int got = real(fd, to);
  if (got >= 0) TrackCopy(got, fd);
  return got;
}

int dup3(int fd, int to, int flags) {
  REAL(dup3);
  const int got = real(fd, to, flags);
  if (got >= 0) TrackCopy(got, fd);
  return got;
}

// ---- read and write ---------------------------------------------------------------

ssize_t read(int fd, void* buffer, size_t size) {
  REAL(read);
  if (Tracked(fd)) {
    const Verdict v = Step(Read, "read", nullptr, fd);
    if (v == Verdict::Short && size >= 2) return real(fd, buffer, size / 2);
    FAIL_IF(v == Verdict::Fail ? v : Verdict::Proceed, -1);
  }
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  REAL(pread);
  if (Tracked(fd)) {
    const Verdict v = Step(Read, "pread", nullptr, fd);
    if (v == Verdict::Short && size >= 2) return real(fd, buffer, size / 2, offset);
    FAIL_IF(v == Verdict::Fail ? v : Verdict::Proceed, -1);
  }
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  REAL(pread64);
  if (Tracked(fd)) {
    const Verdict v = Step(Read, "pread64", nullptr, fd);
    if (v == Verdict::Short && size >= 2) return real(fd, buffer, size / 2, offset);
    FAIL_IF(v == Verdict::Fail ? v : Verdict::Proceed, -1);
  }
  return real(fd, buffer, size, offset);
}

ssize_t readv(int fd, const struct iovec* parts, int count) {
  REAL(readv);
  if (Tracked(fd)) FAIL_IF(Step(Read, "readv", nullptr, fd) == Verdict::Fail ? Verdict::Fail : Verdict::Proceed, -1);
  return real(fd, parts, count);
}

}  // extern "C"

namespace {
// Whether a write of size bytes at offset (-1: at the descriptor's position) would
// make the file longer.
bool Grows(int fd, size_t size, off_t offset) {
  static const auto realFstat = Next<int (*)(int, struct stat*)>("fstat");
  struct stat st {};
  if (realFstat(fd, &st) != 0) return true;
  if (offset < 0) {
    const int flags = fcntl(fd, F_GETFL);
    offset = flags >= 0 && (flags & O_APPEND) ? st.st_size : lseek(fd, 0, SEEK_CUR);
  }
  return offset < 0 || offset + static_cast<off_t>(size) > st.st_size;
}

// A write of the tree: failed, halved, or done. After a short write the disk is full
// for that file, as with most file systems: it cannot grow, but bytes it already has
// can be written over.
template <typename W>
ssize_t WriteCall(const char* call, int fd, size_t size, off_t offset, W write) {
  if (!Tracked(fd)) return write(size);
  const Verdict v = Step(Write, call, nullptr, fd);
  if (full[fd] && Grows(fd, size, offset)) {
    errno = ENOSPC;
    return -1;
  }
  ssize_t done;
  if (v == Verdict::Short && size >= 2) {
    full[fd] = true;
    done = write(size / 2);
  } else {
    FAIL_IF(v, -1);
    done = write(size);
  }
  if (done > 0) written[fd] = true;
  return done;
}
}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  REAL(write);
  return WriteCall("write", fd, size, -1, [&](size_t n) { return real(fd, buffer, n); });
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  REAL(pwrite);
  return WriteCall("pwrite", fd, size, offset, [&](size_t n) { return real(fd, buffer, n, offset); });
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  REAL(pwrite64);
  return WriteCall("pwrite64", fd, size, offset, [&](size_t n) { return real(fd, buffer, n, offset); });
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  REAL(writev);
  if (Tracked(fd)) {
    const Verdict v = Step(Write, "writev", nullptr, fd);
    if (full[fd] || v != Verdict::Proceed) {
      errno = full[fd] || v == Verdict::Short ? ENOSPC : s.faultErrno;
      return -1;
    }
    const ssize_t done = real(fd, parts, count);
    if (done > 0) written[fd] = true;
    return done;
  }
  return real(fd, parts, count);
}

// ---- flush ------------------------------------------------------------------------

int fsync(int fd) {
  REAL(fsync);
  if (Tracked(fd)) FAIL_IF(Step(Sync, "fsync", nullptr, fd), -1);
  return real(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (Tracked(fd)) FAIL_IF(Step(Sync, "fdatasync", nullptr, fd), -1);
  return real(fd);
}

int syncfs(int fd) {
  REAL(syncfs);
  if (Tracked(fd)) FAIL_IF(Step(Sync, "syncfs", nullptr, fd), -1);
  return real(fd);
}

// ---- rename and delete ------------------------------------------------------------

int rename(const char* from, const char* to) {
  REAL(rename);
  if (InTree(from) || InTree(to)) FAIL_IF(Step(Rename, "rename", to), -1);
  return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  REAL(renameat);
  if (InTree(fromDir, from) || InTree(toDir, to)) FAIL_IF(Step(Rename, "renameat", to), -1);
  return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  REAL(renameat2);
  if (InTree(fromDir, from) || InTree(toDir, to)) FAIL_IF(Step(Rename, "renameat2", to), -1);
  return real(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  if (InTree(path)) FAIL_IF(Step(Unlink, "unlink", path), -1);
  return real(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  if (InTree(dirfd, path)) FAIL_IF(Step(Unlink, "unlinkat", path), -1);
  return real(dirfd, path, flags);
}

int remove(const char* path) {
  REAL(remove);
  if (InTree(path)) FAIL_IF(Step(Unlink, "remove", path), -1);
  return real(path);
}

// ---- status queries ---------------------------------------------------------------

int stat(const char* path, struct stat* st) {
  REAL(stat);
  return StatCall(InTree(path), "stat", path, -1, real, path, st);
}

int lstat(const char* path, struct stat* st) {
  REAL(lstat);
  return StatCall(InTree(path), "lstat", path, -1, real, path, st);
}

int fstat(int fd, struct stat* st) {
  REAL(fstat);
  return StatCall(Tracked(fd), "fstat", nullptr, fd, real, fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  REAL(fstatat);
  const bool byFd = (flags & AT_EMPTY_PATH) && !path[0];
  return StatCall(byFd ? Tracked(dirfd) : InTree(dirfd, path), "fstatat", byFd ? nullptr : path, dirfd, real, dirfd,
                  path, st, flags);
}

int stat64(const char* path, struct stat64* st) {
  REAL(stat64);
  return StatCall(InTree(path), "stat64", path, -1, real, path, st);
}

int lstat64(const char* path, struct stat64* st) {
  REAL(lstat64);
  return StatCall(InTree(path), "lstat64", path, -1, real, path, st);
}

int fstat64(int fd, struct stat64* st) {
  REAL(fstat64);
  return StatCall(Tracked(fd), "fstat64", nullptr, fd, real, fd, st);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  REAL(fstatat64);
  const bool byFd = (flags & AT_EMPTY_PATH) && !path[0];
  return StatCall(byFd ? Tracked(dirfd) : InTree(dirfd, path), "fstatat64", byFd ? nullptr : path, dirfd, real, dirfd,
                  path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
  REAL(statx);
  const bool byFd = (flags & AT_EMPTY_PATH) && !path[0];
  return StatCall(byFd ? Tracked(dirfd) : InTree(dirfd, path), "statx", byFd ? nullptr : path, dirfd, real, dirfd,
                  path, flags, mask, st);
}

int access(const char* path, int how) {
  REAL(access);
  return StatCall(InTree(path), "access", path, -1, real, path, how);
}

int faccessat(int dirfd, const char* path, int how, int flags) {
  REAL(faccessat);
  return StatCall(InTree(dirfd, path), "faccessat", path, -1, real, dirfd, path, how, flags);
}

// ---- directory listing ------------------------------------------------------------

DIR* opendir(const char* path) {
  REAL(opendir);
  const bool in = InTree(path);
  if (in) FAIL_IF(Step(OpenDir, "opendir", path), nullptr);
  DIR* d = real(path);
  if (d && in) {
    AddDir(d);
    Track(dirfd(d), true, path);
  }
  return d;
}

DIR* fdopendir(int fd) {
  REAL(fdopendir);
  const bool in = Tracked(fd);
  if (in) FAIL_IF(Step(OpenDir, "fdopendir", nullptr, fd), nullptr);
  DIR* d = real(fd);
  if (d && in) AddDir(d);
  return d;
}

struct dirent* readdir(DIR* d) {
  REAL(readdir);
  if (TrackedDir(d)) FAIL_IF(Step(ReadDir, "readdir", nullptr, dirfd(d)), nullptr);
  return real(d);
}

struct dirent64* readdir64(DIR* d) {
  REAL(readdir64);
  if (TrackedDir(d)) FAIL_IF(Step(ReadDir, "readdir64", nullptr, dirfd(d)), nullptr);
  return real(d);
}

int closedir(DIR* d) {
  REAL(closedir);
  const bool in = TrackedDir(d);
  if (in) {
    DropDir(d);
    const int fd = dirfd(d);
    const Verdict v = Step(Close, "closedir", nullptr, fd);
    Track(fd, false);
    if (v != Verdict::Proceed) {
      real(d);  // the stream is gone whatever close reports
      errno = s.faultErrno;
      return -1;
    }
  }
  return real(d);
}

// ---- mode changes, truncation, close, locks ---------------------------------------

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  if (InTree(path)) FAIL_IF(Step(Chmod, "chmod", path), -1);
  return real(path, mode);
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  if (Tracked(fd)) FAIL_IF(Step(Chmod, "fchmod", nullptr, fd), -1);
  return real(fd, mode);
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  if (InTree(dirfd, path)) FAIL_IF(Step(Chmod, "fchmodat", path), -1);
  return real(dirfd, path, mode, flags);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  if (Tracked(fd)) FAIL_IF(Step(Truncate, "ftruncate", nullptr, fd), -1);
  return real(fd, length);
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate64);
  if (Tracked(fd)) FAIL_IF(Step(Truncate, "ftruncate64", nullptr, fd), -1);
  return real(fd, length);
}

int truncate(const char* path, off_t length) {
  REAL(truncate);
  if (InTree(path)) FAIL_IF(Step(Truncate, "truncate", path), -1);
  return real(path, length);
}

int close(int fd) {
  REAL(close);
  if (Tracked(fd)) {
    const Verdict v = Step(Close, "close", nullptr, fd);
    Track(fd, false);
    if (v != Verdict::Proceed) {
      real(fd);  // on Linux the descriptor is released whatever close reports
      errno = s.faultErrno;
      return -1;
    }
  }
  return real(fd);
}

int flock(int fd, int operation) {
  REAL(flock);
  if (Tracked(fd)) FAIL_IF(Step(Lock, "flock", nullptr, fd), -1);
  return real(fd, operation);
}

int lockf(int fd, int command, off_t length) {
  REAL(lockf);
  if (Tracked(fd)) FAIL_IF(Step(Lock, "lockf", nullptr, fd), -1);
  return real(fd, command, length);
}

}  // extern "C"

namespace {
bool LockCommand(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
}
bool DupCommand(int command) { return command == F_DUPFD || command == F_DUPFD_CLOEXEC; }

int FcntlCall(const char* call, int (*real)(int, int, ...), int fd, int command, void* argument) {
  if (Tracked(fd) && LockCommand(command)) FAIL_IF(Step(Lock, call, nullptr, fd), -1);
  const int got = real(fd, command, argument);
  if (DupCommand(command) && got >= 0) TrackCopy(got, fd);
  return got;
}
}  // namespace

extern "C" {

int fcntl(int fd, int command, ...) {
  static const auto real = Next<int (*)(int, int, ...)>("fcntl");
  va_list ap;
  va_start(ap, command);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  return FcntlCall("fcntl", real, fd, command, argument);
}

int fcntl64(int fd, int command, ...) {
  static const auto real = Next<int (*)(int, int, ...)>("fcntl64");
  va_list ap;
  va_start(ap, command);
  void* argument = va_arg(ap, void*);
  va_end(ap);
  return FcntlCall("fcntl64", real, fd, command, argument);
}

// ---- current directory (relative paths are judged by it) ---------------------------

int chdir(const char* path) {
  REAL(chdir);
  static const auto realGetcwd = Next<decltype(&::getcwd)>("getcwd");
  const int got = real(path);
  if (got == 0 && !realGetcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  return got;
}

int fchdir(int fd) {
  REAL(fchdir);
  static const auto realGetcwd = Next<decltype(&::getcwd)>("getcwd");
  const int got = real(fd);
  if (got == 0 && !realGetcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  return got;
}

// ---- the clock ----------------------------------------------------------------------

int clock_gettime(clockid_t clock, struct timespec* now) {
  REAL(clock_gettime);
  Load();
  if (s.clockFixed && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    *now = s.clock;
    return 0;
  }
  return real(clock, now);
}

int gettimeofday(struct timeval* now, void* zone) {
  REAL(gettimeofday);
  Load();
  if (s.clockFixed) {
    now->tv_sec = s.clock.tv_sec;
    now->tv_usec = s.clock.tv_nsec / 1000;
    return 0;
  }
  return real(now, static_cast<struct timezone*>(zone));
}

time_t time(time_t* out) {
  REAL(time);
  Load();
  if (!s.clockFixed) return real(out);
  if (out) *out = s.clock.tv_sec;
  return s.clock.tv_sec;
}

}  // extern "C"

namespace {
void AdvanceClock(const struct timespec* by) {
  s.clock.tv_sec += by->tv_sec;
  s.clock.tv_nsec += by->tv_nsec;
  if (s.clock.tv_nsec >= 1000000000L) {
    s.clock.tv_nsec -= 1000000000L;
    ++s.clock.tv_sec;
  }
}
}  // namespace

extern "C" {

int nanosleep(const struct timespec* duration, struct timespec* left) {
  REAL(nanosleep);
  Load();
  if (!s.clockFixed) return real(duration, left);
  AdvanceClock(duration);
  if (left) *left = {};
  return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request, struct timespec* left) {
  REAL(clock_nanosleep);
  Load();
  if (!s.clockFixed || clock != CLOCK_REALTIME) return real(clock, flags, request, left);
  if (flags & TIMER_ABSTIME) {
    if (request->tv_sec > s.clock.tv_sec || (request->tv_sec == s.clock.tv_sec && request->tv_nsec > s.clock.tv_nsec))
      s.clock = *request;
  } else {
    AdvanceClock(request);
  }
  if (left) *left = {};
  return 0;
}

}  // extern "C"

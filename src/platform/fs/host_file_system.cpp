// The host's file system over the C library.
#include "platform/fs/host_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace korva::fs {

namespace {

// Masking with 07777 keeps the set-user, set-group and sticky bits beside the nine access bits: a
// mode of 0100644 gives Regular and permissions 0644.
FileStatus StatusOf(const struct stat& st) {
  FileStatus s;
  s.type = S_ISREG(st.st_mode)   ? FileType::Regular
           : S_ISDIR(st.st_mode) ? FileType::Directory
           : S_ISLNK(st.st_mode) ? FileType::Link
                                 : FileType::Other;
  s.permissions = static_cast<uint32_t>(st.st_mode & 07777);
  s.links = static_cast<uint64_t>(st.st_nlink);
  s.user = st.st_uid;
  s.group = st.st_gid;
  s.size = st.st_size;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.inode = static_cast<uint64_t>(st.st_ino);
  s.modifiedSeconds = st.st_mtim.tv_sec;
  s.modifiedNanoseconds = st.st_mtim.tv_nsec;
  return s;
}

// Owns its descriptor. fd_ is -1 once Close has given it up, so the destructor closes only a file
// still open.
class HostFile final : public File {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override {
    if (fd_ >= 0) close(fd_);
  }

  // One successful read may bring fewer bytes than asked; for a size above 0, a return of 0 with
  // got at 0 is the end of the file.
  int Read(char* data, size_t size, size_t& got) override {
    ssize_t n;
    do n = read(fd_, data, size);
    while (n < 0 && errno == EINTR);
    return Moved(n, got);
  }
  // A short count is a success here, so a caller with bytes left has to go on from put.
  int Write(const char* data, size_t size, size_t& put) override {
    ssize_t n;
    do n = write(fd_, data, size);
    while (n < 0 && errno == EINTR);
    return Moved(n, put);
  }
  // pread takes its own offset and leaves the descriptor's current one alone, so Read and Position
  // are not disturbed.
  int ReadAt(int64_t offset, char* data, size_t size, size_t& got) override {
    ssize_t n;
    do n = pread(fd_, data, size, offset);
    while (n < 0 && errno == EINTR);
    return Moved(n, got);
  }
  int WriteAt(int64_t offset, const char* data, size_t size, size_t& put) override {
    ssize_t n;
    do n = pwrite(fd_, data, size, offset);
    while (n < 0 && errno == EINTR);
    return Moved(n, put);
  }
  int Status(FileStatus& status) override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return errno;
    status = StatusOf(st);
    return 0;
  }
  int Position(int64_t& offset) override {
    // Seeking by 0 from the current place only reports it; a pipe has no place and gives ESPIPE.
    const off_t at = lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return errno;
    offset = at;
    return 0;
  }
  int Truncate(int64_t size) override { return ftruncate(fd_, size) == 0 ? 0 : errno; }
  int Flush() override { return fsync(fd_) == 0 ? 0 : errno; }
  // Offset 0 with length 0 covers the file to its end. Writing is started but not waited for, and
  // metadata is left out, so this cannot stand in for Flush.
  void StartWriteback() override { (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }
  int SetPermissions(uint32_t permissions) override {
    return fchmod(fd_, static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
  }
  int Close() override {
    const int fd = fd_;
    // Cleared before the close, since the number may go to another file at once and the destructor
    // must not close that one.
    fd_ = -1;
    // An interrupted close has closed the descriptor all the same.
    return close(fd) == 0 || errno == EINTR ? 0 : errno;
  }

 private:
  static int Moved(ssize_t n, size_t& moved) {
    if (n < 0) {
      moved = 0;
      return errno;
    }
    moved = static_cast<size_t>(n);
    return 0;
  }
  int fd_;
};

// status is left untouched when query fails. StatPath follows a final link, while LstatPath
// describes the link itself.
int StatusBy(int (*query)(const char*, struct stat*), const std::string& path, FileStatus& status) {
  struct stat st {};
  if (query(path.c_str(), &st) != 0) return errno;
  status = StatusOf(st);
  return 0;
}

int StatPath(const char* path, struct stat* st) { return stat(path, st); }
int LstatPath(const char* path, struct stat* st) { return lstat(path, st); }

}  // namespace

int HostFileSystem::Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) {
  int flags = mode.access == Access::Read ? O_RDONLY : mode.access == Access::Write ? O_WRONLY : O_RDWR;
  if (mode.create) flags |= O_CREAT;
  if (mode.exclusive) flags |= O_EXCL;
  if (mode.truncate) flags |= O_TRUNC;
  if (mode.append) flags |= O_APPEND;
  if (mode.noFollow) flags |= O_NOFOLLOW;
  if (mode.directory) flags |= O_DIRECTORY;
  // The permissions count only when a file is created, less the process mask: 0666 under 022 gives
  // 0644. O_CLOEXEC keeps the descriptor from programs started by exec.
  const int fd = open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode.permissions));
  if (fd < 0) return errno;
  file = std::make_unique<HostFile>(fd);
  return 0;
}

int HostFileSystem::Status(const std::string& path, FileStatus& status) { return StatusBy(StatPath, path, status); }

int HostFileSystem::LinkStatus(const std::string& path, FileStatus& status) {
  return StatusBy(LstatPath, path, status);
}

int HostFileSystem::CheckAccess(const std::string& path, AccessCheck check) {
  // The last case asks for both rights needed to make entries in a directory: write and search.
  const int how = check == AccessCheck::Exists      ? F_OK
                  : check == AccessCheck::WriteFile ? W_OK
                  : check == AccessCheck::ReadFile  ? R_OK
                                                    : W_OK | X_OK;
  return access(path.c_str(), how) == 0 ? 0 : errno;
}

namespace {
EntryType TypeOf(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryType::Regular;
    case DT_DIR: return EntryType::Directory;
    case DT_LNK: return EntryType::Link;
    // Some file systems leave the type out of their entries; a status call must then find it.
    case DT_UNKNOWN: return EntryType::Unknown;
    default: return EntryType::Other;
  }
}

// Appends to names without clearing it, "." and ".." included, in the directory's own order.
// types, when given, grows in step, so the indexes match if both start equally long. Names read
// before a failure stay.
int ListEntries(const std::string& directory, std::vector<std::string>& names, std::vector<EntryType>* types) {
  DIR* d = opendir(directory.c_str());
  if (!d) return errno;
  for (;;) {
    // readdir returns null both at the end and on failure, and sets errno only on failure.
    errno = 0;
    const dirent* entry = readdir(d);
    if (!entry) break;
    names.push_back(entry->d_name);
    if (types) types->push_back(TypeOf(entry->d_type));
  }
  // Taken before closedir, which may set errno itself.
  const int error = errno;
  closedir(d);
  return error;
}
}  // namespace

int HostFileSystem::List(const std::string& directory, std::vector<std::string>& names) {
  return ListEntries(directory, names, nullptr);
}

int HostFileSystem::ListTyped(const std::string& directory, std::vector<std::string>& names,
                              std::vector<EntryType>& types) {
  return ListEntries(directory, names, &types);
}

int HostFileSystem::Delete(const std::string& path) { return unlink(path.c_str()) == 0 ? 0 : errno; }

int HostFileSystem::Rename(const std::string& from, const std::string& to) {
  // An existing file at to is replaced in one step; paths on different file systems give EXDEV.
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int HostFileSystem::CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) {
  // mkstemp writes its choice over the six X's that must end pattern, so "/tmp/aXXXXXX" comes back
  // as the new file's path.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return errno;
  file = std::make_unique<HostFile>(fd);
  return 0;
}

int HostFileSystem::FlushDirectory(const std::string& directory) {
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // Syncing the directory makes names created, renamed or deleted in it durable, which a file's
  // own Flush need not do.
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return error;
}

int HostFileSystem::RealPath(const std::string& path, std::string& real) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return errno;
  real = resolved;
  return 0;
}

int HostFileSystem::LockDirectory(const std::string& directory) {
  static int held = -1;  // kept open, and so locked, until the process ends
  if (held >= 0) return 0;
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // LOCK_NB returns EWOULDBLOCK at once when another holder has the lock. The lock lives with the
  // open descriptor, so closing it on success would give the lock up.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  held = fd;
  return 0;
}

int HostFileSystem::MakeDirectory(const std::string& path, uint32_t permissions) {
  return mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int HostFileSystem::MakeTemporaryDirectory(std::string& pattern) { return mkdtemp(pattern.data()) ? 0 : errno; }

int HostFileSystem::ReadLink(const std::string& path, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  if (n < 0) return errno;
  // readlink writes no terminating null, so the length comes from n.
  target.assign(buffer, static_cast<size_t>(n));
  return 0;
}

int HostFileSystem::MakeLink(const std::string& target, const std::string& path) {
  return symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
}

uint32_t HostFileSystem::CreationMask() {
  // The mask can be read only by setting one, so the second call puts the old one back.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<uint32_t>(mask);
}

uint32_t HostFileSystem::User() { return geteuid(); }
uint32_t HostFileSystem::Group() { return getegid(); }

std::vector<uint32_t> HostFileSystem::Groups() {
  // The first call only counts. The extra place keeps the size above 0, which would again only
  // count: 3 groups give a buffer of 4, then a resize to 3. A failure's -1 becomes an empty list.
  std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)) + 1);
  groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  return std::vector<uint32_t>(groups.begin(), groups.end());
}

FileSystem& Host() {
  static HostFileSystem host;
  return host;
}

namespace {
FileSystem* current = nullptr;
}

FileSystem& Current() { return current ? *current : Host(); }

// Ownership stays with the caller, so fileSystem must outlive its use; null brings back the
// host's.
void Use(FileSystem* fileSystem) { current = fileSystem; }

}  // namespace korva::fs

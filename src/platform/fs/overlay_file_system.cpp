// The copy-on-write file system: entries held in memory over a base that is only read.
#include "platform/fs/overlay_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace korva::fs {

namespace {

constexpr int MaxLinks = 40;  // as the host: more links on one path is a loop

// Empty parts vanish, so "/a//b/" gives "a" and "b". The parts "." and ".." are kept for Resolve
// to interpret.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The root already ends in a slash, so a second one is avoided: keys must have a single form to be
// found again in the maps.
std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// "/a/b" gives "/a", and "/a" gives "/". Put files each entry under this parent.
std::string ParentPath(const std::string& key) {
  const size_t slash = key.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : key.substr(0, slash);
}

std::string NamePart(const std::string& key) { return key.substr(key.find_last_of('/') + 1); }

// want is a set of permission bits in the lowest place, such as 2 for writing. The first class
// that fits decides alone: an owner asking to write a file of mode 0466 is refused (0466 & 0200 is
// 0), although the group and others may write. User 0 passes without a look at the bits.
bool BitsAllow(const FileStatus& st, uint32_t user, uint32_t group, const std::vector<uint32_t>& groups,
               uint32_t want) {
  if (user == 0) return true;
  if (st.user == user) return (st.permissions & (want << 6)) == (want << 6);
  if (st.group == group || std::find(groups.begin(), groups.end(), st.group) != groups.end())
    return (st.permissions & (want << 3)) == (want << 3);
  return (st.permissions & want) == want;
}

}  // namespace

// A file's bytes: the base's first baseLength bytes where nothing was written, zeros
// past them, and the stretches written, which never overlap or touch.
struct OverlayFileSystem::Inode {
  // Where the base's bytes are read from. It stays the same when the file is renamed in the
  // overlay, and is empty for a file made here.
  std::string basePath;
  std::unique_ptr<File> base;  // open while handles are
  int handles = 0;
  // Starts as the size in the base and only shrinks, so that bytes once cut off do not come back
  // when the file grows again.
  int64_t baseLength = 0;
  // Keyed by the offset of each stretch's first byte.
  std::map<int64_t, std::string> written;
  FileStatus status;
  bool baseAccess = false;  // the base answers whether it may be written
  bool held = false;        // an entry holds it; else a base file open for reading only

  // Fills the buffer in layers: base bytes, then zeros, then the written stretches on top. With
  // baseLength 10, a stretch "abc" at 20 and size 23, a read of 23 bytes from 0 gives 10 base
  // bytes, 10 zeros and "abc". At or past the end it succeeds with got 0.
  int Read(OverlayFileSystem& owner, int64_t offset, char* out, size_t size, size_t& got) {
    got = 0;
    if (offset >= status.size) return 0;
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), status.size - offset));
    const int64_t end = offset + static_cast<int64_t>(n);
    size_t filled = 0;
    if (offset < baseLength) {
      if (const int error = owner.OpenBase(*this)) return error;
      const auto want = static_cast<size_t>(std::min(end, baseLength) - offset);
      // The base may give fewer bytes than asked for in one call. If it ends early, the memset
      // below fills the rest with zeros.
      while (filled < want) {
        size_t moved = 0;
        if (const int error = base->ReadAt(offset + static_cast<int64_t>(filled), out + filled, want - filled, moved))
          return error;
        if (moved == 0) break;
        filled += moved;
      }
    }
    std::memset(out + filled, 0, n - filled);
    // The stretch that begins at or before offset may reach into the range, so the search starts
    // one step back.
    auto it = written.upper_bound(offset);
    if (it != written.begin()) --it;
    for (; it != written.end() && it->first < end; ++it) {
      const int64_t from = std::max(offset, it->first);
      const int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
      // The stretch stepped back to may end before offset, and then adds nothing.
      if (to > from)
        std::memcpy(out + (from - offset), it->second.data() + (from - it->first), static_cast<size_t>(to - from));
    }
    got = n;
    return 0;
  }

  // Extends the stretch that covers or touches offset, or starts a new one, then takes in the
  // following stretches it reaches. With "abcd" at 0, writing "ef" at 4 leaves the single stretch
  // "abcdef" at 0.
  void Write(int64_t offset, const char* data, size_t size) {
    const int64_t end = offset + static_cast<int64_t>(size);
    auto it = written.upper_bound(offset);
    std::string* stretch = nullptr;
    int64_t start = offset;
    if (it != written.begin()) {
      auto previous = std::prev(it);
      if (previous->first + static_cast<int64_t>(previous->second.size()) >= offset) {
        stretch = &previous->second;
        start = previous->first;
      }
    }
    // No stretch can begin at offset here, because it would have been found as the previous one,
    // so the emplace does insert.
    if (!stretch) stretch = &written.emplace(offset, std::string()).first->second, it = written.upper_bound(offset);
    const auto at = static_cast<size_t>(offset - start);
    if (stretch->size() < at + size) stretch->resize(at + size);
    stretch->replace(at, size, data, size);
    // The stretches that the write reaches or touches join it.
    while (it != written.end() && it->first <= end) {
      const int64_t itEnd = it->first + static_cast<int64_t>(it->second.size());
      // Only the part past the write is kept, since the new bytes win. Six bytes written at 0 over
      // "wxyz" at 4 end at 6, so "yz" is appended and the joined stretch runs from 0 to 8.
      if (itEnd > end) stretch->append(it->second, static_cast<size_t>(end - it->first), std::string::npos);
      it = written.erase(it);
    }
    status.size = std::max(status.size, end);
  }

  // Growing only moves the size, as Read gives zeros where there is neither base nor stretch. A
  // base file of 100 bytes cut to 40 and then grown to 80 reads as zeros from 40 on, because
  // baseLength stays 40.
  void Truncate(int64_t size) {
    if (size < status.size) {
      written.erase(written.lower_bound(size), written.end());
      if (!written.empty()) {
        // Stretches do not overlap, so only the last one left can cross the new end.
        auto& last = *std::prev(written.end());
        if (last.first + static_cast<int64_t>(last.second.size()) > size)
          last.second.resize(static_cast<size_t>(size - last.first));
      }
      baseLength = std::min(baseLength, size);
    }
    status.size = size;
  }
};

struct OverlayFileSystem::Entry {
  bool whiteout = false;  // deleted: the base's entry is hidden
  FileStatus status;      // of a link or a directory
  // Set for a regular file, whose status is then the inode's and not the field above. Open handles
  // share it, so they go on working after the entry is replaced or deleted.
  std::shared_ptr<Inode> inode;
  std::string target;  // of a link
};

class OverlayFileSystem::OverlayFile final : public File {
 public:
  // Each handle counts itself on the inode, and Close takes the count back once; the last one lets
  // Release give up the base's file.
  OverlayFile(OverlayFileSystem& owner, std::shared_ptr<Inode> inode, const OpenMode& mode)
      : owner_(owner), inode_(std::move(inode)), mode_(mode) {
    if (inode_) ++inode_->handles;
  }
  // A handle on a directory has no inode, which is how the methods below tell it apart. It answers
  // Status with the copy taken at opening.
  OverlayFile(OverlayFileSystem& owner, const FileStatus& directory) : owner_(owner), directory_(directory) {}
  // After an explicit Close this second one stops at the open_ test, so the handle is not counted
  // down twice.
  ~OverlayFile() override { (void)Close(); }

  int Read(char* data, size_t size, size_t& got) override {
    const int error = ReadAt(position_, data, size, got);
    // got is 0 when the read fails, so the position then stays where it was.
    position_ += static_cast<int64_t>(got);
    return error;
  }
  int Write(const char* data, size_t size, size_t& put) override {
    // WriteAt finds the end by itself for an appending handle. The position is moved here too, so
    // that it lies just behind the new bytes afterwards.
    if (inode_ && mode_.append) position_ = inode_->status.size;
    const int error = WriteAt(position_, data, size, put);
    position_ += static_cast<int64_t>(put);
    return error;
  }
  int ReadAt(int64_t offset, char* data, size_t size, size_t& got) override {
    got = 0;
    if (!open_) return EBADF;
    if (!inode_) return EISDIR;
    if (mode_.access == Access::Write) return EBADF;
    return inode_->Read(owner_, offset, data, size, got);
  }
  int WriteAt(int64_t offset, const char* data, size_t size, size_t& put) override {
    put = 0;
    if (!open_ || !inode_ || mode_.access == Access::Read) return EBADF;
    // An appending handle ignores the offset it is given, as each write goes to the current end.
    if (mode_.append) offset = inode_->status.size;
    inode_->Write(offset, data, size);
    Changed();
    put = size;
    return 0;
  }
  int Status(FileStatus& status) override {
    if (!open_) return EBADF;
    status = inode_ ? inode_->status : directory_;
    return 0;
  }
  int Position(int64_t& offset) override {
    offset = position_;
    return open_ ? 0 : EBADF;
  }
  int Truncate(int64_t size) override {
    if (!open_ || !inode_) return EBADF;
    if (mode_.access == Access::Read) return EINVAL;
    inode_->Truncate(size);
    Changed();
    return 0;
  }
  int Flush() override { return open_ ? 0 : EBADF; }
  void StartWriteback() override {}
  int SetPermissions(uint32_t permissions) override {
    if (!open_) return EBADF;
    if (inode_) {
      // Held first, so that an entry keeps the new permissions after the last handle is closed.
      owner_.Hold(inode_);
      inode_->status.permissions = permissions & 07777;
      // The base would still answer by its own permissions, so from here on MayWrite judges by the
      // bits kept in the inode.
      inode_->baseAccess = false;
    }
    return 0;
  }
  int Close() override {
    if (!open_) return EBADF;
    open_ = false;
    if (inode_ && --inode_->handles == 0) owner_.Release(*inode_);
    return 0;
  }

 private:
  // The time is a counter and not a clock reading: seconds stay 0 and the nanoseconds grow with
  // each change. Two changes thus give different stamps, even in quick succession.
  void Changed() {
    inode_->status.modifiedSeconds = 0;
    inode_->status.modifiedNanoseconds = static_cast<int64_t>(++owner_.nextInode_);
  }

  OverlayFileSystem& owner_;
  std::shared_ptr<Inode> inode_;
  FileStatus directory_;
  OpenMode mode_;
  int64_t position_ = 0;
  bool open_ = true;
};

// Relative paths are resolved against the directory current at construction; a later change of the
// process's directory has no effect on them.
OverlayFileSystem::OverlayFileSystem(FileSystem& base) : base_(base) {
  if (base_.RealPath(".", cwd_) != 0) cwd_ = "/";
}

OverlayFileSystem::~OverlayFileSystem() = default;

// The base is only read while the overlay is over it, so each of its answers about a
// path holds for the whole run: asked once.
int OverlayFileSystem::BaseLinkStatus(const std::string& key, FileStatus& status) {
  auto it = baseStatus_.find(key);
  if (it == baseStatus_.end()) {
    BaseAnswer answer;
    answer.error = base_.LinkStatus(key, answer.status);
    it = baseStatus_.emplace(key, answer).first;
  }
  if (it->second.error == 0) status = it->second.status;
  return it->second.error;
}

// Each kind of check has its own map, indexed by the enum's value.
int OverlayFileSystem::BaseAccess(const std::string& path, AccessCheck check) {
  auto& answers = baseAccess_[static_cast<size_t>(check)];
  auto it = answers.find(path);
  if (it == answers.end()) it = answers.emplace(path, base_.CheckAccess(path, check)).first;
  return it->second;
}

// Whiteouts are returned as well, so a caller must test for them before it takes the entry as
// present.
OverlayFileSystem::Entry* OverlayFileSystem::Held(const std::string& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// Looks up the entry itself, without following a link, so key must already be free of links in its
// directory part. An overlay entry, whiteouts included, takes precedence over the base.
int OverlayFileSystem::Look(const std::string& key, FileStatus& status) {
  if (const Entry* entry = Held(key)) {
    if (entry->whiteout) return ENOENT;
    status = entry->inode ? entry->inode->status : entry->status;
  } else if (const int error = BaseLinkStatus(key, status)) {
    return error;
  }
  if (status.IsDirectory()) {
    // A directory with changes in the overlay shows a counter as its time, with the seconds at -1
    // to mark it off from the base's own time. Each change then makes a listing kept by time look
    // stale.
    auto changed = directoryChanges_.find(key);
    if (changed != directoryChanges_.end()) {
      status.modifiedSeconds = -1;
      status.modifiedNanoseconds = changed->second;
    }
  }
  return 0;
}

// The path without links: every component looked up in the overlay, then the base.
int OverlayFileSystem::Resolve(const std::string& path, bool followLast, std::string& canonical) {
  std::deque<std::string> todo;
  for (std::string& part : Components(path[0] == '/' ? path : cwd_ + "/" + path)) todo.push_back(std::move(part));
  std::vector<std::string> done;
  int links = 0;
  std::string current = "/";
  int error = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    if (part == ".") continue;
    // The components in done are free of links, so dropping the last one leads to the real parent.
    // At the root it has no effect.
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      current = "/";
      for (const std::string& d : done) current = Join(current, d);
      continue;
    }
    const std::string next = Join(current, part);
    const bool last = todo.empty();
    // The last entry is not looked up here, so success does not mean that it exists.
    if (last && !followLast) {
      current = next;
      break;
    }
    FileStatus st;
    if ((error = Look(next, st)) != 0) {
      current = next;
      if (!last) return error;
      break;
    }
    if (st.IsLink()) {
      // The count runs over the whole path, so a loop of links ends at the 41st.
      if (++links > MaxLinks) return ELOOP;
      std::string target;
      if (const int failed = ReadLink(next, target)) return failed;
      // A relative target goes on from the directory that holds the link, which current still
      // names, because the link itself was not added to done.
      if (!target.empty() && target[0] == '/') {
        done.clear();
        current = "/";
      }
      const std::vector<std::string> parts = Components(target);
      // The target's parts go before those still waiting. For /a/l/x with l leading to "../b", the
      // list becomes "..", "b", "x" and the result is /b/x.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    if (!last && !st.IsDirectory()) return ENOTDIR;
    done.push_back(part);
    current = next;
  }
  canonical = current;
  return error;
}

// The key of the path's last entry (its directory without links, and its name).
int OverlayFileSystem::KeyOf(const std::string& path, std::string& key, std::string& parent) {
  const std::string absolute = path.empty() || path[0] != '/' ? cwd_ + "/" + path : path;
  const size_t end = absolute.find_last_not_of('/');
  if (end == std::string::npos) {
    key = parent = "/";
    return 0;
  }
  const size_t slash = absolute.find_last_of('/', end);
  const std::string directory = slash == 0 ? "/" : absolute.substr(0, slash);
  const std::string name = absolute.substr(slash + 1, end - slash);
  auto it = resolvedDirectories_.find(directory);
  if (it != resolvedDirectories_.end()) {
    parent = it->second;
  } else {
    if (const int error = Resolve(directory, true, parent)) return error;
    FileStatus st;
    if (const int error = Look(parent, st)) return error;
    if (!st.IsDirectory()) return ENOTDIR;
    // Only successes are kept, so making a directory needs no clearing. Directories are neither
    // deleted nor moved here, which leaves changes to links as the reason to clear the map.
    resolvedDirectories_.emplace(directory, parent);
  }
  // These names cannot be joined to a key, as the same directory would then have several keys.
  if (name == "." || name == "..") return Resolve(absolute, false, key);
  key = Join(parent, name);
  return 0;
}

// The only place that fills entries_ and children_ together. List depends on it: each name in
// children_ must have an entry, even if only a whiteout.
OverlayFileSystem::Entry& OverlayFileSystem::Put(const std::string& key, Entry entry) {
  children_[ParentPath(key)].insert(NamePart(key));
  Entry& held = entries_[key] = std::move(entry);
  return held;
}

// Keeps the order in which files were first touched, each key once.
void OverlayFileSystem::Touch(const std::string& key) {
  if (touched_.insert(key).second) order_.push_back(key);
}

// The counter also numbers new inodes and stamps file changes, so no value is used twice.
void OverlayFileSystem::DirectoryChanged(const std::string& directory) {
  directoryChanges_[directory] = static_cast<int64_t>(++nextInode_);
}

// The base knows nothing of a directory made in the overlay, so it is asked only about its own.
int OverlayFileSystem::MayChange(const std::string& directory) {
  if (const Entry* entry = Held(directory); entry && !entry->whiteout) return 0;  // made here
  return BaseAccess(directory, AccessCheck::WriteDirectory);
}

// A file taken from the base follows the base's answer until its permissions are set here. After
// that, and for files made here, the mode bits decide, with 2 as the write bit.
int OverlayFileSystem::MayWrite(const Inode& inode) {
  if (inode.baseAccess) return BaseAccess(inode.basePath, AccessCheck::WriteFile);
  const Identity& who = Who();
  return BitsAllow(inode.status, who.user, who.group, who.groups, 2) ? 0 : EACCES;
}

// basePath stays empty and baseLength 0, so OpenBase has nothing to open for such a file.
std::shared_ptr<OverlayFileSystem::Inode> OverlayFileSystem::NewInode(const std::string& parent,
                                                                      uint32_t permissions) {
  auto inode = std::make_shared<Inode>();
  FileStatus& st = inode->status;
  st.type = FileType::Regular;
  st.permissions = permissions & 07777;
  st.links = 1;
  st.user = User();
  st.group = Group();
  FileStatus directory;
  // As on Unix, a directory with the set-group-ID bit passes its own group on to new files.
  if (Look(parent, directory) == 0 && (directory.permissions & 02000)) st.group = directory.group;
  // Numbers above 2^62 keep files made here apart from the low inode numbers of the base.
  st.inode = (1ULL << 62) + ++nextInode_;
  return inode;
}

// The inode of the regular file at key, taken from the base on first use. A base file
// only read is not held: nothing of it stays once its last handle is closed. hold:
// the inode is about to change, and an entry holds it from now on.
int OverlayFileSystem::InodeOf(const std::string& key, std::shared_ptr<Inode>& inode, bool hold) {
  if (Entry* entry = Held(key)) {
    if (entry->whiteout) return ENOENT;
    if (!entry->inode) return EINVAL;
    inode = entry->inode;
    return 0;
  }
  // A second opening of a base file finds the inode of the first, so that a write through one
  // handle is seen by the other. The map does not own the inode: lock gives null once no one else
  // does.
  const auto open = reading_.find(key);
  inode = open == reading_.end() ? nullptr : open->second.lock();
  const bool fresh = !inode;  // no handle has it open
  if (fresh) {
    FileStatus st;
    if (const int error = BaseLinkStatus(key, st)) return error;
    if (!st.IsRegular()) return EINVAL;
    inode = std::make_shared<Inode>();
    inode->basePath = key;
    inode->baseLength = st.size;
    inode->status = st;
    inode->baseAccess = true;
  }
  if (hold)
    Hold(inode);
  else if (fresh)
    reading_[key] = inode;
  return 0;
}

// An entry holds an inode of the base that was only read so far, unless its path has
// since been given to another file or deleted (the inode is then seen by its open
// handles alone, as on the host).
void OverlayFileSystem::Hold(const std::shared_ptr<Inode>& inode) {
  if (inode->held) return;
  // Marked even when no entry is made below, so that an inode whose path was taken over is not
  // examined again.
  inode->held = true;
  const auto open = reading_.find(inode->basePath);
  // The path may have been given to a different inode since, and that one's record must stay.
  if (open != reading_.end() && open->second.lock() == inode) reading_.erase(open);
  if (Held(inode->basePath)) return;
  Entry entry;
  entry.inode = inode;
  Put(inode->basePath, std::move(entry));
}

// The base's file of an inode, open while it has handles. The one closed last is kept
// open for the next opening of the same file: a presence test is often followed by the
// reading itself.
int OverlayFileSystem::OpenBase(Inode& inode) {
  if (inode.base || inode.basePath.empty() || inode.baseLength == 0) return 0;
  if (spare_ && sparePath_ == inode.basePath) {
    inode.base = std::move(spare_);
    return 0;
  }
  return base_.Open(inode.basePath, OpenMode{}, inode.base);
}

// The inode's last handle was closed.
void OverlayFileSystem::Release(Inode& inode) {
  if (inode.base) {
    spare_ = std::move(inode.base);
    sparePath_ = inode.basePath;
  }
  // A held inode needs no record in reading_, as its entry or its handles lead to it.
  if (!inode.held) {
    const auto open = reading_.find(inode.basePath);
    if (open != reading_.end() && open->second.lock().get() == &inode) reading_.erase(open);
  }
}

// Links are resolved first, then a missing file is created in memory, and otherwise the existing
// one is opened. The base's file is not opened for writing: what is written goes into the inode.
int OverlayFileSystem::Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) {
  std::string key, parent;
  if (const int error = KeyOf(path, key, parent)) return error;
  FileStatus st;
  const int missing = Look(key, st);
  if (missing == 0 && st.IsLink()) {
    if (mode.create && mode.exclusive) return EEXIST;  // as the host: a link is an entry that exists
    if (mode.noFollow) return ELOOP;
    std::string target;
    if (const int error = Resolve(key, true, target)) {
      if (error != ENOENT || !mode.create) return error;
    }
    OpenMode through = mode;
    // The target is already free of links, so the second pass does not come back here.
    through.noFollow = true;
    return Open(target, through, file);
  }
  std::shared_ptr<Inode> inode;
  if (missing == ENOENT) {
    if (!mode.create || mode.directory) return ENOENT;
    if (const int error = MayChange(parent)) return error;
    inode = NewInode(parent, mode.permissions & ~CreationMask());
    Entry entry;
    entry.inode = inode;
    Put(key, std::move(entry));
    Touch(key);
    DirectoryChanged(parent);
  } else if (missing != 0) {
    return missing;
  } else {
    if (mode.create && mode.exclusive) return EEXIST;
    if (st.IsDirectory()) {
      if (mode.Writes()) return EISDIR;
      file = std::make_unique<OverlayFile>(*this, st);
      return 0;
    }
    if (mode.directory) return ENOTDIR;
    if (!st.IsRegular()) {
      if (mode.Writes()) return EACCES;  // devices and pipes are read only here
      return base_.Open(key, mode, file);
    }
    // Taken without holding, so that a refused write leaves no entry behind. Hold follows only
    // once MayWrite has agreed.
    if (const int error = InodeOf(key, inode, false)) return error;
    if (mode.Writes()) {
      if (const int error = MayWrite(*inode)) return error;
      Hold(inode);
      Touch(key);
    }
    // Otherwise the refusal would come only with the first read. The test is skipped while a
    // handle or the base's file is open, as the file was opened before.
    if (inode->baseAccess && inode->handles == 0 && !inode->base) {
      // The base's own refusals (an unreadable file) show as the host's would.
      if (const int error = OpenBase(*inode)) {
        // No handle was made that could do this on closing, so the record in reading_ is removed
        // here.
        Release(*inode);
        return error;
      }
    }
  }
  auto opened = std::make_unique<OverlayFile>(*this, inode, mode);
  // A file that is already empty is left alone, so its time does not change.
  if (mode.truncate && inode->status.size > 0) (void)opened->Truncate(0);
  file = std::move(opened);
  return 0;
}

// The path without links, its last component followed: the directory comes from the
// kept resolutions, so only the last entry is looked up (and walked when it is a link).
int OverlayFileSystem::Follow(const std::string& path, std::string& canonical, FileStatus* status) {
  std::string key, parent;
  if (path.empty()) return Resolve(path, true, canonical);
  if (const int error = KeyOf(path, key, parent)) return error;
  FileStatus st;
  if (const int error = Look(key, st)) {
    // Set even when the entry is missing, so that the caller learns which path was meant.
    canonical = key;
    return error;
  }
  if (st.IsLink()) {
    if (const int error = Resolve(key, true, canonical)) return error;
    return status ? Look(canonical, *status) : 0;
  }
  canonical = key;
  if (status) *status = st;
  return 0;
}

int OverlayFileSystem::Status(const std::string& path, FileStatus& status) {
  std::string canonical;
  return Follow(path, canonical, &status);
}

// Unlike Status, it answers for a link itself and not for what the link leads to.
int OverlayFileSystem::LinkStatus(const std::string& path, FileStatus& status) {
  std::string key, parent;
  if (const int error = KeyOf(path, key, parent)) return error;
  return Look(key, status);
}

int OverlayFileSystem::CheckAccess(const std::string& path, AccessCheck check) {
  std::string canonical;
  FileStatus st;
  if (const int error = Follow(path, canonical, &st)) return error;
  switch (check) {
    case AccessCheck::Exists:
      return 0;
    case AccessCheck::WriteDirectory:
      if (!st.IsDirectory()) return BaseAccess(canonical, check);
      return MayChange(canonical);
    case AccessCheck::WriteFile:
      if (const Entry* entry = Held(canonical)) {
        if (entry->inode) return MayWrite(*entry->inode);
        return BitsAllow(st, Who().user, Who().group, Who().groups, 2) ? 0 : EACCES;  // a directory made here
      }
      return BaseAccess(canonical, check);
    // The file is closed again on return, which leaves the base's file as the spare for a reading
    // that follows.
    case AccessCheck::ReadFile: {
      // As an open for reading in the view answers.
      std::unique_ptr<File> file;
      return Open(path, OpenMode{}, file);
    }
  }
  return 0;
}

// Gives the base's names without the deleted ones, then the names that exist only in the overlay.
// If the base lists a and b, b was deleted and c was made, the result is a and c. The names are
// appended to what the caller passes in.
int OverlayFileSystem::List(const std::string& directory, std::vector<std::string>& names) {
  std::string canonical;
  FileStatus st;
  if (const int error = Follow(directory, canonical, &st)) return error;
  if (!st.IsDirectory()) return ENOTDIR;
  std::vector<std::string> listed;
  const Entry* made = Held(canonical);
  // A directory made here has nothing in the base to ask for, so its list starts from the two dot
  // names.
  if (!made || made->whiteout) {
    if (const int error = base_.List(canonical, listed)) return error;
  } else {
    listed = {".", ".."};
  }
  const auto held = children_.find(canonical);
  std::set<std::string> seen;
  for (std::string& name : listed) {
    if (held != children_.end() && held->second.count(name)) {
      const Entry* entry = Held(Join(canonical, name));
      if (entry && entry->whiteout) continue;
    }
    seen.insert(name);
    names.push_back(std::move(name));
  }
  // A name already listed from the base is skipped, so a base file that was changed here does not
  // appear twice. The entry is used without a test because Put makes one for each name.
  if (held != children_.end())
    for (const std::string& name : held->second)
      if (!seen.count(name) && !Held(Join(canonical, name))->whiteout) names.push_back(name);
  return 0;
}

// A whiteout is put in place even for a file made here, since the base may have an entry of that
// name which must not show again. Handles still open keep their inode and go on reading it.
int OverlayFileSystem::Delete(const std::string& path) {
  std::string key, parent;
  if (const int error = KeyOf(path, key, parent)) return error;
  FileStatus st;
  if (const int error = Look(key, st)) return error;
  if (st.IsDirectory()) return EISDIR;
  if (const int error = MayChange(parent)) return error;
  Entry gone;
  gone.whiteout = true;
  Put(key, std::move(gone));
  // Directories reached through the link may be among the kept resolutions.
  if (st.IsLink()) resolvedDirectories_.clear();
  Touch(key);
  DirectoryChanged(parent);
  return 0;
}

int OverlayFileSystem::Rename(const std::string& from, const std::string& to) {
  std::string fromKey, fromParent, toKey, toParent;
  if (const int error = KeyOf(from, fromKey, fromParent)) return error;
  FileStatus source;
  if (const int error = Look(fromKey, source)) return error;
  if (const int error = KeyOf(to, toKey, toParent)) return error;
  FileStatus target;
  const int absent = Look(toKey, target);
  if (absent != 0 && absent != ENOENT) return absent;
  if (source.IsDirectory()) return EXDEV;  // directories are never moved here
  if (absent == 0 && target.IsDirectory()) return EISDIR;
  if (const int error = MayChange(fromParent)) return error;
  if (const int error = MayChange(toParent)) return error;
  // Without this return the whiteout put at fromKey below would delete the file.
  if (fromKey == toKey) return 0;
  Entry moved;
  if (source.IsRegular()) {
    // Held, because the entry at the new path must own the inode. Its basePath still names the old
    // place, so the untouched bytes go on being read from there.
    if (const int error = InodeOf(fromKey, moved.inode, true)) return error;
  } else {
    // Anything but a regular file has no inode here, so its status, and a link's target, move with
    // the entry.
    moved.status = source;
    if (source.IsLink()) {
      if (const int error = ReadLink(fromKey, moved.target)) return error;
    }
  }
  Put(toKey, std::move(moved));
  Entry gone;
  gone.whiteout = true;
  Put(fromKey, std::move(gone));
  // Either a link left its old path or one was replaced at the new path, and both can change where
  // a directory path leads.
  if (source.IsLink() || (absent == 0 && target.IsLink())) resolvedDirectories_.clear();
  Touch(fromKey);
  Touch(toKey);
  DirectoryChanged(fromParent);
  DirectoryChanged(toParent);
  return 0;
}

// A new file or directory of a name of its own after pattern's "XXXXXX".
int OverlayFileSystem::Create(const std::string& pattern, bool directory, std::string& made,
                              std::shared_ptr<Inode>* inode) {
  constexpr size_t RandomPart = 6;
  if (pattern.size() < RandomPart || pattern.compare(pattern.size() - RandomPart, RandomPart, "XXXXXX") != 0)
    return EINVAL;
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string key, parent;
  // The parent is the same for each name tried below, so the permission to change it is checked
  // once.
  if (const int error = KeyOf(pattern, key, parent)) return error;
  if (const int error = MayChange(parent)) return error;
  const std::string stem = pattern.substr(0, pattern.size() - RandomPart);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = stem;
    for (size_t i = 0; i < RandomPart; ++i) {
      // A xorshift step. Its state must not be zero, as zero would only give zero again.
      randomState_ ^= randomState_ << 13;
      randomState_ ^= randomState_ >> 7;
      randomState_ ^= randomState_ << 17;
      // The array's size includes the closing null, so one less leaves the 62 characters.
      name += Letters[randomState_ % (sizeof Letters - 1)];
    }
    if (KeyOf(name, key, parent) != 0) continue;
    FileStatus st;
    // Only a name known to be missing is taken; an existing one or a failed lookup leads to
    // another attempt, up to 1000.
    if (Look(key, st) != ENOENT) continue;
    Entry entry;
    if (directory) {
      // Private permissions, 0700 here and 0600 for a file, to which the creation mask is not
      // applied.
      entry = NewEntry(FileType::Directory, 0700);
    } else {
      entry.inode = NewInode(parent, 0600);
      *inode = entry.inode;
    }
    Put(key, std::move(entry));
    Touch(key);
    DirectoryChanged(parent);
    made = name;
    return 0;
  }
  return EEXIST;
}

int OverlayFileSystem::CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) {
  std::shared_ptr<Inode> inode;
  std::string made;
  if (const int error = Create(pattern, false, made, &inode)) return error;
  // The caller's pattern is overwritten only on success.
  pattern = made;
  OpenMode mode;
  mode.access = Access::ReadWrite;
  file = std::make_unique<OverlayFile>(*this, inode, mode);
  return 0;
}

// The entries are in memory and there is nothing to flush, so this only checks that the path is a
// directory.
int OverlayFileSystem::FlushDirectory(const std::string& directory) {
  FileStatus st;
  if (const int error = Status(directory, st)) return error;
  return st.IsDirectory() ? 0 : ENOTDIR;
}

int OverlayFileSystem::RealPath(const std::string& path, std::string& real) {
  std::string canonical;
  if (const int error = Follow(path, canonical, nullptr)) return error;
  real = canonical;
  return 0;
}

// Passed on to the base, so the lock lies outside the overlay's memory.
int OverlayFileSystem::LockDirectory(const std::string& directory) { return base_.LockDirectory(directory); }

// A directory or link made in the overlay, owned by this process, with an inode
// number of the overlay's own range.
OverlayFileSystem::Entry OverlayFileSystem::NewEntry(FileType type, uint32_t permissions) {
  Entry entry;
  entry.status.type = type;
  entry.status.permissions = permissions;
  // A directory starts with two links, its name in the parent and its own ".".
  entry.status.links = type == FileType::Directory ? 2 : 1;
  entry.status.user = User();
  entry.status.group = Group();
  entry.status.inode = (1ULL << 62) + ++nextInode_;
  return entry;
}

int OverlayFileSystem::MakeDirectory(const std::string& path, uint32_t permissions) {
  std::string key, parent;
  if (const int error = KeyOf(path, key, parent)) return error;
  FileStatus st;
  if (Look(key, st) == 0) return EEXIST;
  if (const int error = MayChange(parent)) return error;
  // With a mask of 022, 0777 becomes 0755.
  Put(key, NewEntry(FileType::Directory, permissions & ~CreationMask() & 07777));
  DirectoryChanged(parent);
  return 0;
}

int OverlayFileSystem::MakeTemporaryDirectory(std::string& pattern) {
  std::string made;
  if (const int error = Create(pattern, true, made, nullptr)) return error;
  pattern = made;
  return 0;
}

int OverlayFileSystem::ReadLink(const std::string& path, std::string& target) {
  std::string key, parent;
  if (const int error = KeyOf(path, key, parent)) return error;
  if (const Entry* entry = Held(key)) {
    if (entry->whiteout) return ENOENT;
    // The status of an entry with an inode is not filled in, so the inode is tested as well.
    if (!entry->status.IsLink() || entry->inode) return EINVAL;
    target = entry->target;
    return 0;
  }
  return base_.ReadLink(key, target);
}

// The target is stored as given and not looked up, so a link may lead to something that does not
// exist.
int OverlayFileSystem::MakeLink(const std::string& target, const std::string& path) {
  std::string key, parent;
  if (const int error = KeyOf(path, key, parent)) return error;
  FileStatus st;
  if (Look(key, st) == 0) return EEXIST;
  if (const int error = MayChange(parent)) return error;
  Entry entry = NewEntry(FileType::Link, 0777);
  // The size of a link is the length of its target, as on Unix.
  entry.status.size = static_cast<int64_t>(target.size());
  entry.target = target;
  Put(key, std::move(entry));
  resolvedDirectories_.clear();
  Touch(key);
  DirectoryChanged(parent);
  return 0;
}

// The process's identity and mask do not change during a run: asked of the base once.
const OverlayFileSystem::Identity& OverlayFileSystem::Who() {
  if (!identity_.known) {
    identity_.mask = base_.CreationMask();
    identity_.user = base_.User();
    identity_.group = base_.Group();
    identity_.groups = base_.Groups();
    identity_.known = true;
  }
  return identity_;
}

uint32_t OverlayFileSystem::CreationMask() { return Who().mask; }
uint32_t OverlayFileSystem::User() { return Who().user; }
uint32_t OverlayFileSystem::Group() { return Who().group; }
std::vector<uint32_t> OverlayFileSystem::Groups() { return Who().groups; }

// Stored under the resolved key, so that TouchedFiles finds it by whatever path the file was
// changed. A path that cannot be resolved is silently left out.
void OverlayFileSystem::NameFile(const std::string& path, const std::string& shownAs) {
  std::string key, parent;
  if (KeyOf(path, key, parent) == 0) names_.emplace(key, std::make_pair(shownAs, path));
}

// Files come in the order they were first touched, and deleted ones are included. A file that
// NameFile was not told about has both names empty.
std::vector<OverlayFileSystem::Touched> OverlayFileSystem::TouchedFiles() const {
  std::vector<Touched> files;
  for (const std::string& key : order_) {
    const auto name = names_.find(key);
    if (name == names_.end())
      files.push_back({key, std::string(), std::string()});
    else
      files.push_back({key, name->second.first, name->second.second});
  }
  return files;
}

// path must be a resolved key, since it is looked up directly. Files made here or moved to this
// path give false, as their basePath differs from it. Each stretch is appended as start and end,
// the end excluded: "abc" at 4 gives 4 and 7.
bool OverlayFileSystem::WrittenStretches(const std::string& path, std::vector<std::pair<int64_t, int64_t>>& stretches,
                                         int64_t& baseLength) {
  const Entry* entry = Held(path);
  if (!entry || !entry->inode || entry->inode->basePath != path) return false;
  for (const auto& [offset, bytes] : entry->inode->written)
    stretches.emplace_back(offset, offset + static_cast<int64_t>(bytes.size()));
  baseLength = entry->inode->baseLength;
  return true;
}

// --- the empty file system ---------------------------------------------------------

namespace {
// Accepts "/" and "//" but not an empty path.
bool IsRoot(const std::string& path) { return !path.empty() && path.find_first_not_of('/') == std::string::npos; }

// The same fixed values every time, so the root does not seem to change between two queries.
FileStatus RootStatus() {
  FileStatus st;
  st.type = FileType::Directory;
  st.permissions = 0755;
  st.links = 2;
  st.user = 1000;
  st.group = 1000;
  st.inode = 1;
  return st;
}
}  // namespace

int EmptyFileSystem::Open(const std::string&, const OpenMode&, std::unique_ptr<File>&) { return ENOENT; }
int EmptyFileSystem::Status(const std::string& path, FileStatus& status) {
  if (!IsRoot(path)) return ENOENT;
  status = RootStatus();
  return 0;
}
int EmptyFileSystem::LinkStatus(const std::string& path, FileStatus& status) { return Status(path, status); }
// The root may be changed as far as this answer goes, although the calls that make something here
// give EROFS. An overlay above asks only this, and so can make files in memory.
int EmptyFileSystem::CheckAccess(const std::string& path, AccessCheck check) {
  if (!IsRoot(path)) return ENOENT;
  return check == AccessCheck::WriteFile ? EISDIR : 0;
}
int EmptyFileSystem::List(const std::string& directory, std::vector<std::string>& names) {
  if (!IsRoot(directory)) return ENOENT;
  names = {".", ".."};
  return 0;
}
int EmptyFileSystem::Delete(const std::string&) { return ENOENT; }
int EmptyFileSystem::Rename(const std::string&, const std::string&) { return ENOENT; }
// Making anything is refused as on a read-only file system, while deleting and renaming give
// ENOENT because there is nothing to find.
int EmptyFileSystem::CreateTemporary(std::string&, std::unique_ptr<File>&) { return EROFS; }
int EmptyFileSystem::FlushDirectory(const std::string& directory) { return IsRoot(directory) ? 0 : ENOENT; }
int EmptyFileSystem::RealPath(const std::string& path, std::string& real) {
  if (!IsRoot(path)) return ENOENT;
  real = "/";
  return 0;
}
int EmptyFileSystem::LockDirectory(const std::string&) { return 0; }
int EmptyFileSystem::MakeDirectory(const std::string&, uint32_t) { return EROFS; }
int EmptyFileSystem::MakeTemporaryDirectory(std::string&) { return EROFS; }
// The root exists but is no link, hence EINVAL; any other path is missing.
int EmptyFileSystem::ReadLink(const std::string& path, std::string&) { return IsRoot(path) ? EINVAL : ENOENT; }
int EmptyFileSystem::MakeLink(const std::string&, const std::string&) { return EROFS; }

}  // namespace korva::fs

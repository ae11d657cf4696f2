#pragma once
// A copy-on-write file system over another one. Reads see the base wherever the overlay
// holds nothing; every change stays in memory (a file of the base keeps only the
// stretches written to it); each operation answers as the base would after the same
// changes had been made to it, errors included: a directory in the way, a symbolic
// link opened without following it, a directory that may not be written. Over the
// host it is the preview of a run; over an EmptyFileSystem it is a file system in
// memory.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva::fs {

class OverlayFileSystem final : public FileSystem {
 public:
  explicit OverlayFileSystem(FileSystem& base);
  ~OverlayFileSystem() override;
  OverlayFileSystem(const OverlayFileSystem&) = delete;
  OverlayFileSystem& operator=(const OverlayFileSystem&) = delete;

  int Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) override;
  int Status(const std::string& path, FileStatus& status) override;
  int LinkStatus(const std::string& path, FileStatus& status) override;
  int CheckAccess(const std::string& path, AccessCheck check) override;
  int List(const std::string& directory, std::vector<std::string>& names) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) override;
  int FlushDirectory(const std::string& directory) override;
  int RealPath(const std::string& path, std::string& real) override;
  int LockDirectory(const std::string& directory) override;
  int MakeDirectory(const std::string& path, uint32_t permissions) override;
  int MakeTemporaryDirectory(std::string& pattern) override;
  int ReadLink(const std::string& path, std::string& target) override;
  int MakeLink(const std::string& target, const std::string& path) override;
  uint32_t CreationMask() override;
  uint32_t User() override;
  uint32_t Group() override;
  std::vector<uint32_t> Groups() override;
  void NameFile(const std::string& path, const std::string& shownAs) override;

  // A file the overlay created, wrote, deleted or renamed, by its path without links,
  // with the name the run gave it ("" when it gave none).
  struct Touched {
    std::string path, shownAs, shownPath;  // shownPath: the path as named with shownAs
  };
  // In the order first touched.
  std::vector<Touched> TouchedFiles() const;
  // The stretches [from, to) written to the file at path where it is still the base's
  // file of that path (its bytes elsewhere are the base's first baseLength bytes);
  // false for a file made or replaced in the overlay.
  bool WrittenStretches(const std::string& path, std::vector<std::pair<int64_t, int64_t>>& stretches,
                        int64_t& baseLength);
  FileSystem& Base() { return base_; }

  struct Inode;
  struct Entry;

 private:
  class OverlayFile;

  int Resolve(const std::string& path, bool followLast, std::string& canonical);
  int KeyOf(const std::string& path, std::string& key, std::string& parent);
  int Follow(const std::string& path, std::string& canonical, FileStatus* status);
  int Look(const std::string& key, FileStatus& status);
  Entry* Held(const std::string& key);
  int BaseLinkStatus(const std::string& key, FileStatus& status);
  int BaseAccess(const std::string& path, AccessCheck check);
  int InodeOf(const std::string& key, std::shared_ptr<Inode>& inode, bool hold);
  void Hold(const std::shared_ptr<Inode>& inode);
  int OpenBase(Inode& inode);
  void Release(Inode& inode);
  int MayChange(const std::string& directory);
  int MayWrite(const Inode& inode);
  void Touch(const std::string& key);
  void DirectoryChanged(const std::string& directory);
  Entry& Put(const std::string& key, Entry entry);
  std::shared_ptr<Inode> NewInode(const std::string& parent, uint32_t permissions);
  Entry NewEntry(FileType type, uint32_t permissions);
  int Create(const std::string& pattern, bool directory, std::string& made, std::shared_ptr<Inode>* inode);

  struct Identity {
    bool known = false;
    uint32_t mask = 0, user = 0, group = 0;
    std::vector<uint32_t> groups;
  };
  const Identity& Who();

  struct BaseAnswer {
    int error = 0;
    FileStatus status;
  };

  FileSystem& base_;
  Identity identity_;
  std::unordered_map<std::string, BaseAnswer> baseStatus_;               // the base's link status, by path
  std::unordered_map<std::string, int> baseAccess_[4];                   // its CheckAccess, by check and path
  std::string cwd_;
  std::unordered_map<std::string, Entry> entries_;                 // by path without links
  std::unordered_map<std::string, std::weak_ptr<Inode>> reading_;  // base files open, only read
  std::unique_ptr<File> spare_;                      // the base file closed last, kept open
  std::string sparePath_;
  std::unordered_map<std::string, std::set<std::string>> children_;  // directory -> names held
  std::unordered_map<std::string, int64_t> directoryChanges_;
  std::unordered_map<std::string, std::string> resolvedDirectories_;
  std::unordered_map<std::string, std::pair<std::string, std::string>> names_;  // key -> (name, path)
  std::unordered_set<std::string> touched_;
  std::vector<std::string> order_;
  uint64_t nextInode_ = 1;
  uint64_t randomState_ = 0x2545F4914F6CDD1DULL;
};

// A file system that holds nothing but its empty root directory; under an overlay it
// gives a file system in memory. It acts as user and group 1000 with umask 022.
class EmptyFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) override;
  int Status(const std::string& path, FileStatus& status) override;
  int LinkStatus(const std::string& path, FileStatus& status) override;
  int CheckAccess(const std::string& path, AccessCheck check) override;
  int List(const std::string& directory, std::vector<std::string>& names) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) override;
  int FlushDirectory(const std::string& directory) override;
  int RealPath(const std::string& path, std::string& real) override;
  int LockDirectory(const std::string& directory) override;
  int MakeDirectory(const std::string& path, uint32_t permissions) override;
  int MakeTemporaryDirectory(std::string& pattern) override;
  int ReadLink(const std::string& path, std::string& target) override;
  int MakeLink(const std::string& target, const std::string& path) override;
  uint32_t CreationMask() override { return 022; }
  uint32_t User() override { return 1000; }
  uint32_t Group() override { return 1000; }
  std::vector<uint32_t> Groups() override { return {}; }
};

// A file system in memory: an overlay over nothing.
class MemoryFileSystem {
 public:
  MemoryFileSystem() : overlay_(empty_) {}
  FileSystem& Files() { return overlay_; }

 private:
  EmptyFileSystem empty_;
  OverlayFileSystem overlay_;
};

}  // namespace korva::fs

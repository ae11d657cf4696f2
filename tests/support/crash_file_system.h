#pragma once
// A file system for power-cut tests, stacked over the host's. Every call passes down at
// once, so the program sees its files as usual; the layer remembers what a power cut
// would take back:
//   per file       its bytes and mode at its last flush, while writes, truncations or a
//                  mode change wait for the next flush of that file;
//   per directory  its entries at its last flush, while files made, renamed or deleted
//                  in it wait for the next flush of that directory.
// PowerCut puts the tree below back to what the disk would then hold: the changes that
// no flush covered dropped, or the bytes torn at a sector boundary (the first changed
// sector of each file written, the rest not), and every entry change of a directory
// not flushed since undone.
//
// The operations that change the tree or make it durable are counted; they are the cut
// points of a test. CutBefore makes the cut just before the k-th of them and then calls
// the stop handler, which ends the process as a power cut would.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva::test {

enum class CutWrites { Drop, Tear };

constexpr int64_t SectorSize = 512;

// What a torn write leaves of a file that held before and was to hold after: the
// bytes of after up to the end of the first sector where they differ, the bytes of
// before from there on; the file grows no further than that sector, and shrinks not.
std::string TornBytes(const std::string& before, const std::string& after);

class CrashFileSystem final : public fs::FileSystem {
 public:
  // below must be the host's file system (a cut also removes directories, which the
  // interface cannot).
  explicit CrashFileSystem(fs::FileSystem& below);
  ~CrashFileSystem() override;

  // The operations counted so far.
  long Operations();
  // Before the k-th counted operation: PowerCut(writes), then stop with the operation
  // and its path ("rename /srv/bbs/DATA/x"). stop must not return into the run.
  void CutBefore(long k, CutWrites writes, std::function<void(const std::string&)> stop);
  // Puts the tree back to what a power cut now would leave. The layer then holds no
  // pending changes: what is on disk below is all there is.
  void PowerCut(CutWrites writes);

  int Open(const std::string& path, const fs::OpenMode& mode, std::unique_ptr<fs::File>& file) override;
  int Status(const std::string& path, fs::FileStatus& status) override;
  int LinkStatus(const std::string& path, fs::FileStatus& status) override;
  int CheckAccess(const std::string& path, fs::AccessCheck check) override;
  int List(const std::string& directory, std::vector<std::string>& names) override;
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTemporary(std::string& pattern, std::unique_ptr<fs::File>& file) override;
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

 private:
  friend class CrashFile;
  using NodeId = long;
  struct Image {
    std::string bytes;
    uint32_t mode = 0;
  };
  // A file or directory of the tree, followed through renames by its identity below.
  struct Node {
    fs::FileType type = fs::FileType::Other;
    std::string path;            // where it is now; empty once it has no name
    std::optional<Image> saved;  // what a cut leaves of it, while that is not what it holds
    std::string linkTarget;      // of a symbolic link
  };

  void Step(const std::string& what, const std::string& path);
  NodeId NodeAt(const std::string& path);
  NodeId NodeOf(fs::File& file, const std::string& path);
  NodeId AddNode(const fs::FileStatus& status, const std::string& path);
  void SaveDirectory(const std::string& directory);
  void SaveBytes(NodeId id);
  void LoseName(NodeId id);
  void Created(const std::string& path, fs::File* file);
  void Renamed(NodeId id, const std::string& from, const std::string& to);
  void FlushedDirectory(const std::string& directory);
  void FlushedFile(NodeId id);
  Image Current(const Node& node);
  Image CutImage(NodeId id, CutWrites writes);
  void PutImage(const std::string& path, const Node& node, const Image& image);

  fs::FileSystem& below_;
  std::recursive_mutex mutex_;
  long operations_ = 0;
  long cutAt_ = 0;
  CutWrites cutWrites_ = CutWrites::Drop;
  std::function<void(const std::string&)> stop_;
  NodeId nextId_ = 1;
  std::map<NodeId, Node> nodes_;
  std::map<std::pair<uint64_t, uint64_t>, NodeId> byIdentity_;  // device and inode of the nodes with a name
  // The directories changed since their last flush, with their entries at that flush.
  std::map<std::string, std::map<std::string, NodeId>> directories_;
};

}  // namespace korva::test

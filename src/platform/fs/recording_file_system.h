#pragma once
// The record of a run's changes, as a file system over another one: every operation
// is passed down as it is, and the state of each file before the run's first write,
// deletion or replacement of it is kept, to be compared at the end. Recording itself
// compares nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva::fs {

class RecordingFileSystem final : public FileSystem {
 public:
  // Files at most wholeLimit long are kept whole at their first touch; longer ones by
  // size, last bytes and the stretches overwritten in place.
  RecordingFileSystem(FileSystem& base, int64_t wholeLimit);

  int Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) override;
  int Status(const std::string& path, FileStatus& status) override { return base_.Status(path, status); }
  int LinkStatus(const std::string& path, FileStatus& status) override { return base_.LinkStatus(path, status); }
  int CheckAccess(const std::string& path, AccessCheck check) override { return base_.CheckAccess(path, check); }
  int List(const std::string& directory, std::vector<std::string>& names) override {
    return base_.List(directory, names);
  }
  int ListTyped(const std::string& directory, std::vector<std::string>& names,
                std::vector<EntryType>& types) override {
    return base_.ListTyped(directory, names, types);
  }
  int Delete(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) override;
  int FlushDirectory(const std::string& directory) override { return base_.FlushDirectory(directory); }
  int RealPath(const std::string& path, std::string& real) override { return base_.RealPath(path, real); }
  int LockDirectory(const std::string& directory) override { return base_.LockDirectory(directory); }
  int MakeDirectory(const std::string& path, uint32_t permissions) override {
    return base_.MakeDirectory(path, permissions);
  }
  int MakeTemporaryDirectory(std::string& pattern) override { return base_.MakeTemporaryDirectory(pattern); }
  int ReadLink(const std::string& path, std::string& target) override { return base_.ReadLink(path, target); }
  int MakeLink(const std::string& target, const std::string& path) override { return base_.MakeLink(target, path); }
  uint32_t CreationMask() override { return base_.CreationMask(); }
  uint32_t User() override { return base_.User(); }
  uint32_t Group() override { return base_.Group(); }
  std::vector<uint32_t> Groups() override { return base_.Groups(); }
  void NameFile(const std::string& path, const std::string& shownAs) override;

  // A file as it was before the run's first touch.
  struct Before {
    std::string shownAs, path;  // as the run first named it, and the host path
    bool existed = false;
    int64_t size = 0;
    bool whole = false;
    std::string bytes;                           // the whole file, or its last bytes
    std::map<int64_t, std::string> overwritten;  // offset -> bytes before the first write there
    bool hashed = false;
    uint64_t hash = 0;
  };
  // In the order first touched.
  std::vector<const Before*> Touched() const;
  FileSystem& Base() { return base_; }
  // Before-images of the stretches [offset, offset + size) that no earlier write kept.
  void NoteOverwrite(const std::string& key, File& file, int64_t offset, size_t size);

 private:
  class RecordingFile;
  std::string KeyOf(const std::string& path);
  void Touch(const std::string& path, bool keepContent);

  FileSystem& base_;
  int64_t wholeLimit_;
  std::unordered_map<std::string, Before> files_;  // by key: directory without links, name
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::string> realDirectories_;
  std::unordered_map<std::string, std::pair<std::string, std::string>> names_;  // key -> (DOS name, path)
  std::unordered_set<std::string> temporaries_;  // made by CreateTemporary, not the run's files
};

// Hash of a file's bytes (0 seeds) as the file system has them; of nothing when it
// cannot be read.
uint64_t HashOfFile(FileSystem& files, const std::string& path);
// The bytes of a file before the run: its bytes now with every kept original put back.
void PutBackOriginals(const RecordingFileSystem::Before& before, int64_t from, std::string& bytes);
uint64_t HashOfOriginal(FileSystem& files, const RecordingFileSystem::Before& before, const std::string& path);

}  // namespace korva::fs

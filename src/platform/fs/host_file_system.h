/*
 * Carries out the file layer's operations on the real disk, turning C library results into return
 * codes. Operations that can fail return 0 or the errno value and hand results back through
 * reference parameters; the mask, user and group queries return their values directly. Open and
 * CreateTemporary give the caller a File that owns its descriptor, and further reads, writes and
 * flushes go through that object. The class has no fields of its own; the directory lock is kept
 * for the whole process.
 */
#pragma once
// The host's file system: each operation is the C library call (or the few calls) that
// does it, retried only when a signal interrupted it.
#include "platform/fs/file_system.h"

namespace korva::fs {

class HostFileSystem final : public FileSystem {
 public:
  int Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) override;
  int Status(const std::string& path, FileStatus& status) override;
  int LinkStatus(const std::string& path, FileStatus& status) override;
  int CheckAccess(const std::string& path, AccessCheck check) override;
  int List(const std::string& directory, std::vector<std::string>& names) override;
  int ListTyped(const std::string& directory, std::vector<std::string>& names,
                std::vector<EntryType>& types) override;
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
};

}  // namespace korva::fs

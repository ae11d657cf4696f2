/*
 * Injects one error at a chosen call. Calls that can fail ask Fault first, which compares their
 * operation name with the one FailAt armed and counts the matches; at the armed count the call
 * returns the given error without reaching the layer below, except for a close, which is carried
 * out first. Files opened here are wrapped in FaultFile, which asks the same owner, so the file
 * system and all its files share one count. A test arms the fault, runs its code and then asks
 * Failed whether the fault was met.
 */
#pragma once
// A file system for tests that passes every call to another one and fails the k-th
// call of one operation on demand, as the fault library does to the C library from
// outside: every error path of the file layer can be reached from a unit test.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva::test {

class FaultFileSystem final : public fs::FileSystem {
 public:
  // Only a reference is kept, so base must outlive this object, and this object must outlive the
  // files it hands out.
  explicit FaultFileSystem(fs::FileSystem& base) : base_(base) {}

  // The at-th call of operation (counted from now; "open", "close", "delete",
  // "rename", "write", "flush", "status", "list", "temporary", ...) fails with error.
  void FailAt(const std::string& operation, int at, int error) {
    // Replaces the fault armed before, so one fault is armed at a time. The count starts at 1 for
    // the next matching call, so at = 0 fails nothing.
    operation_ = operation;
    at_ = at;
    error_ = error;
    counts_.clear();
  }
  // Tells whether the armed call was really reached; without it, a test could pass although its
  // error path never ran. Arming again does not set it back to false.
  bool Failed() const { return failed_; }

  int Open(const std::string& path, const fs::OpenMode& mode, std::unique_ptr<fs::File>& file) override {
    // Comes before the call below, so a failed open has created or truncated nothing and leaves
    // file as the caller had it.
    if (const int error = Fault("open")) return error;
    std::unique_ptr<fs::File> inner;
    if (const int error = base_.Open(path, mode, inner)) return error;
    file = std::make_unique<FaultFile>(*this, std::move(inner));
    return 0;
  }
  int Status(const std::string& path, fs::FileStatus& status) override {
    if (const int error = Fault("status")) return error;
    return base_.Status(path, status);
  }
  // Shares the name "status" with Status, CheckAccess and the status of an open file, so at counts
  // all of these together.
  int LinkStatus(const std::string& path, fs::FileStatus& status) override {
    if (const int error = Fault("status")) return error;
    return base_.LinkStatus(path, status);
  }
  int CheckAccess(const std::string& path, fs::AccessCheck check) override {
    if (const int error = Fault("status")) return error;
    return base_.CheckAccess(path, check);
  }
  int List(const std::string& directory, std::vector<std::string>& names) override {
    if (const int error = Fault("list")) return error;
    return base_.List(directory, names);
  }
  int Delete(const std::string& path) override {
    if (const int error = Fault("delete")) return error;
    return base_.Delete(path);
  }
  int Rename(const std::string& from, const std::string& to) override {
    if (const int error = Fault("rename")) return error;
    return base_.Rename(from, to);
  }
  int CreateTemporary(std::string& pattern, std::unique_ptr<fs::File>& file) override {
    // Has a name of its own: these calls do not add to the count of "open".
    if (const int error = Fault("temporary")) return error;
    std::unique_ptr<fs::File> inner;
    if (const int error = base_.CreateTemporary(pattern, inner)) return error;
    file = std::make_unique<FaultFile>(*this, std::move(inner));
    return 0;
  }
  // Counted together with the flushes of files: if the code flushes a file and then its directory,
  // at = 2 fails the directory.
  int FlushDirectory(const std::string& directory) override {
    if (const int error = Fault("flush")) return error;
    return base_.FlushDirectory(directory);
  }
  int RealPath(const std::string& path, std::string& real) override { return base_.RealPath(path, real); }
  int LockDirectory(const std::string& directory) override {
    if (const int error = Fault("lock")) return error;
    return base_.LockDirectory(directory);
  }
  // Making directories and links asks for no fault, so these calls go straight down and add to no
  // count.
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
  void NameFile(const std::string& path, const std::string& shownAs) override { base_.NameFile(path, shownAs); }

 private:
  // Holds no count of its own: with "write" armed at 3, two writes to one file and one to another
  // make the third fail.
  class FaultFile final : public fs::File {
   public:
    FaultFile(FaultFileSystem& owner, std::unique_ptr<fs::File> inner) : owner_(owner), inner_(std::move(inner)) {}
    int Read(char* data, size_t size, size_t& got) override {
      if (const int error = owner_.Fault("read")) return error;
      return inner_->Read(data, size, got);
    }
    int Write(const char* data, size_t size, size_t& put) override {
      // A failed write has put nothing below and leaves put untouched, so callers must not read
      // put after an error.
      if (const int error = owner_.Fault("write")) return error;
      return inner_->Write(data, size, put);
    }
    int ReadAt(int64_t offset, char* data, size_t size, size_t& got) override {
      if (const int error = owner_.Fault("read")) return error;
      return inner_->ReadAt(offset, data, size, got);
    }
    int WriteAt(int64_t offset, const char* data, size_t size, size_t& put) override {
      if (const int error = owner_.Fault("write")) return error;
      return inner_->WriteAt(offset, data, size, put);
    }
    int Status(fs::FileStatus& status) override {
      if (const int error = owner_.Fault("status")) return error;
      return inner_->Status(status);
    }
    int Position(int64_t& offset) override { return inner_->Position(offset); }
    int Truncate(int64_t size) override {
      if (const int error = owner_.Fault("truncate")) return error;
      return inner_->Truncate(size);
    }
    int Flush() override {
      if (const int error = owner_.Fault("flush")) return error;
      return inner_->Flush();
    }
    void StartWriteback() override { inner_->StartWriteback(); }
    int SetPermissions(uint32_t permissions) override {
      if (const int error = owner_.Fault("chmod")) return error;
      return inner_->SetPermissions(permissions);
    }
    int Close() override {
      // The inner file is closed before the fault is asked for, so an injected error does not
      // leave it open. That error takes the place of the real result.
      const int closed = inner_->Close();  // a failed close has closed all the same
      if (const int error = owner_.Fault("close")) return error;
      return closed;
    }

   private:
    FaultFileSystem& owner_;
    std::unique_ptr<fs::File> inner_;
  };

  int Fault(const std::string& operation) {
    // The name is compared first, so other operations are not counted. With "write" at 2, the
    // first write counts 1 and passes, the second counts 2 and fails, and the third counts 3 and
    // passes again: an armed fault strikes once.
    if (operation != operation_ || ++counts_[operation] != at_) return 0;
    failed_ = true;
    return error_;
  }

  fs::FileSystem& base_;
  std::string operation_;
  int at_ = 0, error_ = 0;
  bool failed_ = false;
  std::map<std::string, int> counts_;
};

}  // namespace korva::test

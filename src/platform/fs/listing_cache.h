#pragma once
// The directory listings that path lookups keep: a directory's names by their upper-case
// spelling, read through the file system in use and kept while the directory's
// modification time stays the same, so that looking up names that do not exist yet
// does not read the whole directory each time. The program's own changes keep them
// current (BeforeDirectoryChange and AfterDirectoryChange in files_internal.h).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva {

struct DirListing {
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  uint64_t inode = 0;
  std::unordered_map<std::string, std::string> byUpper;
  // The further spellings of a name that is there in more than one letter case.
  std::unordered_map<std::string, std::vector<std::string>> others;

  bool Current(const fs::FileStatus& st) const {
    return st.inode == inode && st.modifiedSeconds == modifiedSeconds && st.modifiedNanoseconds == modifiedNanoseconds;
  }
  void Stamp(const fs::FileStatus& st);
  bool Has(const std::string& upper, const std::string& name) const;
  void Add(const std::string& upper, const std::string& name);
  void Remove(const std::string& upper, const std::string& name);
};

// The listing of dir, read now unless a current one is kept; nullptr when dir is no
// directory. dosPath names the file looked up in a fatal line.
const DirListing* Listing(const std::string& dir, const std::string& dosPath);
// The listing of dir when one is kept and still current; nothing is read for it.
const DirListing* KeptListing(const std::string& dir, const std::string& dosPath);

}  // namespace korva

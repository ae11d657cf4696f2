#pragma once
// The directory listings that path lookups keep: a directory's names by their upper-case
// spelling, read through the file system in use and kept while the directory's
// modification time stays the same, so that looking up names that do not exist yet
// does not read the whole directory each time. The program's own changes keep them
// current (BeforeDirectoryChange and AfterDirectoryChange in files_internal.h).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva {

// The type of a name of a listing as the directory recorded it when it was read; a
// name this run has made or replaced since has none (Unknown).
struct DirEntry {
  fs::EntryType type = fs::EntryType::Unknown;
};

struct DirListing {
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  uint64_t inode = 0;
  // By upper-case spelling: the entry of the first spelling found.
  std::unordered_map<std::string, DirEntry> byUpper;
  // That first spelling, only where it is not the upper-case one (names are mostly
  // upper case, so most entries keep one string, not two).
  std::unordered_map<std::string, std::string> spelling;
  // The further spellings of a name that is there in more than one letter case (their
  // types are not kept).
  std::unordered_map<std::string, std::vector<std::string>> others;
  // The directory kept open, so that asking whether it changed does not walk its path
  // again (the program never removes or renames a directory); none where it could not
  // be opened, and then the path is asked.
  std::shared_ptr<fs::File> handle;

  bool Current(const fs::FileStatus& st) const {
    return st.inode == inode && st.modifiedSeconds == modifiedSeconds && st.modifiedNanoseconds == modifiedNanoseconds;
  }
  void Stamp(const fs::FileStatus& st);
  bool Has(const std::string& upper, const std::string& name) const;
  void Add(const std::string& upper, const std::string& name, fs::EntryType type = fs::EntryType::Unknown);
  void Remove(const std::string& upper, const std::string& name);
  fs::EntryType TypeOf(const std::string& upper, const std::string& name) const;
  // The first spelling of a name byUpper holds.
  const std::string& FirstName(const std::string& upper) const;
};

// What the last path lookup learnt of the file it named from a current listing: there
// or not, and its type. The queries that follow the lookup in the same call use it in
// place of a status query; a change to any directory, or the next lookup, forgets it.
struct LookupFact {
  std::string host;  // empty: nothing known
  bool absent = false;
  fs::EntryType type = fs::EntryType::Unknown;
};
// The fact for this host path, when the last lookup named it; nullptr otherwise.
const LookupFact* KnownFact(const std::string& host);
void ForgetLookup();

// The listing of dir, read now unless a current one is kept; nullptr when dir is no
// directory. dosPath names the file looked up in a fatal line.
const DirListing* Listing(const std::string& dir, const std::string& dosPath);
// The listing of dir when one is kept and still current; nothing is read for it.
const DirListing* KeptListing(const std::string& dir, const std::string& dosPath);

}  // namespace korva

#pragma once
// The directory listings that path lookups keep: a directory's names by their upper-case
// spelling, read through the file system in use and kept while the directory's
// modification time stays the same, so that looking up names that do not exist yet
// does not read the whole directory each time. The program's own changes keep them
// current (BeforeDirectoryChange and AfterDirectoryChange in files_internal.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs/file_system.h"

namespace korva {

struct DirListing {
  int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  uint64_t inode = 0;
  // The directory kept open, so that asking whether it changed does not walk its path
  // again (the program never removes or renames a directory); none where it could not
  // be opened, and then the path is asked.
  std::shared_ptr<fs::File> handle;

  bool Current(const fs::FileStatus& st) const {
    return st.inode == inode && st.modifiedSeconds == modifiedSeconds && st.modifiedNanoseconds == modifiedNanoseconds;
  }
  void Stamp(const fs::FileStatus& st);
  // The names as the directory gave them, with their types (types may be shorter).
  void Load(const std::vector<std::string>& names, const std::vector<fs::EntryType>& types);
  bool Contains(const std::string& upper) const { return Find(upper) != nullptr; }
  bool Has(const std::string& upper, const std::string& name) const;
  // A name made or replaced by this run has no type (Unknown).
  void Add(const std::string& upper, const std::string& name, fs::EntryType type = fs::EntryType::Unknown);
  void Remove(const std::string& upper, const std::string& name);
  // The first spelling found of a name the listing holds.
  std::string FirstName(const std::string& upper) const;
  // What a lookup of name (upper: its upper-case spelling) finds, in one search:
  // whether it is there, the spelling it takes (its own, else the upper-case one, else
  // the first found) and that spelling's type.
  struct Match {
    bool present = false;
    std::string spelling;
    fs::EntryType type = fs::EntryType::Unknown;
  };
  Match Matching(const std::string& upper, const std::string& name) const;

 private:
  // A name: its upper-case spelling and, where it differs, its first spelling, both
  // kept in text_. The names sit in a few large blocks rather than one allocation
  // each, so that the listings kept through a run do not pin the heap's pages.
  struct Name {
    uint32_t upperAt = 0, spellingAt = 0;
    uint16_t upperLength = 0, spellingLength = 0;  // spellingLength 0: the upper-case one
    fs::EntryType type = fs::EntryType::Unknown;
    bool gone = false;  // removed since the directory was read
  };
  std::string_view Upper(const Name& n) const { return {text_.data() + n.upperAt, n.upperLength}; }
  std::string_view Spelling(const Name& n) const {
    return n.spellingLength == 0 ? Upper(n) : std::string_view(text_.data() + n.spellingAt, n.spellingLength);
  }
  // The first of names (sorted by upper-case spelling) not before upper.
  size_t FirstAtOrAfter(const std::vector<Name>& names, std::string_view upper) const;
  const Name* Find(std::string_view upper) const;
  Name* Find(std::string_view upper) { return const_cast<Name*>(static_cast<const DirListing*>(this)->Find(upper)); }
  Name* FindGone(std::string_view upper);
  // Whether name is one of the further spellings kept of upper.
  bool FurtherSpelling(const std::string& upper, const std::string& name) const;
  uint32_t Keep(std::string_view text);
  void SetSpelling(Name& n, const std::string& upper, const std::string& name);
  void MergeAdded();

  std::string text_;
  std::vector<Name> read_;   // by upper-case spelling: the names read, and those merged in
  std::vector<Name> added_;  // by upper-case spelling: names made since, a few at a time
  // The further spellings of a name that is there in more than one letter case (their
  // types are not kept).
  std::unordered_map<std::string, std::vector<std::string>> others_;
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

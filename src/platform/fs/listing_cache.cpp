// The directory listings kept for path lookups, over the file system in use.
#include "platform/fs/listing_cache.h"

#include "platform/fs/layer_state.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/base/text.h"

namespace korva {

// Takes over exactly the three fields that Current compares, so a listing counts as current until
// one of them differs.
void DirListing::Stamp(const fs::FileStatus& st) {
  inode = st.inode;
  modifiedSeconds = st.modifiedSeconds;
  modifiedNanoseconds = st.modifiedNanoseconds;
}

namespace {
// Names made since a directory was read wait apart, a few at a time, before they join
// the names read: each change then moves a few entries, not the whole listing.
constexpr size_t AddedNamesMerged = 256;

// Plain byte order. The sort in Load, the binary search in FirstAtOrAfter and the merge in
// MergeAdded all rely on this one order, so it can only change for all of them together.
bool UpperBefore(std::string_view a, std::string_view b) { return a < b; }
}  // namespace

// Text is only appended here, and a Name refers to it by offset, so growth of text_ does not
// disturb names already kept. Views from Upper or Spelling do not survive this call, since the
// append may move the buffer.
uint32_t DirListing::Keep(std::string_view text) {
  const auto at = static_cast<uint32_t>(text_.size());
  text_.append(text);
  return at;
}

// A replaced spelling leaves its old text in text_ as dead bytes until MergeAdded or Load rebuilds
// the block.
void DirListing::SetSpelling(Name& n, const std::string& upper, const std::string& name) {
  if (name == upper) {
    n.spellingLength = 0;
    return;
  }
  n.spellingAt = Keep(name);
  n.spellingLength = static_cast<uint16_t>(name.size());
}

// Builds read_ with one entry for each upper-case name. From "Foo", "FOO", "foo" the entry FOO
// keeps the spelling "Foo", and others_["FOO"] becomes {"FOO", "foo"}. Whatever was added or
// removed before is discarded.
void DirListing::Load(const std::vector<std::string>& names, const std::vector<fs::EntryType>& types) {
  text_.clear();
  read_.clear();
  added_.clear();
  others_.clear();
  read_.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string upper = UpperCase(names[i]);
    Name n;
    n.upperAt = Keep(upper);
    n.upperLength = static_cast<uint16_t>(upper.size());
    SetSpelling(n, upper, names[i]);
    n.type = i < types.size() ? types[i] : fs::EntryType::Unknown;
    read_.push_back(n);
  }
  // In the directory's order within one upper-case name: the first spelling found leads.
  std::stable_sort(read_.begin(), read_.end(),
                   [this](const Name& a, const Name& b) { return UpperBefore(Upper(a), Upper(b)); });
  std::vector<Name> kept;
  kept.reserve(read_.size());
  // read_ stays whole and text_ unchanged during this loop, because Has searches both while kept
  // is being filled.
  for (const Name& n : read_) {
    if (!kept.empty() && Upper(kept.back()) == Upper(n)) {
      // Find gives the first of equal names in read_: the spelling kept.
      const std::string upper(Upper(n)), spelling(Spelling(n));
      // A spelling that the directory gave twice is recorded once.
      if (!Has(upper, spelling)) others_[upper].push_back(spelling);
      continue;
    }
    kept.push_back(n);
  }
  read_.swap(kept);
  text_.shrink_to_fit();
}

// Gives names.size() when every name sorts before upper, so callers check the bound before they
// use the index.
size_t DirListing::FirstAtOrAfter(const std::vector<Name>& names, std::string_view upper) const {
  return static_cast<size_t>(
      std::lower_bound(names.begin(), names.end(), upper,
                       [this](const Name& n, std::string_view u) { return UpperBefore(Upper(n), u); }) -
      names.begin());
}

// A name is live in at most one of the two vectors: Add revives a gone entry of read_ rather than
// putting the same name into added_. The pointer holds only until the vectors change.
const DirListing::Name* DirListing::Find(std::string_view upper) const {
  for (const std::vector<Name>* names : {&read_, &added_}) {
    const size_t at = FirstAtOrAfter(*names, upper);
    if (at < names->size() && Upper((*names)[at]) == upper && !(*names)[at].gone) return &(*names)[at];
  }
  return nullptr;
}

// Only read_ is searched, since Remove erases from added_ outright and marks entries gone only in
// read_.
DirListing::Name* DirListing::FindGone(std::string_view upper) {
  const size_t at = FirstAtOrAfter(read_, upper);
  return at < read_.size() && Upper(read_[at]) == upper && read_[at].gone ? &read_[at] : nullptr;
}

// Rebuilds names and text together, which also sheds the gone entries and the text of replaced
// spellings. Pointers from Find are invalid afterwards.
void DirListing::MergeAdded() {
  std::vector<Name> merged;
  merged.reserve(read_.size() + added_.size());
  std::string text;
  text.reserve(text_.size());
  const auto keep = [&](const Name& n) {
    if (n.gone) return;
    // The copy needs new offsets into the new text, while Upper(n) and Spelling(n) still read the
    // old block through n.
    Name copy = n;
    copy.upperAt = static_cast<uint32_t>(text.size());
    text.append(Upper(n));
    if (n.spellingLength != 0) {
      copy.spellingAt = static_cast<uint32_t>(text.size());
      text.append(Spelling(n));
    }
    merged.push_back(copy);
  };
  size_t a = 0, b = 0;
  // Merges two sorted runs in one pass: A and C read with B added give A, B, C.
  while (a < read_.size() || b < added_.size()) {
    if (b == added_.size() || (a < read_.size() && UpperBefore(Upper(read_[a]), Upper(added_[b]))))
      keep(read_[a++]);
    else
      keep(added_[b++]);
  }
  read_.swap(merged);
  added_.clear();
  // Swapped only now, because keep reads the old text_ up to the last name.
  text_.swap(text);
}

std::string DirListing::FirstName(const std::string& upper) const {
  const Name* n = Find(upper);
  return n ? std::string(Spelling(*n)) : std::string();
}

bool DirListing::FurtherSpelling(const std::string& upper, const std::string& name) const {
  const auto more = others_.find(upper);
  return more != others_.end() && std::find(more->second.begin(), more->second.end(), name) != more->second.end();
}

bool DirListing::Has(const std::string& upper, const std::string& name) const {
  const Name* n = Find(upper);
  return n && (Spelling(*n) == name || FurtherSpelling(upper, name));
}

// With "Foo" found first and "FOO" as a further spelling, a lookup of "Foo" takes "Foo" and its
// type, while "foo" takes "FOO" with type Unknown, as types are kept for first spellings only.
DirListing::Match DirListing::Matching(const std::string& upper, const std::string& name) const {
  Match match;
  const Name* n = Find(upper);
  if (!n) return match;
  match.present = true;
  const std::string_view first = Spelling(*n);
  if (first == name || FurtherSpelling(upper, name))
    match.spelling = name;
  else if (first == upper || FurtherSpelling(upper, upper))
    match.spelling = upper;
  else
    match.spelling = std::string(first);
  match.type = first == match.spelling ? n->type : fs::EntryType::Unknown;
  return match;
}

// A name already there gets its type replaced or a further spelling recorded; a gone name is
// revived; anything else goes into added_.
void DirListing::Add(const std::string& upper, const std::string& name, fs::EntryType type) {
  if (Name* n = Find(upper)) {
    if (Spelling(*n) == name)
      n->type = type;
    else if (!Has(upper, name))
      others_[upper].push_back(name);
    return;
  }
  // The old slot is already in sorted place, and reusing it keeps the name from standing in both
  // vectors. It has no further spellings, because Remove marks a name gone only when none are
  // left.
  if (Name* gone = FindGone(upper)) {
    gone->gone = false;
    gone->type = type;
    SetSpelling(*gone, upper, name);
    return;
  }
  Name n;
  n.upperAt = Keep(upper);
  n.upperLength = static_cast<uint16_t>(upper.size());
  SetSpelling(n, upper, name);
  n.type = type;
  added_.insert(added_.begin() + static_cast<std::ptrdiff_t>(FirstAtOrAfter(added_, upper)), n);
  // The 257th waiting name sets off the merge.
  if (added_.size() > AddedNamesMerged) MergeAdded();
}

// The pointer leads into the shared layer state, so its content changes with the next lookup or
// ForgetLookup. The test for an empty host keeps an empty argument from matching a cleared fact.
const LookupFact* KnownFact(const std::string& host) {
  const LookupFact& fact = FileLayer().lastLookup;
  return !fact.host.empty() && fact.host == host ? &fact : nullptr;
}

void ForgetLookup() { FileLayer().lastLookup.host.clear(); }

// Removes one spelling. The name itself goes only when its first spelling is removed and no other
// is left.
void DirListing::Remove(const std::string& upper, const std::string& name) {
  Name* n = Find(upper);
  if (!n) return;
  auto more = others_.find(upper);
  if (Spelling(*n) == name) {
    if (more == others_.end()) {
      // The address tells which vector holds the entry. In read_ it is only marked, as erasing
      // would shift the whole listing; added_ is short enough to erase from.
      if (n >= read_.data() && n < read_.data() + read_.size())
        n->gone = true;
      else
        added_.erase(added_.begin() + (n - added_.data()));
      return;
    }
    // Another spelling is left.
    const std::string next = more->second.back();
    more->second.pop_back();
    // The type belonged to the removed spelling, and none was kept for the one that takes its
    // place.
    n->type = fs::EntryType::Unknown;
    SetSpelling(*n, upper, next);
  } else if (more != others_.end()) {
    more->second.erase(std::remove(more->second.begin(), more->second.end(), name), more->second.end());
  }
  // An empty list must not stay: the test above takes an entry in others_ to mean that there is a
  // spelling to promote.
  if (more != others_.end() && more->second.empty()) others_.erase(more);
}

namespace {
// The directory's status now: through the handle kept with its listing, else by path.
int DirectoryStatus(const DirListing* listing, const std::string& dir, fs::FileStatus& st) {
  if (listing && listing->handle) return listing->handle->Status(st);
  return fs::Current().Status(dir, st);
}
}  // namespace

// Reads and keeps the directory when KeptListing has nothing current. The pointer leads into the
// shared map, so a later call that clears or replaces listings ends its use.
const DirListing* Listing(const std::string& dir, const std::string& dosPath) {
  if (const DirListing* kept = KeptListing(dir, dosPath)) return kept;
  fs::FileSystem& files = fs::Current();
  fs::FileStatus st;
  if (const int error = files.Status(dir, st)) {
    if (error == ENOENT || error == ENOTDIR) return nullptr;
    FatalFile("Cannot access", DisplayPath(dosPath), error);
  }
  if (!st.IsDirectory()) return nullptr;
  // At 257 listings all are dropped before the new one goes in, which bounds both the memory and
  // the directory handles kept open.
  if (FileLayer().listings.size() > 256) FileLayer().listings.clear();
  DirListing listing;
  fs::OpenMode directory;
  directory.directory = true;
  std::unique_ptr<fs::File> handle;
  fs::FileStatus held;
  // A directory that cannot be opened cannot be listed either.
  if (const int error = files.Open(dir, directory, handle))
    FatalFile("Cannot list the directory of", DisplayPath(dosPath), error);
  if (const int error = handle->Status(held)) FatalFile("Cannot access", DisplayPath(dosPath), error);
  if (held.inode == st.inode) {  // else it was replaced meanwhile: asked for by its path
    listing.handle = std::move(handle);
    st = held;
  }
  // The stamp is taken before the names are read. A change that moves the directory's time during
  // the reading then makes the listing stale instead of passing unnoticed.
  listing.Stamp(st);
  std::vector<std::string> names;
  std::vector<fs::EntryType> types;
  if (const int error = files.ListTyped(dir, names, types))
    FatalFile("Cannot list the directory of", DisplayPath(dosPath), error);
  listing.Load(names, types);
  // Replaces a stale listing of the same directory, which KeptListing leaves in the map.
  return &(FileLayer().listings[dir] = std::move(listing));
}

const DirListing* KeptListing(const std::string& dir, const std::string& dosPath) {
  auto it = FileLayer().listings.find(dir);
  if (it == FileLayer().listings.end()) return nullptr;
  fs::FileStatus st;
  if (const int error = DirectoryStatus(&it->second, dir, st)) {
    if (error == ENOENT || error == ENOTDIR) return nullptr;
    FatalFile("Cannot access", DisplayPath(dosPath), error);
  }
  return it->second.Current(st) ? &it->second : nullptr;
}

// The program's own changes keep a directory's listing current: checked just before
// the change (a stale one is dropped), updated with the change and the new time after.
void BeforeDirectoryChange(const std::string& hostPath) {
  ForgetLookup();
  const std::string dir = ParentOf(hostPath);
  auto it = FileLayer().listings.find(dir);
  if (it == FileLayer().listings.end()) return;
  fs::FileStatus st;
  // A stale listing must go now: AfterDirectoryChange stamps the new time on whatever is kept,
  // which would hide changes made by others.
  if (DirectoryStatus(&it->second, dir, st) != 0 || !it->second.Current(st)) FileLayer().listings.erase(it);
}

void AfterDirectoryChange(const std::string& hostPath, bool exists, fs::EntryType type) {
  ForgetLookup();
  const std::string dir = ParentOf(hostPath);
  auto it = FileLayer().listings.find(dir);
  if (it == FileLayer().listings.end()) return;
  // For "dir/Foo.txt" this is "Foo.txt"; without a slash, npos + 1 wraps to 0 and the whole path
  // is the name.
  const std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
  if (exists)
    it->second.Add(UpperCase(name), name, type);
  else
    it->second.Remove(UpperCase(name), name);
  // Asked after the change, so that the time recorded includes it.
  fs::FileStatus st;
  if (DirectoryStatus(&it->second, dir, st) != 0) {
    FileLayer().listings.erase(it);
    return;
  }
  // The inode is left as it was: if the directory was replaced, Current still fails and the
  // listing is read again.
  it->second.modifiedSeconds = st.modifiedSeconds;
  it->second.modifiedNanoseconds = st.modifiedNanoseconds;
}

}  // namespace korva

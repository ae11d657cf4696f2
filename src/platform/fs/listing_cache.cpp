// The directory listings kept for path lookups, over the file system in use.
#include "platform/fs/listing_cache.h"

#include "platform/fs/layer_state.h"

#include <algorithm>
#include <cerrno>

#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/base/text.h"

namespace korva {

void DirListing::Stamp(const fs::FileStatus& st) {
  inode = st.inode;
  modifiedSeconds = st.modifiedSeconds;
  modifiedNanoseconds = st.modifiedNanoseconds;
}

const std::string& DirListing::FirstName(const std::string& upper) const {
  if (!spelling.empty()) {
    const auto it = spelling.find(upper);
    if (it != spelling.end()) return it->second;
  }
  return byUpper.find(upper)->first;
}

bool DirListing::Has(const std::string& upper, const std::string& name) const {
  if (byUpper.find(upper) == byUpper.end()) return false;
  if (FirstName(upper) == name) return true;
  const auto more = others.find(upper);
  return more != others.end() && std::find(more->second.begin(), more->second.end(), name) != more->second.end();
}

void DirListing::Add(const std::string& upper, const std::string& name, fs::EntryType type) {
  const auto [it, added] = byUpper.emplace(upper, DirEntry{type});
  if (added) {
    if (name != upper) spelling.emplace(upper, name);
    return;
  }
  if (FirstName(upper) == name)
    it->second.type = type;
  else if (!Has(upper, name))
    others[upper].push_back(name);
}

fs::EntryType DirListing::TypeOf(const std::string& upper, const std::string& name) const {
  const auto it = byUpper.find(upper);
  return it != byUpper.end() && FirstName(upper) == name ? it->second.type : fs::EntryType::Unknown;
}

const LookupFact* KnownFact(const std::string& host) {
  const LookupFact& fact = FileLayer().lastLookup;
  return !fact.host.empty() && fact.host == host ? &fact : nullptr;
}

void ForgetLookup() { FileLayer().lastLookup.host.clear(); }

void DirListing::Remove(const std::string& upper, const std::string& name) {
  const auto it = byUpper.find(upper);
  if (it == byUpper.end()) return;
  auto more = others.find(upper);
  if (FirstName(upper) == name) {
    if (more == others.end()) {
      byUpper.erase(it);
      spelling.erase(upper);
      return;
    }
    // Another spelling is left.
    const std::string next = more->second.back();
    more->second.pop_back();
    it->second = DirEntry{fs::EntryType::Unknown};
    if (next == upper)
      spelling.erase(upper);
    else
      spelling[upper] = next;
  } else if (more != others.end()) {
    more->second.erase(std::remove(more->second.begin(), more->second.end(), name), more->second.end());
  }
  if (more != others.end() && more->second.empty()) others.erase(more);
}

namespace {
// The directory's status now: through the handle kept with its listing, else by path.
int DirectoryStatus(const DirListing* listing, const std::string& dir, fs::FileStatus& st) {
  if (listing && listing->handle) return listing->handle->Status(st);
  return fs::Current().Status(dir, st);
}
}  // namespace

const DirListing* Listing(const std::string& dir, const std::string& dosPath) {
  if (const DirListing* kept = KeptListing(dir, dosPath)) return kept;
  fs::FileSystem& files = fs::Current();
  fs::FileStatus st;
  if (const int error = files.Status(dir, st)) {
    if (error == ENOENT || error == ENOTDIR) return nullptr;
    FatalFile("Cannot access", DisplayPath(dosPath), error);
  }
  if (!st.IsDirectory()) return nullptr;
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
  listing.Stamp(st);
  std::vector<std::string> names;
  std::vector<fs::EntryType> types;
  if (const int error = files.ListTyped(dir, names, types))
    FatalFile("Cannot list the directory of", DisplayPath(dosPath), error);
  for (size_t i = 0; i < names.size(); ++i)
    listing.Add(UpperCase(names[i]), names[i], i < types.size() ? types[i] : fs::EntryType::Unknown);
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
  if (DirectoryStatus(&it->second, dir, st) != 0 || !it->second.Current(st)) FileLayer().listings.erase(it);
}

void AfterDirectoryChange(const std::string& hostPath, bool exists, fs::EntryType type) {
  ForgetLookup();
  const std::string dir = ParentOf(hostPath);
  auto it = FileLayer().listings.find(dir);
  if (it == FileLayer().listings.end()) return;
  const std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
  if (exists)
    it->second.Add(UpperCase(name), name, type);
  else
    it->second.Remove(UpperCase(name), name);
  fs::FileStatus st;
  if (DirectoryStatus(&it->second, dir, st) != 0) {
    FileLayer().listings.erase(it);
    return;
  }
  it->second.modifiedSeconds = st.modifiedSeconds;
  it->second.modifiedNanoseconds = st.modifiedNanoseconds;
}

}  // namespace korva

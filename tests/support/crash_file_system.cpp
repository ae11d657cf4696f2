// The power-cut layer: passes every call down and keeps, beside it, what the disk would
// hold after a cut; PowerCut makes the tree below hold just that.
#include "support/crash_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace korva::test {

namespace {

// An absolute path without "." or ".." components or a trailing slash, so that one
// file or directory has one name here.
std::string Normal(const std::string& path) {
  // The cleaning works on the text alone, so it serves paths that do not exist yet and follows no
  // symbolic link: "/srv/./a/../b/" becomes "/srv/b/" here and "/srv/b" once the slash is dropped.
  std::filesystem::path p(path);
  if (p.is_relative()) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) p = std::filesystem::path(cwd) / p;
  }
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// "/a/b" gives "/a"; a name directly under the root, where the slash is at 0, gives "/", as does
// the root itself.
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The root already ends in its slash; a second one would give "//x", which does not match the "/x"
// kept for the same file.
std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Holds for what lies inside the directory, not for the directory itself. The slash test keeps
// "/a/bc" from counting as inside "/a/b".
bool Under(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

}  // namespace

// With 1000 bytes before, 1500 after and the first difference at byte 600, first / 512 is 1, so
// end is 1024 and the result is the first 1024 bytes of after. If after is just the first 300
// bytes of before, length stays 1000 and the bytes from 300 on come from before, which leaves the
// old file.
std::string TornBytes(const std::string& before, const std::string& after) {
  size_t first = 0;
  while (first < before.size() && first < after.size() && before[first] == after[first]) ++first;
  if (first == before.size() && first == after.size()) return after;
  const size_t end = (first / SectorSize + 1) * SectorSize;  // the first changed sector's end
  const size_t length =
      after.size() > before.size() ? std::max(before.size(), std::min(after.size(), end)) : before.size();
  std::string torn(length, '\0');
  // length exceeds before.size() only when it is min(after.size(), end), so an index that falls
  // through to before[i] lies inside before.
  for (size_t i = 0; i < length; ++i) torn[i] = i < end && i < after.size() ? after[i] : before[i];
  return torn;
}

// An open file of the layer: reads pass down; writes, truncations and mode changes save
// the file's flushed state first; a flush makes the file (or, for a directory opened to
// be flushed, its entries) durable.
class CrashFile final : public fs::File {
 public:
  // id is -1 for a file that existed before the open; Id() fills it in when first needed. The file
  // refers to the layer, which must outlive it.
  CrashFile(CrashFileSystem& layer, std::unique_ptr<fs::File> file, std::string path, CrashFileSystem::NodeId id)
      : layer_(layer), file_(std::move(file)), path_(std::move(path)), id_(id) {}

  int Read(char* data, size_t size, size_t& got) override { return file_->Read(data, size, got); }
  int ReadAt(int64_t offset, char* data, size_t size, size_t& got) override {
    return file_->ReadAt(offset, data, size, got);
  }
  // The lock spans both the saving and the write, so no cut and no other counted operation can
  // come between them.
  int Write(const char* data, size_t size, size_t& put) override {
    std::lock_guard<std::recursive_mutex> hold(layer_.mutex_);
    Changing("write");
    return file_->Write(data, size, put);
  }
  int WriteAt(int64_t offset, const char* data, size_t size, size_t& put) override {
    std::lock_guard<std::recursive_mutex> hold(layer_.mutex_);
    Changing("write");
    return file_->WriteAt(offset, data, size, put);
  }
  int Truncate(int64_t size) override {
    std::lock_guard<std::recursive_mutex> hold(layer_.mutex_);
    Changing("truncate");
    return file_->Truncate(size);
  }
  // An Image holds the mode beside the bytes, so a cut takes back an unflushed mode change as it
  // does a write.
  int SetPermissions(uint32_t permissions) override {
    std::lock_guard<std::recursive_mutex> hold(layer_.mutex_);
    Changing("chmod");
    return file_->SetPermissions(permissions);
  }
  // The step comes first, so a cut at this point finds the flush not yet done. The saved state is
  // dropped only after the flush below succeeds; after an error a cut still takes the changes
  // back.
  int Flush() override {
    std::lock_guard<std::recursive_mutex> hold(layer_.mutex_);
    const CrashFileSystem::NodeId id = Id();
    layer_.Step("flush", Path(id));
    const int error = file_->Flush();
    if (error == 0 && id >= 0) {
      const auto& node = layer_.nodes_.at(id);
      if (node.type == fs::FileType::Directory)
        layer_.FlushedDirectory(node.path);
      else
        layer_.FlushedFile(id);
    }
    return error;
  }
  int Status(fs::FileStatus& status) override { return file_->Status(status); }
  int Position(int64_t& offset) override { return file_->Position(offset); }
  void StartWriteback() override { file_->StartWriteback(); }
  // Closing is no flush: the saved state stays with the node, and a cut after the close still
  // undoes the writes.
  int Close() override { return file_->Close(); }

 private:
  // Must run before the change goes down, since SaveBytes reads the file as it is now. The step
  // precedes the saving, so a cut here sees just the earlier operations.
  void Changing(const std::string& what) {
    const CrashFileSystem::NodeId id = Id();
    layer_.Step(what, Path(id));
    if (id >= 0) layer_.SaveBytes(id);
  }
  // Found through the open file's own status, so a file renamed since it was opened still leads to
  // its node. Stays -1, and is tried again next time, if the status fails.
  CrashFileSystem::NodeId Id() {
    if (id_ < 0) id_ = layer_.NodeOf(*file_, path_);
    return id_;
  }
  // Prefers the node's present name, which follows renames; a file whose name is gone is reported
  // under the path it was opened by.
  std::string Path(CrashFileSystem::NodeId id) const {
    return id >= 0 && !layer_.nodes_.at(id).path.empty() ? layer_.nodes_.at(id).path : path_;
  }

  CrashFileSystem& layer_;
  std::unique_ptr<fs::File> file_;
  std::string path_;
  CrashFileSystem::NodeId id_;
};

CrashFileSystem::CrashFileSystem(fs::FileSystem& below) : below_(below) {}
CrashFileSystem::~CrashFileSystem() = default;

long CrashFileSystem::Operations() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return operations_;
}

// k counts from the layer's construction, not from this call: with 10 operations done, k = 11 cuts
// before the next one, and k = 10 or less makes no cut.
void CrashFileSystem::CutBefore(long k, CutWrites writes, std::function<void(const std::string&)> stop) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  cutAt_ = k;
  cutWrites_ = writes;
  stop_ = std::move(stop);
}

// Each counted operation calls this before it saves or changes anything, with the mutex held;
// PowerCut takes it again, which is why the mutex is recursive. The count is raised before the
// comparison, so the initial cutAt_ of 0 matches no operation.
void CrashFileSystem::Step(const std::string& what, const std::string& path) {
  if (++operations_ != cutAt_) return;
  PowerCut(cutWrites_);
  if (stop_) stop_(what + " " + path);
}

// Returns the known node if the device and inode have been seen, leaving its path as it is; only
// Renamed and LoseName change that.
CrashFileSystem::NodeId CrashFileSystem::AddNode(const fs::FileStatus& status, const std::string& path) {
  const auto identity = std::make_pair(status.device, status.inode);
  if (const auto known = byIdentity_.find(identity); known != byIdentity_.end()) return known->second;
  const NodeId id = nextId_++;
  Node& node = nodes_[id];
  node.type = status.type;
  node.path = path;
  // Read now, because the link may be gone below by the time a cut has to make it again.
  if (status.IsLink()) below_.ReadLink(path, node.linkTarget);
  byIdentity_[identity] = id;
  return id;
}

CrashFileSystem::NodeId CrashFileSystem::NodeAt(const std::string& path) {
  fs::FileStatus status;
  if (below_.LinkStatus(path, status) != 0) return -1;
  return AddNode(status, path);
}

CrashFileSystem::NodeId CrashFileSystem::NodeOf(fs::File& file, const std::string& path) {
  fs::FileStatus status;
  if (file.Status(status) != 0) return -1;
  return AddNode(status, path);
}

// Must run before the directory changes. The first call after a flush records the entries; later
// calls return at once, or they would replace the flushed state with one that a cut should undo.
// If the change itself then fails, the record merely equals what is there.
void CrashFileSystem::SaveDirectory(const std::string& directory) {
  if (directories_.count(directory)) return;
  std::map<std::string, NodeId> entries;
  std::vector<std::string> names;
  if (below_.List(directory, names) == 0) {
    for (const std::string& name : names) {
      if (name == "." || name == "..") continue;
      if (const NodeId id = NodeAt(Join(directory, name)); id >= 0) entries[name] = id;
    }
  }
  directories_[directory] = std::move(entries);
}

// Reads through the layer below, so nothing is counted. A file that cannot be opened gives an
// empty image with mode 0.
CrashFileSystem::Image CrashFileSystem::Current(const Node& node) {
  Image image;
  fs::OpenMode reading;
  reading.noFollow = true;
  std::unique_ptr<fs::File> file;
  fs::FileStatus status;
  if (below_.Open(node.path, reading, file) != 0 || file->Status(status) != 0) return image;
  image.mode = status.permissions;
  fs::ReadFully(*file, 0, static_cast<size_t>(status.size), image.bytes);
  file->Close();
  return image;
}

// Keeps the first state since the last flush: after two writes without a flush, a cut must go back
// to before the first. A node without a name is passed over, as its bytes are read by path.
void CrashFileSystem::SaveBytes(NodeId id) {
  Node& node = nodes_.at(id);
  if (node.saved || node.path.empty() || node.type != fs::FileType::Regular) return;
  node.saved = Current(node);
}

// The node itself stays, since the saved entries of a directory may still refer to its id. Its
// identity must go: the host may give the freed inode to a new file, which would otherwise be
// taken for the old one.
void CrashFileSystem::LoseName(NodeId id) {
  Node& node = nodes_.at(id);
  node.path.clear();
  for (auto it = byIdentity_.begin(); it != byIdentity_.end(); ++it)
    if (it->second == id) {
      byIdentity_.erase(it);
      break;
    }
}

// Without an open file (null for directories and links) the status comes from the path. If it
// fails, the new entry gets no node here, but the directory's saved entries still undo it.
void CrashFileSystem::Created(const std::string& path, fs::File* file) {
  fs::FileStatus status;
  const int error = file ? file->Status(status) : below_.LinkStatus(path, status);
  if (error != 0) return;
  const NodeId id = AddNode(status, path);
  // A new file has no bytes on disk until it is flushed.
  if (status.IsRegular()) nodes_.at(id).saved = Image{"", status.permissions};
}

void CrashFileSystem::Renamed(NodeId id, const std::string& from, const std::string& to) {
  if (id < 0) return;
  nodes_.at(id).path = to;
  if (nodes_.at(id).type != fs::FileType::Directory) return;
  // Renaming "/a/b" to "/a/c" turns "/a/b/x" into "/a/c" + "/x". Nameless nodes have an empty path
  // and are left alone.
  for (auto& [other, node] : nodes_)
    if (Under(node.path, from)) node.path = to + node.path.substr(from.size());
  // The saved entries are keyed by path, so they move along with the directory. They are gathered
  // apart first, so that the loop does not meet keys it has just added.
  std::map<std::string, std::map<std::string, NodeId>> moved;
  for (auto it = directories_.begin(); it != directories_.end();) {
    if (it->first == from || Under(it->first, from)) {
      moved[to + it->first.substr(from.size())] = std::move(it->second);
      it = directories_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [directory, entries] : moved) directories_[directory] = std::move(entries);
}

void CrashFileSystem::FlushedDirectory(const std::string& directory) { directories_.erase(directory); }

void CrashFileSystem::FlushedFile(NodeId id) { nodes_.at(id).saved.reset(); }

CrashFileSystem::Image CrashFileSystem::CutImage(NodeId id, CutWrites writes) {
  const Node& node = nodes_.at(id);
  // Nothing saved means the disk holds what the file holds now. A regular file that loses its last
  // name has been through SaveBytes first, so the empty image is not used for its contents.
  if (!node.saved) return node.path.empty() ? Image{} : Current(node);
  Image image = *node.saved;
  // Only the bytes tear; the mode stays the flushed one. A deleted file has no current bytes to
  // read by path, so it comes back as last flushed.
  if (writes == CutWrites::Tear && !node.path.empty()) image.bytes = TornBytes(image.bytes, Current(node).bytes);
  return image;
}

void CrashFileSystem::PutImage(const std::string& path, const Node& node, const Image& image) {
  if (node.type == fs::FileType::Directory) {
    // No mode is recorded for a directory, so it gets a fixed one.
    below_.MakeDirectory(path, 0755);
  } else if (node.type == fs::FileType::Link) {
    below_.MakeLink(node.linkTarget, path);
  } else if (node.type == fs::FileType::Regular) {
    fs::OpenMode writing;
    writing.access = fs::Access::Write;
    writing.create = writing.truncate = writing.noFollow = true;
    writing.permissions = image.mode;
    std::unique_ptr<fs::File> file;
    // Also the way out for a file whose new directory this cut has already removed: there is
    // nowhere left to put it.
    if (below_.Open(path, writing, file) != 0) return;
    fs::WriteFully(*file, image.bytes.data(), image.bytes.size());
    // The mode given at the open is reduced by the creation mask and has no effect on a file
    // already there, so it is set again.
    file->SetPermissions(image.mode);
    file->Close();
  }
}

void CrashFileSystem::PowerCut(CutWrites writes) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // What each file will hold, read before anything below is changed.
  std::map<NodeId, Image> images;
  // Takes in the deleted and replaced files too, which are reachable only through the saved
  // entries. Take x renamed to y in one unflushed directory: y is deleted and x made anew, so its
  // bytes must be in hand before that.
  for (const auto& [directory, entries] : directories_)
    for (const auto& [name, id] : entries)
      if (!images.count(id)) images[id] = CutImage(id, writes);
  // Adds the files with unflushed changes that no saved entry names, such as those in directories
  // whose entries did not change.
  for (const auto& [id, node] : nodes_)
    if (node.saved && !node.path.empty() && !images.count(id)) images[id] = CutImage(id, writes);

  // Directories not flushed since their last change get their flushed entries back,
  // parents first (an entry made in a new directory goes with it).
  std::vector<std::string> directories;
  for (const auto& entry : directories_) directories.push_back(entry.first);
  // A parent's path is shorter than its child's, so sorting by length is enough: "/a" comes before
  // "/a/b".
  std::stable_sort(directories.begin(), directories.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  std::set<NodeId> placed;
  for (const std::string& directory : directories) {
    fs::FileStatus status;
    // The directory may have gone with its parent's undone changes, and then there is nothing to
    // put back in it.
    if (below_.LinkStatus(directory, status) != 0 || !status.IsDirectory()) continue;
    const auto& entries = directories_.at(directory);
    std::vector<std::string> names;
    below_.List(directory, names);
    for (const std::string& name : names) {
      if (name == "." || name == "..") continue;
      const std::string path = Join(directory, name);
      fs::FileStatus now;
      if (below_.LinkStatus(path, now) != 0) continue;
      const auto known = byIdentity_.find({now.device, now.inode});
      const auto flushed = entries.find(name);
      // The name alone is not enough: a file renamed over the old one has the same name but
      // another identity, and must give way to the flushed one.
      if (known != byIdentity_.end() && flushed != entries.end() && flushed->second == known->second) {
        placed.insert(known->second);
        if (nodes_.at(known->second).saved) PutImage(path, nodes_.at(known->second), images.at(known->second));
      } else if (now.IsDirectory()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      } else {
        below_.Delete(path);
      }
    }
    // What is missing now was deleted, renamed away or replaced since the flush. It is made again
    // under its flushed name, as a new file with a new inode.
    for (const auto& [name, id] : entries) {
      fs::FileStatus now;
      if (below_.LinkStatus(Join(directory, name), now) != 0) PutImage(Join(directory, name), nodes_.at(id), images[id]);
    }
  }
  // Files written since their last flush in directories whose entries are on disk.
  for (const auto& [id, node] : nodes_)
    if (node.saved && !node.path.empty() && !placed.count(id) && !directories_.count(Parent(node.path)))
      PutImage(node.path, node, images.at(id));

  // The tree below now counts as the disk, and files made again have new inodes, so no old node or
  // identity may stay. nextId_ runs on, so ids are not used twice.
  directories_.clear();
  nodes_.clear();
  byIdentity_.clear();
}

int CrashFileSystem::Open(const std::string& path, const fs::OpenMode& mode, std::unique_ptr<fs::File>& file) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string at = Normal(path);
  // Only a new file or a truncation changes the tree.
  fs::FileStatus before;
  const bool existed = mode.Writes() && (mode.create || mode.truncate) && below_.LinkStatus(at, before) == 0;
  const bool creates = mode.Writes() && mode.create && !existed;
  const bool truncates = mode.Writes() && mode.truncate && existed;
  if (creates) {
    Step("create", at);
    SaveDirectory(Parent(at));
  } else if (truncates) {
    Step("truncate", at);
    // Must come before the open below, which destroys the old bytes.
    SaveBytes(AddNode(before, at));
  }
  std::unique_ptr<fs::File> opened;
  if (const int error = below_.Open(path, mode, opened)) return error;
  // An existing file gets its node only at its first change or flush, so opening it to read costs
  // no bookkeeping.
  NodeId id = -1;
  if (creates) {
    Created(at, opened.get());
    id = NodeOf(*opened, at);
  }
  file = std::make_unique<CrashFile>(*this, std::move(opened), at, id);
  return 0;
}

// The calls that only ask pass down without the lock or a step: they touch nothing the layer
// keeps.
int CrashFileSystem::Status(const std::string& path, fs::FileStatus& status) { return below_.Status(path, status); }

int CrashFileSystem::LinkStatus(const std::string& path, fs::FileStatus& status) {
  return below_.LinkStatus(path, status);
}

int CrashFileSystem::CheckAccess(const std::string& path, fs::AccessCheck check) {
  return below_.CheckAccess(path, check);
}

int CrashFileSystem::List(const std::string& directory, std::vector<std::string>& names) {
  return below_.List(directory, names);
}

int CrashFileSystem::Delete(const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string at = Normal(path);
  Step("delete", at);
  SaveDirectory(Parent(at));
  fs::FileStatus status;
  const bool lastName = below_.LinkStatus(at, status) == 0 && status.links <= 1;
  // Looked up before the deletion, while the path still leads to the inode. The node loses its
  // name only if the deletion succeeds.
  const NodeId id = lastName ? AddNode(status, at) : -1;
  if (id >= 0) SaveBytes(id);  // what the undone deletion brings back
  const int error = below_.Delete(path);
  if (error == 0 && id >= 0) LoseName(id);
  return error;
}

// Both parents are saved, since each is flushed on its own. If only the target's parent is
// flushed, a cut leaves the file under both names; if only the source's is, under neither.
int CrashFileSystem::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string source = Normal(from), target = Normal(to);
  Step("rename", target);
  SaveDirectory(Parent(source));
  SaveDirectory(Parent(target));
  const NodeId moving = NodeAt(source);
  fs::FileStatus replaced;
  NodeId lost = -1;
  if (below_.LinkStatus(target, replaced) == 0 && replaced.links <= 1) {
    lost = AddNode(replaced, target);
    // Source and target are the same file, as when a name is renamed to itself; treating it as
    // replaced would take away the name of a file that is still there.
    if (lost == moving)
      lost = -1;
    else
      SaveBytes(lost);
  }
  const int error = below_.Rename(from, to);
  if (error != 0) return error;
  if (lost >= 0) LoseName(lost);
  Renamed(moving, source, target);
  return 0;
}

int CrashFileSystem::CreateTemporary(std::string& pattern, std::unique_ptr<fs::File>& file) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string directory = Parent(Normal(pattern));
  Step("create", Normal(pattern));
  SaveDirectory(directory);
  std::unique_ptr<fs::File> opened;
  if (const int error = below_.CreateTemporary(pattern, opened)) return error;
  // Normalised again because the call may have put the real name into pattern; the step above
  // could report only the pattern. The directory is the same, so its entries could be saved
  // beforehand.
  const std::string at = Normal(pattern);
  Created(at, opened.get());
  const NodeId id = NodeOf(*opened, at);
  file = std::make_unique<CrashFile>(*this, std::move(opened), at, id);
  return 0;
}

int CrashFileSystem::FlushDirectory(const std::string& directory) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string at = Normal(directory);
  Step("flush", at);
  // On an error the saved entries stay, and a cut still undoes the directory's changes.
  const int error = below_.FlushDirectory(directory);
  if (error == 0) FlushedDirectory(at);
  return error;
}

int CrashFileSystem::RealPath(const std::string& path, std::string& real) { return below_.RealPath(path, real); }

int CrashFileSystem::LockDirectory(const std::string& directory) { return below_.LockDirectory(directory); }

int CrashFileSystem::MakeDirectory(const std::string& path, uint32_t permissions) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string at = Normal(path);
  Step("mkdir", at);
  SaveDirectory(Parent(at));
  const int error = below_.MakeDirectory(path, permissions);
  // This makes the new directory known but not durable: the parent's entries saved above lack it
  // until the parent is flushed.
  if (error == 0) Created(at, nullptr);
  return error;
}

int CrashFileSystem::MakeTemporaryDirectory(std::string& pattern) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  Step("mkdir", Normal(pattern));
  SaveDirectory(Parent(Normal(pattern)));
  const int error = below_.MakeTemporaryDirectory(pattern);
  if (error == 0) Created(Normal(pattern), nullptr);
  return error;
}

int CrashFileSystem::ReadLink(const std::string& path, std::string& target) { return below_.ReadLink(path, target); }

int CrashFileSystem::MakeLink(const std::string& target, const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  const std::string at = Normal(path);
  Step("link", at);
  SaveDirectory(Parent(at));
  const int error = below_.MakeLink(target, path);
  if (error == 0) Created(at, nullptr);
  return error;
}

uint32_t CrashFileSystem::CreationMask() { return below_.CreationMask(); }
uint32_t CrashFileSystem::User() { return below_.User(); }
uint32_t CrashFileSystem::Group() { return below_.Group(); }
std::vector<uint32_t> CrashFileSystem::Groups() { return below_.Groups(); }
void CrashFileSystem::NameFile(const std::string& path, const std::string& shownAs) {
  below_.NameFile(path, shownAs);
}

}  // namespace korva::test

// The record of a run's changes over the file system it passes every call to.
#include "platform/fs/recording_file_system.h"

#include <algorithm>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace korva::fs {

namespace {

constexpr size_t TailLength = 4096;  // last bytes kept of a large file (appends, end marks)

// Without a slash, npos + 1 wraps to 0, so a bare name comes back whole.
std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// "a" gives ".", "/a" gives "/" and "/d/a" gives "/d".
std::string ParentOfPath(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::unique_ptr<File> OpenToRead(FileSystem& files, const std::string& path) {
  std::unique_ptr<File> file;
  if (files.Open(path, OpenMode{}, file) != 0) return nullptr;
  return file;
}

// The bytes of a file whose length was just asked: one read, not one more to find the end.
bool ReadWhole(FileSystem& files, const std::string& path, int64_t size, std::string& bytes) {
  const std::unique_ptr<File> file = OpenToRead(files, path);
  if (!file) return false;
  (void)ReadFully(*file, 0, static_cast<size_t>(std::max<int64_t>(size, 0)), bytes);
  return true;
}

}  // namespace

// A file written in place: each write passes the bytes it overwrites to the record first.
class RecordingFileSystem::RecordingFile final : public File {
 public:
  RecordingFile(RecordingFileSystem& owner, std::string key, std::unique_ptr<File> inner)
      : owner_(owner), key_(std::move(key)), inner_(std::move(inner)) {}
  int Read(char* data, size_t size, size_t& got) override { return inner_->Read(data, size, got); }
  int Write(const char* data, size_t size, size_t& put) override { return inner_->Write(data, size, put); }
  int ReadAt(int64_t offset, char* data, size_t size, size_t& got) override {
    return inner_->ReadAt(offset, data, size, got);
  }
  int WriteAt(int64_t offset, const char* data, size_t size, size_t& put) override {
    owner_.NoteOverwrite(key_, *inner_, offset, size);
    return inner_->WriteAt(offset, data, size, put);
  }
  int Status(FileStatus& status) override { return inner_->Status(status); }
  int Position(int64_t& offset) override { return inner_->Position(offset); }
  int Truncate(int64_t size) override { return inner_->Truncate(size); }
  int Flush() override { return inner_->Flush(); }
  void StartWriteback() override { inner_->StartWriteback(); }
  int SetPermissions(uint32_t permissions) override { return inner_->SetPermissions(permissions); }
  int Close() override { return inner_->Close(); }

 private:
  RecordingFileSystem& owner_;
  std::string key_;
  std::unique_ptr<File> inner_;
};

RecordingFileSystem::RecordingFileSystem(FileSystem& base, int64_t wholeLimit) : base_(base), wholeLimit_(wholeLimit) {}

// Resolves the directory but not the last part, so different spellings of one directory share a
// key while a link keeps the key of its own name. If "." is /work, "log" becomes /work/log. Each
// spelling is resolved once and cached; a directory that cannot be resolved stays as spelled.
std::string RecordingFileSystem::KeyOf(const std::string& path) {
  const std::string dir = ParentOfPath(path);
  auto it = realDirectories_.find(dir);
  if (it == realDirectories_.end()) {
    std::string real;
    if (base_.RealPath(dir, real) != 0) real = dir;
    if (real.size() > 1 && real.back() == '/') real.pop_back();
    it = realDirectories_.emplace(dir, real).first;
  }
  // The root becomes "" here, so a file in it gets "/log" and not "//log".
  return (it->second == "/" ? "" : it->second) + "/" + NameOf(path);
}

// emplace keeps the first name given to a key. Touch copies it when the record is made, so a name
// given after that does not reach the record.
void RecordingFileSystem::NameFile(const std::string& path, const std::string& shownAs) {
  names_.emplace(KeyOf(path), std::make_pair(shownAs, path));
}

// The state of a file the run is about to write or delete, at its first touch.
void RecordingFileSystem::Touch(const std::string& path, bool keepContent) {
  const std::string key = KeyOf(path);
  auto [it, fresh] = files_.try_emplace(key);
  Before& t = it->second;
  if (fresh) {
    order_.push_back(key);
    const auto named = names_.find(key);
    t.shownAs = named == names_.end() ? path : named->second.first;
    t.path = named == names_.end() ? path : named->second.second;
    FileStatus st;
    // LinkStatus does not follow links, so a link or a directory at path counts as not having
    // existed and no content is kept for it.
    t.existed = base_.LinkStatus(path, st) == 0 && st.IsRegular();
    t.size = t.existed ? st.size : 0;
    if (t.existed && t.size <= wholeLimit_) {
      t.whole = ReadWhole(base_, path, t.size, t.bytes);
    } else if (t.existed) {
      // For a file of 10000 bytes above wholeLimit_, from is 5904 and the last 4096 bytes are
      // kept.
      const int64_t from = std::max<int64_t>(0, t.size - static_cast<int64_t>(TailLength));
      if (const std::unique_ptr<File> file = OpenToRead(base_, path))
        (void)ReadFully(*file, from, static_cast<size_t>(t.size - from), t.bytes);
      // Content about to be discarded is hashed while the base still holds it. A file opened to be
      // changed in place skips this full read, and NoteOverwrite collects its old bytes as they
      // are replaced.
      if (!keepContent) {
        t.hash = HashOfFile(base_, path);
        t.hashed = true;
      }
    }
  } else if (!keepContent && t.existed && !t.whole && !t.hashed) {
    // The file was first opened to be changed in place and is now to be truncated, deleted or
    // replaced. Its old hash is rebuilt from its present bytes and the kept originals, which must
    // happen before the base call discards them.
    t.hash = HashOfOriginal(base_, t, path);
    t.hashed = true;
  }
}

int RecordingFileSystem::Open(const std::string& path, const OpenMode& mode, std::unique_ptr<File>& file) {
  if (!mode.Writes()) return base_.Open(path, mode, file);
  // Comes before the base opens the file, since truncation there would lose the old content. The
  // record stays even if the open then fails.
  Touch(path, !mode.truncate);
  std::unique_ptr<File> inner;
  if (const int error = base_.Open(path, mode, inner)) return error;
  file = std::make_unique<RecordingFile>(*this, KeyOf(path), std::move(inner));
  return 0;
}

int RecordingFileSystem::Delete(const std::string& path) {
  const std::string key = KeyOf(path);
  // A temporary made through this object goes without a record, and its key is forgotten.
  if (!temporaries_.erase(key)) Touch(path, false);
  return base_.Delete(path);
}

int RecordingFileSystem::Rename(const std::string& from, const std::string& to) {
  // When a temporary is written and then renamed over a file, only the target gets a record; any
  // other source is recorded as well, since it disappears from its path.
  if (!temporaries_.erase(KeyOf(from))) Touch(from, false);
  Touch(to, false);
  return base_.Rename(from, to);
}

int RecordingFileSystem::CreateTemporary(std::string& pattern, std::unique_ptr<File>& file) {
  const int error = base_.CreateTemporary(pattern, file);
  // The key is taken after the call, when pattern holds the name made. The caller gets the base's
  // own file, so writes to it are not noted.
  if (error == 0) temporaries_.insert(KeyOf(pattern));
  return error;
}

std::vector<const RecordingFileSystem::Before*> RecordingFileSystem::Touched() const {
  std::vector<const Before*> files;
  for (const std::string& key : order_) files.push_back(&files_.at(key));
  return files;
}

void RecordingFileSystem::NoteOverwrite(const std::string& key, File& file, int64_t offset, size_t size) {
  auto it = files_.find(key);
  if (it == files_.end()) return;
  Before& t = it->second;
  // With the whole content or the hash already held, the overwritten bytes are no longer needed.
  if (!t.existed || t.whole || t.hashed) return;
  // The stretches of [offset, end) within the old length that no earlier write kept.
  const int64_t end = std::min<int64_t>(offset + static_cast<int64_t>(size), t.size);
  // Walks the range and keeps only the gaps, so the first bytes kept for an offset are the
  // original ones. With [100, 150) held, a write to [120, 200) skips to 150 and keeps [150, 200).
  int64_t at = offset;
  while (at < end) {
    auto next = t.overwritten.upper_bound(at);
    if (next != t.overwritten.begin()) {
      auto previous = std::prev(next);
      const int64_t previousEnd = previous->first + static_cast<int64_t>(previous->second.size());
      if (previousEnd > at) {
        at = previousEnd;
        continue;
      }
    }
    // Stops where the next kept stretch begins, so stretches never overlap; the following pass
    // jumps over that one.
    const int64_t stop = next == t.overwritten.end() ? end : std::min(end, next->first);
    std::string bytes;
    (void)ReadFully(file, at, static_cast<size_t>(stop - at), bytes);
    t.overwritten.emplace(at, std::move(bytes));
    at = stop;
  }
}

// Hashes in pieces of 256 KiB, so memory use does not grow with the file. A file that cannot be
// opened gives the hash of no bytes.
uint64_t HashOfFile(FileSystem& files, const std::string& path) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  if (const std::unique_ptr<File> file = OpenToRead(files, path)) {
    static char buffer[256 * 1024];
    size_t n = 0;
    while (file->Read(buffer, sizeof buffer, n) == 0 && n > 0) XXH3_64bits_update(state, buffer, n);
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

// Only the stretches that meet the window are visited (they never overlap).
void PutBackOriginals(const RecordingFileSystem::Before& t, int64_t from, std::string& bytes) {
  const int64_t to = from + static_cast<int64_t>(bytes.size());
  auto putBack = [&](int64_t offset, const std::string& original) {
    const int64_t begin = std::max(offset, from);
    const int64_t end = std::min(offset + static_cast<int64_t>(original.size()), to);
    for (int64_t at = begin; at < end; ++at)
      bytes[static_cast<size_t>(at - from)] = original[static_cast<size_t>(at - offset)];
  };
  // The stretch that starts at or before from may reach into the window, hence the step back. For
  // a window at 1000, a stretch of 50 bytes at 980 restores bytes 1000 to 1029 from its index 20
  // on.
  auto it = t.overwritten.upper_bound(from);
  if (it != t.overwritten.begin()) --it;
  for (; it != t.overwritten.end() && it->first < to; ++it) putBack(it->first, it->second);
  // t.bytes always ends at the old end of the file, so its offset is the old size less its length:
  // 0 for a file kept whole.
  putBack(t.size - static_cast<int64_t>(t.bytes.size()), t.bytes);
}

// Gives the value HashOfFile would have given before the changes, as far as the originals were
// kept: XXH3 does not depend on how the input is split into updates.
uint64_t HashOfOriginal(FileSystem& files, const RecordingFileSystem::Before& t, const std::string& path) {
  XXH3_state_t* state = XXH3_createState();
  XXH3_64bits_reset(state);
  const std::unique_ptr<File> file = OpenToRead(files, path);
  constexpr int64_t Chunk = 256 * 1024;
  std::string bytes;
  for (int64_t from = 0; from < t.size; from += Chunk) {
    const auto length = static_cast<size_t>(std::min(Chunk, t.size - from));
    if (file) (void)ReadFully(*file, from, length, bytes);
    // A file that is now shorter is filled up with zeros, so exactly t.size bytes are hashed and
    // PutBackOriginals has room for the whole window.
    bytes.resize(length, '\0');
    PutBackOriginals(t, from, bytes);
    XXH3_64bits_update(state, bytes.data(), bytes.size());
  }
  const uint64_t hash = XXH3_64bits_digest(state);
  XXH3_freeState(state);
  return hash;
}

}  // namespace korva::fs

// Channels, OpenFile and the text, record and byte access over them.
#include "platform/fs/files.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/base/fatal.h"
#include "platform/fs/files_internal.h"
#include "platform/fs/file_system.h"
#include "platform/fs/layer_state.h"
#include "platform/base/text.h"

namespace korva {

namespace {

using Kind = ChannelKind;

void WriteOutTrace();
void WriteOutTraceWhenFull();

constexpr int MaxChannel = 255;
constexpr size_t ReadChunk = 64 * 1024;
constexpr size_t WriteFlushSize = 64 * 1024;
constexpr size_t WholeFileCache = 4 * 1024 * 1024;  // record files up to this size are read whole
constexpr size_t CacheWindow = 256 * 1024;          // of larger ones, this much at a time
constexpr size_t ShadowLimit = 4 * 1024 * 1024;
constexpr size_t HeldSlackLimit = 64 * 1024;
constexpr size_t SyncBatch = 64;  // files open at once for their flushes

bool CacheValid(const Channel& ch) {
  if (ch.cacheFrom < 0) return false;
  const auto it = FileLayer().fileStamps.find(ch.hostPath);
  return it != FileLayer().fileStamps.end() && it->second == ch.cacheStamp;
}

// After the channel's own write: its kept bytes stay good, those of others do not.
void RestampOwn(Channel& ch, bool keep) {
  auto it = FileLayer().fileStamps.find(ch.hostPath);
  if (it == FileLayer().fileStamps.end()) return;
  it->second = FileLayer().nextStamp++;
  if (keep) ch.cacheStamp = it->second;
}

bool Indexed(int channel) { return channel >= 0 && channel < static_cast<int>(FileLayer().channelByNumber.size()); }

[[noreturn]] __attribute__((noinline, cold)) void NotOpen(int channel) {
  Fatal("File channel " + IntText(static_cast<int16_t>(channel)) + " is not open");
}

// Asked for on every line read or written: the failure lies out of the way.
inline Channel& Get(int channel) {
  if (Indexed(channel)) {
    if (Channel* ch = FileLayer().channelByNumber[static_cast<size_t>(channel)]) return *ch;
  } else if (auto it = FileLayer().channels.find(channel); it != FileLayer().channels.end()) {
    return *it->second;
  }
  NotOpen(channel);
}

void PutChannel(int channel, std::unique_ptr<Channel> ch) {
  if (Indexed(channel)) FileLayer().channelByNumber[static_cast<size_t>(channel)] = ch.get();
  FileLayer().channels[channel] = std::move(ch);
}

// Takes the channel out of the table: the caller owns it now.
std::unique_ptr<Channel> DropChannel(std::map<int, std::unique_ptr<Channel>>::iterator it) {
  if (Indexed(it->first)) FileLayer().channelByNumber[static_cast<size_t>(it->first)] = nullptr;
  std::unique_ptr<Channel> ch = std::move(it->second);
  FileLayer().channels.erase(it);
  return ch;
}

void WriteAll(Channel& ch, const char* data, size_t size) {
  if (const int error = fs::WriteFully(*ch.file, data, size)) FatalFile("Cannot write", ch.dosPath, error);
}

int64_t LengthOf(const Channel& ch) {
  fs::FileStatus st;
  if (const int error = ch.file->Status(st)) FatalFile("Cannot read", ch.dosPath, error);
  return st.size;
}

// A disk writes a sector of 512 bytes whole or not at all: an append that stays within
// one sector is never torn by a power loss, one that crosses a sector's end may be.
constexpr int64_t SectorBytes = 512;

// The watch learns of a file before the first append of the run that a power loss
// could tear reaches it.
void TellAppend(Channel& ch) {
  FileLayerState& layer = FileLayer();
  if (!layer.appendWatch || ch.trace || layer.appendsTold.count(ch.hostPath)) return;
  const int64_t from = LengthOf(ch);
  if (from / SectorBytes == (from + static_cast<int64_t>(ch.buffer.size()) - 1) / SectorBytes) return;
  layer.appendsTold.insert(ch.hostPath);
  // The appends waiting meanwhile stay where they are: none may reach its file before
  // the watch has noted what it needs.
  layer.tellingAppend = true;
  try {
    layer.appendWatch(ch.dosPath, from);
  } catch (...) {
    layer.tellingAppend = false;
    throw;
  }
  layer.tellingAppend = false;
}

// The appended lines in one write: a write that fails or comes back short is cut off
// again (at the place where it began), so that no half line is left for the next
// appender to complete.
void AppendAll(Channel& ch) {
  TellAppend(ch);
  size_t n = 0;
  const int failed = ch.file->Write(ch.buffer.data(), ch.buffer.size(), n);
  if (failed == 0 && n == ch.buffer.size()) return;
  const int error = failed != 0 ? failed : ENOSPC;
  if (n > 0) {
    int64_t end = 0;
    if (ch.file->Position(end) == 0 && end >= static_cast<int64_t>(n))
      (void)ch.file->Truncate(end - static_cast<int64_t>(n));
  }
  FatalFile("Cannot write", ch.dosPath, error);
}

// The replacement's copy of its new bytes follows a write at offset.
void Shadow(Channel& ch, size_t offset, const std::string& bytes) {
  if (!ch.shadowKept) return;
  if (offset + bytes.size() > ShadowLimit) {
    ch.shadowKept = false;
    std::string().swap(ch.shadow);
    return;
  }
  if (ch.shadow.size() < offset + bytes.size()) ch.shadow.resize(offset + bytes.size(), '\0');
  ch.shadow.replace(offset, bytes.size(), bytes);
}

void Flush(Channel& ch) {
  if (ch.memory) return;  // the bytes stay in the buffer until the channel closes
  if (ch.kind == Kind::Text && !ch.reading && !ch.buffer.empty()) {
    if (ch.replacement) {
      WriteAll(ch, ch.buffer.data(), ch.buffer.size());  // the new file, not yet seen
      Shadow(ch, ch.shadow.size(), ch.buffer);
      ch.buffer.clear();
      return;
    }
    if (!ch.trace) BeforeChange();
    if (ch.append)
      AppendAll(ch);
    else
      WriteAll(ch, ch.buffer.data(), ch.buffer.size());
    ch.buffer.clear();
    if (!ch.trace) FileChanged(ch.hostPath);
  }
}

// The directory of a host path, as the files waiting for SyncPending name it.
std::string PendingDirectoryOf(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
}

void AddPending(const Channel& ch) {
  FileLayer().pendingFiles.emplace(ch.hostPath, ch.dosPath);
  const size_t dosSlash = ch.dosPath.find_last_of("\\/");
  FileLayer().pendingDirectories.emplace(PendingDirectoryOf(ch.hostPath),
                                         dosSlash == std::string::npos ? "." : ch.dosPath.substr(0, dosSlash + 1));
}

// Flushes one file or directory to the disk; one that is gone meanwhile needs nothing.
void SyncPath(const std::string& host, const std::string& dosPath, bool directory) {
  fs::OpenMode mode;
  mode.directory = directory;
  std::unique_ptr<fs::File> file;
  if (const int error = fs::Current().Open(host, mode, file)) {
    if (error == ENOENT) return;
    FatalFile("Cannot flush", dosPath, error);
  }
  const int error = file->Flush();
  (void)file->Close();
  if (error != 0) FatalFile("Cannot flush", dosPath, error);
}

}  // namespace

size_t FilesOpenAtOnce(size_t most) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 1, most);
}

namespace {

// Flushes the files (host path -> DOS path) as one by one in their order, but a batch
// at a time together: a batch opened in order until a file cannot be (one gone
// meanwhile needs nothing), the ones opened flushed at once, then the first failure in
// order, if any, stops the run. A batch keeps few files open at a time.
void SyncFiles(const std::map<std::string, std::string>& pending) {
  const size_t batch = FilesOpenAtOnce(SyncBatch);
  auto it = pending.begin();
  while (it != pending.end()) {
    std::vector<std::unique_ptr<fs::File>> opened;
    std::vector<const std::string*> names;
    int openError = 0;
    const std::string* openFailed = nullptr;
    for (; it != pending.end() && opened.size() < batch && !openFailed; ++it) {
      std::unique_ptr<fs::File> file;
      if (const int error = fs::Current().Open(it->first, fs::OpenMode{}, file)) {
        if (error == ENOENT) continue;
        openError = error;
        openFailed = &it->second;
        continue;
      }
      opened.push_back(std::move(file));
      names.push_back(&it->second);
    }
    std::vector<fs::File*> files;
    for (const auto& file : opened) files.push_back(file.get());
    const std::vector<int> errors = FlushTogether(files);
    for (const auto& file : opened) (void)file->Close();
    for (size_t k = 0; k < errors.size(); ++k)
      if (errors[k] != 0) FatalFile("Cannot flush", *names[k], errors[k]);
    if (openFailed) FatalFile("Cannot flush", *openFailed, openError);
  }
}

// The trace line of an open that may change the file, listed by OpenFile, is in the
// file before the open is made, so that the trace of a run that crashes names the last
// file it changed. The line of an open that only reads waits (up to a bound) for the
// next change, a fatal error or the end of the trace, as that of an open served from
// memory does: reading a tree costs no write per file.
std::unique_ptr<fs::File> OpenOrDie(const std::string& host, const std::string& dosPath, const fs::OpenMode& mode) {
  if (mode.Writes())
    WriteOutTrace();
  else
    WriteOutTraceWhenFull();
  SettleChanges(host, dosPath);
  if (mode.Writes()) {
    if (const int refusal = ChangeRefusal(host, dosPath, false)) RefuseChange("Cannot open", dosPath, refusal);
    BeforeChange();
  }
  if (mode.create) BeforeDirectoryChange(host);
  fs::FileSystem& files = fs::Current();
  if (mode.Writes()) files.NameFile(host, dosPath);
  std::unique_ptr<fs::File> file;
  if (const int error = files.Open(host, mode, file)) FatalFile("Cannot open", dosPath, error);
  if (mode.create) AfterDirectoryChange(host, true);
  if (mode.create || mode.truncate) FileChanged(host);
  return file;
}

fs::OpenMode Writing(fs::Access access, bool truncate, bool append) {
  fs::OpenMode mode;
  mode.access = access;
  mode.create = true;
  mode.truncate = truncate;
  mode.append = append;
  mode.noFollow = true;
  return mode;
}

// Stops the run when the file opened is a directory (or its status cannot be had).
void RefuseDirectory(fs::File& file, const std::string& dosPath) {
  fs::FileStatus st;
  int error = file.Status(st);
  if (error == 0 && st.IsDirectory()) error = EISDIR;
  if (error != 0) {
    (void)file.Close();
    FatalFile("Cannot open", dosPath, error);
  }
}

// A read-only open that creates the file empty when it is missing. An existing file
// is only read (through a symbolic link too, and without needing write permission);
// the creation never goes through a link.
std::unique_ptr<fs::File> OpenForReading(const std::string& host, const std::string& dosPath) {
  WriteOutTraceWhenFull();
  SettleChanges(host, dosPath);
  fs::FileSystem& files = fs::Current();
  std::unique_ptr<fs::File> file;
  int error = files.Open(host, fs::OpenMode{}, file);
  if (error == ENOENT) {
    BeforeChange();
    BeforeDirectoryChange(host);
    files.NameFile(host, dosPath);
    fs::OpenMode create = Writing(fs::Access::Write, false, false);
    create.exclusive = true;
    std::unique_ptr<fs::File> made;
    const int failed = files.Open(host, create, made);
    if (failed != 0 && failed != EEXIST) FatalFile("Cannot open", dosPath, failed);
    if (made) (void)made->Close();
    AfterDirectoryChange(host, true);
    error = files.Open(host, fs::OpenMode{}, file);
  }
  if (error != 0) FatalFile("Cannot open", dosPath, error);
  RefuseDirectory(*file, dosPath);
  return file;
}

// Positions an append at the first end-of-file mark within the last 128 bytes.
void CutAtEndMark(Channel& ch) {
  const int64_t length = LengthOf(ch);
  const int64_t from = length > 128 ? length - 128 : 0;
  std::string tail(static_cast<size_t>(length - from), '\0');
  if (!tail.empty()) {
    size_t got = 0;
    const int error = ch.file->ReadAt(from, tail.data(), tail.size(), got);
    if (error != 0 || got != tail.size()) FatalFile("Cannot read", ch.dosPath, error ? error : EIO);
  }
  const size_t mark = tail.find('\x1a');
  if (mark != std::string::npos) {
    if (const int error = ch.file->Truncate(from + static_cast<int64_t>(mark)))
      FatalFile("Cannot write", ch.dosPath, error);
    FileChanged(ch.hostPath);
    tail.resize(mark);
  }
  // A last line without its end is ended first, so that appended lines never run on
  // from it; a lone CR already ends a line.
  if (!tail.empty() && tail.back() != '\n' && tail.back() != '\r') ch.buffer = "\r\n";
}

// The same for a text held in memory.
void CutAtEndMark(std::string& text) {
  const size_t from = text.size() > 128 ? text.size() - 128 : 0;
  const size_t mark = text.find('\x1a', from);
  if (mark != std::string::npos) text.resize(mark);
  if (text.size() > from && text.back() != '\n' && text.back() != '\r') text += "\r\n";
}

bool FillBuffer(Channel& ch) {
  if (ch.memory) return false;  // the whole text is in the buffer
  ch.buffer.erase(0, ch.bufferAt);
  ch.bufferAt = 0;
  // Read into one buffer of the layer's, kept for the run: a small file costs the bytes
  // it has, not a chunk made and cleared for each file.
  std::unique_ptr<char[]>& chunk = FileLayer().readChunk;
  if (!chunk) chunk.reset(new char[ReadChunk]);
  size_t n = 0;
  if (const int error = ch.file->Read(chunk.get(), ReadChunk, n)) FatalFile("Cannot read", ch.dosPath, error);
  ch.buffer.append(chunk.get(), n);
  return n > 0;
}

}  // namespace

void RecordOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
                int32_t recordLength) {
  auto it = FileLayer().channels.find(TraceChannel);
  if (it == FileLayer().channels.end()) return;
  std::string& waiting = it->second->buffer;
  waiting += path;
  waiting += ',';
  waiting += mode;
  waiting += ',';
  waiting += access;
  waiting += ',';
  waiting += IntText(static_cast<int16_t>(channel));
  waiting += ',';
  waiting += LongText(recordLength);
  waiting += "\r\n";
}

namespace {
// The trace lines waiting in memory go to the file.
void WriteOutTrace() {
  auto it = FileLayer().channels.find(TraceChannel);
  if (it == FileLayer().channels.end() || it->second->buffer.empty()) return;
  Channel& ch = *it->second;
  WriteAll(ch, ch.buffer.data(), ch.buffer.size());
  ch.buffer.clear();
}

// Lines of opens that only read wait in memory up to this many bytes.
constexpr size_t TraceWaitLimit = 16 * 1024;

void WriteOutTraceWhenFull() {
  auto it = FileLayer().channels.find(TraceChannel);
  if (it != FileLayer().channels.end() && it->second->buffer.size() >= TraceWaitLimit) WriteOutTrace();
}
}  // namespace

// The line of a real open is in the file before the open is made, so that the trace of
// a run that crashes names the last file it tried.
void TraceOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
               int32_t recordLength) {
  RecordOpen(path, mode, access, channel, recordLength);
  WriteOutTrace();
}

void BeforeChange() {
  WriteOutTrace();
  WriteOutAppends(false, false);
}

void FileChanged(const std::string& hostPath) {
  if (FileLayer().fileStamps.empty()) return;
  auto it = FileLayer().fileStamps.find(hostPath);
  if (it != FileLayer().fileStamps.end()) it->second = FileLayer().nextStamp++;
}

void WriteOutAppends(bool closeFiles, bool quietly) {
  if (FileLayer().tellingAppend) return;
  for (auto it = FileLayer().appendSinks.begin(); it != FileLayer().appendSinks.end();) {
    Channel& ch = *it->second;
    try {
      if (!ch.buffer.empty()) {
        AppendAll(ch);
        ch.buffer.clear();
        FileChanged(ch.hostPath);
        AddPending(ch);
      }
    } catch (const FatalError&) {
      if (!quietly) throw;
    }
    if (!closeFiles) {
      ++it;
      continue;
    }
    std::unique_ptr<Channel> sink = std::move(it->second);
    it = FileLayer().appendSinks.erase(it);
    FileLayer().appendSinkPaths.clear();
    const int error = sink->file->Close();
    if (error != 0 && !quietly) FatalFile("Cannot write", sink->dosPath, error);
  }
}

void FlushLogLines() {
  WriteOutAppends(false, false);
  std::set<std::string> directories;
  for (auto& [host, sink] : FileLayer().appendSinks) {
    const auto pending = FileLayer().pendingFiles.find(host);
    if (pending == FileLayer().pendingFiles.end()) continue;  // flushed already
    if (const int error = sink->file->Flush()) FatalFile("Cannot flush", sink->dosPath, error);
    FileLayer().pendingFiles.erase(pending);
    directories.insert(PendingDirectoryOf(host));
  }
  // A log file this run made lasts only with its directory; the directory is flushed
  // after every file waiting in it, so that no new entry lasts without its bytes.
  for (const std::string& dir : directories) {
    const auto pending = FileLayer().pendingDirectories.find(dir);
    if (pending == FileLayer().pendingDirectories.end()) continue;
    for (auto it = FileLayer().pendingFiles.begin(); it != FileLayer().pendingFiles.end();) {
      if (PendingDirectoryOf(it->first) != dir) {
        ++it;
        continue;
      }
      const auto [host, dosPath] = *it;
      it = FileLayer().pendingFiles.erase(it);
      SyncPath(host, dosPath, false);
    }
    const std::string dosDir = pending->second;
    FileLayer().pendingDirectories.erase(pending);
    SyncPath(dir, dosDir, true);
  }
}

void AppendTextLine(const std::string& path, const std::string& text) {
  // An end-of-file mark in the line: the next append cuts the file there, so the lines
  // waiting go out first and this one goes alone, as every line did one by one.
  const bool endMark = text.find('\x1a') != std::string::npos;
  if (endMark && GroupActive()) WriteOutAppends(true, false);
  if (!GroupActive() || endMark) {
    const int channel = FreeChannel();
    OpenFile(path, "APPEND", "", channel, 0);
    WriteLine(channel, text);
    CloseFile(channel);
    return;
  }
  RecordOpen(path, "APPEND", "", FreeChannel(), 0);
  auto named = FileLayer().appendSinkPaths.find(path);
  if (named == FileLayer().appendSinkPaths.end())
    named = FileLayer().appendSinkPaths.emplace(path, HostPath(path)).first;
  const std::string& host = named->second;
  auto it = FileLayer().appendSinks.find(host);
  if (it == FileLayer().appendSinks.end()) {
    WriteOutTrace();
    auto ch = std::make_unique<Channel>();
    ch->dosPath = DisplayPath(path);
    ch->hostPath = host;
    ch->kind = Kind::Text;
    ch->append = true;
    ch->owned = OpenOrDie(host, ch->dosPath, Writing(fs::Access::ReadWrite, false, true));
    ch->file = ch->owned.get();
    CutAtEndMark(*ch);
    it = FileLayer().appendSinks.emplace(host, std::move(ch)).first;
  }
  it->second->buffer += text;
  it->second->buffer += "\r\n";
}

void OpenFile(const std::string& path, const std::string& mode, const std::string& access, int channel,
              int32_t recordLength) {
  RecordOpen(path, mode, access, channel, recordLength);
  auto ch = std::make_unique<Channel>();
  ch->dosPath = DisplayPath(path);
  const std::string host = HostPath(path);
  ch->hostPath = host;
  ch->trace = channel == TraceChannel;
  bool deleted = false;
  const std::string* waitingBytes =
      (mode == "INPUT" || (mode == "APPEND" && !ch->trace)) ? WaitingBytes(host, deleted) : nullptr;
  if ((waitingBytes || deleted) && mode == "APPEND") {
    // The lines join the bytes the file will hold once the group's changes are made
    // (none: its deletion waits), as the new content that takes the waiting change's
    // place.
    ch->kind = Kind::Text;
    ch->append = true;
    ch->memory = true;
    ch->openedPath = path;
    if (waitingBytes) ch->buffer = *waitingBytes;
    CutAtEndMark(ch->buffer);
    CloseFile(channel);
    PutChannel(channel, std::move(ch));
    return;
  }
  if (waitingBytes) {
    // Read from the bytes the file will hold once the group's changes are made.
    ch->kind = Kind::Text;
    ch->reading = true;
    ch->memory = true;
    ch->buffer = *waitingBytes;
    ch->memoryLength = static_cast<int64_t>(ch->buffer.size());
  } else if (mode == "INPUT") {
    ch->kind = Kind::Text;
    ch->reading = true;
    ch->owned = OpenOrDie(host, ch->dosPath, fs::OpenMode{});
    RefuseDirectory(*ch->owned, ch->dosPath);
  } else if (mode == "OUTPUT") {
    ch->kind = Kind::Text;
    DropHeld(host);  // written anew
    if (!ch->trace && MayHold(host, ch->dosPath)) {
      ch->memory = true;
      CloseFile(channel);
      PutChannel(channel, std::move(ch));
      return;
    }
    ch->owned = OpenOrDie(host, ch->dosPath, Writing(fs::Access::Write, true, false));
  } else if (mode == "APPEND") {
    ch->kind = Kind::Text;
    ch->append = true;
    // Every write goes to the end as it is then: lines that another process appends
    // meanwhile are never overwritten.
    ch->owned = OpenOrDie(host, ch->dosPath, Writing(fs::Access::ReadWrite, false, true));
    ch->file = ch->owned.get();
    CutAtEndMark(*ch);
  } else if (mode == "BINARY" || mode == "RANDOM") {
    ch->kind = mode == "BINARY" ? Kind::Bytes : Kind::Record;
    ch->recordLength = static_cast<int32_t>(static_cast<uint16_t>(recordLength & 0xFFFF));
    if (access == "READ") {
      ch->owned = OpenForReading(host, ch->dosPath);
      ch->reading = true;
    } else {
      ch->owned = OpenOrDie(host, ch->dosPath,
                            Writing(access == "WRITE" ? fs::Access::Write : fs::Access::ReadWrite, false, false));
    }
  } else {
    WriteOutTrace();
    return;  // an unknown mode word opens nothing
  }
  ch->file = ch->owned.get();
  CloseFile(channel);
  PutChannel(channel, std::move(ch));
}

void OpenReplacement(const std::string& path, const std::string& mode, const std::string& access, int channel,
                     int32_t recordLength) {
  TraceOpen(path, mode, access, channel, recordLength);
  auto ch = std::make_unique<Channel>();
  ch->dosPath = DisplayPath(path);
  ch->hostPath = HostPath(path);
  if (mode == "OUTPUT")
    ch->kind = Kind::Text;
  else if (mode == "BINARY" || mode == "RANDOM")
    ch->kind = mode == "BINARY" ? Kind::Bytes : Kind::Record;
  else
    Fatal("File " + ch->dosPath + " cannot be replaced in mode " + mode);
  ch->recordLength = static_cast<int32_t>(static_cast<uint16_t>(recordLength & 0xFFFF));
  ch->openedPath = path;
  if (GroupActive() && ch->kind == Kind::Text) {
    // Within a group the new text waits in memory and joins the group's changes.
    ch->memory = true;
    CloseFile(channel);
    PutChannel(channel, std::move(ch));
    return;
  }
  ch->shadowKept = true;
  ch->replacement = std::make_unique<Replacement>(path, "Cannot write");
  ch->file = &ch->replacement->File();
  CloseFile(channel);
  PutChannel(channel, std::move(ch));
}

void CloseFile(int channel) {
  auto it = FileLayer().channels.find(channel);
  if (it == FileLayer().channels.end()) return;
  std::unique_ptr<Channel> ch = DropChannel(it);
  if (ch->memory) {
    // A small text kept for later holds no more memory than its bytes (a large one's
    // unused room is never touched, so it costs nothing resident).
    if (ch->buffer.capacity() <= HeldSlackLimit) ch->buffer.shrink_to_fit();
    if (!ch->openedPath.empty())
      ReplaceLater(ch->openedPath, std::move(ch->buffer), "Cannot write");
    else if (!ch->reading)
      Hold(ch->hostPath, ch->dosPath, std::move(ch->buffer));
    return;
  }
  Flush(*ch);  // on failure the channel's destructor closes (a replacement is abandoned)
  if (ch->replacement) {
    // A file that holds the new bytes already stays as it is: the new one is dropped.
    if (ch->shadowKept && HoldsBytes(ch->openedPath, ch->shadow)) {
      ch->replacement->Discard();
      return;
    }
    ch->replacement->Commit();
    return;
  }
  if (const int error = ch->file->Close()) FatalFile("Cannot write", ch->dosPath, error);
  if (ch->append) AddPending(*ch);
}

void CloseAllFiles(bool quietly) {
  if (quietly) {
    WriteOutAppends(true, true);
  } else {
    RunWaitingChanges(false);
    WriteOutAppends(true, false);
  }
  while (!FileLayer().channels.empty()) {
    const int channel = FileLayer().channels.begin()->first;
    if (quietly && FileLayer().channels.begin()->second->replacement) {
      DropChannel(FileLayer().channels.begin());  // the run is stopping: the old file stays
      continue;
    }
    try {
      CloseFile(channel);
    } catch (const FatalError&) {
      if (!quietly) throw;
    }
  }
  WriteOutHeld(quietly);
}

void WriteHeldFile(const std::string& hostPath, const std::string& dosPath, const std::string& bytes) {
  const std::unique_ptr<fs::File> file = OpenOrDie(hostPath, dosPath, Writing(fs::Access::Write, true, false));
  if (const int error = fs::WriteFully(*file, bytes.data(), bytes.size())) FatalFile("Cannot write", dosPath, error);
  if (const int error = file->Close()) FatalFile("Cannot write", dosPath, error);
  FileChanged(hostPath);
}

void SyncLater(int channel) {
  Channel& ch = Get(channel);
  AddPending(ch);
  // Records written in place (the marks of a mail store) lie all over a large file:
  // the disk may write them meanwhile, so that the flush later has less to wait for.
  if (ch.file && !ch.memory && ch.kind == ChannelKind::Record) ch.file->StartWriteback();
}

void SyncDirectoryLater(const std::string& hostDir, const std::string& dosDir) {
  FileLayer().pendingDirectories.emplace(hostDir, dosDir);
}

void SyncPending() {
  WriteOutHeld(false);
  RunWaitingChanges(false);
  WriteOutAppends(false, false);
  SyncPendingFiles();
}

void SyncPendingFiles() {
  std::map<std::string, std::string> files, directories;
  files.swap(FileLayer().pendingFiles);
  directories.swap(FileLayer().pendingDirectories);
  SyncFiles(files);
  for (const auto& [host, dosPath] : directories) SyncPath(host, dosPath, true);
}

int FreeChannel() {
  for (int channel = 1; channel <= MaxChannel; ++channel)
    if (channel != TraceChannel && !FileLayer().channels.count(channel)) return channel;
  Fatal("No free file channel");
}

bool ChannelOpen(int channel) { return FileLayer().channels.count(channel) != 0; }

namespace {
// The bytes that end a line: CR, LF and the end-of-file mark.
struct LineStops {
  bool at[256] = {};
  constexpr LineStops() { at[static_cast<unsigned char>('\r')] = at[static_cast<unsigned char>('\n')] = at[0x1a] = true; }
};
constexpr LineStops kLineStops;

// The first CR, LF or end-of-file mark at or after from (npos: none). One pass over the
// bytes, a table look-up each; find_first_of would search the three stops once per byte.
size_t LineStop(const std::string& bytes, size_t from) {
  const unsigned char* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = from, n = bytes.size(); i < n; ++i)
    if (kLineStops.at[data[i]]) return i;
  return std::string::npos;
}
}  // namespace

bool ReadLine(int channel, std::string& line) {
  Channel& ch = Get(channel);
  line.clear();
  if (ch.textEnded) return false;
  for (;;) {
    const size_t from = ch.bufferAt;
    const size_t stop = LineStop(ch.buffer, from);
    if (stop == std::string::npos) {
      line.append(ch.buffer, from, std::string::npos);
      ch.bufferAt = ch.buffer.size();
      if (FillBuffer(ch)) continue;
      ch.textEnded = true;
      return !line.empty();  // a last line without its end
    }
    line.append(ch.buffer, from, stop - from);
    const char end = ch.buffer[stop];
    ch.bufferAt = stop + 1;
    if (end == '\x1a') {
      ch.textEnded = true;
      return !line.empty();
    }
    // A CR ends the line; an LF right after it belongs to the same line end, so
    // CR CR LF is a line and an empty line.
    if (end == '\r') {
      if (ch.bufferAt == ch.buffer.size()) FillBuffer(ch);
      if (ch.bufferAt < ch.buffer.size() && ch.buffer[ch.bufferAt] == '\n') ++ch.bufferAt;
    }
    return true;
  }
}

namespace {
[[noreturn]] __attribute__((noinline, cold)) void NotForTextOutput(const Channel& ch) {
  Fatal("File " + ch.dosPath + " is not open for text output");
}

void WriteTo(int channel, const std::string& text, bool lineEnd) {
  Channel& ch = Get(channel);
  if (ch.kind != Kind::Text || ch.reading) NotForTextOutput(ch);
  ch.buffer.append(text);
  if (lineEnd) ch.buffer.append("\r\n", 2);
  if (channel == TraceChannel || (!ch.append && ch.buffer.size() >= WriteFlushSize)) Flush(ch);
}
}  // namespace

void WriteText(int channel, const std::string& text) { WriteTo(channel, text, false); }

void ExpectTextLength(int channel, int64_t bytes) {
  Channel& ch = Get(channel);
  if (ch.memory && ch.kind == Kind::Text && !ch.reading && bytes > 0) ch.buffer.reserve(static_cast<size_t>(bytes));
}

void WriteLine(int channel, const std::string& text) { WriteTo(channel, text, true); }

namespace {

// The bytes of the file from offset on, up to size of them (fewer at the end).
std::string BytesAt(Channel& ch, int64_t offset, size_t size) {
  return ReadBytesAt(*ch.file, offset, size, ch.dosPath);
}

// Keeps the bytes of the file around offset: the whole file when it is small, else a
// window from offset on, so that reading record after record costs a read per window.
void FillCache(Channel& ch, int64_t offset) {
  const int64_t length = LengthOf(ch);
  ch.cacheWhole = length <= static_cast<int64_t>(WholeFileCache);
  const int64_t from = ch.cacheWhole ? 0 : offset;
  const int64_t size = ch.cacheWhole ? length : std::min<int64_t>(CacheWindow, std::max<int64_t>(length - offset, 0));
  ch.cache = BytesAt(ch, from, static_cast<size_t>(size));
  ch.cacheFrom = from;
  ch.cacheLength = length;
  ch.cacheStamp = FileLayer().fileStamps.emplace(ch.hostPath, FileLayer().nextStamp++).first->second;
}

// Bytes [offset, offset + into.size()) as the channel's file holds them now, copied
// over the start of into (fewer at the end: the rest of into stays as it was).
void ReadThrough(Channel& ch, int64_t offset, std::string& into) {
  const size_t size = into.size();
  const auto within = [&] {
    return CacheValid(ch) && offset >= ch.cacheFrom &&
           (ch.cacheWhole ||
            offset + static_cast<int64_t>(size) <= ch.cacheFrom + static_cast<int64_t>(ch.cache.size()));
  };
  if (!within()) FillCache(ch, offset);
  if (!within()) {  // a window cut short by the end
    const std::string bytes = BytesAt(ch, offset, size);
    into.replace(0, bytes.size(), bytes);
    return;
  }
  const size_t at = static_cast<size_t>(offset - ch.cacheFrom);
  if (at < ch.cache.size()) ch.cache.copy(into.data(), std::min(size, ch.cache.size() - at), at);
}

}  // namespace

std::string GetRecord(int channel, int64_t recordNumber) {
  Channel& ch = Get(channel);
  const auto length = static_cast<size_t>(ch.recordLength);
  std::string record(length, ' ');
  if (recordNumber < 1 || length == 0) return record;
  // Past the end the rest stays blank.
  ReadThrough(ch, (recordNumber - 1) * ch.recordLength, record);
  return record;
}

void PutRecord(int channel, int64_t recordNumber, const std::string& record) {
  Channel& ch = Get(channel);
  if (recordNumber < 1) Fatal("Record number out of range in " + ch.dosPath);
  std::string bytes = record;
  bytes.resize(static_cast<size_t>(ch.recordLength), ' ');
  PutBytes(channel, (recordNumber - 1) * ch.recordLength + 1, bytes);
}

namespace {
int64_t CurrentLength(Channel& ch) {
  if (ch.memory) return ch.reading ? ch.memoryLength : static_cast<int64_t>(ch.buffer.size());
  if (ch.cacheWhole && CacheValid(ch)) return static_cast<int64_t>(ch.cache.size());
  return LengthOf(ch);
}
}  // namespace

namespace {

int64_t LengthForInput(const std::string& path, const std::string& host) {
  const std::string dosPath = DisplayPath(path);
  bool deleted = false;
  if (const std::string* waiting = WaitingBytes(host, deleted)) return static_cast<int64_t>(waiting->size());
  WriteOutTraceWhenFull();
  SettleChanges(host, dosPath);
  fs::FileSystem& files = fs::Current();
  fs::FileStatus st;
  if (const int error = files.Status(host, st)) FatalFile("Cannot open", dosPath, error);
  if (st.IsDirectory()) FatalFile("Cannot open", dosPath, EISDIR);
  // Its owner may read a file whose owner bits let it; anyone else is asked about.
  const bool ownReadable = st.user == Identity().user && (st.permissions & 0400) != 0;
  if (!ownReadable)
    if (const int error = files.CheckAccess(host, fs::AccessCheck::ReadFile)) FatalFile("Cannot open", dosPath, error);
  return st.size;
}

}  // namespace

int64_t InputLength(const std::string& path, int channel) {
  RecordOpen(path, "INPUT", "READ", channel, 0);
  return LengthForInput(path, HostPath(path));
}

int64_t InputLength(const std::string& path, const std::string& host, int channel) {
  RecordOpen(path, "INPUT", "READ", channel, 0);
  return LengthForInput(path, host);
}

int64_t RecordCount(int channel) {
  Channel& ch = Get(channel);
  return ch.recordLength == 0 ? 0 : CurrentLength(ch) / ch.recordLength;
}

int64_t FileLength(int channel) {
  Channel& ch = Get(channel);
  Flush(ch);
  return CurrentLength(ch);
}

std::string ReadAllBytes(int channel) {
  Channel& ch = Get(channel);
  if (ch.memory) return ch.buffer;
  return BytesAt(ch, 0, static_cast<size_t>(LengthOf(ch)));
}

void FlushFile(int channel) {
  Channel& ch = Get(channel);
  Flush(ch);
  if (ch.memory) return;
  if (const int error = ch.file->Flush()) FatalFile("Cannot flush", ch.dosPath, error);
}

void WatchAppends(std::function<void(const std::string& dosPath, int64_t from)> watch) {
  FileLayer().appendWatch = std::move(watch);
  FileLayer().appendsTold.clear();
}

namespace {

// The channel's file cut back to keep bytes, on disk before the run ends.
void CutChannel(int channel, int64_t keep) {
  Channel& ch = Get(channel);
  BeforeChange();
  if (const int error = ch.file->Truncate(keep)) FatalFile("Cannot write", ch.dosPath, error);
  FileChanged(ch.hostPath);
  SyncLater(channel);
}

}  // namespace

int64_t CutUnendedLine(const std::string& dosPath, int64_t from) {
  if (RegularFileLength(dosPath) <= from) return 0;
  const int channel = FreeChannel();
  OpenFile(dosPath, "BINARY", "", channel, 0);
  Channel& ch = Get(channel);
  const int64_t length = LengthOf(ch);
  const std::string tail = length > from ? BytesAt(ch, from, static_cast<size_t>(length - from)) : std::string();
  const size_t end = tail.rfind('\n');
  const int64_t keep = from + (end == std::string::npos ? 0 : static_cast<int64_t>(end) + 1);
  if (keep < length) CutChannel(channel, keep);
  CloseFile(channel);
  return std::max<int64_t>(length - keep, 0);
}

void CutFile(const std::string& dosPath, int64_t length) {
  if (RegularFileLength(dosPath) <= length) return;
  const int channel = FreeChannel();
  OpenFile(dosPath, "BINARY", "", channel, 0);
  CutChannel(channel, length);
  CloseFile(channel);
}

void PutBytes(int channel, int64_t position, const std::string& bytes) {
  Channel& ch = Get(channel);
  if (ch.reading || ch.memory) FatalFile("Cannot write", ch.dosPath, EBADF);
  const int64_t offset = position - 1;
  if (!ch.replacement) BeforeChange();  // a replacement's new file is not seen before its close
  const bool whole = ch.cacheWhole && CacheValid(ch);
  // A write within the length kept with the channel's bytes needs no status query: the
  // file's own changes restamp it, and a file is never shortened behind the run's back.
  const bool known = !whole && CacheValid(ch) && offset + static_cast<int64_t>(bytes.size()) <= ch.cacheLength;
  const int64_t oldLength = whole ? static_cast<int64_t>(ch.cache.size()) : known ? ch.cacheLength : LengthOf(ch);
  // What the write covers of the file as it is, to be put back if the write tears.
  const size_t covered =
      offset < oldLength
          ? static_cast<size_t>(std::min<int64_t>(oldLength - offset, static_cast<int64_t>(bytes.size())))
          : 0;
  const std::string old = covered == 0 ? std::string()
                          : whole      ? ch.cache.substr(static_cast<size_t>(offset), covered)
                                       : BytesAt(ch, offset, covered);
  size_t n = 0;
  const int failed = ch.file->WriteAt(offset, bytes.data(), bytes.size(), n);
  if (failed != 0 || n != bytes.size()) {
    const int error = failed != 0 ? failed : ENOSPC;
    // A torn write would leave half a record: put the file back as it was.
    size_t restored = 0;
    if (!old.empty()) (void)ch.file->WriteAt(offset, old.data(), old.size(), restored);
    if (offset + static_cast<int64_t>(bytes.size()) > oldLength) (void)ch.file->Truncate(oldLength);
    FileChanged(ch.hostPath);
    FatalFile("Cannot write", ch.dosPath, error);
  }
  if (ch.replacement) Shadow(ch, static_cast<size_t>(offset), bytes);
  // The bytes kept by this channel follow the write; those of other channels go stale.
  const bool keep = CacheValid(ch);
  if (keep) {
    const int64_t from = std::max(offset, ch.cacheFrom);
    const int64_t to = std::min(offset + static_cast<int64_t>(bytes.size()),
                                whole ? offset + static_cast<int64_t>(bytes.size())
                                      : ch.cacheFrom + static_cast<int64_t>(ch.cache.size()));
    if (whole && ch.cache.size() < static_cast<size_t>(to)) ch.cache.resize(static_cast<size_t>(to), '\0');
    if (to > from)
      ch.cache.replace(static_cast<size_t>(from - ch.cacheFrom), static_cast<size_t>(to - from), bytes,
                       static_cast<size_t>(from - offset), static_cast<size_t>(to - from));
    ch.cacheLength = std::max(oldLength, offset + static_cast<int64_t>(bytes.size()));
  }
  RestampOwn(ch, keep);
}

std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t stop = bytes.find_first_of(std::string("\r\n\x1a", 3), at);
    if (stop == std::string::npos) {
      lines.push_back(bytes.substr(at));  // a last line without its end
      break;
    }
    std::string line = bytes.substr(at, stop - at);
    if (bytes[stop] == '\x1a') {
      if (!line.empty()) lines.push_back(std::move(line));
      break;
    }
    at = stop + 1;
    if (bytes[stop] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string ReadBytesAt(fs::File& file, int64_t offset, size_t size, const std::string& dosPath) {
  std::string bytes;
  if (const int error = fs::ReadFully(file, offset, size, bytes)) FatalFile("Cannot read", dosPath, error);
  return bytes;
}

}  // namespace korva

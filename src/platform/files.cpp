// Channels, OpenFile and the text, record and byte access over them.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/changes.h"
#include "platform/fatal.h"
#include "platform/files_internal.h"
#include "platform/text.h"

namespace korva {

namespace {

enum class Kind { Text, Record, Bytes };

struct Channel {
  int fd = -1;
  std::string dosPath;
  std::string hostPath;
  Kind kind = Kind::Bytes;
  bool reading = false;
  bool append = false;
  int32_t recordLength = 0;
  // Text input: a read buffer; text output: a write buffer.
  std::string buffer;
  size_t bufferAt = 0;
  bool textEnded = false;
  // Set for OpenReplacement: fd is the new file's, committed on close.
  std::unique_ptr<Replacement> replacement;
  // OpenReplacement: a copy of the new content while it is small, so that a file that
  // holds exactly these bytes already is left as it is on close.
  bool shadowKept = false;
  std::string shadow;
  std::string openedPath;  // the path as OpenReplacement was given it
  bool held = false;       // HoldChannel: listed in the trace, nothing open
  bool trace = false;      // the trace channel: its own writes change nothing traced
  // Record channels: bytes of the file from cacheFrom, read in one go (the whole file
  // when it is small), good while cacheStamp is the file's stamp.
  std::string cache;
  int64_t cacheFrom = -1;
  bool cacheWhole = false;
  uint64_t cacheStamp = 0;

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() {
    if (fd >= 0 && !replacement) close(fd);
  }
};

constexpr int MaxChannel = 255;
constexpr size_t ReadChunk = 64 * 1024;
constexpr size_t WriteFlushSize = 64 * 1024;
constexpr size_t WholeFileCache = 4 * 1024 * 1024;  // record files up to this size are read whole
constexpr size_t CacheWindow = 256 * 1024;          // of larger ones, this much at a time
constexpr size_t ShadowLimit = 4 * 1024 * 1024;

std::map<int, std::unique_ptr<Channel>> channels;

// Stamps of the files whose bytes channels keep: a change made otherwise than through
// the channel gives the file a new stamp, and the kept bytes are read again.
std::unordered_map<std::string, uint64_t> fileStamps;
uint64_t nextStamp = 1;

// Network-log files kept open while a ChangeGroup lives, by host path, with the lines
// waiting for them; and the host path of each path they were named by.
std::map<std::string, std::unique_ptr<Channel>> appendSinks;
std::unordered_map<std::string, std::string> appendSinkPaths;

bool CacheValid(const Channel& ch) {
  if (ch.cacheFrom < 0) return false;
  const auto it = fileStamps.find(ch.hostPath);
  return it != fileStamps.end() && it->second == ch.cacheStamp;
}

// After the channel's own write: its kept bytes stay good, those of others do not.
void RestampOwn(Channel& ch, bool keep) {
  auto it = fileStamps.find(ch.hostPath);
  if (it == fileStamps.end()) return;
  it->second = nextStamp++;
  if (keep) ch.cacheStamp = it->second;
}

Channel& Get(int channel) {
  auto it = channels.find(channel);
  if (it == channels.end()) Fatal("File channel " + IntText(static_cast<int16_t>(channel)) + " is not open");
  return *it->second;
}

void WriteAll(Channel& ch, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(ch.fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      FatalFile("Cannot write", ch.dosPath, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// The appended lines in one write: a write that fails or comes back short is cut off
// again (at the place where it began), so that no half line is left for the next
// appender to complete.
void AppendAll(Channel& ch) {
  ssize_t n;
  do n = write(ch.fd, ch.buffer.data(), ch.buffer.size());
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(ch.buffer.size())) return;
  const int error = n < 0 ? errno : ENOSPC;
  if (n > 0) {
    const off_t end = lseek(ch.fd, 0, SEEK_CUR);
    if (end >= n) (void)!ftruncate(ch.fd, end - n);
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

// Files (host path -> DOS path for messages) and directories waiting for SyncPending.
std::map<std::string, std::string> pendingFiles;
std::map<std::string, std::string> pendingDirectories;

void AddPending(const Channel& ch) {
  pendingFiles.emplace(ch.hostPath, ch.dosPath);
  const size_t slash = ch.hostPath.find_last_of('/');
  const size_t dosSlash = ch.dosPath.find_last_of("\\/");
  pendingDirectories.emplace(slash == std::string::npos ? "." : (slash == 0 ? "/" : ch.hostPath.substr(0, slash)),
                             dosSlash == std::string::npos ? "." : ch.dosPath.substr(0, dosSlash + 1));
}

// Flushes one file or directory to the disk; one that is gone meanwhile needs nothing.
void SyncPath(const std::string& host, const std::string& dosPath, bool directory) {
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | (directory ? O_DIRECTORY : 0));
  if (fd < 0) {
    if (errno == ENOENT) return;
    FatalFile("Cannot flush", dosPath, errno);
  }
  const int error = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  if (error != 0) FatalFile("Cannot flush", dosPath, error);
}

int OpenOrDie(const std::string& host, const std::string& dosPath, int flags) {
  SettleChanges(host, dosPath);
  if ((flags & O_ACCMODE) != O_RDONLY) BeforeChange();
  if (flags & O_CREAT) BeforeDirectoryChange(host);
  const std::string path =
      (flags & (O_WRONLY | O_RDWR)) ? ViewForWrite(host, dosPath, (flags & O_TRUNC) == 0) : ViewForRead(host);
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) FatalFile("Cannot open", dosPath, errno);
  if (flags & O_CREAT) AfterDirectoryChange(host, true);
  if (flags & (O_CREAT | O_TRUNC)) FileChanged(host);
  return fd;
}

void RefuseDirectory(int fd, const std::string& dosPath) {
  struct stat st {};
  const int error = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    close(fd);
    FatalFile("Cannot open", dosPath, error);
  }
}

// A read-only open that creates the file empty when it is missing. An existing file
// is only read (through a symbolic link too, and without needing write permission);
// the creation never goes through a link.
int OpenForReading(const std::string& host, const std::string& dosPath) {
  SettleChanges(host, dosPath);
  int fd = open(ViewForRead(host).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    BeforeChange();
    BeforeDirectoryChange(host);
    const std::string path = ViewForWrite(host, dosPath, true);
    const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (made < 0 && errno != EEXIST) FatalFile("Cannot open", dosPath, errno);
    if (made >= 0) close(made);
    AfterDirectoryChange(host, true);
    fd = open(ViewForRead(host).c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) FatalFile("Cannot open", dosPath, errno);
  RefuseDirectory(fd, dosPath);
  return fd;
}

int64_t LengthOf(const Channel& ch) {
  struct stat st {};
  if (fstat(ch.fd, &st) != 0) FatalFile("Cannot read", ch.dosPath, errno);
  return st.st_size;
}

// Positions an append at the first end-of-file mark within the last 128 bytes.
void CutAtEndMark(Channel& ch) {
  const int64_t length = LengthOf(ch);
  const int64_t from = length > 128 ? length - 128 : 0;
  std::string tail(static_cast<size_t>(length - from), '\0');
  if (!tail.empty() && pread(ch.fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size()))
    FatalFile("Cannot read", ch.dosPath, errno ? errno : EIO);
  const size_t mark = tail.find('\x1a');
  if (mark != std::string::npos) {
    if (ftruncate(ch.fd, from + static_cast<int64_t>(mark)) != 0) FatalFile("Cannot write", ch.dosPath, errno);
    FileChanged(ch.hostPath);
    tail.resize(mark);
  }
  // A last line without its end is ended first, so that appended lines never run on
  // from it; a lone CR already ends a line.
  if (!tail.empty() && tail.back() != '\n' && tail.back() != '\r') ch.buffer = "\r\n";
}

bool FillBuffer(Channel& ch) {
  ch.buffer.erase(0, ch.bufferAt);
  ch.bufferAt = 0;
  const size_t old = ch.buffer.size();
  ch.buffer.resize(old + ReadChunk);
  ssize_t n;
  do n = read(ch.fd, ch.buffer.data() + old, ReadChunk);
  while (n < 0 && errno == EINTR);
  if (n < 0) FatalFile("Cannot read", ch.dosPath, errno);
  ch.buffer.resize(old + static_cast<size_t>(n));
  return n > 0;
}

}  // namespace

void RecordOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
                int32_t recordLength) {
  auto it = channels.find(TraceChannel);
  if (it == channels.end()) return;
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
  auto it = channels.find(TraceChannel);
  if (it == channels.end() || it->second->buffer.empty()) return;
  Channel& ch = *it->second;
  WriteAll(ch, ch.buffer.data(), ch.buffer.size());
  ch.buffer.clear();
}
}  // namespace

// The line of a real open is in the file before the open is made, so that the trace of
// a run that crashes names the last file it tried.
void TraceOpen(const std::string& path, const std::string& mode, const std::string& access, int channel,
               int32_t recordLength) {
  RecordOpen(path, mode, access, channel, recordLength);
  WriteOutTrace();
}

void HoldChannel(const std::string& path, const std::string& mode, const std::string& access, int channel,
                 int32_t recordLength) {
  RecordOpen(path, mode, access, channel, recordLength);
  auto ch = std::make_unique<Channel>();
  ch->dosPath = DisplayPath(path);
  ch->held = true;
  CloseFile(channel);
  channels[channel] = std::move(ch);
}

void BeforeChange() {
  WriteOutTrace();
  WriteOutAppends(false, false);
}

void FileChanged(const std::string& hostPath) {
  if (fileStamps.empty()) return;
  auto it = fileStamps.find(hostPath);
  if (it != fileStamps.end()) it->second = nextStamp++;
}

void WriteOutAppends(bool closeFiles, bool quietly) {
  for (auto it = appendSinks.begin(); it != appendSinks.end();) {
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
    it = appendSinks.erase(it);
    appendSinkPaths.clear();
    const int fd = sink->fd;
    sink->fd = -1;
    if (close(fd) != 0 && errno != EINTR && !quietly) FatalFile("Cannot write", sink->dosPath, errno);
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
  auto named = appendSinkPaths.find(path);
  if (named == appendSinkPaths.end()) named = appendSinkPaths.emplace(path, HostPath(path)).first;
  const std::string& host = named->second;
  auto it = appendSinks.find(host);
  if (it == appendSinks.end()) {
    WriteOutTrace();
    auto ch = std::make_unique<Channel>();
    ch->dosPath = DisplayPath(path);
    ch->hostPath = host;
    ch->kind = Kind::Text;
    ch->append = true;
    ch->fd = OpenOrDie(host, ch->dosPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_APPEND);
    CutAtEndMark(*ch);
    it = appendSinks.emplace(host, std::move(ch)).first;
  }
  it->second->buffer += text;
  it->second->buffer += "\r\n";
}

void ResetFileCaches() {
  WriteOutAppends(true, true);
  fileStamps.clear();
  ResetGroupedChanges();
}

void OpenFile(const std::string& path, const std::string& mode, const std::string& access, int channel,
              int32_t recordLength) {
  TraceOpen(path, mode, access, channel, recordLength);
  auto ch = std::make_unique<Channel>();
  ch->dosPath = DisplayPath(path);
  const std::string host = HostPath(path);
  ch->hostPath = host;
  ch->trace = channel == TraceChannel;
  if (mode == "INPUT") {
    ch->kind = Kind::Text;
    ch->reading = true;
    ch->fd = OpenOrDie(host, ch->dosPath, O_RDONLY);
    RefuseDirectory(ch->fd, ch->dosPath);
  } else if (mode == "OUTPUT") {
    ch->kind = Kind::Text;
    ch->fd = OpenOrDie(host, ch->dosPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  } else if (mode == "APPEND") {
    ch->kind = Kind::Text;
    ch->append = true;
    // Every write goes to the end as it is then: lines that another process appends
    // meanwhile are never overwritten.
    ch->fd = OpenOrDie(host, ch->dosPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_APPEND);
    CutAtEndMark(*ch);
  } else if (mode == "BINARY" || mode == "RANDOM") {
    ch->kind = mode == "BINARY" ? Kind::Bytes : Kind::Record;
    ch->recordLength = static_cast<int32_t>(static_cast<uint16_t>(recordLength & 0xFFFF));
    if (access == "READ") {
      ch->fd = OpenForReading(host, ch->dosPath);
      ch->reading = true;
    } else if (access == "WRITE") {
      ch->fd = OpenOrDie(host, ch->dosPath, O_WRONLY | O_CREAT | O_NOFOLLOW);
    } else {
      ch->fd = OpenOrDie(host, ch->dosPath, O_RDWR | O_CREAT | O_NOFOLLOW);
    }
  } else {
    return;  // an unknown mode word opens nothing
  }
  CloseFile(channel);
  channels[channel] = std::move(ch);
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
  ch->shadowKept = true;
  ch->replacement = std::make_unique<Replacement>(path, "Cannot write");
  ch->fd = ch->replacement->Fd();
  CloseFile(channel);
  channels[channel] = std::move(ch);
}

void CloseFile(int channel) {
  auto it = channels.find(channel);
  if (it == channels.end()) return;
  std::unique_ptr<Channel> ch = std::move(it->second);
  channels.erase(it);
  if (ch->held) return;
  Flush(*ch);  // on failure the channel's destructor closes (a replacement is abandoned)
  if (ch->replacement) {
    // A file that holds the new bytes already stays as it is: the new one is dropped.
    if (ch->shadowKept && HoldsBytes(ch->openedPath, ch->shadow)) return;
    ch->replacement->Commit();
    return;
  }
  const int fd = ch->fd;
  ch->fd = -1;
  if (close(fd) != 0 && errno != EINTR) FatalFile("Cannot write", ch->dosPath, errno);
  if (ch->append) AddPending(*ch);
}

void CloseAllFiles(bool quietly) {
  if (quietly) {
    WriteOutAppends(true, true);
  } else {
    RunWaitingChanges(false);
    WriteOutAppends(true, false);
  }
  while (!channels.empty()) {
    const int channel = channels.begin()->first;
    if (quietly && channels.begin()->second->replacement) {
      channels.erase(channels.begin());  // the run is stopping: the old file stays
      continue;
    }
    try {
      CloseFile(channel);
    } catch (const FatalError&) {
      if (!quietly) throw;
    }
  }
}

void SyncLater(int channel) { AddPending(Get(channel)); }

void SyncDirectoryLater(const std::string& hostDir, const std::string& dosDir) {
  pendingDirectories.emplace(hostDir, dosDir);
}

void SyncPending() {
  RunWaitingChanges(false);
  WriteOutAppends(false, false);
  std::map<std::string, std::string> files, directories;
  files.swap(pendingFiles);
  directories.swap(pendingDirectories);
  for (const auto& [host, dosPath] : files) SyncPath(host, dosPath, false);
  for (const auto& [host, dosPath] : directories) SyncPath(host, dosPath, true);
}

int FreeChannel() {
  for (int channel = 1; channel <= MaxChannel; ++channel)
    if (channel != TraceChannel && !channels.count(channel)) return channel;
  Fatal("No free file channel");
}

bool ChannelOpen(int channel) { return channels.count(channel) != 0; }

bool ReadLine(int channel, std::string& line) {
  Channel& ch = Get(channel);
  line.clear();
  if (ch.textEnded) return false;
  for (;;) {
    const size_t from = ch.bufferAt;
    const size_t stop = ch.buffer.find_first_of(std::string("\r\n\x1a", 3), from);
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

void WriteText(int channel, const std::string& text) {
  Channel& ch = Get(channel);
  if (ch.kind != Kind::Text || ch.reading) Fatal("File " + ch.dosPath + " is not open for text output");
  ch.buffer += text;
  if (channel == TraceChannel || (!ch.append && ch.buffer.size() >= WriteFlushSize)) Flush(ch);
}

void WriteLine(int channel, const std::string& text) { WriteText(channel, text + "\r\n"); }

namespace {

// The bytes of the file from offset on, up to size of them (fewer at the end).
std::string BytesAt(Channel& ch, int64_t offset, size_t size) { return ReadBytesAt(ch.fd, offset, size, ch.dosPath); }

// Keeps the bytes of the file around offset: the whole file when it is small, else a
// window from offset on, so that reading record after record costs a read per window.
void FillCache(Channel& ch, int64_t offset) {
  const int64_t length = LengthOf(ch);
  ch.cacheWhole = length <= static_cast<int64_t>(WholeFileCache);
  const int64_t from = ch.cacheWhole ? 0 : offset;
  const int64_t size = ch.cacheWhole ? length : std::min<int64_t>(CacheWindow, std::max<int64_t>(length - offset, 0));
  ch.cache = BytesAt(ch, from, static_cast<size_t>(size));
  ch.cacheFrom = from;
  ch.cacheStamp = fileStamps.emplace(ch.hostPath, nextStamp++).first->second;
}

// Bytes [offset, offset + size) as the channel's file holds them now (fewer at the end).
std::string ReadThrough(Channel& ch, int64_t offset, size_t size) {
  const auto within = [&] {
    return CacheValid(ch) && offset >= ch.cacheFrom &&
           (ch.cacheWhole || offset + static_cast<int64_t>(size) <= ch.cacheFrom + static_cast<int64_t>(ch.cache.size()));
  };
  if (!within()) FillCache(ch, offset);
  if (!within()) return BytesAt(ch, offset, size);  // a window cut short by the end
  const size_t at = static_cast<size_t>(offset - ch.cacheFrom);
  return at >= ch.cache.size() ? std::string() : ch.cache.substr(at, size);
}

}  // namespace

std::string GetRecord(int channel, int64_t recordNumber) {
  Channel& ch = Get(channel);
  const auto length = static_cast<size_t>(ch.recordLength);
  std::string record(length, ' ');
  if (recordNumber < 1 || length == 0) return record;
  const int64_t offset = (recordNumber - 1) * ch.recordLength;
  const std::string bytes = ReadThrough(ch, offset, length);
  record.replace(0, bytes.size(), bytes);  // past the end: the rest stays blank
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
  if (ch.cacheWhole && CacheValid(ch)) return static_cast<int64_t>(ch.cache.size());
  return LengthOf(ch);
}
}  // namespace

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
  return BytesAt(ch, 0, static_cast<size_t>(LengthOf(ch)));
}

void PutBytes(int channel, int64_t position, const std::string& bytes) {
  Channel& ch = Get(channel);
  if (ch.reading) FatalFile("Cannot write", ch.dosPath, EBADF);
  const int64_t offset = position - 1;
  NoteOverwrite(ch.hostPath, ch.fd, offset, bytes.size());
  if (!ch.replacement) BeforeChange();  // a replacement's new file is not seen before its close
  const bool whole = ch.cacheWhole && CacheValid(ch);
  const int64_t oldLength = whole ? static_cast<int64_t>(ch.cache.size()) : LengthOf(ch);
  // What the write covers of the file as it is, to be put back if the write tears.
  const size_t covered =
      offset < oldLength ? static_cast<size_t>(std::min<int64_t>(oldLength - offset, static_cast<int64_t>(bytes.size())))
                         : 0;
  const std::string old = covered == 0 ? std::string()
                          : whole      ? ch.cache.substr(static_cast<size_t>(offset), covered)
                                       : BytesAt(ch, offset, covered);
  ssize_t n;
  do n = pwrite(ch.fd, bytes.data(), bytes.size(), offset);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(bytes.size())) {
    const int error = n < 0 ? errno : ENOSPC;
    // A torn write would leave half a record: put the file back as it was.
    if (!old.empty()) (void)!pwrite(ch.fd, old.data(), old.size(), offset);
    if (offset + static_cast<int64_t>(bytes.size()) > oldLength) (void)!ftruncate(ch.fd, oldLength);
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

std::string ReadBytesAt(int fd, int64_t offset, size_t size, const std::string& dosPath) {
  std::string bytes(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, bytes.data() + got, size - got, offset + static_cast<int64_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      FatalFile("Cannot read", dosPath, errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace korva

#pragma once
// The file layer's state for one run, in one object: the channels, the bytes they keep
// and the stamps that tell when those go stale, the network-log files kept open in a
// group, the files and directories waiting for their flush, the changes of a group,
// what is known of directories, the drives and current directories, the directories
// mapped on the way of paths, the cached listings, the directories cleared of
// leftovers and the program's directory search. ResetFileSystem starts it afresh. Not for the phases.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/fs/file_system.h"
#include "platform/fs/listing_cache.h"

namespace korva {

enum class ChannelKind { Text, Record, Bytes };

// An open channel (or a network-log file kept open in a group).
struct Channel {
  // The file read and written: owned, or the new file of a replacement.
  std::unique_ptr<fs::File> owned;
  fs::File* file = nullptr;
  std::string dosPath;
  std::string hostPath;
  ChannelKind kind = ChannelKind::Bytes;
  bool reading = false;
  bool append = false;
  int32_t recordLength = 0;
  // Text input: a read buffer; text output: a write buffer.
  std::string buffer;
  size_t bufferAt = 0;
  bool textEnded = false;
  // Set for OpenReplacement: file is the new file's, committed on close.
  std::unique_ptr<Replacement> replacement;
  // OpenReplacement: a copy of the new content while it is small, so that a file that
  // holds exactly these bytes already is left as it is on close.
  bool shadowKept = false;
  std::string shadow;
  std::string openedPath;  // the path as OpenReplacement (or APPEND on waiting bytes) was given it
  bool memory = false;     // an "OUTPUT" channel whose file is held in memory (MayHold),
                           // or "INPUT" or "APPEND" on the bytes a waiting change will
                           // give a file
  int64_t memoryLength = 0;
  bool trace = false;      // the trace channel: its own writes change nothing traced
  // Record channels: bytes of the file from cacheFrom, read in one go (the whole file
  // when it is small), good while cacheStamp is the file's stamp.
  std::string cache;
  int64_t cacheFrom = -1;
  bool cacheWhole = false;
  uint64_t cacheStamp = 0;
  int64_t cacheLength = 0;  // the file's length, good with the kept bytes

  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() = default;  // an owned file still open is closed
};


// A change handed to a ChangeGroup.
struct GroupedChange {
  bool replace = true;  // else a deletion
  std::string dosPath;
  std::string hostPath;
  SharedBytes bytes;  // of a replacement
  std::string verb;
};

// The changes and groups waiting.
struct WaitingChanges {
  int depth = 0;  // groups alive
  std::vector<GroupedChange> changes;
  std::unordered_set<std::string> files;        // the changes' files, by CanonicalFile
  std::unordered_map<std::string, size_t> latest;  // file -> its last change
  std::unordered_set<std::string> directories;  // and their directories, canonical
  size_t bytes = 0;
};

// Whether this run may create files in a directory, and the group they get: asked once
// a run (for the user the process runs as).
struct DirectoryFacts {
  bool writable = false;
  uint32_t group = 0;
  bool listed = false;
  std::unordered_set<std::string> ambiguous;  // upper-case names spelt more than one way
};

// Drives and current directories.
struct PathState {
  std::string start;                        // host directory the run started in
  std::array<std::string, 26> inferredRoot;  // drive roots found from MainDir
  std::array<std::string, 26> driveCwd;      // current directory of each drive (host)
  std::array<std::string, 26> driveCwdDos;   // the same as the DOS path it was named by
  int currentDrive = -1;                     // -1: no drive, paths are host paths
  std::string hostCwd;                       // current directory when no drive is current
};

// Who the run is, and the mask of the files it creates: asked once a run.
struct RunIdentity {
  uint32_t user = 0, group = 0, mask = 0;
  std::vector<uint32_t> groups;  // the supplementary groups and the group
};

// A work file held in memory (see MayHold).
struct HeldFile {
  std::string hostPath, dosPath;
  SharedBytes bytes;
};

struct FileLayerState {
  std::map<int, std::unique_ptr<Channel>> channels;
  // The same channels by number, for the lookup of every line read or written; kept by
  // PutChannel and DropChannel, the only places that change channels.
  std::array<Channel*, 256> channelByNumber{};
  std::unique_ptr<char[]> readChunk;  // what FillBuffer reads into
  // Stamps of the files whose bytes channels keep: a change made otherwise than through
  // the channel gives the file a new stamp, and the kept bytes are read again.
  std::unordered_map<std::string, uint64_t> fileStamps;
  uint64_t nextStamp = 1;
  // Network-log files kept open while a ChangeGroup lives, by host path, with the lines
  // waiting for them; and the host path of each path they were named by.
  std::map<std::string, std::unique_ptr<Channel>> appendSinks;
  std::unordered_map<std::string, std::string> appendSinkPaths;
  // Who is told of the files this run appends to (WatchAppends), and the host paths told.
  std::function<void(const std::string& dosPath, int64_t from)> appendWatch;
  std::set<std::string> appendsTold;
  bool tellingAppend = false;  // the watch is being told: appends wait
  // Files (host path -> DOS path for messages) and directories waiting for SyncPending.
  std::map<std::string, std::string> pendingFiles;
  std::map<std::string, std::string> pendingDirectories;
  WaitingChanges waiting;
  std::unordered_map<std::string, std::string> canonicalDirectories;
  // The directory of the last file path made canonical, and its canonical path (none
  // while empty): the files of a step mostly lie in one directory.
  std::string lastFileDirectory, lastFileCanonical;
  std::unordered_map<std::string, DirectoryFacts> directoryFacts;
  PathState paths;
  // The directories on the way of a path, mapped once a run: host directory and
  // component -> the entry found. The program never removes or renames a directory.
  std::unordered_map<std::string, std::string> mappedDirectories;
  // The same for whole directories of full DOS paths (drive and root): "C:\ZYNK\MSGS" ->
  // its host directory.
  std::unordered_map<std::string, std::string> mappedPrefixes;
  std::unordered_map<std::string, DirListing> listings;
  std::set<std::string> clearedDirectories;  // of leftovers, by the first replacement there
  std::map<std::string, HeldFile> heldFiles;  // by the file's path without links
  FindState findBuffer;  // the program's directory search (FindFirstName, FindNextName)
  // The host paths of the held files and of the files with a waiting change, by the
  // full DOS path (drive and root) they were named by: the layer itself makes those
  // files, so their names are not looked up again while they wait.
  std::unordered_map<std::string, std::string> waitingPaths;
  std::optional<RunIdentity> identity;
  LookupFact lastLookup;
};

// Inline: asked for on every line read or written.
inline FileLayerState& FileLayer() {
  static FileLayerState state;
  return state;
}
const RunIdentity& Identity();
// Forgets what the layer learnt of the tree through the file system in use, before
// another takes its place: listings, spellings, directory facts, real paths.
void ForgetTree();

}  // namespace korva

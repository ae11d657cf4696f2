#pragma once
// Shared test helpers: temporary BBS trees on the real file system and a program
// state set up for them, with the in-memory console and a pinned clock.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"

namespace korva::test {

// A fresh temporary directory, removed at destruction unless the test failed.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const;  // host path under the root
  void Write(const std::string& relative, const std::string& bytes) const;  // creates directories
  std::string Read(const std::string& relative) const;  // the file's bytes; throws when missing
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  std::vector<std::string> List(const std::string& relativeDir) const;  // sorted names

 private:
  std::string root_;
};

// Every file under root by its path relative to root, with its bytes; a symbolic link
// as "-> " and its target. Two snapshots compare equal when nothing was touched.
std::map<std::string, std::string> TreeSnapshot(const std::string& root);

// Standard BBS layout in a TempTree, drive C: mapped to its root:
//   C:\ZYNK main directory (database.cfg)        -> ZYNK/
//   C:\ZYNK\DATA  networks.lst, NET.n, packets    -> ZYNK/DATA/
//   C:\ZYNK\MSGS  message bases, email.dat        -> ZYNK/MSGS/
//   C:\ZYNK\NET1  network 1 (SUBSLIST.NET, ...)   -> ZYNK/NET1/
// The program state is reset and configured as after loading: network 1 named
// "Marrowlink", this system's node number systemId; MainConfig "Test BBS" /
// "A test signature". Console: Memory face. Clock pinned to 06-01-1993 14:05:09.
void StartBbs(const TempTree& tree, const std::string& systemId = "27", const std::string& commandLine = "NETWORKID=1");

// Writes the configuration files of the standard layout to disk (SYSPATHS.CFG,
// MAIN.CFG, DATA/NETWORKS.LST, DATA/NET.1), for runs of the real binary started in
// tree/ZYNK. SUBSLIST.NET, BBSLIST.NET and the rest are the caller's.
void WriteBbsConfig(const TempTree& tree, const std::string& systemId = "27");

struct TestSub {
  int32_t subNumber;
  int32_t hostNode;
  std::string description;
  std::string topic;
  std::string baseName = "";
  char historyState = 'N';
  char subscribed = 'N';
};
// Fills the SubscriptionTable (and its index) and writes "korva.nam" to match.
void SetTable(const std::vector<TestSub>& subs);

// Reads record index of "korva.nam" into the area-name record buffer, as a caller of
// the per-entry steps does.
// (Inline: it links with the catalogue only where a test uses it.)
inline void LoadAreaRecord(int32_t index) {
  const int channel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "", channel, AreaNameRecordLength);
  ReadAreaRecord(channel, index);
  CloseFile(channel);
}

// The trace lines (channel 9) of the opens that step makes, as bytes.
std::string TraceOf(const TempTree& tree, const std::function<void()>& step);

// Little-endian and padded field builders for fixtures.
std::string Padded(const std::string& text, size_t width);
std::string Int16Bytes(int16_t value);
std::string Int32Bytes(int32_t value);

// CR LF joined lines (each line ended).
std::string DosLines(const std::vector<std::string>& lines);

// The fatal line that code stops with; "(no fatal error)" when it completes.
std::string FatalLineOf(const std::function<void()>& code);

// While it lives, no file of this process grows past the given size: a write that
// crosses it comes back short, the next one fails (EFBIG). A full disk for the code
// under test, on the real file system.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t oldLimit_;
  void (*oldHandler_)(int);
};

// Runs body in a child process that has given up root for the user nobody, so that
// permissions refuse it; returns what body returned, or nothing when the child could
// not change its user.
std::optional<std::string> AsNobody(const std::function<std::string()>& body);

}  // namespace korva::test

/*
 * Builds the world a test runs in: a temporary directory stands for drive C:, and the global
 * program state g is pointed at it, with console, clock and random numbers under the test's
 * control. StartBbs comes first, because SetTable takes the network directory it has set and
 * writes a record file there to match the table in memory. The other helpers make bytes for
 * fixtures, catch a trace or a fatal message, and run code under a file size limit or as another
 * user.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/base/clock.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"

namespace fs = std::filesystem;

namespace korva::test {

TempTree::TempTree() {
  std::string pattern = (fs::temp_directory_path() / "korva-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so root_ is copied after the call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  // Closing comes before the early return, so the channels are closed even when the tree is kept.
  CloseAllFiles(true);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test info is null outside a running test; the tree is then removed.
  if (info && info->result() && info->result()->Failed()) {
    std::fprintf(stderr, "test tree kept at %s\n", root_.c_str());
    return;
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TempTree::Path(const std::string& relative) const { return root_ + "/" + relative; }

void TempTree::Write(const std::string& relative, const std::string& bytes) const {
  const fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempTree::Read(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Path(relative));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempTree::Exists(const std::string& relative) const {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // existing.
  return fs::exists(fs::symlink_status(Path(relative), ignored));
}

void TempTree::MakeDir(const std::string& relative) const { fs::create_directories(Path(relative)); }

std::vector<std::string> TempTree::List(const std::string& relativeDir) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path(relativeDir))) names.push_back(entry.path().filename().string());
  // The directory iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    // Must come before the regular file test, which follows links and would record the target's
    // bytes instead. Directories match neither branch, so an empty one leaves no trace in the
    // snapshot.
    if (entry.is_symlink()) {
      files[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[relative] = bytes.str();
    }
  }
  return files;
}

void StartBbs(const TempTree& tree, const std::string& systemId, const std::string& commandLine) {
  // Clears what an earlier test left in the global state, and so has to precede the assignments
  // below.
  CloseAllFiles(true);
  ResetProgramState();
  for (const char* dir : {"ZYNK/DATA", "ZYNK/MSGS", "ZYNK/NET1"}) tree.MakeDir(dir);
  setenv("KORVA_DRIVE_C", tree.Root().c_str(), 1);
  ResetFileSystem(tree.Path("ZYNK"));
  g.commandLine = commandLine;
  g.mainDir = PadText("C:\\ZYNK", 40);
  g.dataDir = PadText("C:\\ZYNK\\DATA\\", 40);
  g.messageDir = PadText("C:\\ZYNK\\MSGS", 40);
  g.networkDir = PadText("C:\\ZYNK\\NET1", 40);
  AdoptMainDir(g.mainDir);
  g.networkId = 1;
  g.networkCount = 1;
  // Tables count from 1, so one network takes two slots and slot 0 is filler.
  g.networkTable.assign(2, NetworkRecord{});
  g.networkTable[1].systemId = PadText(systemId, 80);
  g.networkTable[1].kind = 1;
  g.networkTable[1].name = PadText("Marrowlink", 12);
  g.mainConfig.bbsName = PadText("Test BBS", 40);
  g.mainConfig.signatureLine = PadText("A test signature", 40);
  g.random.seed(12345);
  ConsoleStart(ConsoleFace::Memory);
  // The last field is the same time in seconds since midnight: 50400 + 300 + 9 = 50709.
  ClockPin({1993, 6, 1, 14, 5, 9, 14 * 3600 + 5 * 60 + 9});
}

void WriteBbsConfig(const TempTree& tree, const std::string& systemId) {
  std::string paths;
  // Fields are found by position: nine of 40 bytes, 360 in all, with blank ones keeping the
  // message directory in eighth place.
  for (const char* field : {"C:\\ZYNK", "C:\\ZYNK\\GFILES", "C:\\ZYNK\\DATA", "", "", "", "", "C:\\ZYNK\\MSGS", ""})
    paths += PadText(field, 40);
  tree.Write("ZYNK/SYSPATHS.CFG", paths);
  tree.Write("ZYNK/MAIN.CFG", PadText("Test BBS", 40) + PadText("A test signature", 40) + std::string(282, '\0'));
  tree.Write("ZYNK/DATA/NETWORKS.LST", "1,1,Marrowlink\r\n");
  tree.Write("ZYNK/DATA/NET.1", "systemid=" + systemId + "\r\nnetdir=C:\\ZYNK\\NET1\r\n");
  tree.MakeDir("ZYNK/MSGS");
  tree.MakeDir("ZYNK/NET1");
}

void SetTable(const std::vector<TestSub>& subs) {
  g.subCount = static_cast<int32_t>(subs.size());
  g.subscriptionTable.assign(subs.size() + 1, SubscriptionEntry{});
  g.firstIndexOfSub.clear();
  const std::string path = TrimPath(g.networkDir) + "\\korva.nam";
  // Without this, records of a longer earlier table could remain behind the new ones.
  DeleteFile(path);
  const int channel = FreeChannel();
  OpenFile(path, "RANDOM", "", channel, 64);
  for (size_t i = 0; i < subs.size(); ++i) {
    SubscriptionEntry& e = g.subscriptionTable[i + 1];
    e.subNumber = subs[i].subNumber;
    e.hostNode = subs[i].hostNode;
    e.historyState = subs[i].historyState;
    e.subscribed = subs[i].subscribed;
    // emplace keeps an existing key, so a sub number listed twice maps to its first entry.
    g.firstIndexOfSub.emplace(e.subNumber, static_cast<int32_t>(i + 1));
    // The fields fill the record exactly: 32 + 24 + 8 = 64 bytes. Record i + 1 belongs to table
    // entry i + 1.
    PutRecord(channel, static_cast<int64_t>(i + 1),
              PadText(subs[i].description, 32) + PadText(subs[i].topic, 24) + PadText(subs[i].baseName, 8));
  }
  CloseFile(channel);
}

std::string TraceOf(const TempTree& tree, const std::function<void()>& step) {
  OpenFile("C:\\ZYNK\\TRACE.LOG", "OUTPUT", "WRITE", TraceChannel, 0);
  step();
  // Closed before the file is read back, so that the trace is complete on disk.
  CloseFile(TraceChannel);
  return tree.Read("ZYNK/TRACE.LOG");
}

std::string Padded(const std::string& text, size_t width) { return PadText(text, width); }

std::string Int16Bytes(int16_t value) {
  // Going through the unsigned type makes the shift well defined for negative values: -2 becomes
  // 0xFFFE and gives the bytes FE FF.
  const auto v = static_cast<uint16_t>(value);
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string Int32Bytes(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

std::string DosLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Other exceptions than FatalError pass through to the test.
std::string FatalLineOf(const std::function<void()>& code) {
  try {
    code();
  } catch (const FatalError& error) {
    return error.what();
  }
  return "(no fatal error)";
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  // Just the soft limit is lowered. The hard limit stays as it was, which lets the destructor
  // raise the soft one again without privileges.
  oldLimit_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = oldLimit_;
  setrlimit(RLIMIT_FSIZE, &limit);
  // Restored after the limit, so the old handler is not in force while writes can still hit the
  // small size.
  signal(SIGXFSZ, oldHandler_);
}

std::optional<std::string> AsNobody(const std::function<std::string()>& body) {
  int result[2];
  if (pipe(result) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(result[0]);
    // The group goes first: once the user is changed, the process may no longer change its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const std::string text = body();
    (void)!write(result[1], text.data(), text.size());
    _exit(0);
  }
  close(result[1]);
  std::string text;
  char buffer[512];
  // Read to the end before waiting, since a child with more text than the pipe holds would block
  // in its write and not exit.
  for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that was killed or left with another status yields nothing, even if some text arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace korva::test

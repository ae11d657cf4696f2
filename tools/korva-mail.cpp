// korva-mail: plays the network mail software for BBS trees that live on one host.
// It lists mail packets and e-mail stores, delivers the packets "spool.net" and
// "local.net" of each tree into the "email.dat" of the addressed tree, and copies the
// co-ordinator's SUBSLIST.NET to the other trees. It works on host files directly:
// each tree is the host directory of its BBS's main directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/console/console.h"
#include "platform/base/text.h"
#include "requests/requests.h"

namespace {

namespace fs = std::filesystem;
using namespace korva;

const char* const Usage =
    "Usage: korva-mail list [--subjects] FILE\n"
    "       korva-mail deliver TREE...\n"
    "       korva-mail distribute FROM-TREE TO-TREE... [--network N]\n"
    "\n"
    "Plays the network mail software for BBS trees on this host. A TREE is a BBS's\n"
    "main directory (the one holding syspaths.cfg); the DOS paths of its configuration\n"
    "are taken relative to it.\n"
    "\n"
    "  list FILE            the messages of a mail packet, with their texts\n"
    "  list --subjects FILE the records of an e-mail store (email.dat)\n"
    "  deliver TREE...      moves every message of each tree's spool.net and local.net\n"
    "                       into the email.dat of the tree whose node number on the\n"
    "                       message's network is its recipient, appends sender,\n"
    "                       subject and text to MAILTEXT.TXT beside that email.dat, and\n"
    "                       empties the packets. A message for a node that no given\n"
    "                       tree is stays in UNDELIV.NET beside its packet. A packet\n"
    "                       that is not whole messages is refused and left as it was;\n"
    "                       a delivery that fails part way (a full disk) is taken back\n"
    "                       whole, and the packet stays for the next run.\n"
    "  distribute ...       copies SUBSLIST.NET from FROM-TREE's directory of network N\n"
    "                       (default 1) into that of each TO-TREE, crash-safely\n"
    "\n"
    "Exit status: 0 done, 1 a packet was refused or a file failed, 2 wrong usage.\n";

// Every failure ends the program with one line naming what failed.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void FailFile(const std::string& what, const fs::path& path) {
  throw Failure(what + " " + path.string() + " (" + std::strerror(errno) + ")");
}

// ---- Host files ------------------------------------------------------------------

// Appends all of fd's content to bytes; false (errno set) when a read fails.
bool ReadAll(int fd, std::string& bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// The whole file; a failed read is a failure, never a shorter content.
std::string ReadFile(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailFile("cannot read", path);
  std::string bytes;
  const bool read = ReadAll(fd, bytes);
  const int error = errno;
  close(fd);
  if (!read) {
    errno = error;
    FailFile("cannot read", path);
  }
  return bytes;
}

// Writes all of bytes to fd (left open); a failed write is a failure naming path.
void WriteAll(int fd, const std::string& bytes, const fs::path& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) FailFile("cannot write", path);
    done += static_cast<size_t>(put);
  }
}

void Sync(int fd, const fs::path& path) {
  if (fsync(fd) != 0) FailFile("cannot write", path);
}

// Makes the entries of dir durable (a file created in it survives a crash).
void SyncDirectory(const fs::path& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Replaces target so that it is at every moment its old or its new content: the new
// content is written beside it under a hidden name, flushed and renamed over it.
void ReplaceFile(const fs::path& target, const std::string& bytes) {
  std::string work = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(work.data());
  if (fd < 0) FailFile("cannot create a file beside", target);
  try {
    struct stat old {};
    fchmod(fd, lstat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    WriteAll(fd, bytes, work);
    Sync(fd, work);
  } catch (...) {
    close(fd);
    unlink(work.c_str());
    throw;
  }
  if (close(fd) != 0 || rename(work.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(work.c_str());
    errno = error;
    FailFile("cannot replace", target);
  }
  SyncDirectory(target.parent_path());
}

bool IsNonEmptyFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path, error) > 0;
}

// The entry of dir called name, letter case ignored (an exact match preferred), as
// DOS names files; empty when there is none.
fs::path FindEntry(const fs::path& dir, const std::string& name) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(dir / name, error))) return dir / name;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
    if (UpperCase(it->path().filename().string()) == UpperCase(name)) return it->path();
  return {};
}

// The entry called name ignoring case, or newName in dir when there is none.
fs::path EntryOrNew(const fs::path& dir, const std::string& name, const std::string& newName) {
  const fs::path found = FindEntry(dir, name);
  return found.empty() ? dir / newName : found;
}

// Text lines as DOS writes them: CR LF or a lone LF ends a line, byte 1A ends the text.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : bytes) {
    if (c == '\x1a') break;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty() && line != "\r") lines.push_back(line);
  return lines;
}

// ---- BBS trees ---------------------------------------------------------------------

struct Tree {
  std::string name;  // as given on the command line
  fs::path root;     // the host directory of MainDir
  std::string mainDir;
  fs::path dataDir, messageDir;
  std::map<int, int32_t> nodes;  // network number -> this BBS's node number there
};

std::string DriveOf(const std::string& dosPath) {
  const std::string path = TrimBoth(dosPath);
  return path.size() >= 2 && path[1] == ':' ? UpperCase(path.substr(0, 2)) : std::string();
}

std::vector<std::string> Components(const std::string& dosPath) {
  std::string path = TrimBoth(dosPath);
  if (!DriveOf(path).empty()) path.erase(0, 2);
  std::vector<std::string> parts;
  std::string part;
  for (const char c : path + "\\") {
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  }
  return parts;
}

// A directory of the tree's configuration on the host: the components that follow
// MainDir, each found ignoring letter case under the tree's root.
fs::path HostDirectory(const Tree& tree, const std::string& dosPath) {
  const std::vector<std::string> main = Components(tree.mainDir);
  const std::vector<std::string> parts = Components(dosPath);
  const std::string drive = DriveOf(dosPath);
  bool under = parts.size() >= main.size() && (drive.empty() || drive == DriveOf(tree.mainDir));
  for (size_t i = 0; under && i < main.size(); ++i) under = UpperCase(parts[i]) == UpperCase(main[i]);
  if (!under)
    throw Failure(tree.name + ": " + TrimRight(dosPath) + " is not under the main directory " +
                  TrimRight(tree.mainDir));
  fs::path dir = tree.root;
  for (size_t i = main.size(); i < parts.size(); ++i) dir = EntryOrNew(dir, parts[i], parts[i]);
  return dir;
}

// The value of the first line of DATA's NET.n, whatever its key: the node number.
std::optional<int32_t> NodeOn(const fs::path& dataDir, int network) {
  const fs::path file = FindEntry(dataDir, "NET." + std::to_string(network));
  if (file.empty() || !IsNonEmptyFile(file)) return std::nullopt;
  const std::vector<std::string> lines = TextLines(ReadFile(file));
  if (lines.empty()) return std::nullopt;
  const std::string value = TextAfter(lines[0], "=");
  if (TrimBoth(value).empty()) return std::nullopt;
  return LongValue(value);
}

Tree LoadTree(const std::string& name) {
  Tree tree;
  tree.name = name;
  tree.root = name;
  const fs::path paths = FindEntry(tree.root, "syspaths.cfg");
  if (paths.empty()) throw Failure(name + ": no syspaths.cfg there (give the BBS's main directory)");
  const std::string record = ReadFile(paths);
  if (record.size() < 360) throw Failure(paths.string() + " is shorter than its 360-byte record");
  tree.mainDir = record.substr(0, 40);
  tree.dataDir = HostDirectory(tree, record.substr(80, 40));
  tree.messageDir = HostDirectory(tree, record.substr(280, 40));

  std::vector<int> networks = {1};
  const fs::path list = FindEntry(tree.dataDir, "networks.lst");
  if (!list.empty())
    for (const std::string& line : TextLines(ReadFile(list)))
      if (const int32_t n = LongValue(TextBefore(line, ",")); n >= 1) networks.push_back(n);
  for (const int n : networks)
    if (const auto node = NodeOn(tree.dataDir, n)) tree.nodes[n] = *node;
  return tree;
}

// The network's directory of the tree: the "netdir=" line of DATA's NET.n.
fs::path NetworkDirectory(const Tree& tree, int network) {
  const std::string netFile = "NET." + std::to_string(network);
  const fs::path file = FindEntry(tree.dataDir, netFile);
  if (file.empty()) throw Failure(tree.name + ": no " + netFile + " in " + tree.dataDir.string());
  const std::string text = ReadFile(file);
  if (FindNoCase(text, "netdir=") == 0) throw Failure(file.string() + " has no netdir= line");
  const fs::path dir = HostDirectory(tree, TextBefore(FieldValue(text, "netdir=", "\r"), "\n"));
  std::error_code error;
  if (!fs::is_directory(dir, error))
    throw Failure(tree.name + ": the network directory " + dir.string() + " is missing");
  return dir;
}

// ---- Messages ------------------------------------------------------------------------

struct Message {
  std::string record;  // the 582 bytes as they came
  std::string text;
  MailRecord mail;
};

// The record-plus-text pairs of a packet, split by the program's own reader. A tail
// that is no whole message leaves problem saying where the packet breaks.
std::vector<Message> ParsePacket(const std::string& bytes, std::string& problem) {
  std::vector<Message> messages;
  for (PacketMessage& m : SplitPacket(bytes, &problem))
    messages.push_back({bytes.substr(m.offset, MailRecordLength), std::move(m.text), m.record});
  return messages;
}

std::string Shown(const std::string& cp437) { return Cp437ToUtf8(TrimRight(cp437)); }
std::string Node(const std::string& address) { return "@" + Cp437ToUtf8(TrimBoth(address)); }

// A line for the operator's terminal: control bytes (from configuration files or
// command-line names) are shown as their code page 437 glyphs, never sent as such.
std::string Printable(const std::string& line) {
  std::string shown;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? Cp437ToUtf8(std::string(1, c)) : std::string(1, c);
  }
  return shown;
}

std::string Summary(const MailRecord& m) {
  return Shown(m.senderName) + " " + Node(m.senderAddress) + " → " + Node(m.recipientAddress) + ", network " +
         std::to_string(m.network) + ": " + Shown(m.subject);
}

// ---- list ------------------------------------------------------------------------------

int List(const std::vector<std::string>& args) {
  const bool subjects = !args.empty() && args[0] == "--subjects";
  if (args.size() != (subjects ? 2u : 1u)) {
    std::cerr << Usage;
    return 2;
  }
  const std::string& file = args.back();
  const std::string bytes = ReadFile(file);
  if (subjects) {  // an e-mail store: whole records only
    for (size_t at = 0; at + MailRecordLength <= bytes.size(); at += MailRecordLength)
      std::cout << Summary(DecodeMail(bytes.substr(at, MailRecordLength))) << "\n";
    return 0;
  }
  std::string problem;
  for (const Message& m : ParsePacket(bytes, problem)) {
    std::cout << Summary(m.mail) << "\n";
    for (const std::string& line : TextLines(m.text)) std::cout << "    " << Cp437ToUtf8(line) << "\n";
  }
  if (problem.empty()) return 0;
  std::cerr << Printable("korva-mail: " + file + ": " + problem) << "\n";
  return 1;
}

// ---- deliver ------------------------------------------------------------------------

const Tree* Recipient(const std::vector<Tree>& trees, const MailRecord& m) {
  const int32_t node = LongValue(m.recipientAddress);
  for (const Tree& tree : trees) {
    const auto it = tree.nodes.find(m.network);
    if (it != tree.nodes.end() && it->second == node) return &tree;
  }
  return nullptr;
}

fs::path StorePath(const Tree& tree) { return EntryOrNew(tree.messageDir, "email.dat", "EMAIL.DAT"); }
fs::path TextsPath(const Tree& tree) { return EntryOrNew(tree.messageDir, "mailtext.txt", "MAILTEXT.TXT"); }

// What the sysop reads in MAILTEXT.TXT: a header of the message, then its text.
std::string ReadableMessage(const Message& m) {
  std::string text = m.text;
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  const MailRecord& r = m.mail;
  return "From:    " + TrimRight(r.senderName) + " @" + TrimBoth(r.senderAddress) + "\r\n" +
         "To:      " + TrimRight(r.recipientName) + " @" + TrimBoth(r.recipientAddress) + "\r\n" +
         "Network: " + std::to_string(r.network) + "\r\n" + "Subject: " + TrimRight(r.subject) + "\r\n" +
         "Date:    " + TrimRight(r.dateText) + "\r\n\r\n" + text + "\r\n";
}

bool IsLink(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(path, error);
}

// Why the messages of a packet cannot be delivered now, found before anything is
// written so that a refused packet changes nothing: a recipient's message directory
// that is missing, an e-mail store that ends in a partial record (an appended record
// would not start on a record boundary), or a file to write that is a symbolic link.
std::string DeliveryObstacle(const std::vector<Tree>& trees, const std::vector<Message>& messages,
                             const fs::path& keep) {
  for (const Message& m : messages) {
    const Tree* to = Recipient(trees, m.mail);
    if (!to) {
      if (IsLink(keep)) return keep.string() + " is a symbolic link";
      continue;
    }
    std::error_code error;
    if (!fs::is_directory(to->messageDir, error))
      return "the message directory " + to->messageDir.string() + " of " + to->name + " is missing";
    const fs::path store = StorePath(*to);
    for (const fs::path& file : {store, TextsPath(*to)})
      if (IsLink(file)) return file.string() + " is a symbolic link";
    if (fs::exists(store, error) && fs::file_size(store, error) % MailRecordLength != 0)
      return "the e-mail store " + store.string() + " ends in a partial record";
  }
  return {};
}

// A file that a delivery appends to, with what it was before, so that a delivery
// that fails can be taken back whole.
struct Appended {
  int fd = -1;
  off_t length = 0;      // its length before the delivery
  bool created = false;  // it did not exist before
};

using AppendedFiles = std::map<std::string, Appended>;

// Appends bytes to path with one write, never through a symbolic link.
void Append(AppendedFiles& files, const fs::path& path, const std::string& bytes) {
  auto found = files.find(path.string());
  if (found == files.end()) {
    struct stat before {};
    Appended file;
    file.created = lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    file.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file.fd < 0) FailFile("cannot open", path);
    struct stat opened {};
    if (fstat(file.fd, &opened) != 0) {
      const int error = errno;
      close(file.fd);
      errno = error;
      FailFile("cannot open", path);
    }
    file.length = opened.st_size;
    found = files.emplace(path.string(), file).first;
  }
  WriteAll(found->second.fd, bytes, path);
}

// Every file back to what it was before the delivery: cut to its old length, or
// removed when the delivery created it.
void TakeBack(AppendedFiles& files) {
  for (auto& [path, file] : files) {
    if (file.created) {
      unlink(path.c_str());
    } else {
      [[maybe_unused]] const int cut = ftruncate(file.fd, file.length);
    }
    close(file.fd);
  }
  files.clear();
}

// Delivers a packet whole or not at all: every append is made durable before the
// packet is emptied, and any failure on the way takes every append back and leaves
// the packet as it was, so that the next run delivers each message once.
bool DeliverPacket(const std::vector<Tree>& trees, const fs::path& packet) {
  const fs::path keep = EntryOrNew(packet.parent_path(), "undeliv.net", "UNDELIV.NET");
  std::string problem;
  std::vector<Message> messages;
  int packetFd = -1;
  if (IsLink(packet)) {
    problem = packet.string() + " is a symbolic link";
  } else {
    packetFd = open(packet.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (packetFd < 0) FailFile("cannot open", packet);
    std::string bytes;
    if (!ReadAll(packetFd, bytes)) {
      const int error = errno;
      close(packetFd);
      errno = error;
      FailFile("cannot read", packet);
    }
    messages = ParsePacket(bytes, problem);
    if (problem.empty()) problem = DeliveryObstacle(trees, messages, keep);
  }
  if (!problem.empty()) {
    if (packetFd >= 0) close(packetFd);
    std::cerr << Printable("korva-mail: refused " + packet.string() + ": " + problem +
                           "; the packet is left as it was")
              << "\n";
    return false;
  }

  AppendedFiles files;
  std::vector<std::string> report;
  bool emptied = false;  // from here on the deliveries stand: taking them back could lose mail
  const auto takeBack = [&] {
    if (emptied) {
      for (auto& [path, file] : files) close(file.fd);
    } else {
      TakeBack(files);
    }
    close(packetFd);
  };
  try {
    for (const Message& m : messages) {
      const std::string route =
          Shown(m.mail.subject) + " from " + Node(m.mail.senderAddress) + " to " + Node(m.mail.recipientAddress);
      if (const Tree* to = Recipient(trees, m.mail)) {
        Append(files, StorePath(*to), m.record);
        Append(files, TextsPath(*to), ReadableMessage(m));
        report.push_back("delivered: " + route + " (" + to->name + ")");
      } else {
        Append(files, keep, m.record + m.text);
        report.push_back("undeliverable: " + route + " (network " + std::to_string(m.mail.network) +
                         "): no tree given is that node; kept in " + keep.string());
      }
    }
    for (const auto& [path, file] : files) {
      Sync(file.fd, path);
      if (file.created) SyncDirectory(fs::path(path).parent_path());
    }
    if (ftruncate(packetFd, 0) != 0) FailFile("cannot empty", packet);
    emptied = true;
    Sync(packetFd, packet);
  } catch (const Failure& failure) {
    takeBack();
    if (emptied) throw;
    throw Failure(std::string(failure.what()) + "; nothing of " + packet.string() +
                  " was delivered, the packet is left as it was");
  } catch (...) {
    takeBack();
    throw;
  }
  for (auto& [path, file] : files) close(file.fd);
  close(packetFd);
  for (const std::string& line : report) std::cout << Printable(line) << "\n";
  return true;
}

int Deliver(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << Usage;
    return 2;
  }
  std::vector<Tree> trees;
  for (const std::string& arg : args) trees.push_back(LoadTree(arg));
  int status = 0;
  for (const Tree& tree : trees)
    for (const char* name : {"spool.net", "local.net"}) {
      const fs::path packet = FindEntry(tree.dataDir, name);
      if (!packet.empty() && IsNonEmptyFile(packet) && !DeliverPacket(trees, packet)) status = 1;
    }
  return status;
}

// ---- distribute ---------------------------------------------------------------------

int Distribute(const std::vector<std::string>& args) {
  int network = 1;
  std::vector<std::string> trees;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--network")
      trees.push_back(args[i]);
    else if (i + 1 < args.size())
      network = LongValue(args[++i]);
    else
      network = 0;  // the option without its number
  }
  if (trees.size() < 2 || network < 1) {
    std::cerr << Usage;
    return 2;
  }
  const Tree from = LoadTree(trees[0]);
  const fs::path source = FindEntry(NetworkDirectory(from, network), "subslist.net");
  if (source.empty())
    throw Failure(from.name + ": no SUBSLIST.NET in the directory of network " + std::to_string(network));
  const std::string bytes = ReadFile(source);
  size_t subLines = 0;
  for (const std::string& line : TextLines(bytes)) subLines += IsSubLine(line) ? 1 : 0;

  for (size_t i = 1; i < trees.size(); ++i) {
    const Tree to = LoadTree(trees[i]);
    const fs::path target = EntryOrNew(NetworkDirectory(to, network), "subslist.net", "SUBSLIST.NET");
    std::error_code error;
    if (fs::equivalent(source, target, error)) {
      std::cout << Printable("skipped: " + target.string() + " is the list itself") << "\n";
      continue;
    }
    ReplaceFile(target, bytes);
    std::cout << Printable("distributed: SUBSLIST.NET (" + std::to_string(subLines) + " subs) of " + from.name +
                           " to " + target.string())
              << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << Usage;
    return 0;
  }
  const std::string command = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
  try {
    if (command == "list") return List(rest);
    if (command == "deliver") return Deliver(rest);
    if (command == "distribute") return Distribute(rest);
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << Printable(std::string("korva-mail: ") + error.what()) << "\n";
    return 1;
  }
  std::cerr << Usage;
  return 2;
}

// --check: the configuration and every file a run reads, checked without changing
// anything. Each problem names the DOS path, the host path and what to do; what the
// next run will simply change is a note.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/preview.h"
#include "app/report.h"
#include "catalogue/catalogue.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/console.h"
#include "platform/fatal.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/record.h"
#include "platform/text.h"
#include "requests/requests.h"
#include "state.h"

namespace korva {

namespace {

struct Finding {
  bool problem = true;
  std::string dosPath, hostPath, what, todo;
};

bool HasDriveLetter(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::vector<std::string> facts;
std::vector<Finding> findings;

std::string HostOf(const std::string& dosPath) {
  try {
    return ExplainPath(dosPath).hostPath;
  } catch (const std::exception&) {
    return std::string();
  }
}

void Problem(const std::string& dosPath, const std::string& what, const std::string& todo) {
  findings.push_back({true, dosPath, dosPath.empty() ? "" : HostOf(dosPath), what, todo});
}

void Note(const std::string& dosPath, const std::string& what) {
  findings.push_back({false, dosPath, dosPath.empty() ? "" : HostOf(dosPath), what, ""});
}

bool ReadHost(const std::string& host, std::string& bytes) {
  struct stat st {};
  if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(host, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

bool IsDirectory(const std::string& host) {
  struct stat st {};
  return !host.empty() && stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string In(const std::string& dir, const std::string& name) { return TrimPath(dir) + "\\" + name; }

// Names in a host directory that match the DOS wildcard pattern (upper case).
std::vector<std::string> Matching(const std::string& hostDir, const std::string& pattern, bool hidden = false) {
  std::vector<std::string> names;
  if (DIR* d = opendir(hostDir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || (name[0] == '.') != hidden) continue;
      if (WildcardMatch(pattern, name)) names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

// A text file the run needs: its lines, or a problem when it is missing or empty.
bool ReadNeeded(const std::string& dosPath, std::vector<std::string>& lines, const std::string& todo) {
  std::string bytes;
  if (!ReadHost(HostOf(dosPath), bytes) || bytes.empty()) {
    Problem(dosPath, "missing or empty", todo);
    return false;
  }
  lines = TextLines(bytes);
  return true;
}

std::string DescribeDrive(char letter) {
  const DriveMapping d = ExplainDrive(letter);
  const std::string drive = std::string(1, letter) + ":";
  switch (d.source) {
    case DriveSource::Variable:
      return "Drive " + drive + " is " + d.root + " (" + d.variable + ")";
    case DriveSource::Inferred:
      return "Drive " + drive + " is " + d.root + ", inferred from the starting directory " + StartDirectory();
    default:
      return "";
  }
}

// syspaths.cfg: the three directories the run uses. False when the run cannot start.
bool CheckSystemPaths() {
  std::string bytes;
  const std::string host = HostOf("syspaths.cfg");
  if (!ReadHost(host, bytes) || bytes.empty()) {
    Problem("syspaths.cfg", "missing or empty in the starting directory " + StartDirectory(),
            "start korva in the BBS's main directory, the one holding syspaths.cfg");
    return false;
  }
  if (bytes.size() != static_cast<size_t>(SystemPathsLength))
    Problem("syspaths.cfg", std::to_string(bytes.size()) + " bytes, not " + std::to_string(SystemPathsLength),
            "write it with the BBS's configuration program: nine directories of 40 characters");
  bytes.resize(static_cast<size_t>(SystemPathsLength), ' ');
  const struct {
    const char* name;
    size_t offset;
    std::string* dir;
  } fields[] = {{"MainDir", 0, &g.mainDir}, {"DataDir", 80, &g.dataDir}, {"MessageDir", 280, &g.messageDir}};
  for (const auto& field : fields) {
    const std::string text = bytes.substr(field.offset, 40);
    *field.dir = text;
    if (text.find('\0') != std::string::npos)
      Problem("syspaths.cfg", std::string(field.name) + " holds NUL bytes",
              "pad the directory with blanks, not NUL bytes, to 40 characters");
    else if (TrimRight(text).empty())
      Problem("syspaths.cfg", std::string(field.name) + " is blank", "fill in the BBS's directories");
  }
  try {
    AdoptMainDir(g.mainDir);
  } catch (const std::exception&) {
  }
  const std::string main = TrimPath(g.mainDir);
  if (HasDriveLetter(main)) {
    const DriveMapping d = ExplainDrive(main[0]);
    if (d.source == DriveSource::Unmapped)
      Problem("", "drive " + main.substr(0, 2) + " of MainDir " + main + " is not mapped",
              "set " + d.variable + " to the drive's host directory, or start korva in the main directory");
  }
  bool usable = true;
  for (const auto& field : fields) {
    const std::string dir = TrimPath(*field.dir);
    if (dir.empty() || dir.find('\0') != std::string::npos) continue;
    if (!IsDirectory(HostOf(dir))) {
      Problem(dir, std::string(field.name) + " of syspaths.cfg: the directory does not exist",
              "create it, or correct syspaths.cfg" +
                  std::string(HasDriveLetter(dir) ? " or the drive's KORVA_DRIVE_" + dir.substr(0, 1) : ""));
      usable = false;
    }
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    bool used = false;
    for (const auto& field : fields) used = used || UpperCase(TrimPath(*field.dir)).rfind(std::string(1, letter) + ":", 0) == 0;
    if (used && !DescribeDrive(letter).empty()) facts.push_back(DescribeDrive(letter));
  }
  return usable;
}

void CheckMainConfig() {
  std::string bytes;
  if (!ReadHost(HostOf("main.cfg"), bytes))
    Problem("main.cfg", "missing: the requests go out without the BBS's name and signature",
            "write it with the BBS's configuration program");
  else if (bytes.size() != static_cast<size_t>(MainConfigLength))
    Problem("main.cfg", std::to_string(bytes.size()) + " bytes, not its record length " + std::to_string(MainConfigLength),
            "write it with the BBS's configuration program");
}

std::string FieldOf(const std::string& line, int which) {
  std::string rest = line;
  for (int i = 0; i < which; ++i) rest = rest.find(',') == std::string::npos ? "" : rest.substr(rest.find(',') + 1);
  std::string field = TrimBoth(TextBefore(rest, ","));
  if (field.size() >= 2 && field.front() == '"') field = TextBefore(field.substr(1), "\"");
  return field;
}

// networks.lst and the NET.n files. False when the network cannot be worked on.
bool CheckNetworks() {
  const std::string list = In(g.dataDir, "networks.lst");
  std::vector<std::string> lines;
  if (!ReadNeeded(list, lines, "write networks.lst: one line \"number,kind,name\" per network")) return false;
  std::string configured;
  bool selected = false;
  for (const std::string& line : lines) {
    if (TrimBoth(line).empty()) continue;
    const int16_t number = IntValue(FieldOf(line, 0));
    if (number < 1) {
      Problem(list, "the line \"" + Cp437ToUtf8(line) + "\" names no network number of 1 or more",
              "write it as \"number,kind,name\"");
      continue;
    }
    std::string id = "no NET." + std::to_string(number);
    std::string net;
    if (ReadHost(HostOf(In(g.dataDir, "net." + std::to_string(number))), net) && !net.empty()) {
      const std::vector<std::string> netLines = TextLines(net);
      id = "node " + TrimBoth(TextAfter(netLines.empty() ? "" : netLines[0], "="));
    }
    configured += (configured.empty() ? "" : ", ") + std::to_string(number) + " " + Cp437ToUtf8(FieldOf(line, 2)) +
                  " (" + id + ")";
    if (number == g.networkId) selected = true;
  }
  facts.push_back("Networks in " + list + ": " + (configured.empty() ? "none" : configured));
  if (!selected) {
    Problem(list, "NETWORKID=" + std::to_string(g.networkId) + " is not one of its networks",
            "run with the number of a configured network, or add its line");
    return false;
  }
  const std::string netFile = In(g.dataDir, "net." + std::to_string(g.networkId));
  std::string net;
  if (!ReadHost(HostOf(netFile), net) || net.empty()) {
    Problem(netFile, "missing or empty: this BBS has no node number on the network",
            "write it with the line \"node=NNN\" and a line \"netdir=DIRECTORY\"");
    return false;
  }
  const std::vector<std::string> netLines = TextLines(net);
  const std::string systemId = TrimBoth(TextAfter(netLines.empty() ? "" : netLines[0], "="));
  if (systemId.empty() || LongValue(systemId) == 0)
    Problem(netFile, "its first line gives no node number", "put this BBS's node number first: \"node=NNN\"");
  g.networkTable.assign(static_cast<size_t>(g.networkId) + 1, NetworkRecord{});
  g.networkTable[g.networkId].systemId = PadText(systemId, 80);
  if (FindNoCase(net, "netdir=") == 0) {
    Problem(netFile, "no netdir= line: the first line would be taken as the network's directory",
            "add the line \"netdir=DIRECTORY\"");
    return false;
  }
  g.networkDir = PadText(NetworkDirOf(net), 40);
  if (!IsDirectory(HostOf(TrimPath(g.networkDir)))) {
    Problem(TrimPath(g.networkDir), "netdir= of " + netFile + ": the directory does not exist",
            "create it, or correct netdir= in " + netFile);
    return false;
  }
  facts.push_back("Network " + std::to_string(g.networkId) + ": node " + systemId + ", directory " +
                  TrimPath(g.networkDir));
  return true;
}

// SUBSLIST.NET: its sub numbers; lines before the first heading are reported.
std::set<int32_t> CheckSubsList(std::unordered_map<int32_t, int32_t>& hosts) {
  std::set<int32_t> subs;
  const std::string path = In(g.networkDir, "SUBSLIST.NET");
  std::vector<std::string> lines;
  if (!ReadNeeded(path, lines, "get the current SUBSLIST.NET from the network's co-ordinator")) return subs;
  bool heading = false;
  size_t beforeHeading = 0;
  for (const std::string& line : lines) {
    if (line.rfind("   Area #", 0) == 0) heading = true;
    if (!IsSubLine(line)) continue;
    const int32_t sub = LongValue(line.substr(0, 9));
    if (!heading) ++beforeHeading;
    subs.insert(sub);
    hosts.emplace(sub, LongValue(line.substr(10, 9)));
  }
  if (subs.empty())
    Problem(path, "no sub line: a sub line has the sub number in columns 1-9 and the host in columns 11-19",
            "get the current SUBSLIST.NET from the network's co-ordinator");
  else if (beforeHeading > 0)
    Problem(path, std::to_string(beforeHeading) + " sub lines come before the first heading (\"   Area #\"): they have no topic",
            "put an area heading line before them");
  return subs;
}

void CheckBbsList() {
  const std::string path = In(g.networkDir, "BBSLIST.NET");
  std::vector<std::string> lines;
  if (!ReadNeeded(path, lines, "get the current BBSLIST.NET from the network")) return;
  std::set<int32_t> nodes;
  bool coordinator = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] == '@') nodes.insert(LongValue(line.substr(1, 9)));
    if (line.size() >= 74 && line.compare(72, 2, "SC") == 0) coordinator = true;
  }
  if (nodes.empty())
    Problem(path, "no node line (a line starting with @ and the node number)", "get the current BBSLIST.NET");
  if (!coordinator)
    Problem(path, "no line marks the SUBSLIST co-ordinator (SC in columns 73-74): create requests go to node 0",
            "get the current BBSLIST.NET, or mark the co-ordinator's line");
  const int32_t node = LocalNode();
  if (node != 0 && !nodes.empty() && !nodes.count(node))
    Problem(path, "this BBS's node " + std::to_string(node) + " is not a member node",
            "check the node number in NET." + std::to_string(g.networkId) + ", or get the current BBSLIST.NET");
}

void CheckRecordLength(const std::string& path, size_t length) {
  std::string bytes;
  if (!ReadHost(HostOf(path), bytes)) return;
  if (bytes.size() % length != 0)
    Problem(path, std::to_string(bytes.size()) + " bytes are not whole records of " + std::to_string(length) +
                      ": the last " + std::to_string(bytes.size() % length) + " bytes are ignored",
            "restore the file from a backup, or cut it to whole records");
}

// A file the run writes must be a plain, writable file: writes never go through a link.
void CheckWritable(const std::string& dosPath) {
  const std::string host = HostOf(dosPath);
  struct stat st {};
  if (host.empty() || lstat(host.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode))
    Problem(dosPath, "is a symbolic link: the run refuses to write through it",
            "replace the link by the file it points to");
  else if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)
    Problem(dosPath, "is read-only: the run cannot write it", "make it writable (chmod u+w)");
}

std::vector<std::string> BaseNames() {
  std::vector<std::string> names;
  std::string bytes;
  if (!ReadHost(HostOf(DatabasePath()), bytes)) return names;
  for (size_t at = 0; at + MessageBaseRecordLength <= bytes.size(); at += MessageBaseRecordLength)
    names.push_back(TrimRight(bytes.substr(at, 8)));
  return names;
}

void CheckFilesToWrite(const std::vector<std::string>& bases) {
  for (const std::string& path :
       {DatabasePath(), MessagePath("email.dat"), In(g.dataDir, "spool.net"), In(g.dataDir, "local.net"),
        In(g.dataDir, "network.log"), In(g.dataDir, "feedback.net"), NetworkPath("subslist.net"),
        NetworkPath("korva.nam"), NetworkPath("korva.dat"), NetworkPath("korva.tmp")})
    CheckWritable(path);
  for (const std::string& name : Matching(HostOf(TrimPath(g.networkDir)), "K*.NET")) CheckWritable(NetworkPath(name));
  for (const std::string& base : bases)
    if (!base.empty()) CheckWritable(MessagePath(base + ".NET"));
}

void CheckLeftovers() {
  const std::string todo = "an earlier run stopped; once no run is under way, delete it";
  const struct {
    std::string dir;
    std::vector<std::string> patterns;
  } places[] = {{TrimPath(g.networkDir), {"KORVA.NAM", "KORVA.TMP", "*.NEW"}},
                {TrimPath(g.mainDir), {"DATABASE.NEW"}},
                {TrimPath(g.messageDir), {"*.NEW"}},
                {TrimPath(g.dataDir), {}}};
  for (const auto& place : places) {
    const std::string host = HostOf(place.dir);
    for (const std::string& pattern : place.patterns)
      for (const std::string& name : Matching(host, pattern)) Problem(In(place.dir, name), "work file left behind", todo);
    for (const std::string& name : Matching(host, ".korva-*", true))
      Problem(In(place.dir, name), "temporary file of a copy left behind", todo);
  }
  for (const std::string& name : Matching(StartDirectory(), "KORVA*.LOG")) {
    const std::string digits = name.substr(5, name.size() - 9);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    Problem(name, "trace file of a run that stopped: its last line names the file it was working on",
            "read it, then delete it");
  }
}

// What the next run will change by itself.
void NoteComingChanges(const std::set<int32_t>& subs, const std::unordered_map<int32_t, int32_t>& hosts,
                       const std::vector<std::string>& bases) {
  for (const std::string& base : bases) {
    std::string bytes;
    if (base.empty() || !ReadHost(HostOf(MessagePath(base + ".NET")), bytes)) continue;
    for (const std::string& line : TextLines(bytes)) {
      if (NumericValue(TextBefore(line, "=")) != g.networkId) continue;
      const int32_t sub = LongValue(TextAfter(line, "="));
      if (!subs.empty() && !subs.count(sub))
        Note(MessagePath(base + ".NET"), "links sub " + std::to_string(sub) +
                                             ", which SUBSLIST.NET no longer lists: the next run removes the link");
    }
  }
  std::string history;
  if (!ReadHost(HostOf(NetworkPath("korva.dat")), history)) history.clear();
  std::unordered_map<int32_t, int32_t> known;
  for (size_t at = 0; at + HistoryRecordLength <= history.size(); at += HistoryRecordLength)
    known[GetInt32(history, at)] = GetInt32(history, at + 4);
  size_t fresh = 0, moved = 0;
  for (const auto& [sub, host] : hosts) {
    auto it = known.find(sub);
    if (it == known.end()) ++fresh;
    else if (it->second != host) ++moved;
  }
  if (fresh) Note(NetworkPath("SUBSLIST.NET"), Plural(fresh, "sub is", "subs are") + " new since the last run");
  if (moved)
    Note(NetworkPath("SUBSLIST.NET"), Plural(moved, "sub", "subs") + " changed host: subscribed ones are requested again");
}

// Another run holds the lock on the starting directory while it works.
void CheckLock() {
  const int fd = open(StartDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (flock(fd, LOCK_SH | LOCK_NB) != 0)
    Problem("", "another run of korva is using this BBS (it holds the lock on " + StartDirectory() + ")",
            "wait until it is done, then check again");
  close(fd);
}

void RunChecks(const std::string& commandLine) {
  g.commandLine = commandLine;
  CheckLock();
  if (FindNoCase(commandLine, "NETWORKID=") == 0) {
    Problem("", "the command line has no NETWORKID=", "name the network: korva --check NETWORKID=n");
    return;
  }
  g.networkId = IntValue(TextAfter(commandLine, "networkid="));
  if (!CheckSystemPaths()) return;
  CheckMainConfig();
  if (!CheckNetworks()) return;
  std::unordered_map<int32_t, int32_t> hosts;
  const std::set<int32_t> subs = CheckSubsList(hosts);
  CheckBbsList();
  CheckRecordLength(DatabasePath(), MessageBaseRecordLength);
  CheckRecordLength(MessagePath("email.dat"), MailRecordLength);
  const std::vector<std::string> bases = BaseNames();
  CheckFilesToWrite(bases);
  CheckLeftovers();
  NoteComingChanges(subs, hosts, bases);
}

}  // namespace

int RunCheck(const std::string& commandLine) {
  facts.clear();
  findings.clear();
  try {
    RunChecks(commandLine);
  } catch (const std::exception& error) {
    Problem("", std::string("the check stopped: ") + error.what(), "mend the problems above and check again");
  }
  std::string text;
  for (const std::string& fact : facts) text += Cp437ToUtf8(fact) + "\n";
  size_t problems = 0, notes = 0;
  for (const Finding& f : findings) {
    (f.problem ? problems : notes)++;
    text += "\n" + std::string(f.problem ? "problem  " : "note     ") + Cp437ToUtf8(f.dosPath.empty() ? f.what : f.dosPath) + "\n";
    if (!f.hostPath.empty()) text += "         " + f.hostPath + "\n";
    if (!f.dosPath.empty()) text += "         " + Cp437ToUtf8(f.what) + "\n";
    if (!f.todo.empty()) text += "         what to do: " + Cp437ToUtf8(f.todo) + "\n";
  }
  text += "\n" + (problems == 0 ? std::string("No problems found") : Plural(problems, "problem", "problems")) +
          (notes ? ", " + Plural(notes, "note", "notes") : std::string()) + ".\n";
  if (!WriteReport(text)) return 1;
  return problems == 0 ? 0 : 1;
}

}  // namespace korva

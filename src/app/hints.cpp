// Help after a fatal line, built from what the run knew when it stopped: the error's
// DOS path, the directories and networks loaded, the drive mapping, the trace file.
#include "app/hints.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "app/options.h"
#include "config/config.h"
#include "platform/base/fatal.h"
#include "platform/fs/changes.h"
#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "platform/fs/file_system.h"
#include "platform/fs/mapping.h"
#include "platform/fs/probe.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva {

namespace {

const std::string Indent = "  ";

// DOS paths are bytes of the BBS's files: shown as their code page 437 glyphs, like
// the fatal line itself, a NUL byte as ^@ as the fatal line shows it.
std::string Dos(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) shown += c == '\0' ? std::string("^@") : std::string(1, c);
  return Cp437ToUtf8(shown);
}
std::string Host(const std::string& bytes) { return HostText(bytes); }

// The help looks at the host as it is (a dry run's changes are not on it).
bool IsDirectory(const std::string& hostPath) {
  fs::FileStatus st;
  return !hostPath.empty() && fs::Host().Status(hostPath, st) == 0 && st.IsDirectory();
}

bool SameDirectory(const std::string& a, const std::string& b) {
  fs::FileStatus sa, sb;
  return fs::Host().Status(a, sa) == 0 && fs::Host().Status(b, sb) == 0 && sa.device == sb.device &&
         sa.inode == sb.inode;
}

std::string ParentDirectory(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string MainDir() { return TrimPath(g.mainDir); }

// The drive letter a DOS path names, in upper case; 0 for none.
char DriveLetterOf(const std::string& path) {
  if (path.size() < 2 || path[1] != ':') return 0;
  const char letter = UpperCase(path.substr(0, 1))[0];
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

std::string DriveOrigin(const DriveMapping& drive) {
  const std::string head = std::string("drive ") + drive.letter + ": is " + Host(drive.root);
  if (drive.source == DriveSource::Variable) return head + ", from " + drive.variable;
  return head + ", inferred from the starting directory " + Host(StartDirectory());
}

// "C:\ZYNK\DATA is /srv/dos/ZYNK/DATA on the host; drive C: is /srv/dos, from KORVA_DRIVE_C".
// Nothing for a path that is a host path already.
void AddPathLine(std::vector<std::string>& lines, const std::string& dosPath, const PathMapping& mapping) {
  if (mapping.drive.source == DriveSource::None || mapping.hostPath.empty()) return;
  lines.push_back(Indent + Dos(dosPath) + " is " + Host(mapping.hostPath) + " on the host; " +
                  DriveOrigin(mapping.drive));
}

// A drive set by KORVA_DRIVE_X is the likely cause of a missing file when the variable
// names no directory, or when the main directory it gives is not the directory the
// program was started in (which holds syspaths.cfg, so it is the main directory).
void AddMappingCause(std::vector<std::string>& lines, const DriveMapping& drive) {
  if (drive.source != DriveSource::Variable) return;
  const std::string setting = drive.variable + "=" + Host(drive.root);
  if (!IsDirectory(drive.root)) {
    lines.push_back(Indent + "The mapping is the likely cause: " + setting + " is not a directory");
    return;
  }
  const std::string main = MainDir();
  if (DriveLetterOf(main) != drive.letter) return;
  const PathMapping mainMapping = ExplainPath(main);
  if (SameDirectory(mainMapping.hostPath, StartDirectory())) return;
  lines.push_back(Indent + "The mapping is the likely cause: with " + setting + ", MainDir " + Dos(main) + " is " +
                  Host(mainMapping.hostPath) + ", not the starting directory " + Host(StartDirectory()));
  if (!drive.inferredRoot.empty())
    lines.push_back(Indent + drive.variable + " must name the root of drive " + drive.letter + ": (here " +
                    Host(drive.inferredRoot) + "), or be unset to infer it from the starting directory");
}

// syspaths.cfg's fields are blank-padded; a field padded with NUL bytes keeps them as
// part of its path. Names the fields that hold one and shows the first.
void AddNulPadding(std::vector<std::string>& lines, const std::string& consequence) {
  std::string names, first;
  for (const SystemPathField& path : SystemPathFields()) {
    const char* field = path.name;
    const std::string* value = &(g.*path.directory);
    const size_t nul = value->find('\0');
    if (nul == std::string::npos) continue;
    names += (names.empty() ? "" : ", ") + std::string(field);
    if (first.empty())
      first = std::string(field) + " is \"" + Dos(TrimRight(value->substr(0, nul))) + "\" and " +
              std::to_string(std::count(value->begin(), value->end(), '\0')) + " NUL bytes";
  }
  if (names.empty()) return;
  lines.push_back(Indent + "syspaths.cfg pads " + names + " with NUL bytes (" + first + ")" + consequence +
                  "; pad its fields with blanks");
}

// "X: > NUL" refused: the drive of a directory of syspaths.cfg is no letter. Names
// the fields it starts.
void DriveNotALetter(std::vector<std::string>& lines, const std::string& drive) {
  bool found = false;
  for (const SystemPathField& field : SystemPathFields()) {
    const std::string path = TrimPath(g.*field.directory);
    if (path.compare(0, 2, drive) != 0) continue;
    lines.push_back(Indent + Dos(drive) + " is the drive of " + field.name + " " + Dos(path) + ", field " +
                    std::to_string(field.number) + " of syspaths.cfg (bytes " + std::to_string(field.offset) + "-" +
                    std::to_string(field.offset + 39) + ")");
    found = true;
  }
  if (found) lines.push_back(Indent + "A drive is a letter A to Z and \":\"; correct the field");
}

// A directory of syspaths.cfg whose drive is no letter is taken as a relative path
// ("C:\ZYNK\\x01:\ZYNK\MSGS\email.dat"): the field it came from is named.
void AddGarbageDrive(std::vector<std::string>& lines, const std::string& dosPath) {
  for (const SystemPathField& field : SystemPathFields()) {
    const std::string path = TrimPath(g.*field.directory);
    if (path.size() < 2 || path[1] != ':' || DriveLetterOf(path) != 0) continue;
    if (dosPath.find(path) == std::string::npos) continue;
    DriveNotALetter(lines, path.substr(0, 2));
    return;
  }
}

void FileFailed(std::vector<std::string>& lines, const std::string& dosPath, int error) {
  const PathMapping mapping = ExplainPath(dosPath);
  AddPathLine(lines, dosPath, mapping);
  if (error == ENOENT || error == ENOTDIR) AddMappingCause(lines, mapping.drive);
  if (error == ENOENT || error == ENOTDIR) AddGarbageDrive(lines, dosPath);
  if (const std::string advice = RefusedChangeAdvice(dosPath, error); !advice.empty()) lines.push_back(Indent + advice);
}

void DriveNotMapped(std::vector<std::string>& lines, char letter) {
  const std::string main = MainDir();
  // A MainDir on no drive letter gives no drive to infer.
  if (main.size() >= 2 && main[1] == ':' && DriveLetterOf(main) == 0) DriveNotALetter(lines, main.substr(0, 2));
  const bool mainDrive = DriveLetterOf(main) == letter;
  const size_t before = lines.size();
  if (mainDrive)
    AddNulPadding(lines, ", so drive " + std::string(1, letter) + ": is not inferred from the starting directory");
  if (mainDrive && lines.size() == before) {
    std::string folders;
    for (char c : main.substr(2)) folders += c == '\\' ? '/' : c;
    while (!folders.empty() && folders.front() == '/') folders.erase(0, 1);
    lines.push_back(Indent + "Drive " + letter + ": is inferred only when the starting directory ends in " +
                    Dos(folders) + " (MainDir " + Dos(main) + "); " + Host(StartDirectory()) + " does not");
  }
  // An example with the path that needs the drive most: MainDir when it lies on it.
  std::string example = std::string(1, letter) + ":\\";
  for (const std::string* dir : {&g.mainDir, &g.dataDir, &g.messageDir, &g.networkDir}) {
    const std::string path = TrimPath(dir->substr(0, dir->find('\0')));
    if (DriveLetterOf(path) == letter) {
      example = path;
      break;
    }
  }
  std::string host = "/srv/dos";
  for (char c : example.substr(2)) host += c == '\\' ? '/' : c;
  if (host.size() > 1 && host.back() == '/') host.pop_back();
  lines.push_back(Indent + "Set KORVA_DRIVE_" + letter + " to the host directory of drive " + letter +
                  ":, for example KORVA_DRIVE_" + letter + "=/srv/dos makes " + Dos(example) + " the directory " +
                  Dos(host));
}

// What was typed as the number after NETWORKID=: its word (to a blank or "/"), and
// the words after it as long as the run's reader takes them into the number (it
// skips blanks, so "1 2" is 12).
std::string TypedNetworkId(const std::string& after, int16_t read) {
  size_t end = after.find_first_not_of(' ');
  if (end == std::string::npos) return "";
  std::string typed;
  while (end < after.size() && after[end] != '/') {
    const size_t blank = after.find(' ', end);
    const size_t slash = after.find('/', end);
    const size_t stop = std::min(blank, slash);
    typed = TrimRight(after.substr(0, stop == std::string::npos ? after.size() : stop));
    if (IntValue(typed) == read || stop == std::string::npos || stop == slash) break;
    end = after.find_first_not_of(' ', stop);
  }
  return TrimBoth(typed);
}

void NetworkNotConfigured(std::vector<std::string>& lines) {
  std::string after = TextAfter(g.commandLine, "networkid=");
  const size_t first = after.find_first_not_of(' ');
  const char c = first == std::string::npos ? '\0' : after[first];
  // A number read from other text was named before the run already, unless it is 0.
  const std::string reading = NetworkIdReading(g.commandLine);
  if (!reading.empty() && NetworkIdWarning(g.commandLine).empty()) lines.push_back(Indent + reading);
  if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
    lines.push_back(Indent + "NETWORKID= is followed by the network's number, for example NETWORKID=1");
  std::string networks;
  for (int n = 1; n <= g.networkCount && n < static_cast<int>(g.networkTable.size()); ++n) {
    const std::string name = TrimRight(g.networkTable[n].name);
    if (name.empty() && g.networkTable[n].kind == 0) continue;
    networks += (networks.empty() ? "" : ", ") + IntText(static_cast<int16_t>(n)) + " " + Dos(name);
  }
  const std::string list = TrimPath(g.dataDir) + "\\networks.lst";
  if (networks.empty())
    lines.push_back(Indent + Dos(list) + " names no network");
  else
    lines.push_back(Indent + "The networks of " + Dos(list) + ": " + networks);
}

void SubsListMissing(std::vector<std::string>& lines) {
  const std::string dir = TrimPath(g.networkDir);
  const std::string net = TrimPath(g.dataDir) + "\\net." + IntText(g.networkId);
  if (TrimRight(dir).empty()) {
    lines.push_back(Indent + Dos(net) + " names no directory (no netdir= line), so SUBSLIST.NET was looked for " +
                    "in the root of the current drive");
    return;
  }
  const PathMapping mapping = ExplainPath(dir);
  const bool there = IsDirectory(mapping.drive.source == DriveSource::None ? dir : mapping.hostPath);
  lines.push_back(Indent + "SUBSLIST.NET was looked for in " + Dos(dir) + ", the netdir= of " + Dos(net) +
                  (there ? "; an empty SUBSLIST.NET counts as missing" : ", a directory that does not exist"));
  AddPathLine(lines, dir, mapping);
  if (!there) AddMappingCause(lines, mapping.drive);
}

// Only the selection screen and the dialogs it leads to wait for keys, and /AUTO
// leaves them out.
void KeyboardEnded(std::vector<std::string>& lines) {
  if (FindNoCase(g.commandLine, "/AUTO") == 0)
    lines.push_back(Indent + "Standard input ended while the run waited for a key; runs without a keyboard " +
                    "(cron, a pipe) need /AUTO");
}

void TraceLeft(std::vector<std::string>& lines) {
  if (g.traceFile.empty() || g.traceHostPath.empty()) return;
  fs::FileStatus st;
  if (fs::Host().LinkStatus(g.traceHostPath, st) != 0) return;
  const std::string where =
      Indent + "The trace file " + Host(g.traceFile) + " is left in " + Host(ParentDirectory(g.traceHostPath));
  if (st.size == 0)
    lines.push_back(where + ", empty: the run stopped before it opened any file");
  else
    lines.push_back(where + ": it lists every file the run opened, the last line naming the one it tried last");
}

void RunLocked(std::vector<std::string>& lines, const Options& options) {
  const std::string holder = RunLockHolder(StartDirectory());
  const std::string where = "the run lock of " + Host(StartDirectory());
  if (holder.empty())
    lines.push_back(Indent + "Another process holds " + where);
  else
    lines.push_back(Indent + "The " + holder + " holds " + where);
  if (!options.wait)
    lines.push_back(Indent + "korva --wait waits for it to end, --wait=SECONDS at most that long");
  else
    lines.push_back(Indent + "It held it for all of the --wait; without =N, --wait waits as long as it takes");
}

bool Matches(const std::string& text, std::string_view head, std::string_view tail) {
  return text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail);
}

}  // namespace

std::string NetworkIdReading(const std::string& commandLine) {
  if (FindNoCase(commandLine, "NETWORKID=") == 0) return "";
  const std::string after = TextAfter(commandLine, "networkid=");
  const int16_t read = IntValue(after);  // as the configuration reads it
  const std::string typed = TypedNetworkId(after, read);
  const size_t digits = typed.find_first_not_of('0');
  const std::string significant = digits == std::string::npos ? (typed.empty() ? "" : "0") : typed.substr(digits);
  if (significant == IntText(read)) return "";
  const std::string shown = typed.empty() ? "NETWORKID= without a number" : "NETWORKID=" + Host(typed);
  return shown + " is read as NETWORKID=" + IntText(read);
}

std::string NetworkIdWarning(const std::string& commandLine) {
  if (IntValue(TextAfter(commandLine, "networkid=")) == 0) return "";
  return NetworkIdReading(commandLine);
}

std::string RefusedChangeAdvice(const std::string& dosPath, int error) {
  if (error != EACCES && error != ELOOP) return "";
  const FileProbe probe = ProbeFile(ExplainPath(dosPath).hostPath);
  if (error == ELOOP && probe.link)
    return "It is a symbolic link: korva reads through links but never replaces one with a file; "
           "put the file itself in its place";
  if (error == EACCES && probe.regular && !probe.writeBit)
    return "It has no write bit: korva takes it as read-only, as DOS takes a file with the read-only "
           "attribute (for root too); give it one (chmod u+w) if the run may change it";
  return "";
}

std::string TraceLeftNote() {
  if (g.traceFile.empty() || g.traceHostPath.empty()) return "";
  // Only a trace file that is on the disk is left behind (a dry run keeps its own off
  // it); a status query that fails otherwise stops the run, as every other does.
  fs::FileStatus status;
  if (const int error = fs::Host().LinkStatus(g.traceHostPath, status)) {
    if (error == ENOENT) return "";
    FatalFile("Cannot access", g.traceHostPath, error);
  }
  return "the trace file " + Host(g.traceFile) + " is left in " + Host(ParentDirectory(g.traceHostPath));
}

std::vector<std::string> FatalHints(const std::string& text, const std::string& dosPath, int error,
                                    const Options& options) {
  std::vector<std::string> lines;
  if (!dosPath.empty()) {
    FileFailed(lines, dosPath, error);
    if (text.starts_with("Cannot use the journal "))
      lines.push_back(Indent + "korva keeps in this file what a stopped run left half done, and removes it when a "
                               "run completes; this one was not written by korva. Move it out of the network's "
                               "directory and run korva again");
  } else if (text == "Keyboard input ended") {
    KeyboardEnded(lines);
  } else if (text == "SUBSLIST.NET missing") {
    SubsListMissing(lines);
  } else if (text == "Another run of korva is using this BBS") {
    RunLocked(lines, options);
  } else if (text == "NETWORKID= statement missing") {
    lines.push_back(Indent + "Name the network to work on, for example: korva NETWORKID=1 /AUTO");
  } else if (text == "Not being run from main ZYNK directory") {
    lines.push_back(Indent + "syspaths.cfg was looked for in " + Host(StartDirectory()) +
                    ", where korva was started (an empty one counts as missing); start korva in the BBS's " +
                    "main directory");
  } else if (Matches(text, "NETWORKID=", " is not a configured network")) {
    NetworkNotConfigured(lines);
  } else if (text.starts_with("Drive ") && text.find(": is not mapped", 7) == 7) {
    DriveNotMapped(lines, text[6]);
  } else if (constexpr std::string_view refused = "DOS command not supported: ";
             Matches(text, refused, ": > NUL") && text.size() == refused.size() + 8) {
    DriveNotALetter(lines, text.substr(refused.size(), 2));
  } else if (text.starts_with("Invalid file name ")) {
    AddNulPadding(lines, "");
  }
  TraceLeft(lines);
  return lines;
}

}  // namespace korva

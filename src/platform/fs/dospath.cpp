// DOS paths on the host: drives mapped to host directories, "\" and "/" as
// separators, components matched ignoring letter case.
#include <limits.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/fs/layer_state.h"
#include "platform/fs/listing_cache.h"
#include "platform/fs/file_system.h"
#include "platform/base/text.h"

namespace korva {

std::string_view ParentView(std::string_view hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  return slash == std::string_view::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
}

std::string ParentOf(const std::string& hostPath) { return std::string(ParentView(hostPath)); }

namespace {


std::vector<std::string> SplitComponents(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string ParentHost(const std::string& dir) {
  const size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

// Only "no such file" and a missing directory on the way mean absent; any other
// failed status query is fatal, naming the DOS path being looked up.
bool Exists(const std::string& hostPath, const std::string& dosPath) {
  fs::FileStatus st;
  const int error = fs::Current().LinkStatus(hostPath, st);
  if (error == 0) return true;
  if (error == ENOENT || error == ENOTDIR) return false;
  FatalFile("Cannot access", DisplayPath(dosPath), error);
}

// The entry of dir that matches name ignoring case, exact spelling preferred;
// the upper-case spelling when nothing matches (found then false). dosPath (the whole
// path looked up) names the file in a fatal line.
std::string MatchComponent(const std::string& dir, const std::string& name, const std::string& dosPath,
                           bool* found = nullptr, LookupFact* fact = nullptr) {
  if (found) *found = true;
  const std::string upper = UpperCase(name);
  // A current listing (the directory unchanged since it was read, or changed only by
  // this run, which keeps it up to date) tells which spelling is there.
  if (const DirListing* listing = KeptListing(dir, dosPath)) {
    DirListing::Match match = listing->Matching(upper, name);
    if (!match.present) {
      if (found) *found = false;
      if (fact) *fact = LookupFact{JoinHost(dir, upper), true, fs::EntryType::Unknown};
      return upper;
    }
    if (fact) *fact = LookupFact{JoinHost(dir, match.spelling), false, match.type};
    return std::move(match.spelling);
  }
  if (Exists(JoinHost(dir, name), dosPath)) return name;
  if (upper != name && Exists(JoinHost(dir, upper), dosPath)) return upper;
  if (const DirListing* listing = Listing(dir, dosPath)) {
    if (listing->Contains(upper) && Exists(JoinHost(dir, listing->FirstName(upper)), dosPath))
      return listing->FirstName(upper);
  }
  if (found) *found = false;
  return upper;
}

// The directories on the way of a path are mapped once a run: host directory and
// component -> the entry found. The program never removes or renames a directory.

// What the lookup of a path's last component learnt, kept for the queries after it. A
// name or path too long for the host is no answer: its queries fail.
void KeepFact(const std::string& host, const std::string& name, LookupFact fact) {
  if (fact.host == host && name.size() <= NAME_MAX && host.size() < PATH_MAX) FileLayer().lastLookup = std::move(fact);
}

}  // namespace

namespace {

int DriveIndex(char letter) { return UpperCase(std::string(1, letter))[0] - 'A'; }

}  // namespace

std::string DriveRoot(int drive) {
  const std::string variable = std::string("KORVA_DRIVE_") + static_cast<char>('A' + drive);
  if (const char* value = std::getenv(variable.c_str()); value && *value) return value;
  if (!FileLayer().paths.inferredRoot[drive].empty()) return FileLayer().paths.inferredRoot[drive];
  Fatal(std::string("Drive ") + static_cast<char>('A' + drive) + ": is not mapped (set " + variable + ")");
}

bool HasDrive(const std::string& dosPath) {
  return dosPath.size() >= 2 && dosPath[1] == ':' &&
         ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'));
}

void ResetFileSystem(const std::string& startDirectory) {
  CloseAllFiles(true);  // what a run before left open goes, as it would when stopping
  FileLayer() = FileLayerState{};
  FileLayer().paths.start = startDirectory;
  FileLayer().paths.hostCwd = startDirectory;
}

std::string StartDirectory() { return FileLayer().paths.start; }

void AdoptMainDir(const std::string& mainDir) {
  const std::string main = TrimPath(mainDir);
  if (!HasDrive(main)) {
    FileLayer().paths.currentDrive = -1;
    return;
  }
  const int drive = DriveIndex(main[0]);
  // The starting directory's path ends in MainDir's components: the drive lies above.
  const std::vector<std::string> want = SplitComponents(main.substr(2));
  std::vector<std::string> have = SplitComponents(FileLayer().paths.start);
  bool matches = want.size() <= have.size();
  for (size_t i = 0; matches && i < want.size(); ++i)
    matches = UpperCase(want[want.size() - 1 - i]) == UpperCase(have[have.size() - 1 - i]);
  if (matches) {
    std::string root = "/";
    for (size_t i = 0; i + want.size() < have.size(); ++i) root = JoinHost(root, have[i]);
    FileLayer().paths.inferredRoot[drive] = root;
    FileLayer().mappedPrefixes.clear();  // resolved under the drive's old root
  }
  FileLayer().paths.currentDrive = drive;
  FileLayer().paths.driveCwd[drive] = FileLayer().paths.start;
  FileLayer().paths.driveCwdDos[drive] = main;
}

// Sets the current drive ("X:" command).
void SelectDrive(char letter) {
  const int drive = DriveIndex(letter);
  DriveRoot(drive);  // must be mapped
  FileLayer().paths.currentDrive = drive;
}

std::string HostPath(const std::string& dosPath) {
  // The host ends a name at a NUL byte: such a path would silently name another file.
  if (dosPath.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : dosPath) shown += c == '\0' ? std::string("^@") : std::string(1, c);
    Fatal("Invalid file name " + shown);
  }
  ForgetLookup();
  if (!FileLayer().waitingPaths.empty()) {
    const auto known = FileLayer().waitingPaths.find(dosPath);
    if (known != FileLayer().waitingPaths.end()) return known->second;
  }
  // The directory of a full path (drive and root) found before: only its last component
  // is looked up again.
  const size_t separator = dosPath.find_last_of("\\/");
  const bool full = HasDrive(dosPath) && dosPath.size() > 2 && (dosPath[2] == '\\' || dosPath[2] == '/') &&
                    separator + 1 < dosPath.size();
  std::string prefix;
  if (full) {
    prefix.assign(dosPath, 0, separator);
    const std::string last = dosPath.substr(separator + 1);
    const auto known = FileLayer().mappedPrefixes.find(prefix);
    if (known != FileLayer().mappedPrefixes.end() && last != "." && last != "..") {
      LookupFact fact;
      std::string host = JoinHost(known->second, MatchComponent(known->second, last, dosPath, nullptr, &fact));
      KeepFact(host, last, std::move(fact));
      return host;
    }
  }
  int drive = FileLayer().paths.currentDrive;
  std::string rest = dosPath;
  if (HasDrive(dosPath)) {
    drive = DriveIndex(dosPath[0]);
    rest = dosPath.substr(2);
  }
  const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  std::string root, base;
  if (drive < 0) {
    root = "/";
    base = absolute ? "/" : FileLayer().paths.hostCwd;
  } else {
    root = DriveRoot(drive);
    if (absolute) {
      base = root;
    } else {
      base = FileLayer().paths.driveCwd[drive].empty() ? root : FileLayer().paths.driveCwd[drive];
    }
  }
  std::string host = base;
  const std::vector<std::string> parts = SplitComponents(rest);
  bool allFound = true;  // every directory on the way is there
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (host != root && host.size() > root.size()) host = ParentHost(host);
      continue;
    }
    if (i + 1 == parts.size()) {
      if (full && allFound && part != "." && part != "..") FileLayer().mappedPrefixes.emplace(prefix, host);
      LookupFact fact;
      host = JoinHost(host, MatchComponent(host, part, dosPath, nullptr, &fact));
      KeepFact(host, part, std::move(fact));
      break;
    }
    std::string key = host;
    key += '\0';
    key += part;
    if (auto it = FileLayer().mappedDirectories.find(key); it != FileLayer().mappedDirectories.end()) {
      host = it->second;
      continue;
    }
    bool found = false;
    host = JoinHost(host, MatchComponent(host, part, dosPath, &found));
    if (found)
      FileLayer().mappedDirectories.emplace(std::move(key), host);
    else
      allFound = false;
  }
  return host;
}

// Makes the directory of the DOS path the current directory of its drive ("cd").
void SetCurrentDirectory(const std::string& dosPath) {
  const std::string host = HostPath(dosPath);
  fs::FileStatus st;
  if (const int error = fs::Current().Status(host, st)) FatalFile("Cannot change directory to", dosPath, error);
  if (!st.IsDirectory()) FatalFile("Cannot change directory to", dosPath, ENOTDIR);
  int drive = FileLayer().paths.currentDrive;
  if (HasDrive(dosPath)) drive = DriveIndex(dosPath[0]);
  if (drive < 0) {
    FileLayer().paths.hostCwd = host;
    return;
  }
  FileLayer().paths.driveCwd[drive] = host;
  std::string dos = TrimPath(dosPath);
  if (!HasDrive(dos)) dos = std::string(1, static_cast<char>('A' + drive)) + ":" + dos;
  FileLayer().paths.driveCwdDos[drive] = dos;
}

std::string DisplayPath(const std::string& dosPath) {
  if (HasDrive(dosPath) || (!dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/'))) return dosPath;
  if (FileLayer().paths.currentDrive < 0) return JoinHost(FileLayer().paths.hostCwd, dosPath);
  const std::string& cwd = FileLayer().paths.driveCwdDos[FileLayer().paths.currentDrive];
  if (cwd.empty()) return dosPath;
  return (cwd.back() == '\\' ? cwd : cwd + "\\") + dosPath;
}

}  // namespace korva

// --- Explaining the mapping, for messages --------------------------------------------

#include "platform/fs/mapping.h"

namespace korva {

DriveMapping ExplainDrive(char letter) {
  DriveMapping mapping;
  const int drive = DriveIndex(letter);
  if (drive < 0 || drive >= 26) return mapping;
  mapping.letter = static_cast<char>('A' + drive);
  mapping.variable = std::string("KORVA_DRIVE_") + mapping.letter;
  mapping.inferredRoot = FileLayer().paths.inferredRoot[drive];
  if (const char* value = std::getenv(mapping.variable.c_str()); value && *value) {
    mapping.source = DriveSource::Variable;
    mapping.root = value;
  } else if (!mapping.inferredRoot.empty()) {
    mapping.source = DriveSource::Inferred;
    mapping.root = mapping.inferredRoot;
  } else {
    mapping.source = DriveSource::Unmapped;
  }
  return mapping;
}

PathMapping ExplainPath(const std::string& dosPath) {
  PathMapping mapping;
  if (HasDrive(dosPath))
    mapping.drive = ExplainDrive(dosPath[0]);
  else if (FileLayer().paths.currentDrive >= 0)
    mapping.drive = ExplainDrive(static_cast<char>('A' + FileLayer().paths.currentDrive));
  if (mapping.drive.source == DriveSource::Unmapped || dosPath.find('\0') != std::string::npos) return mapping;
  try {
    mapping.hostPath = HostPath(dosPath);
  } catch (const FatalError&) {
    mapping.hostPath.clear();
  }
  return mapping;
}

}  // namespace korva

// DOS paths on the host and the DOS wildcard match.
#include <fnmatch.h>

#include <string>

#include "harness.h"
#include "platform/fs/files.h"
#include "platform/fs/files_internal.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva::fuzz {
namespace {

bool Within(const std::string& host, const std::string& root) {
  if (root == "/" || host == root) return host.starts_with(root);
  return host.starts_with(root.back() == '/' ? root : root + "/");
}

// A path that names a drive never leads above the drive's root.
void CheckMapped(const std::string& dosPath) {
  const std::string host = HostPath(dosPath);
  if (!HasDrive(dosPath)) return;
  const int drive = UpperCase(dosPath.substr(0, 1))[0] - 'A';
  Require(Within(host, DriveRoot(drive)), "DOS path " + dosPath + " leads above its drive's root: " + host);
}

// First line: MainDir, adopted as at start. Each further line a DOS path to map, or
// "cd PATH" (which also makes a drive current, as the program's directory changes do).
void RunDosPath(const std::string& input) {
  FreshBbs();
  const std::vector<std::string> lines = TextLines(input);
  if (lines.empty()) return;
  ResetFileSystem(Tree().Path("ZYNK"));
  AdoptMainDir(PadText(lines[0], 40));
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with("cd ")) {
      ChangeDirectory(line.substr(3));
      continue;
    }
    CheckMapped(line);
    (void)DisplayPath(line);
  }
}

// The host's own wildcard match, on name and extension apart and ignoring case, where
// it speaks the same language (no brackets, no NUL).
bool HostMatch(const std::string& pattern, const std::string& name) {
  const auto split = [](const std::string& text, std::string& base, std::string& extension) {
    const size_t dot = text.find_last_of('.');
    base = text.substr(0, dot);
    extension = dot == std::string::npos ? "" : text.substr(dot + 1);
  };
  std::string patternBase, patternExtension, base, extension;
  split(pattern, patternBase, patternExtension);
  split(name, base, extension);
  const int flags = FNM_NOESCAPE | FNM_CASEFOLD;
  return fnmatch(patternBase.c_str(), base.c_str(), flags) == 0 &&
         fnmatch(patternExtension.c_str(), extension.c_str(), flags) == 0;
}

// First line: a pattern; each further line a name to match. The pattern also
// searches the network directory.
void RunWildcard(const std::string& input) {
  const std::vector<std::string> lines = TextLines(input);
  if (lines.empty()) return;
  const std::string& pattern = lines[0];
  const bool comparable = pattern.find_first_of(std::string("[\0", 2)) == std::string::npos;
  for (size_t i = 1; i < lines.size(); ++i) {
    const bool match = WildcardMatch(pattern, lines[i]);
    if (comparable && lines[i].find('\0') == std::string::npos)
      Require(match == HostMatch(pattern, lines[i]), "wildcard " + pattern + " and name " + lines[i] +
                                                         " matched otherwise than by the host's rule");
  }
  FreshBbs();
  std::string found;
  FindFirstName("C:\\ZYNK\\NET1\\" + pattern, found);
  while (!found.empty()) FindNextName(found);
}

const Registration dospath{"dospath", RunDosPath, 4096};
const Registration wildcard{"wildcard", RunWildcard, 1024};

}  // namespace
}  // namespace korva::fuzz

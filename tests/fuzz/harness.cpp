/*
 * Keeps the list of harnesses, runs one of them on an input and gives them their file and text
 * helpers. Registration objects fill the list during static initialisation; a driver then picks a
 * harness by name and hands it to RunInput, which turns a FatalError into a return value. All
 * harnesses share one temporary tree, so a run depends on FreshBbs to clear what the last one
 * left.
 */
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "state.h"

namespace fs = std::filesystem;

namespace korva::fuzz {

// A static inside the function exists from the first call on, so registrations in other source
// files can use it whatever order they are initialised in.
std::vector<Harness>& Harnesses() {
  static std::vector<Harness> harnesses;
  return harnesses;
}

// The pointer leads into the vector, so a later registration may invalidate it. Of two equal names
// the first registered wins.
const Harness* FindHarness(const std::string& name) {
  for (const Harness& harness : Harnesses())
    if (harness.name == name) return &harness;
  return nullptr;
}

Registration::Registration(const std::string& name, HarnessFunction run, size_t maxLength) {
  Harnesses().push_back({name, run, maxLength});
}

// Only FatalError is caught; any other exception passes through, and the files are then left open
// until the next FreshBbs closes them.
bool RunInput(const Harness& harness, const std::string& input) {
  try {
    harness.run(input);
  } catch (const FatalError& error) {
    CloseAllFiles(true);
    if (std::getenv("KORVA_FUZZ_SHOW_FATAL")) std::fprintf(stderr, "%s: %s\n", harness.name.c_str(), error.what());
    return true;
  }
  CloseAllFiles(true);
  return false;
}

std::vector<std::string> SplitParts(const std::string& input, size_t count) {
  std::vector<std::string> parts;
  size_t at = 0;
  // The + 1 keeps the last place for the rest: with count 2, "a", "b" and "c" joined by separators
  // give "a" and "b\n--8<--\nc".
  while (parts.size() + 1 < count) {
    const size_t separator = input.find(PartSeparator, at);
    if (separator == std::string::npos) break;
    parts.push_back(input.substr(at, separator - at));
    at = separator + PartSeparator.size();
  }
  parts.push_back(at <= input.size() ? input.substr(at) : std::string());
  parts.resize(count);
  return parts;
}

const test::TempTree& Tree() {
  static const test::TempTree tree;
  return tree;
}

void Put(const std::string& relative, const std::string& bytes) { Tree().Write(relative, bytes); }

std::string Get(const std::string& relative) { return Has(relative) ? Tree().Read(relative) : std::string(); }

bool Has(const std::string& relative) { return Tree().Exists(relative); }

std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  // Without a 1A byte find gives npos and the whole text is taken.
  const std::string text = bytes.substr(0, bytes.find('\x1a'));
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // Skips the LF of a pair, so "a\r\n\nb" gives "a", "" and "b" and not a second empty line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(line);
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace korva::fuzz

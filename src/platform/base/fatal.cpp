#include "platform/base/fatal.h"

#include <cstring>

namespace korva {

namespace {
// A NUL byte (a path from a mangled configuration file) is shown as ^@, as the file
// layer shows it in a name: a blank would hide it, "\0" reads as a component of a
// DOS path, and a raw NUL ends the line for every reader of C strings.
std::string FatalLine(const std::string& what) {
  std::string line = "*** Fatal Error - ";
  for (const char c : what) line += c == '\0' ? std::string("^@") : std::string(1, c);
  return line + " ***";
}
}  // namespace

void Fatal(const std::string& what) { throw FatalError(FatalLine(what), what); }

void FatalFile(const std::string& verb, const std::string& dosPath, int error) {
  FatalFile(verb, dosPath, error, std::strerror(error));
}

void FatalFile(const std::string& verb, const std::string& dosPath, int error, const std::string& reason) {
  const std::string what = verb + " " + dosPath + " (" + reason + ")";
  throw FatalError(FatalLine(what), what, dosPath, error);
}

}  // namespace korva

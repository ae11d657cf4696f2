/*
 * Wraps a failure's text in one banner line and throws it; the errno form of FatalFile only looks
 * up the reason and delegates.
 */
#include "platform/fatal.h"

#include <cstring>

namespace korva {

namespace {
std::string FatalLine(const std::string& what) { return "*** Fatal Error - " + what + " ***"; }
}  // namespace

void Fatal(const std::string& what) { throw FatalError(FatalLine(what), what); }

void FatalFile(const std::string& verb, const std::string& dosPath, int error) {
  FatalFile(verb, dosPath, error, std::strerror(error));
}

// Only reason reaches the message text, so a caller must keep error consistent with it.
void FatalFile(const std::string& verb, const std::string& dosPath, int error, const std::string& reason) {
  const std::string what = verb + " " + dosPath + " (" + reason + ")";
  throw FatalError(FatalLine(what), what, dosPath, error);
}

}  // namespace korva

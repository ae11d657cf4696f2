#include "platform/fatal.h"

#include <cstring>

namespace korva {

void Fatal(const std::string& what) { throw FatalError("*** Fatal Error - " + what + " ***"); }

void FatalFile(const std::string& verb, const std::string& dosPath, int error) {
  Fatal(verb + " " + dosPath + " (" + std::strerror(error) + ")");
}

}  // namespace korva

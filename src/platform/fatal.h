#pragma once
// The one fatal path: every unrecoverable condition throws FatalError; main()
// catches it, restores the terminal, prints the line and exits with status 1.
#include <stdexcept>
#include <string>

namespace korva {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& line) : std::runtime_error(line) {}
};

// Throws FatalError carrying "*** Fatal Error - " + what + " ***".
[[noreturn]] void Fatal(const std::string& what);

// Fatal error for a failed file operation: names the DOS path and the host's reason
// (errno), e.g. "Cannot open C:\ZYNK\DATA\networks.lst (No such file or directory)".
[[noreturn]] void FatalFile(const std::string& verb, const std::string& dosPath, int error);

}  // namespace korva

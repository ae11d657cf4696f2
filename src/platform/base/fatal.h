#pragma once
// The one fatal path: every unrecoverable condition throws FatalError; main()
// catches it, restores the terminal, prints the line and exits with status 1.
#include <stdexcept>
#include <string>
#include <utility>

namespace korva {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& line) : std::runtime_error(line) {}
  // The line of Fatal(what), keeping what it was made of for the help after it.
  FatalError(const std::string& line, std::string text, std::string dosPath = "", int error = 0)
      : std::runtime_error(line), text_(std::move(text)), dosPath_(std::move(dosPath)), error_(error) {}

  // The words between "*** Fatal Error - " and " ***".
  const std::string& text() const { return text_; }
  // The DOS path of a failed file operation and the host's errno; empty and 0 otherwise.
  const std::string& dosPath() const { return dosPath_; }
  int error() const { return error_; }

 private:
  std::string text_, dosPath_;
  int error_ = 0;
};

// Throws FatalError carrying "*** Fatal Error - " + what + " ***".
[[noreturn]] void Fatal(const std::string& what);

// Fatal error for a failed file operation: names the DOS path and the host's reason
// (errno), e.g. "Cannot open C:\ZYNK\DATA\networks.lst (No such file or directory)".
[[noreturn]] void FatalFile(const std::string& verb, const std::string& dosPath, int error);
// The same with the reason in words of the program's own (error still classifies it).
[[noreturn]] void FatalFile(const std::string& verb, const std::string& dosPath, int error, const std::string& reason);

}  // namespace korva

// The command line: the words of a run joined as main joins them, then the whole run
// sequence on the standard BBS (interactive runs end at the empty keyboard).
#include <string>
#include <vector>

#include "app/run.h"
#include "harness.h"

namespace korva::fuzz {
namespace {

// Words are separated by NUL bytes, as the arguments of a process are.
std::string CommandLineOf(const std::string& input) {
  std::vector<std::string> words{"korva"};
  size_t at = 0;
  for (;;) {
    const size_t nul = input.find('\0', at);
    words.push_back(input.substr(at, nul == std::string::npos ? std::string::npos : nul - at));
    if (nul == std::string::npos) break;
    at = nul + 1;
  }
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return JoinArguments(static_cast<int>(words.size()), argv.data());
}

void RunCommandLine(const std::string& input) {
  const std::string commandLine = CommandLineOf(input);
  FreshBbs(commandLine);
  if (HandleInfoRequest(commandLine)) return;
  RunSequence(commandLine);
}

const Registration cmdline{"cmdline", RunCommandLine, 512};

}  // namespace
}  // namespace korva::fuzz

// The command line: the words of a run joined as main joins them, then the whole run
// sequence on the standard BBS (interactive runs end at the empty keyboard).
#include <string>
#include <vector>

#include "app/options.h"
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

// The options are parsed as main parses them; a plain run (no option, no usage error)
// then goes through the whole sequence with the options taken out.
void RunCommandLine(const std::string& input) {
  const CommandLine line = ParseCommandLine(CommandLineOf(input));
  const Options& o = line.options;
  if (!line.unknownOptions.empty() || o.help || o.version || o.dryRun || o.quiet || o.list || o.json || o.check) {
    (void)UsageText();
    return;
  }
  FreshBbs(line.run);
  RunSequence(line.run);
}

const Registration cmdline{"cmdline", RunCommandLine, 512};

}  // namespace
}  // namespace korva::fuzz

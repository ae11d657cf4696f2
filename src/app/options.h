#pragma once
// The program's own options: words of the command line that begin with "-". They
// are taken out of the command line before the run sees it. Each option is one row
// of the option table with a handler that sets its flag in Options.
#include <string>
#include <vector>

namespace korva {

// What the options of one command line asked for.
struct Options {
  bool help = false;
  bool version = false;
  bool dryRun = false;  // the run through a view of the tree, then what it would change
  bool quiet = false;   // no phase lines; at the end what the run changed, if anything
  bool list = false;    // the catalogue of NETWORKID=n, changing nothing
  bool json = false;    // --list as JSON
  bool check = false;   // the configuration and the files of a run checked
  bool wait = false;    // wait for the run lock instead of failing at once
  double waitSeconds = -1;  // --wait=N seconds; below 0: as long as it takes
  std::string reportFile;   // --report FILE: the whole report written there too
  std::string showFile;     // --show FILE: a record file or packet decoded
  bool networks = false;    // the networks of networks.lst, one a line
  bool receipts = false;    // receipts for requests, as host and as requester
};

// Whether an option takes a value: "--report FILE" or "--report=FILE" (Required);
// "--wait" or "--wait=SECONDS" (Optional: only in the glued form).
enum class OptionValue { None, Optional, Required };

struct OptionRow {
  const char* word;   // as typed: "--version"
  bool anyCase;       // also taken in other letter case
  const char* usage;  // its line in the usage text; "" for another spelling of the row above
  void (*take)(Options& options, const std::string& value);
  OptionValue value = OptionValue::None;
  const char* valueName = "";  // in the usage text: "FILE", "SECONDS"
};

// Every option, in the order the usage text shows them.
const std::vector<OptionRow>& OptionTable();

struct CommandLine {
  std::string run;  // the command line of the run: the options taken out
  Options options;
  std::vector<std::string> unknownOptions;   // "-" words that are no option
  // Usage errors of known options: a value missing or malformed ("--wait=abc").
  std::vector<std::string> optionErrors;
  std::vector<std::string> ignoredSwitches;  // "/" words the run takes no item from
};

// Splits the joined arguments into the options and the run's command line.
CommandLine ParseCommandLine(const std::string& joined);

// The option or switch a mistyped word most likely meant ("--dryrun": "--dry-run",
// "/AUOT": "/AUTO"): one or two letters away, letter case ignored, and nearer than
// every other. Empty when none is.
std::string NearestOption(const std::string& word);
std::string NearestSwitch(const std::string& piece);

// Letters added, dropped, changed or swapped with a neighbour to make one word the
// other, letter case ignored.
size_t EditDistance(const std::string& a, const std::string& b);

// The text of --help.
std::string UsageText();

// Text from the host (arguments, host paths) as shown on standard error: as it is
// when it is UTF-8 without control characters, else as code page 437 glyphs.
std::string HostText(const std::string& bytes);

}  // namespace korva

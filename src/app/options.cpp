// The command line: the program's own options taken out, the words the run will
// ignore found, and the usage text.
#include "app/options.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/console/console.h"
#include "platform/base/text.h"

namespace korva {

namespace {

// The switches the run looks for; a "/" word that begins with one of them is taken
// as that switch (the run finds it as a substring, so /AUTOMATIC is /AUTO).
constexpr std::array<std::string_view, 4> Switches = {"/AUTO", "/RENAME", "/VERIFY", "/RESUBSCRIBE"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Span {
  size_t begin, end;
};

// The words of a line: runs of characters between blanks.
std::vector<Span> Words(const std::string& line) {
  std::vector<Span> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t begin = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
    if (at > begin) words.push_back({begin, at});
  }
  return words;
}

// Dashes a word copied from a typeset page may begin with instead of "-": hyphen,
// non-breaking hyphen, figure dash, en dash, em dash, minus (UTF-8).
constexpr std::array<std::string_view, 6> TypesetDashes = {"\u2010", "\u2011", "\u2012",
                                                           "\u2013", "\u2014", "\u2212"};

bool BeginsWithDash(std::string_view word) {
  if (word.starts_with('-')) return true;
  for (std::string_view dash : TypesetDashes)
    if (word.starts_with(dash)) return true;
  return false;
}

bool SameWord(const OptionRow& row, const std::string& word) {
  return word == row.word || (row.anyCase && UpperCase(word) == UpperCase(row.word));
}

// The option row of a word, also of "--name=value" for an option that takes a value
// (value then holds what follows "=").
const OptionRow* FindOption(const std::string& word, std::string* value = nullptr, bool* glued = nullptr) {
  for (const OptionRow& row : OptionTable())
    if (SameWord(row, word)) return &row;
  const size_t equals = word.find('=');
  if (equals == std::string::npos) return nullptr;
  for (const OptionRow& row : OptionTable()) {
    if (row.value == OptionValue::None || !SameWord(row, word.substr(0, equals))) continue;
    if (value) *value = word.substr(equals + 1);
    if (glued) *glued = true;
    return &row;
  }
  return nullptr;
}

// The option word of a word: the whole word when it begins with a dash; the rest from
// a "--" inside it when that is an option, so that one glued to an item
// ("/AUTO--dry-run") is still taken. Any other "--" inside a word belongs to the run.
bool OptionPart(const std::string& line, Span word, Span& option) {
  if (BeginsWithDash(std::string_view(line).substr(word.begin, word.end - word.begin))) {
    option = word;
    return true;
  }
  const size_t dashes = line.find("--", word.begin + 1);
  if (dashes == std::string::npos || dashes >= word.end) return false;
  if (!FindOption(line.substr(dashes, word.end - dashes))) return false;
  option = {dashes, word.end};
  return true;
}

// The line without the spans (in order), each with one blank beside it.
std::string CutSpans(std::string line, const std::vector<Span>& spans) {
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    size_t begin = it->begin, end = it->end;
    if (begin > 0 && IsBlank(line[begin - 1]))
      --begin;
    else if (end < line.size() && IsBlank(line[end]))
      ++end;
    line.erase(begin, end - begin);
  }
  return line;
}

bool TakenByRun(const std::string& piece) {
  const std::string upper = UpperCase(piece);
  for (std::string_view name : Switches)
    if (upper.starts_with(name)) return true;
  return FindNoCase(piece, "NETWORKID=") > 0;
}

// The "/" pieces of the line's words that the run takes nothing from. A word is cut
// before each "/", as the run finds "NETWORKID=2/AUTO" to be two items; a lone "/"
// at the end of a word is no piece.
std::vector<std::string> IgnoredSwitches(const std::string& line) {
  std::vector<std::string> ignored;
  for (const Span& span : Words(line)) {
    const std::string word = line.substr(span.begin, span.end - span.begin);
    for (size_t at = word.find('/'); at != std::string::npos;) {
      const size_t next = word.find('/', at + 1);
      const std::string piece = word.substr(at, next == std::string::npos ? std::string::npos : next - at);
      if (!(piece == "/" && word.size() > 1) && !TakenByRun(piece)) ignored.push_back(piece);
      at = next;
    }
  }
  return ignored;
}

void TakeHelp(Options& options, const std::string&) { options.help = true; }
void TakeVersion(Options& options, const std::string&) { options.version = true; }
void TakeDryRun(Options& options, const std::string&) { options.dryRun = true; }
void TakeQuiet(Options& options, const std::string&) { options.quiet = true; }
void TakeList(Options& options, const std::string&) { options.list = true; }
void TakeJson(Options& options, const std::string&) { options.json = true; }
void TakeCheck(Options& options, const std::string&) { options.check = true; }
void TakeNetworks(Options& options, const std::string&) { options.networks = true; }
void TakeReceipts(Options& options, const std::string&) { options.receipts = true; }
void TakeReport(Options& options, const std::string& file) { options.reportFile = file; }
void TakeShow(Options& options, const std::string& file) { options.showFile = file; }
void TakeWait(Options& options, const std::string& seconds) {
  options.wait = true;
  options.waitSeconds = -1;
  if (!seconds.empty()) options.waitSeconds = std::strtod(seconds.c_str(), nullptr);
}

// Options that mean nothing alone, each with the options one of which must come
// with it; a line without one is a usage error.
struct Need {
  std::string_view option;
  std::vector<std::string_view> partners;
};
const std::vector<Need>& Needs() {
  static const std::vector<Need> needs = {
      {"--json", {"--list", "--check", "--show", "--report"}},
      {"--report", {"--quiet", "--dry-run"}},
  };
  return needs;
}

// "--json needs --list, --check, --show or --report" for each option given without
// any of its partners.
std::vector<std::string> UnmetNeeds(const std::vector<std::string_view>& given) {
  auto isGiven = [&](std::string_view word) { return std::find(given.begin(), given.end(), word) != given.end(); };
  std::vector<std::string> errors;
  for (const Need& need : Needs()) {
    if (!isGiven(need.option) || std::any_of(need.partners.begin(), need.partners.end(), isGiven)) continue;
    std::string partners;
    for (size_t i = 0; i < need.partners.size(); ++i) {
      const char* before = i == 0 ? "" : i + 1 == need.partners.size() ? " or " : ", ";
      partners += before + std::string(need.partners[i]);
    }
    errors.push_back(std::string(need.option) + " needs " + partners);
  }
  return errors;
}

// The letters of an option or switch, without its leading dashes or slash.
size_t Letters(std::string_view word) {
  const size_t first = word.find_first_not_of("-/");
  return first == std::string_view::npos ? 0 : word.size() - first;
}

// The candidate nearest to word when it is one or two letters away and no other is
// as near; a one-letter option is offered only for the same word in another case.
std::string Nearest(const std::string& word, const std::vector<std::string_view>& candidates) {
  size_t best = std::string::npos;
  std::string_view found;
  bool tie = false;
  for (std::string_view candidate : candidates) {
    const size_t distance = EditDistance(word, std::string(candidate));
    if (distance < best) {
      best = distance;
      found = candidate;
      tie = false;
    } else if (distance == best) {
      tie = true;
    }
  }
  if (tie || best > 2 || best >= Letters(found)) return "";
  return std::string(found);
}

// A word with its typeset dashes made "-" ("–help" is "-help").
std::string PlainDashes(std::string word) {
  for (std::string_view dash : TypesetDashes)
    for (size_t at = word.find(dash); at != std::string::npos; at = word.find(dash, at + 1))
      word.replace(at, dash.size(), "-");
  return word;
}

// The value of --wait=SECONDS: a number of seconds, at least 0.
bool ValidSeconds(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && seconds >= 0 && seconds < 1e9;
}

// Decoded with iconv: false for bytes that are not UTF-8 and for control characters
// (C0, DEL, C1), which could move the cursor of the operator's terminal.
bool IsValidUtf8WithoutControls(const std::string& bytes) {
  iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = bytes;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* from = in.data();
  char* to = out.data();
  size_t left = in.size(), room = out.size();
  const bool decoded = iconv(decoder, &from, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
  iconv_close(decoder);
  if (!decoded) return false;
  for (size_t at = 0; at + 4 <= out.size() - room; at += 4) {
    const uint32_t code = static_cast<unsigned char>(out[at]) | static_cast<unsigned char>(out[at + 1]) << 8 |
                          static_cast<unsigned char>(out[at + 2]) << 16 |
                          static_cast<uint32_t>(static_cast<unsigned char>(out[at + 3])) << 24;
    if (code < 0x20 || (code >= 0x7f && code < 0xa0)) return false;
  }
  return true;
}

}  // namespace

const std::vector<OptionRow>& OptionTable() {
  static const std::vector<OptionRow> table = {
      {"--help", true, "show this text (also /? anywhere, or help as the whole line)", TakeHelp},
      {"-h", true, "", TakeHelp},
      {"-?", true, "", TakeHelp},
      {"--version", false, "show the program's name and version", TakeVersion},
      {"--dry-run", false, "the run without changing a file, then what it would change", TakeDryRun},
      {"--quiet", false, "no phase lines; at the end, what the run changed, if anything", TakeQuiet},
      {"--list", false, "the catalogue of NETWORKID=n as the selection screen shows it", TakeList},
      {"--json", false, "with --list, --check, --show or --report: as JSON", TakeJson},
      {"--check", false, "check the configuration and the files of NETWORKID=n", TakeCheck},
      {"--networks", false, "list the networks of networks.lst (number and name)", TakeNetworks},
      {"--receipts", false, "answer each request as host; follow this system's requests", TakeReceipts},
      {"--wait", false, "wait for a run holding the lock (at most N seconds)", TakeWait,
       OptionValue::Optional, "[=N]"},
      {"--report", false, "with --quiet or --dry-run: the whole report into FILE", TakeReport,
       OptionValue::Required, " FILE"},
      {"--show", false, "show a record file or packet of korva as a table", TakeShow,
       OptionValue::Required, " FILE"},
  };
  return table;
}

CommandLine ParseCommandLine(const std::string& joined) {
  CommandLine line;
  const std::string whole = UpperCase(TrimBoth(joined));
  if (whole == "/?" || whole == "HELP") {
    line.options.help = true;
    return line;
  }
  std::vector<Span> taken;
  std::vector<std::string_view> given;  // the options taken, by their rows' words
  const std::vector<Span> words = Words(joined);
  for (size_t at = 0; at < words.size(); ++at) {
    Span option{};
    if (!OptionPart(joined, words[at], option)) continue;
    const std::string text = joined.substr(option.begin, option.end - option.begin);
    std::string value;
    bool glued = false;
    const OptionRow* row = FindOption(text, &value, &glued);
    if (!row) {
      line.unknownOptions.push_back(text);
      taken.push_back(option);
      continue;
    }
    taken.push_back(option);
    if (row->value == OptionValue::Required && !glued) {
      // The value is the next word ("--report FILE"), unless that is an option or an
      // item of the run: "--report --json" or "--report /AUTO" lacks its FILE.
      if (at + 1 < words.size()) {
        const std::string next = joined.substr(words[at + 1].begin, words[at + 1].end - words[at + 1].begin);
        if (!BeginsWithDash(next) && !TakenByRun(next) && UpperCase(next) != "/?") {
          ++at;
          value = next;
          taken.push_back(words[at]);
        }
      }
    }
    if (row->value == OptionValue::Required && value.empty()) {
      line.optionErrors.push_back(std::string(row->word) + " needs a" + row->valueName);
      continue;
    }
    if (row->value == OptionValue::Optional && glued && !ValidSeconds(value)) {
      line.optionErrors.push_back(std::string(row->word) + "=" + value + ": N must be a number of seconds");
      continue;
    }
    row->take(line.options, value);
    given.push_back(row->word);
  }
  line.run = taken.empty() ? joined : CutSpans(joined, taken);
  line.ignoredSwitches = IgnoredSwitches(line.run);
  // "/?" asks for help wherever it is, as "-?" does.
  if (std::find(line.ignoredSwitches.begin(), line.ignoredSwitches.end(), "/?") != line.ignoredSwitches.end())
    line.options.help = true;
  if (!line.options.help)
    for (std::string& error : UnmetNeeds(given)) line.optionErrors.push_back(std::move(error));
  return line;
}

size_t EditDistance(const std::string& a, const std::string& b) {
  const std::string x = UpperCase(a), y = UpperCase(b);
  // d[i][j]: the distance of the first i letters of x to the first j of y.
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t change = x[i - 1] == y[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[x.size()][y.size()];
}

std::string NearestOption(const std::string& word) {
  std::string head = PlainDashes(word);
  head = head.substr(0, head.find('='));  // "--wiat=5" is compared as "--wiat"
  std::vector<std::string_view> words;
  for (const OptionRow& row : OptionTable()) words.push_back(row.word);
  return Nearest(head, words);
}

std::string NearestSwitch(const std::string& piece) {
  return Nearest(piece, std::vector<std::string_view>(Switches.begin(), Switches.end()));
}

std::string UsageText() {
  std::string options;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const OptionRow& row : OptionTable()) {
    if (*row.usage || rows.empty())
      rows.emplace_back(std::string(row.word) + row.valueName, row.usage);
    else
      rows.back().first += std::string(", ") + row.word;
  }
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : rows) options += "  " + PadText(row.first, width + 2) + row.second + "\n";

  return "Usage: korva NETWORKID=n [/AUTO] [/RENAME] [/VERIFY] [/RESUBSCRIBE] [OPTION]...\n"
         "       korva --help | --version\n"
         "\n"
         "Keeps the BBS's message areas in step with network n: reads SUBSLIST.NET,\n"
         "links message bases, shows the area selection screen, mails Add, Delete and\n"
         "Create requests and applies the requests received as host.\n"
         "Start it in the BBS's main directory (the one holding syspaths.cfg).\n"
         "\n"
         "Items, found anywhere in the command line and in any letter case:\n"
         "  NETWORKID=n   the network to work on (required)\n"
         "  /AUTO         no selection screen (for batch runs)\n"
         "  /RENAME       give linked message bases their standard names\n"
         "  /VERIFY       check subscriber lists, markers and hosts against the lists\n"
         "  /RESUBSCRIBE  send every subscription request again\n"
         "\n"
         "Options, taken out of the command line before the run sees it:\n" +
         options +
         "\n"
         "Drive X: of the BBS's DOS paths is the host directory in KORVA_DRIVE_X,\n"
         "or is found from the starting directory.\n"
         "\n"
         "Exit status:\n"
         "  0    the run completed\n"
         "  1    a fatal error: the line \"*** Fatal Error - ... ***\" on standard error\n"
         "  2    a usage error: an unknown option or one that needs another;\n"
         "       nothing was read or written\n"
         "  130  interrupted with Ctrl-C (129, 131, 143: a hang-up, Ctrl-\\, SIGTERM)\n";
}

std::string HostText(const std::string& bytes) {
  return IsValidUtf8WithoutControls(bytes) ? bytes : Cp437ToUtf8(bytes);
}

}  // namespace korva

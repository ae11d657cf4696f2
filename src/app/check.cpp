// --check: the run of the command line made through the copy-on-write view, as an
// automatic run (no selection screen), so that nothing changes on disk. Where the run
// would stop, its fatal line is a problem; what its readers skip or read otherwise
// than it looks is a note. Then what no reader tells: the run lock, files the run
// would change that it may not (links, no write bit), and work files of a stopped run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/hints.h"
#include "app/options.h"
#include "app/preview.h"
#include "app/run.h"
#include "catalogue/catalogue.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/fs/changes.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/fs/files.h"
#include "platform/fs/mapping.h"
#include "platform/fs/probe.h"
#include "platform/base/reader_notes.h"
#include "platform/console/screen.h"
#include "platform/base/text.h"
#include "requests/journal.h"
#include "requests/receipts.h"
#include "requests/requests.h"
#include "state.h"
#include "verify/verify.h"
#include "verify/verify_internal.h"

namespace korva {


namespace {

using Json = nlohmann::ordered_json;

constexpr size_t ReportWidth = 80;
const std::string Indent(9, ' ');
// A blank that a line is not broken at (a byte that no text holds); shown as a blank.
constexpr char Unbroken = '\x1f';

// Every text of a finding is UTF-8, ready to show.
struct Finding {
  bool problem = true;
  std::string path;  // the DOS path as DOS shows it; empty when no file is concerned
  std::string host;  // its host path
  int64_t line = 0;  // the line of the file, from 1; 0 for the whole file
  std::string what;
  std::vector<std::string> todo;
};

struct Check {
  std::vector<Finding> findings;
  std::vector<std::string> factLines;
  std::string catalogueLine;  // shown after the configuration's facts
  Json facts = Json::object();
};
Check check;

// How far the run through the view came.
enum class Reached { Start, Configuration, Catalogue, End };

std::string HostOf(const std::string& dosPath) {
  if (dosPath.empty()) return std::string();
  try {
    return ExplainPath(dosPath).hostPath;
  } catch (const std::exception&) {
    return std::string();
  }
}

// A DOS path as DOS shows it: upper case, a bare file name too (code page 437).
std::string Spelt(const std::string& dosPath) {
  const std::string spelt = DosSpelling(dosPath);
  return spelt.find('/') == std::string::npos ? UpperCase(spelt) : spelt;
}

void Add(bool problem, const std::string& dosPath, const std::string& host, int64_t line, const std::string& what,
         std::vector<std::string> todo) {
  check.findings.push_back({problem, dosPath.empty() ? "" : Cp437ToUtf8(Spelt(dosPath)), HostText(host), line,
                            Cp437ToUtf8(what), std::move(todo)});
}

void Problem(const std::string& dosPath, const std::string& what, const std::string& todo) {
  Add(true, dosPath, HostOf(dosPath), 0, what, {Cp437ToUtf8(todo)});
}

void Note(const std::string& dosPath, int64_t line, const std::string& what) {
  Add(false, dosPath, HostOf(dosPath), line, what, {});
}

void Fact(const std::string& line) { check.factLines.push_back(Cp437ToUtf8(line)); }

std::string Plural(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string In(const std::string& dir, const std::string& name) { return TrimPath(dir) + "\\" + name; }

bool Has(const std::string& commandLine, const char* word) { return FindNoCase(commandLine, word) > 0; }

// A node number as text, and as a JSON number (an integer when it is whole).
std::string NodeText(double node) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", node);
  return text;
}
bool WholeNode(double node) { return node == std::trunc(node) && std::fabs(node) <= INT32_MAX; }
Json NodeJson(double node) {
  if (WholeNode(node)) return static_cast<int64_t>(node);
  return node;
}

// ---- where the run stops ------------------------------------------------------------

// The file a fatal line is about, when it names none itself.
std::string PathOfFatal(const std::string& text) {
  if (text == "SUBSLIST.NET missing") return NetworkPath("SUBSLIST.NET");
  if (text == "Not being run from main ZYNK directory") return "syspaths.cfg";
  if (text.ends_with(" is not a configured network")) return In(g.dataDir, "networks.lst");
  return std::string();
}

std::string FirstStepAfterFatal(const FatalError& error) {
  const std::string& text = error.text();
  if (!error.dosPath().empty()) {
    if (error.error() == ENOENT || error.error() == ENOTDIR) return "create it, or correct the path that names it";
    // A file korva refuses to change: the help lines after the fatal line say what to do.
    if (!RefusedChangeAdvice(error.dosPath(), error.error()).empty()) return std::string();
    if (error.error() == EACCES || error.error() == EPERM) return "give the user korva runs as access to it";
    return "mend it, then check again";
  }
  if (text == "SUBSLIST.NET missing") return "get the current SUBSLIST.NET from the network's co-ordinator";
  if (text.ends_with(" is not a configured network"))
    return "run with the number of a configured network, or add its line to networks.lst";
  return std::string();
}

// The help after a fatal line names DOS paths as the run holds them: here they are
// spelt as DOS shows them.
std::string DosWords(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (word.find('\\') != std::string::npos && word.find('/') == std::string::npos) word = UpperCase(word);
    out += (at ? " " : "") + word;
    at = end + 1;
  }
  return out;
}

// The fatal line, with the help that follows it on standard error after a run.
void ProblemOfFatal(const FatalError& error) {
  const std::string text = error.text().empty() ? std::string(error.what()) : error.text();
  const std::string dosPath = error.dosPath().empty() ? PathOfFatal(text) : error.dosPath();
  std::vector<std::string> todo;
  if (const std::string first = FirstStepAfterFatal(error); !first.empty()) todo.push_back(first);
  g.traceHostPath.clear();  // the check's own trace file is in the view: none is left
  try {
    for (const std::string& hint : FatalHints(text, error.dosPath(), error.error()))
      todo.push_back(DosWords(TrimBoth(hint)));
  } catch (const std::exception&) {
  }
  if (todo.empty()) todo.push_back("mend it, then check again");
  Add(true, dosPath, HostOf(dosPath), 0, "the run stops: *** Fatal Error - " + text + " ***", todo);
}

// ---- what the readers hold ------------------------------------------------------------

void ConfigurationFacts() {
  std::string listed;
  Json networks = Json::array();
  for (int n = 1; n <= g.networkCount && n < static_cast<int>(g.networkTable.size()); ++n) {
    const NetworkRecord& record = g.networkTable[n];
    const std::string name = TrimRight(record.name);
    if (name.empty() && record.kind == 0) continue;  // no line and not the built-in one
    const std::string node = TrimBoth(record.systemId);
    std::string item =
        Cp437ToUtf8(std::to_string(n) + " " + name + " (" + (node.empty() ? "no node number" : "node " + node) + ")");
    std::replace(item.begin(), item.end(), ' ', Unbroken);  // an item stays on one line
    listed += (listed.empty() ? "" : ", ") + item;
    networks.push_back({{"id", n},
                        {"name", Cp437ToUtf8(name)},
                        {"kind", record.kind},
                        {"node", node.empty() ? Json() : NodeJson(NumericValue(node))}});
  }
  check.factLines.push_back(Cp437ToUtf8("Networks in " + Spelt(In(g.dataDir, "networks.lst")) + ": ") +
                            (listed.empty() ? "none" : listed));
  check.facts["networks"] = networks;
}

void NetworkFacts() {
  const double node = LocalNode();
  Fact("Network " + std::to_string(g.networkId) + ": node " + NodeText(node) + ", directory " +
       Spelt(TrimPath(g.networkDir)));
  check.facts["network"] = {
      {"id", g.networkId}, {"node", NodeJson(node)}, {"directory", Cp437ToUtf8(Spelt(TrimPath(g.networkDir)))}};
}

// The catalogue as the readers left it: counts, subs without topic, the co-ordinator.
void CatalogueFindings() {
  int64_t subscribed = 0, fresh = 0, moved = 0, untitled = 0;
  const int channel = FreeChannel();
  OpenFile(AreaNamePath(), "RANDOM", "READ", channel, AreaNameRecordLength);
  for (int32_t i = 1; i <= g.subCount; ++i) {
    const SubscriptionEntry& e = g.subscriptionTable[i];
    subscribed += e.subscribed == 'Y';
    fresh += e.historyState == 'N';
    moved += e.historyState == 'C';
    ReadAreaRecord(channel, i);
    untitled += TrimRight(g.areaRecord.topic).empty();
  }
  CloseFile(channel);
  const std::string list = NetworkPath("SUBSLIST.NET");
  check.catalogueLine =
      Cp437ToUtf8(Spelt(list) + ": " + Plural(g.subCount, "sub", "subs") + ", " + std::to_string(subscribed) +
                  " subscribed here; co-ordinator node " + std::to_string(g.coordinatorNode));
  check.facts["catalogue"] = {{"subs", g.subCount},
                              {"subscribed", subscribed},
                              {"new", fresh},
                              {"hostChanged", moved},
                              {"coordinator", g.coordinatorNode}};
  if (g.subCount == 0)
    Problem(list,
            "no sub line (the sub number right-aligned in columns 1-9, the host in columns 11-19, the title from "
            "column 20): the run takes the network as having no subs and removes every link to its subs",
            "get the current SUBSLIST.NET from the network's co-ordinator");
  if (untitled > 0)
    Note(list, 0,
         Plural(untitled, "sub has", "subs have") +
             " no topic: no area heading (\"   Area #\", the topic from column 21) comes before them");
  if (fresh > 0) Note(list, 0, Plural(fresh, "sub is", "subs are") + " new since the last run");
  if (moved > 0) Note(list, 0, Plural(moved, "sub", "subs") + " changed host: subscribed ones are requested again");
  if (g.coordinatorNode == 0)
    Problem(NetworkPath("BBSLIST.NET"),
            "no line marks the SUBSLIST co-ordinator (SC in columns 73-74): create requests go to node 0",
            "get the current BBSLIST.NET, or mark the co-ordinator's line");
}

// BBSLIST.NET as verification reads it: its members, and whether this BBS is one.
void NodeListFindings() {
  const std::string list = NetworkPath("BBSLIST.NET");
  const NodeList nodes = ReadNodeList(TrimPath(g.networkDir));
  CloseFile(nodes.channel);
  const double node = LocalNode();
  const bool member = WholeNode(node) && IsMember(nodes, static_cast<int32_t>(node));
  if (nodes.count == 0)
    Problem(list, "no node line (a line starting with @ and the node number): verification removes every subscriber",
            "get the current BBSLIST.NET from the network");
  else if (node != 0 && !member)
    Problem(list, "this BBS's node " + NodeText(node) + " is not a member node (node numbers are compared exactly)",
            "check the node number in NET." + std::to_string(g.networkId) + ", or get the current BBSLIST.NET");
}

// The steps of RunSequence without the lock (a check waits for no one and stops no
// one) and without the selection screen: as korva NETWORKID=n /AUTO would run.
void RunSteps(Reached& reached) {
  TraceControl(g.traceFile, "OPEN");
  ShowBanner();
  LoadConfiguration();
  LoadNetworkDir();
  reached = Reached::Configuration;
  PrepareAreaInformation();
  reached = Reached::Catalogue;
  CatalogueFindings();
  if (Has(g.commandLine, "/RENAME")) RenameAreaFiles();
  ShowPhase("Storing Subscription Information");
  MakeSubscriptionChanges();
  ProcessRemoteRequests();
  if (Has(g.commandLine, "/VERIFY")) VerifySubscribers();
  SaveHistory();
  EndJournal();
  TraceControl(g.traceFile, "CLOSE");
  reached = Reached::End;
}

// Requests of this system that have waited longer than a week for their receipts.
void ReceiptFindings() {
  if (!ReceiptRecordExists()) return;
  const std::string today = Today();
  for (const MailedEntry& e : LoadReceiptRecord().mailed) {
    const int64_t days = DaysBetween(e.mailed, today);
    if (e.state != RequestState::Waiting || days <= 7) continue;
    const std::string which = e.kind == "Create" ? "the Create request \"" + e.title + "\""
                                                 : "the " + e.kind + " request for sub " + std::to_string(e.sub);
    Note(ReceiptRecordPath(), 0,
         which + ", mailed to node " + std::to_string(e.node) + " on " + e.mailed + ", has waited " +
             std::to_string(days) + " days for its receipt");
  }
}

// The journal a stopped run left, and what the checked run did with it: what the next
// run will do.
void JournalFindings() {
  if (FoundJournalState() == JournalState::None) return;
  const std::string path = JournalPath();
  if (FoundJournalState() == JournalState::Torn) {
    Note(path, 0,
         "journal of a stopped run, cut short: the next run completes nothing from it and removes it; requests of "
         "the stopped run may be mailed or applied again");
    return;
  }
  Note(path, 0, "journal of a stopped run: the next run finishes its steps without doing any of them twice");
  for (const std::string& line : JournalCompletions()) Note(path, 0, "the next run: " + line);
}

// ---- what no reader tells ---------------------------------------------------------------

// A file the run would change (replace, write or delete) that it may not.
void ChangedFileFindings() {
  VisitChanges([](const std::string&) { return Reading{0, true}; }, [](const FileChange& change) {
    // The tree as it is: the view has written none of it.
    const FileProbe probe = ProbeFile(change.hostPath);
    if (probe.link)
      Add(true, change.dosPath, change.hostPath, 0,
          "is a symbolic link, which the run would change: a run never writes through a link, and stops before "
          "any change",
          {"put the file itself in the link's place"});
    else if (probe.regular && !probe.writeBit)
      Add(true, change.dosPath, change.hostPath, 0,
          "has no write bit, and the run would change it: such a file is read-only, as with DOS's read-only "
          "attribute, for root too, and the run stops before any change",
          {"make it writable (chmod u+w), or restore the file the run expects"});
  });
}

// Work files and trace files that a run leaves only when it stops early.
// The directories are those the configuration named before the run stopped, if any.
void LeftoverFindings() {
  const std::string todo = "an earlier run stopped; once no run is under way, delete it";
  const struct {
    std::string dir;
    std::vector<std::string> patterns;
  } places[] = {{TrimPath(g.networkDir), {"KORVA.NAM", "KORVA.TMP", "*.NEW"}},
                {TrimPath(g.mainDir), {"DATABASE.NEW"}},
                {TrimPath(g.messageDir), {"*.NEW"}},
                {TrimPath(g.dataDir), {}}};
  for (const auto& place : places) {
    const std::string host = HostOf(place.dir);
    if (host.empty()) continue;
    for (const std::string& name : NamesIn(host)) {
      if (!ProbeFile(host + "/" + name).regular) continue;
      if (name.starts_with(".korva-")) {
        Problem(In(place.dir, name), "temporary file of a copy left behind", todo);
        continue;
      }
      for (const std::string& pattern : place.patterns)
        if (name[0] != '.' && WildcardMatch(pattern, name)) {
          Problem(In(place.dir, name), "work file left behind", todo);
          break;
        }
    }
  }
  for (const std::string& name : NamesIn(StartDirectory())) {
    if (name.size() < 10 || !WildcardMatch("KORVA*.LOG", name) || name[0] == '.') continue;
    const std::string digits = name.substr(5, name.size() - 9);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!ProbeFile(StartDirectory() + "/" + name).regular) continue;
    Add(true, name, StartDirectory() + "/" + name, 0,
        "trace file of a run that stopped: its last line names the file it was working on",
        {"read it, then delete it"});
  }
}

void DriveFacts() {
  Json drives = Json::array();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    bool used = false;
    for (const std::string* dir : {&g.mainDir, &g.dataDir, &g.messageDir, &g.networkDir})
      used = used || UpperCase(TrimPath(*dir)).starts_with(std::string(1, letter) + ":");
    if (!used) continue;
    const DriveMapping d = ExplainDrive(letter);
    const std::string drive = std::string(1, letter) + ":";
    if (d.source == DriveSource::Variable)
      Fact("Drive " + drive + " is " + HostText(d.root) + " (" + d.variable + ")");
    else if (d.source == DriveSource::Inferred)
      Fact("Drive " + drive + " is " + HostText(d.root) + ", inferred from the starting directory " +
           HostText(StartDirectory()));
    else
      continue;
    drives.push_back({{"drive", drive},
                      {"root", HostText(d.root)},
                      {"from", d.source == DriveSource::Variable ? d.variable : "starting directory"}});
  }
  check.facts["drives"] = drives;
}

void RunChecks(const std::string& commandLine) {
  check.facts["startDirectory"] = HostText(StartDirectory());
  const LockProbe lock = ProbeRunLock(StartDirectory());
  check.facts["runInProgress"] = lock.held ? Json{{"pid", lock.pid ? Json(lock.pid) : Json()}} : Json();
  if (lock.held)
    Add(true, "", StartDirectory(), 0,
        "a run is in progress (" + (lock.pid ? "pid " + std::to_string(lock.pid) : std::string("its pid is not told")) +
            "): it holds the lock on the starting directory",
        {"wait until it is done, then check again: until then a run stops at once, and the trace file and work "
         "files are the running one's"});

  ConsoleStart(ConsoleFace::Memory);
  StartChanges(ChangeMode::View);
  CollectReaderNotes(
      [](const std::string& dosPath, int64_t line, const std::string& text) { Note(dosPath, line, text); });
  const std::string given = TrimBoth(commandLine);
  const std::string checkedAs = Has(given, "/AUTO") ? commandLine : given + (given.empty() ? "" : " ") + "/AUTO";
  check.facts["checkedAs"] = Cp437ToUtf8(checkedAs);
  if (checkedAs != commandLine)
    Fact("Checked as " + checkedAs + ", without the selection screen");
  g.commandLine = checkedAs;
  Reached reached = Reached::Start;
  try {
    RunSteps(reached);
    CloseAllFiles();
  } catch (const FatalError& error) {
    ProblemOfFatal(error);
  } catch (const std::exception& error) {
    Problem("", std::string("the run stops: *** Fatal Error - ") + error.what() + " ***", "mend it, then check again");
  }
  JournalFindings();
  CollectReaderNotes({});
  CloseAllFiles(true);
  try {
    ChangedFileFindings();
    if (reached >= Reached::Catalogue) NodeListFindings();
    if (reached >= Reached::Configuration) ReceiptFindings();
  } catch (const std::exception& error) {
    Problem("", std::string("the check stopped: ") + error.what(), "mend the problems above and check again");
  }
  CloseAllFiles(true);
  StopChanges();
  ConsoleStop();

  DriveFacts();
  if (g.networkCount > 0) ConfigurationFacts();
  if (reached >= Reached::Configuration) NetworkFacts();
  if (!check.catalogueLine.empty()) check.factLines.push_back(check.catalogueLine);
  if (!lock.held) LeftoverFindings();
}

// ---- the report -----------------------------------------------------------------------

size_t Width(const std::string& text) {
  size_t width = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

// Words of text on lines of at most ReportWidth columns: the first after first, the
// others after next; a word longer than a line stays whole.
std::string Wrapped(const std::string& text, const std::string& first, const std::string& next) {
  std::string out, line = first;
  bool empty = true;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!empty && Width(line) + 1 + Width(word) > ReportWidth) {
      out += line + "\n";
      line = next;
      empty = true;
    }
    line += (empty ? "" : " ") + word;
    empty = false;
  }
  out += line + "\n";
  std::replace(out.begin(), out.end(), Unbroken, ' ');
  return out;
}

std::string What(const Finding& f) { return (f.line > 0 ? "line " + std::to_string(f.line) + ": " : "") + f.what; }

std::string TextReport(size_t problems, size_t notes) {
  std::string text;
  for (const std::string& fact : check.factLines) text += Wrapped(fact, "", "    ");
  // Problems first, each kind in the order found.
  std::vector<const Finding*> shown;
  for (const bool problem : {true, false})
    for (const Finding& f : check.findings)
      if (f.problem == problem) shown.push_back(&f);
  for (const Finding* finding : shown) {
    const Finding& f = *finding;
    const std::string head = f.problem ? "problem  " : "note     ";
    text += "\n";
    if (f.path.empty()) {
      text += Wrapped(What(f), head, Indent);
      if (!f.host.empty()) text += Indent + f.host + "\n";
    } else {
      text += head + f.path + "\n";
      if (!f.host.empty()) text += Indent + f.host + "\n";
      text += Wrapped(What(f), Indent, Indent);
    }
    for (size_t i = 0; i < f.todo.size(); ++i)
      text += Wrapped(f.todo[i], Indent + (i == 0 ? "what to do: " : "            "), Indent + "            ");
  }
  text += "\n" + (problems == 0 ? std::string("No problems found") : Plural(problems, "problem", "problems")) +
          (notes ? ", " + Plural(notes, "note", "notes") : std::string()) + ".\n";
  return text;
}

std::string JsonReport() {
  Json whole = check.facts;
  Json problems = Json::array(), notes = Json::array();
  for (const Finding& f : check.findings) {
    std::string todo;
    for (const std::string& step : f.todo) todo += (todo.empty() ? "" : "; ") + step;
    Json item = {{"path", f.path}, {"host", f.host}};
    if (f.line > 0) item["line"] = f.line;
    item["what"] = f.what;
    item["todo"] = todo;
    (f.problem ? problems : notes).push_back(item);
  }
  whole["problems"] = problems;
  whole["notes"] = notes;
  return whole.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

int RunCheck(const std::string& commandLine, bool json) {
  check = Check{};
  RunChecks(commandLine);
  size_t problems = 0;
  for (const Finding& f : check.findings) problems += f.problem;
  const std::string text = json ? JsonReport() : TextReport(problems, check.findings.size() - problems);
  if (!WriteReport(text)) return 1;
  return problems == 0 ? 0 : 1;
}

}  // namespace korva

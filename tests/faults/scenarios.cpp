#include "faults/scenarios.h"

#include <stdlib.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/base/text.h"
#include "requests/requests.h"

namespace fs = std::filesystem;

namespace korva::faults {

namespace {

// 2 June 1993, 14:05:09 UTC: every run of a scenario sees this moment (the clock moves
// only when the program sleeps), so mail dates, trace names and drawn sub numbers repeat.
constexpr const char* StandingClock = "739029909";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("sample changed: no " + from);
  text.replace(at, from.size(), to);
}

// A request from node sender, made from one of the sample's requests.
std::string Request(const std::string& model, const std::string& sender, const std::string& subject) {
  MailRecord m = DecodeMail(model);
  m.senderAddress = PadText(sender, 80);
  m.subject = PadText(subject, 64);
  return EncodeMail(m);
}

// Answers to the creation dialog of one message base: group A, 200 messages, levels
// 10 and 20, no age, no flag, no tagline, handles, no random title, QWK, moderator or
// net validation.
const std::string BaseAnswers = "A200\n10\n20\n0\n\n0\nH0\n0\n0\nN";

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      // Requests as host (a list emptied, one created, adds and deletes), create
      // requests, a link to a departed sub removed, a resubscription after a host change.
      {"requests", {"NETWORKID=1", "/AUTO"}, "", false},
      // The same on the co-ordinator with verification: lists thinned and moved to .OLD,
      // a marker removed, SUBSLIST.NET rewritten without the sub of a departed host
      // (node 1, whose other subs are below 10000 and never checked).
      {"verify", {"NETWORKID=1", "/AUTO", "/VERIFY"}, "", true},
      // Every subscription requested again.
      {"resubscribe", {"NETWORKID=1", "/AUTO", "/RESUBSCRIBE"}, "", false},
      // Every linked base given its standard name.
      {"rename", {"NETWORKID=1", "/AUTO", "/RENAME"}, "", false},
      // Interactive: a create request from the screen, then the creation dialog of the
      // four bases hosted here (the answers repeat, so a run that asks fewer is the same).
      {"dialog",
       {"NETWORKID=1"},
       "CAFell Running\nq" + BaseAnswers + BaseAnswers + BaseAnswers + BaseAnswers,
       false},
  };
  return scenarios;
}

const std::vector<FaultMode>& FaultModes() {
  static const std::vector<FaultMode> modes = {
      {"kill", "", {"KILL"}},
      {"power", "", {"DROP", "TEAR"}, true},
      {"open", "open", {"EACCES", "EIO", "ENOSPC"}},
      {"read", "read", {"EIO"}},
      {"read-short", "read", {"SHORT"}},
      {"write", "write", {"ENOSPC", "EIO"}},
      {"write-short", "write", {"SHORT"}},
      {"sync", "sync", {"EIO"}},
      {"rename", "rename", {"EIO", "EACCES"}},
      {"unlink", "unlink", {"EACCES", "EIO"}},
      {"stat", "stat", {"EACCES", "EIO"}},
      {"opendir", "opendir", {"EACCES", "EIO"}},
      {"readdir", "readdir", {"EIO"}},
      {"chmod", "chmod", {"EPERM"}},
      {"truncate", "truncate", {"EIO"}},
      {"close", "close", {"EIO"}},
      {"lock", "lock", {"EIO", "ENOLCK"}},
  };
  return modes;
}

void BuildTree(const std::string& root, const Scenario& scenario) {
  const std::string zynk = root + "/ZYNK";
  fs::create_directories(root);
  fs::copy(std::string(KORVA_SOURCE_DIR) + "/examples/sample/ZYNK", zynk, fs::copy_options::recursive);
  const auto made = test::RunProgram(
      "/usr/bin/env", {"python3", std::string(KORVA_SOURCE_DIR) + "/examples/make_binaries.py", zynk}, {});
  if (made.status != 0) throw std::runtime_error("make_binaries.py failed: " + made.err);

  // Two more subs hosted here: one with a single subscriber who leaves, one whose
  // first subscriber arrives; and a second create request.
  std::string subsList = ReadFile(zynk + "/NET1/SUBSLIST.NET");
  Replace(subsList, "   100310        40 Jobs Board\r\n",
          "   100310        40 Jobs Board\r\n   100320        27 Heath Walks\r\n   100330        27 Night Sky Watchers\r\n");
  WriteFile(zynk + "/NET1/SUBSLIST.NET", subsList);
  WriteFile(zynk + "/NET1/K100320.NET", "51\r\n");
  std::string store = ReadFile(zynk + "/MSGS/EMAIL.DAT");
  const std::string model = store.substr(MailRecordLength, MailRecordLength);
  store += Request(model, "51", "Delete Node @51 from Area 100320");
  store += Request(model, "12", "Add Node @12 to Area 100330");
  store += Request(model, "5", "Create Secured Bell Ringing");
  WriteFile(zynk + "/MSGS/EMAIL.DAT", store);

  if (scenario.coordinator) {
    std::string members = ReadFile(zynk + "/NET1/BBSLIST.NET");
    members = std::regex_replace(members, std::regex(" +SC\r\n"), "\r\n");
    members = std::regex_replace(members, std::regex("@1 [^\r]*\r\n"), "");
    Replace(members, "Heath End\r\n", "Heath End" + std::string(24, ' ') + "SC\r\n");
    WriteFile(zynk + "/NET1/BBSLIST.NET", members);
  }
}

test::RunResult RunUnderLibrary(const std::string& root, const Scenario& scenario,
                                const std::map<std::string, std::string>& extra, const std::string& binary) {
  test::RunOptions options;
  options.directory = root + "/ZYNK";
  options.input = scenario.keys;
  options.setEnv = {{"LD_PRELOAD", KORVA_FAULT_LIBRARY},
                    {"KORVA_FAULT_ROOT", root},
                    {"KORVA_FAULT_CLOCK", StandingClock},
                    {"TZ", "UTC"},
                    {"KORVA_DRIVE_C", root}};
  options.unsetEnv = {"KORVA_FAULT_KIND", "KORVA_FAULT_AT",    "KORVA_FAULT_ERRNO", "KORVA_FAULT_KILL_AT",
                      "KORVA_FAULT_NOTE", "KORVA_FAULT_COUNTS", "KORVA_CRASH_AT",   "KORVA_CRASH_WRITES",
                      "KORVA_CRASH_NOTE", "KORVA_CRASH_COUNTS"};
  for (const auto& [name, value] : extra) options.setEnv[name] = value;
  return test::RunProgram(binary, scenario.args, options);
}

Counts ReadCounts(const std::string& file) {
  Counts counts;
  std::istringstream in(ReadFile(file));
  std::string kind;
  long count = 0;
  while (in >> kind >> count) counts[kind] = count;
  return counts;
}

std::vector<long> PickCalls(long count, size_t limit, uint32_t seed) {
  std::vector<long> picked;
  if (count <= 0) return picked;
  if (static_cast<size_t>(count) <= limit || limit == 0) {
    for (long k = 1; k <= count; ++k) picked.push_back(k);
    return picked;
  }
  std::set<long> chosen = {1, count};
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> any(2, count - 1);
  while (chosen.size() < limit) chosen.insert(any(random));
  return {chosen.begin(), chosen.end()};
}

namespace {

// The file a problem line names: "after the fault: ZYNK/X: ..." gives ZYNK/X.
std::string ProblemFile(const std::string& problem) {
  const size_t from = problem.find(": ");
  if (from == std::string::npos) return "";
  const size_t to = problem.find(": ", from + 2);
  return to == std::string::npos ? "" : problem.substr(from + 2, to - from - 2);
}

}  // namespace

std::vector<std::string> TornAppends(std::vector<std::string>& problems, bool tornWrites) {
  static const std::regex tornEnd("^after the fault: [^:]+: (torn line at the end|torn record|ends inside a message)");
  std::vector<std::string> torn, kept;
  for (std::string& p : problems) {
    const FileClass type = Classify(ProblemFile(p));
    const bool appended = type == FileClass::Log || type == FileClass::SubsList || type == FileClass::Work ||
                          type == FileClass::Packet;
    (tornWrites && appended && std::regex_search(p, tornEnd) ? torn : kept).push_back(std::move(p));
  }
  problems = std::move(kept);
  return torn;
}

namespace {

std::string LongHex(unsigned long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", value);
  return text;
}

// The first line of the library's note, with the tree's root taken out of its path.
std::string StrippedNote(std::string note, const std::string& root) {
  note = note.substr(0, note.find('\n'));
  for (size_t at = note.find(root); at != std::string::npos; at = note.find(root)) note.erase(at, root.size() + 1);
  return note;
}

// The program's own frames of the stack in the note, innermost first, as
// "Function file:line" (library code inlined into them left out, and the host file
// system's frames below the caller).
std::vector<std::string> ProgramFrames(const std::string& note) {
  static const std::regex frame("korva\\(\\+(0x[0-9a-f]+)\\)");
  std::vector<std::string> args = {"-f", "-C", "-e", KORVA_BINARY};
  for (std::sregex_iterator it(note.begin(), note.end(), frame), end; it != end; ++it) {
    // A return address points after the call: one byte back lies within it.
    args.push_back(LongHex(std::stoull((*it)[1].str(), nullptr, 16) - 1));
  }
  std::vector<std::string> frames;
  if (args.size() == 4) return frames;
  const auto run = test::RunProgram("/usr/bin/addr2line", args, {});
  std::istringstream lines(run.out);
  std::string function, place;
  while (std::getline(lines, function) && std::getline(lines, place)) {
    function = function.substr(0, function.find('('));
    if (function.rfind("korva::", 0) == 0) function.erase(0, 7);
    place = place.substr(place.find_last_of('/') + 1);
    place = place.substr(0, place.find(' '));
    // The file system interface passes calls down: the frame above it made the call.
    if (frames.empty() && place.rfind("host_file_system.cpp", 0) == 0) continue;
    frames.push_back(function + " " + place);
  }
  return frames;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int ErrnoValue(const std::string& name) {
  static const std::map<std::string, int> values = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES},
                                                     {"EPERM", EPERM},   {"ENOLCK", ENOLCK}, {"SHORT", ENOSPC}};
  return values.at(name);
}

// The first fatal line of standard error, or empty.
std::string FatalLine(const std::string& err) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("*** Fatal Error - ", 0) == 0) return line;
  return "";
}

// A failed call ends the run with status 1 and a fatal line that names a file of the
// BBS and the reason the call gave. Some calls may fail without ending the run: a short
// read and the close of a descriptor that nothing was written through (the files must
// then come out as in the clean run), and the delete of the trace file at the very end
// (the run is done; a warning on standard error names it), and the listing cache's own
// check of a directory.
std::vector<std::string> CheckFailedRun(const test::RunResult& run, const std::string& error, const std::string& note,
                                        const std::vector<std::string>& frames, const std::string& root,
                                        const Snapshot& start, const Snapshot& clean, const Snapshot& probe) {
  std::vector<std::string> problems;
  const bool shortRead = error == "SHORT" && note.find(" read ") != std::string::npos;
  // Closing what nothing was written through loses nothing: such a failure may be
  // passed over.
  const bool harmlessClose = note.find(" close ") != std::string::npos && EndsWith(note, " (nothing written)");
  // The directory listing cache checks a directory's time before and after a change of
  // the program's own; when that fails it drops the cached listing, which is sound.
  const bool cacheCheck = note.find(" stat ") != std::string::npos && !frames.empty() &&
                          (frames.front().rfind("BeforeDirectoryChange ", 0) == 0 ||
                           frames.front().rfind("AfterDirectoryChange ", 0) == 0);
  if (run.status == 0) {
    static const std::regex traceDelete("unlink ZYNK/KORVA[0-9]{1,3}\\.LOG$");
    if (shortRead || harmlessClose || cacheCheck) {
      for (auto& p : CompareRecovered(start, clean, probe)) problems.push_back("run went on: " + p);
    } else if (std::regex_search(note, traceDelete)) {
      const std::string trace = note.substr(note.rfind('/') + 1);
      if (run.err.find(trace) == std::string::npos) problems.push_back("failed delete of the trace file not reported");
    } else {
      problems.push_back("exit status 0: the failure was ignored" +
                         (run.err.empty() ? std::string() : " (stderr: " + run.err.substr(0, 200) + ")"));
    }
    return problems;
  }
  if (run.status != 1) {
    problems.push_back("exit status " + std::to_string(run.status) + " (stderr: " + run.err.substr(0, 200) + ")");
    return problems;
  }
  const std::string fatal = FatalLine(run.err);
  if (fatal.empty() || fatal.size() < 22 || fatal.compare(fatal.size() - 4, 4, " ***") != 0) {
    problems.push_back("no fatal line (stderr: " + run.err.substr(0, 200) + ")");
    return problems;
  }
  if (fatal.find("C:\\") == std::string::npos && fatal.find(root + "/") == std::string::npos)
    problems.push_back("fatal line names no file: " + fatal);
  if (!shortRead && fatal.find(std::strerror(ErrnoValue(error))) == std::string::npos)
    problems.push_back("fatal line does not give the error (" + std::string(std::strerror(ErrnoValue(error))) +
                       "): " + fatal);
  return problems;
}

std::map<std::string, std::string> FaultEnvironment(const FaultMode& mode, const std::string& error, long k,
                                                    const std::string& noteFile) {
  if (mode.power)
    return {{"KORVA_CRASH_NOTE", noteFile},
            {"KORVA_CRASH_AT", std::to_string(k)},
            {"KORVA_CRASH_WRITES", error == "TEAR" ? "tear" : "drop"}};
  std::map<std::string, std::string> fault = {{"KORVA_FAULT_NOTE", noteFile}};
  if (mode.kind.empty()) {
    fault["KORVA_FAULT_KILL_AT"] = std::to_string(k);
  } else {
    fault["KORVA_FAULT_KIND"] = mode.kind;
    fault["KORVA_FAULT_AT"] = std::to_string(k);
    fault["KORVA_FAULT_ERRNO"] = error;
  }
  return fault;
}

void RemoveTraces(const std::string& zynk) {
  static const std::regex trace("KORVA[0-9]{1,3}\\.LOG", std::regex::icase);
  for (const auto& entry : fs::directory_iterator(zynk))
    if (std::regex_match(entry.path().filename().string(), trace)) fs::remove(entry.path());
}

// Where the case trees are made: KORVA_FAULTS_TMP, else /dev/shm when it can be
// written, else the temporary directory. The cases kill processes, they never cut the
// power, so the flushes of a disk would only make them slow.
fs::path WorkBase() {
  if (const char* dir = getenv("KORVA_FAULTS_TMP"); dir && *dir) return dir;
  if (access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return fs::temp_directory_path();
}

}  // namespace

FaultRunner::FaultRunner(const Scenario& scenario) : scenario_(scenario) {
  std::string pattern = (WorkBase() / ("korva-faults-" + scenario.name + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  work_ = pattern;
  BuildTree(work_ + "/start", scenario_);
  start_ = TakeSnapshot(work_ + "/start");
  FreshCase();
  const auto run = RunUnderLibrary(CaseRoot(), scenario_, {{"KORVA_FAULT_COUNTS", work_ + "/case/counts"}});
  if (run.status != 0) {
    cleanProblem_ = "clean run: exit status " + std::to_string(run.status) + ": " + run.err;
    return;
  }
  counts_ = ReadCounts(work_ + "/case/counts");
  clean_ = TakeSnapshot(CaseRoot());
  fs::copy(CaseRoot(), work_ + "/clean", fs::copy_options::recursive);
}

FaultRunner::~FaultRunner() {
  std::error_code ignored;
  fs::remove_all(work_ + "/case", ignored);
  fs::remove_all(work_ + "/start", ignored);
  fs::remove_all(work_ + "/clean", ignored);
  fs::remove(work_, ignored);  // stays when a failed case was kept in it
}

void FaultRunner::FreshCase() {
  fs::remove_all(work_ + "/case");
  fs::create_directories(work_ + "/case");
  fs::copy(work_ + "/start", CaseRoot(), fs::copy_options::recursive);
}

long FaultRunner::PowerCuts() {
  if (powerCuts_ >= 0) return powerCuts_;
  powerCuts_ = 0;
  FreshCase();
  const auto run =
      RunUnderLibrary(CaseRoot(), scenario_, {{"KORVA_CRASH_COUNTS", work_ + "/case/power"}}, KORVA_CRASH_BINARY);
  if (run.status != 0) {
    powerProblem_ = "clean run under the power-cut layer: exit status " + std::to_string(run.status) + ": " + run.err;
    return powerCuts_;
  }
  const Snapshot crashed = TakeSnapshot(CaseRoot());
  for (const auto& [path, file] : clean_) {
    const auto same = crashed.find(path);
    if (same == crashed.end() || same->second.bytes != file.bytes || same->second.mode != file.mode)
      powerProblem_ += " " + path;
  }
  for (const auto& entry : crashed)
    if (!clean_.count(entry.first)) powerProblem_ += " " + entry.first;
  if (!powerProblem_.empty()) {
    powerProblem_ = "the power-cut layer changed the clean run's files:" + powerProblem_;
    return powerCuts_;
  }
  powerCuts_ = ReadCounts(work_ + "/case/power").at("power");
  return powerCuts_;
}

std::vector<std::string> FaultRunner::SecondRunProblems() {
  fs::remove_all(work_ + "/case");
  fs::create_directories(work_ + "/case");
  fs::copy(work_ + "/clean", CaseRoot(), fs::copy_options::recursive);
  const auto run = RunUnderLibrary(CaseRoot(), scenario_, {});
  if (run.status != 0) return {"second run: exit status " + std::to_string(run.status) + ": " + run.err};
  return CompareRecovered(start_, clean_, TakeSnapshot(CaseRoot()), Before::CompleteRun);
}

CaseResult FaultRunner::RunCase(const FaultMode& mode, const std::string& error, long k) {
  CaseResult result;
  result.k = k;
  result.error = error;
  FreshCase();
  const std::string noteFile = work_ + "/case/note";
  auto fault = FaultEnvironment(mode, error, k, noteFile);
  fault["KORVA_FAULT_BACKTRACE"] = "1";
  const auto run = RunUnderLibrary(CaseRoot(), scenario_, fault, mode.power ? KORVA_CRASH_BINARY : KORVA_BINARY);
  const std::string note = fs::exists(noteFile) ? ReadFile(noteFile) : "";
  result.note = StrippedNote(note, CaseRoot());
  const Snapshot probe = TakeSnapshot(CaseRoot());
  auto& problems = result.problems;
  if (result.note.empty()) {
    problems.push_back("the run never made call " + std::to_string(k) + " (exit status " + std::to_string(run.status) +
                       ")");
    return result;
  }
  if (mode.kind.empty()) {
    if (run.status != 128 + SIGKILL)
      problems.push_back("exit status " + std::to_string(run.status) + (mode.power ? ", no power cut" : ", not killed"));
  } else {
    // Where the call came from is looked up only when it can matter.
    if (run.status == 0) result.where = ProgramFrames(note);
    for (auto& p : CheckFailedRun(run, error, result.note, result.where, CaseRoot(), start_, clean_, probe))
      problems.push_back(p);
  }
  for (auto& p : CheckInterrupted(start_, clean_, probe)) problems.push_back("after the fault: " + p);

  // The recovery run starts without the trace of the run under test: a trace left
  // behind makes the next run wait for the next second of its clock for a free name,
  // and the dates of its requests would differ from the clean run's.
  RemoveTraces(CaseRoot() + "/ZYNK");
  const auto again = RunUnderLibrary(CaseRoot(), scenario_, {});
  if (again.status != 0) {
    problems.push_back("recovery run: exit status " + std::to_string(again.status) + ": " + again.err.substr(0, 200));
    result.where = ProgramFrames(note);
    return result;
  }
  const Before before = DidItsWork(clean_, probe) ? Before::CompleteRun : Before::StoppedRun;
  for (auto& p : CompareRecovered(start_, clean_, TakeSnapshot(CaseRoot()), before))
    problems.push_back("after recovery: " + p);
  if (mode.power) result.torn = TornAppends(problems, error == "TEAR");
  if (!problems.empty() && result.where.empty()) result.where = ProgramFrames(note);
  return result;
}

std::string FaultRunner::KeepCase(const FaultMode& mode, const std::string& error, long k, const std::string& label) {
  FreshCase();
  fs::copy(work_ + "/start", work_ + "/case/start", fs::copy_options::recursive);
  auto fault = FaultEnvironment(mode, error, k, work_ + "/case/note");
  fault["KORVA_FAULT_BACKTRACE"] = "1";
  RunUnderLibrary(CaseRoot(), scenario_, fault, mode.power ? KORVA_CRASH_BINARY : KORVA_BINARY);
  const std::string kept = work_ + "/" + label;
  std::error_code ignored;
  fs::remove_all(kept, ignored);
  fs::rename(work_ + "/case", kept);
  fs::create_directories(work_ + "/case");
  return kept + " (start/ is the tree before, note the faulted call with its stack)";
}

}  // namespace korva::faults

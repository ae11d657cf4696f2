// The real binary with --dry-run, --quiet and --list on the sample BBS and on small
// trees: a dry run leaves the tree as it was and predicts what the real run changes.
#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/report.h"
#include "requests/requests.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using test::DosLines;
using test::RunKorva;
using test::RunOptions;
using test::RunResult;
using test::TempTree;
using test::TreeSnapshot;


// (verb, relative path) of every file that differs between two snapshots.
std::set<std::pair<std::string, std::string>> Differences(const std::map<std::string, std::string>& before,
                                                          const std::map<std::string, std::string>& after) {
  std::set<std::pair<std::string, std::string>> changes;
  for (const auto& [path, bytes] : before) {
    auto it = after.find(path);
    if (it == after.end())
      changes.insert({"deleted", path});
    else if (it->second != bytes)
      changes.insert({"changed", path});
  }
  for (const auto& [path, bytes] : after)
    if (!before.count(path)) changes.insert({"created", path});
  return changes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a dry run's report lists.
struct Predicted {
  std::set<std::pair<std::string, std::string>> files;  // verb, path relative to root
  std::vector<std::string> mailed, logLines, sections;
};

Predicted ParseReport(const std::string& out, const std::string& root) {
  Predicted p;
  const std::vector<std::string> lines = Lines(out);
  size_t at = 0;
  while (at < lines.size() && lines[at].rfind("Dry run:", 0) != 0) ++at;
  std::string section;
  for (; at < lines.size(); ++at) {
    const std::string& line = lines[at];
    if (line.empty()) continue;
    if (line[0] != ' ') {
      section = line;
      p.sections.push_back(line);
      continue;
    }
    if (section == "Requests mailed:") p.mailed.push_back(line.substr(4, line.find("  (") - 4));
    if (section == "Network log lines:") p.logLines.push_back(line.substr(4));
    if (section == "Files:") {
      for (const char* verb : {"created", "changed", "deleted"})
        if (line.rfind(std::string("    ") + verb + " ", 0) == 0 && at + 1 < lines.size()) {
          const std::string host = lines[at + 1].substr(lines[at + 1].find_first_not_of(' '));
          p.files.insert({verb, fs::relative(host, root).string()});
        }
    }
  }
  return p;
}

// "to node N: subject" of every message in a packet.
std::vector<std::string> PacketMessages(const std::string& bytes) {
  std::vector<std::string> messages;
  for (size_t at = 0; at + MailRecordLength <= bytes.size();) {
    const MailRecord m = DecodeMail(bytes.substr(at, MailRecordLength));
    auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
    messages.push_back("to node " + trim(m.recipientAddress) + ": " + trim(m.subject));
    at += MailRecordLength + static_cast<size_t>(m.textLength);
  }
  return messages;
}

std::vector<std::string> AddedLogLines(const std::string& before, const std::string& after) {
  std::vector<std::string> lines = TextLines(after);
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(TextLines(before).size()));
  return lines;
}

class SampleBbs : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.MakeDir("dos");
    const RunResult made = test::MakeSampleBbs(tree.Path("dos/ZYNK"));
    ASSERT_EQ(made.status, 0) << made.err;
    tree.MakeDir("tmp");
    options.directory = tree.Path("dos/ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};
    options.setEnv = {{"TMPDIR", tree.Path("tmp")}};
  }
  std::string Root() const { return tree.Path("dos/ZYNK"); }
  TempTree tree;
  RunOptions options;
};

// A dry run, then the real run: the tree is untouched by the first, and the second
// changes exactly the files the report listed, mailing and logging what it said.
void ExpectPredicted(const TempTree& tree, const std::string& root, const RunOptions& options,
                     const std::vector<std::string>& switches, const std::string& input = "") {
  RunOptions run = options;
  run.input = input;
  std::vector<std::string> args = {"NETWORKID=1"};
  args.insert(args.end(), switches.begin(), switches.end());
  const auto before = TreeSnapshot(root);
  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("--dry-run");
  const RunResult dry = RunKorva(dryArgs, run);
  EXPECT_EQ(TreeSnapshot(root), before) << "the dry run changed the tree";
  EXPECT_TRUE(tree.List("tmp").empty()) << "the view was left behind";
  const Predicted predicted = ParseReport(dry.out, root);

  const RunResult real = RunKorva(args, run);
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(dry.status, real.status) << dry.err << real.err;
  EXPECT_EQ(dry.out.substr(0, real.out.size()), real.out) << "the run's own output differs";
  const auto after = TreeSnapshot(root);
  EXPECT_EQ(predicted.files, Differences(before, after)) << dry.out;

  std::vector<std::string> mailed;
  for (const char* packet : {"DATA/SPOOL.NET", "DATA/LOCAL.NET"})
    if (after.count(packet)) {
      const std::string old = before.count(packet) ? before.at(packet) : "";
      for (const std::string& m : PacketMessages(after.at(packet).substr(old.size()))) mailed.push_back(m);
    }
  EXPECT_EQ(predicted.mailed, mailed);
  const std::string logBefore = before.count("DATA/NETWORK.LOG") ? before.at("DATA/NETWORK.LOG") : "";
  const std::string logAfter = after.count("DATA/NETWORK.LOG") ? after.at("DATA/NETWORK.LOG") : "";
  EXPECT_EQ(predicted.logLines, AddedLogLines(logBefore, logAfter));
}

TEST_F(SampleBbs, DryRunPredictsTheRealRunForEachSwitchSet) {
  const std::vector<std::vector<std::string>> switchSets = {
      {"/AUTO"}, {"/AUTO", "/VERIFY"}, {"/AUTO", "/RENAME"}, {"/AUTO", "/RENAME", "/VERIFY", "/RESUBSCRIBE"}};
  for (const auto& switches : switchSets) {
    SCOPED_TRACE(::testing::PrintToString(switches));
    TempTree fresh;  // each set on a fresh copy of the sample
    fresh.MakeDir("dos");
    fs::copy(Root(), fresh.Path("dos/ZYNK"), fs::copy_options::recursive);
    fresh.MakeDir("tmp");
    // A killed run's temporary copy, which the next replacement in its directory removes.
    fresh.Write("dos/ZYNK/NET1/.korva-copy-Ab12Cd", "half a copy");
    RunOptions run = options;
    run.directory = fresh.Path("dos/ZYNK");
    run.setEnv["TMPDIR"] = fresh.Path("tmp");
    ExpectPredicted(fresh, fresh.Path("dos/ZYNK"), run, switches);
  }
}

TEST_F(SampleBbs, DryRunReportNamesRequestsBasesAndFiles) {
  const RunResult dry = RunKorva({"NETWORKID=1", "/AUTO", "/RENAME", "--dry-run"}, options);
  ASSERT_EQ(dry.status, 0) << dry.err;
  const Predicted p = ParseReport(dry.out, Root());
  const std::vector<std::string> sections = {"Dry run: nothing was changed. A real run would make these changes:",
                                             "Requests mailed:",
                                             "Remote requests applied:",
                                             "Message bases renamed:",
                                             "Files:",
                                             "Network log lines:"};
  EXPECT_EQ(p.sections, sections) << dry.out;
  EXPECT_NE(dry.out.find("    from node 51: Add Node @51 to Area 100027\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("    CHESS -> 01020500  Chess Corner\n"), std::string::npos) << dry.out;
  // DOS paths as DOS spells them, whatever letter case the run used for them.
  EXPECT_NE(dry.out.find("C:\\ZYNK\\NET1\\K100027.NET: 1 line added, 1 removed\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("(C:\\ZYNK\\DATA\\SPOOL.NET)\n"), std::string::npos) << dry.out;
  EXPECT_EQ(std::regex_search(dry.out, std::regex("C:\\\\[^ \\n]*[a-z]")), false) << dry.out;
  EXPECT_NE(dry.out.find("               - 12\n               + 51\n"), std::string::npos) << dry.out;
}

TEST_F(SampleBbs, InteractiveDryRunTakesTheKeysOfTheRealRun) {
  // Down twice, subscribe the third sub, quit, and answer the creation dialog of the
  // two hosted subs: both runs read the same keys.
  const std::string dialog = "A\n\n\n\n\n\nH\n\n\nN";
  ExpectPredicted(tree, Root(), options, {}, "\x1b[B\x1b[B Q" + dialog + dialog);
}

// The dry run takes the real run's road: where something in the tree makes the real
// run stop, the dry run stops there too, after foretelling the same changes.
TEST_F(SampleBbs, DryRunStopsWhereTheRealRunStops) {
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> make;
  };
  const std::vector<Case> cases = {
      {"a subscriber list that a request adds to is a directory",
       [](const TempTree& t) {
         fs::remove(t.Path("dos/ZYNK/NET1/K100027.NET"));
         t.MakeDir("dos/ZYNK/NET1/K100027.NET");
       }},
      {"a subscriber list that a request changes is read-only",
       [](const TempTree& t) {
         fs::permissions(t.Path("dos/ZYNK/NET1/K100027.NET"), fs::perms::owner_read | fs::perms::group_read);
       }},
      {"a subscriber list that a request changes is a symbolic link",
       [](const TempTree& t) {
         fs::rename(t.Path("dos/ZYNK/NET1/K100027.NET"), t.Path("dos/K27"));
         fs::create_symlink("../../K27", t.Path("dos/ZYNK/NET1/K100027.NET"));
       }},
      {"the name file is a directory", [](const TempTree& t) { t.MakeDir("dos/ZYNK/NET1/KORVA.NAM"); }},
      {"the network log is a directory", [](const TempTree& t) { t.MakeDir("dos/ZYNK/DATA/NETWORK.LOG"); }},
      {"the packet is a directory", [](const TempTree& t) { t.MakeDir("dos/ZYNK/DATA/SPOOL.NET"); }},
  };
  // The trace file's name comes from the clock: the runs may get different ones.
  auto traceNamed = [](const std::set<std::pair<std::string, std::string>>& files) {
    std::set<std::pair<std::string, std::string>> named;
    for (const auto& [verb, path] : files)
      named.insert({verb, std::regex_replace(path, std::regex("^KORVA[0-9]+\\.LOG$"), "KORVAnnn.LOG")});
    return named;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree fresh;
    fresh.MakeDir("dos");
    fs::copy(Root(), fresh.Path("dos/ZYNK"), fs::copy_options::recursive);
    fresh.MakeDir("tmp");
    c.make(fresh);
    RunOptions run = options;
    run.directory = fresh.Path("dos/ZYNK");
    run.setEnv["TMPDIR"] = fresh.Path("tmp");
    const auto before = TreeSnapshot(run.directory);
    const RunResult dry = RunKorva({"NETWORKID=1", "/AUTO", "--dry-run"}, run);
    EXPECT_EQ(TreeSnapshot(run.directory), before) << "the dry run changed the tree";
    const RunResult real = RunKorva({"NETWORKID=1", "/AUTO"}, run);
    EXPECT_EQ(real.status, 1) << real.err;
    EXPECT_EQ(dry.status, real.status) << dry.out;
    EXPECT_EQ(dry.err.substr(0, dry.err.find('\n')), real.err.substr(0, real.err.find('\n')));
    EXPECT_EQ(traceNamed(ParseReport(dry.out, run.directory).files),
              traceNamed(Differences(before, TreeSnapshot(run.directory))))
        << dry.out;
  }
}

TEST_F(SampleBbs, QuietRunReportsOnlyWhatChanged) {
  const auto before = TreeSnapshot(Root());
  const RunResult first = RunKorva({"NETWORKID=1", "/AUTO", "--quiet"}, options);
  ASSERT_EQ(first.status, 0) << first.err;
  const auto changes = Differences(before, TreeSnapshot(Root()));
  const std::vector<std::string> lines = Lines(first.out);
  ASSERT_GE(lines.size(), 2u);
  // Which run: when, the network, this node on it and the BBS; then the counts.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("korva 20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9] "
                                                    "NETWORKID=1 Marrowlink, node 27 \\(Nightjar BBS\\)")))
      << lines[0];
  std::map<std::string, size_t> byVerb;
  for (const auto& change : changes) ++byVerb[change.first];
  EXPECT_EQ(lines[1], "1 request mailed, 3 requests applied, " + std::to_string(byVerb["created"]) +
                          " files created, " + std::to_string(byVerb["changed"]) + " files changed");
  size_t fileLines = 0;
  for (const std::string& line : lines)
    if (line.rfind("    created ", 0) == 0 || line.rfind("    changed ", 0) == 0 || line.rfind("    deleted ", 0) == 0)
      ++fileLines;
  EXPECT_EQ(fileLines, changes.size()) << first.out;
  EXPECT_EQ(first.out.find("Loading Network Configuration"), std::string::npos);

  // Runs until one changes nothing: it prints nothing at all.
  RunResult again;
  for (int run = 0; run < 3; ++run) {
    again = RunKorva({"NETWORKID=1", "/AUTO", "--quiet"}, options);
    ASSERT_EQ(again.status, 0) << again.err;
    if (again.out.empty()) break;
  }
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "");
}

TEST_F(SampleBbs, ListMatchesTheSelectionScreenAndChangesNothing) {
  const auto before = TreeSnapshot(Root());
  const RunResult list = RunKorva({"NETWORKID=1", "--list"}, options);
  ASSERT_EQ(list.status, 0) << list.err;
  const RunResult json = RunKorva({"NETWORKID=1", "--list", "--json"}, options);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(TreeSnapshot(Root()), before);
  EXPECT_TRUE(tree.List("tmp").empty());

  // The screen's first frame: its list lines, "│kind│status│title│topic│".
  RunOptions keys = options;
  keys.input = "QA\n\n\n\n\n\nH\n\n\nNA\n\n\n\n\n\nH\n\n\nN";
  const RunResult screen = RunKorva({"NETWORKID=1"}, keys);
  ASSERT_EQ(screen.status, 0) << screen.err;
  const std::string bar = "\u2502";
  std::vector<std::vector<std::string>> frame;
  for (const std::string& line : Lines(screen.out)) {
    if (line.find("AutoReq") == std::string::npos && line.find("Secured") == std::string::npos &&
        line.find("AutoSub") == std::string::npos)
      continue;
    std::vector<std::string> cells;
    for (size_t at = line.find(bar); at != std::string::npos;) {
      const size_t next = line.find(bar, at + bar.size());
      if (next == std::string::npos) break;
      std::string cell = line.substr(at + bar.size(), next - at - bar.size());
      cell.erase(cell.find_last_not_of(' ') + 1);
      cell.erase(0, cell.find_first_not_of(' ') == std::string::npos ? cell.size() : cell.find_first_not_of(' '));
      cells.push_back(cell);
      at = next;
    }
    frame.push_back(cells);
    if (frame.size() == 13) break;  // the first frame
  }
  ASSERT_EQ(frame.size(), 13u) << screen.out;

  const std::vector<std::string> rows = Lines(list.out);
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  ASSERT_EQ(parsed["subs"].size(), rows.size());
  // Whole numbers are integers in the JSON text, not 27.0.
  EXPECT_TRUE(parsed["network"]["node"].is_number_integer()) << json.out;
  EXPECT_EQ(parsed["network"]["node"], 27);
  for (size_t i = 0; i < frame.size(); ++i) {
    std::vector<std::string> fields;
    std::istringstream in(rows[i]);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    fields.resize(8);
    const nlohmann::json& sub = parsed["subs"][i];
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(frame[i][0], fields[2]);  // kind
    const std::string status = sub["hostedHere"] ? "Host" : sub["new"] ? "New" : "";
    EXPECT_EQ(frame[i][1], status);
    EXPECT_EQ(frame[i][2], fields[6]);  // title
    EXPECT_EQ(frame[i][3], fields[7]);  // topic
    EXPECT_EQ(std::to_string(sub["sub"].get<int>()), fields[0]);
    EXPECT_EQ(std::to_string(sub["host"].get<int>()), fields[1]);
    EXPECT_EQ(sub["subscribed"].get<bool>() ? "yes" : "no", fields[4]);
    EXPECT_EQ(sub["base"].get<std::string>(), fields[5]);
    EXPECT_EQ(sub["title"].get<std::string>(), fields[6]);
  }
  // The sample's hosts, as SUBSLIST.NET names them.
  EXPECT_EQ(rows[4].substr(0, rows[4].find("\tSecured")), "20500\t12");
}

// A small tree of the tests: the fatal end of a run is the dry run's too, and it
// leaves no trace file behind.
// A report that cannot reach its reader: a full disk fails the run; a reader that
// leaves early (SIGPIPE) still gets the view removed.
TEST_F(SampleBbs, ReportThatCannotBeWrittenFailsTheRun) {
  const std::string korva = KORVA_BINARY;
  const struct {
    std::string shell;
    int status;
  } cases[] = {
      {korva + " NETWORKID=1 /AUTO --dry-run >/dev/full", 1},
      {korva + " --check NETWORKID=1 >/dev/full", 1},
      {korva + " --list NETWORKID=1 >/dev/full", 1},
      {korva + " NETWORKID=1 /AUTO --dry-run --quiet --report /dev/full", 1},
      // The reader is gone before the run writes a byte: it starts once the pipe's other
      // end has closed.
      {"{ sleep 1; exec " + korva + " NETWORKID=1 /AUTO --dry-run; } | true; exit ${PIPESTATUS[0]}", 128 + SIGPIPE},
  };
  const auto before = TreeSnapshot(Root());
  for (const auto& c : cases) {
    const RunResult run = test::RunProgram("/bin/bash", {"-c", c.shell}, options);
    EXPECT_EQ(run.status, c.status) << c.shell << "\n" << run.err;
    EXPECT_TRUE(tree.List("tmp").empty()) << c.shell << ": the view was left behind";
    EXPECT_EQ(TreeSnapshot(Root()), before) << c.shell;
    if (c.shell.find("--report") != std::string::npos) {
      EXPECT_NE(run.err.find("korva: cannot write the report to /dev/full (No space left on device)"),
                std::string::npos)
          << run.err;
    }
  }
}

// A tree of a hundred nodes whose run applies some ninety requests.
class BenchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult made = test::RunProgram(
        "/usr/bin/python3", {std::string(KORVA_SOURCE_DIR) + "/tools/bench/gentree.py", "--scale", "0.01", tree.Path("gen")},
        {});
    ASSERT_EQ(made.status, 0) << made.err;
    options.directory = tree.Path("gen/ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};
  }
  TempTree tree;
  RunOptions options;
};

// The quiet lines stop at twenty of each kind; the report file holds all of them, and
// is itself no change of the run, though it lies in the tree.
TEST_F(BenchTree, QuietReportIsCutAndTheReportFileIsWhole) {
  fs::copy(tree.Path("gen"), tree.Path("copy"), fs::copy_options::recursive);
  fs::copy(tree.Path("gen"), tree.Path("plain"), fs::copy_options::recursive);
  const RunResult run = RunKorva({"NETWORKID=1", "/AUTO", "--quiet", "--report", "REPORT.TXT"}, options);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  std::vector<std::string> applied;
  for (const std::string& line : lines)
    if (line.rfind("    applied  ", 0) == 0) applied.push_back(line);
  ASSERT_EQ(applied.size(), 21u) << run.out;
  EXPECT_TRUE(std::regex_match(applied.back(), std::regex("    applied  \\.\\.\\. and [0-9]+ more"))) << applied.back();
  const size_t more = std::stoul(applied.back().substr(applied.back().find("and ") + 4));
  EXPECT_NE(lines[1].find(std::to_string(20 + more) + " requests applied"), std::string::npos) << lines[1];
  EXPECT_EQ(run.out.find("REPORT.TXT"), std::string::npos) << run.out;

  // Without a report file the same lines below the heading: what they count is read
  // without the details that only the report file shows.
  RunOptions plain = options;
  plain.directory = tree.Path("plain/ZYNK");
  const RunResult alone = RunKorva({"NETWORKID=1", "/AUTO", "--quiet"}, plain);
  ASSERT_EQ(alone.status, 0) << alone.err;
  const std::vector<std::string> aloneLines = Lines(alone.out);
  ASSERT_FALSE(aloneLines.empty());
  EXPECT_EQ(std::vector<std::string>(aloneLines.begin() + 1, aloneLines.end()),
            std::vector<std::string>(lines.begin() + 1, lines.end()));

  const std::string whole = tree.Read("gen/ZYNK/REPORT.TXT");
  EXPECT_EQ(whole.substr(0, whole.find('\n')), lines[0]);
  EXPECT_NE(whole.find("\n\nThe run made these changes:\n"), std::string::npos) << whole;
  for (size_t i = 0; i < 20; ++i)
    EXPECT_NE(whole.find("\n    " + applied[i].substr(13) + "\n"), std::string::npos) << applied[i];
  const std::string section = whole.substr(whole.find("Remote requests applied:\n"));
  EXPECT_EQ(Lines(section.substr(0, section.find("\n\n"))).size(), 1 + 20 + more) << section;

  // JSON: the same run on a copy of the tree.
  RunOptions copy = options;
  copy.directory = tree.Path("copy/ZYNK");
  const RunResult json = RunKorva({"NETWORKID=1", "/AUTO", "--quiet", "--json", "--report", tree.Path("r.json")}, copy);
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json parsed = nlohmann::json::parse(tree.Read("r.json"));
  EXPECT_EQ(parsed["applied"].size(), 20 + more);
  EXPECT_EQ(parsed["dryRun"], false);
  EXPECT_EQ(parsed["status"], 0);
  EXPECT_TRUE(parsed["network"]["node"].is_number_integer());
  EXPECT_EQ(parsed["network"]["name"], "Benchnet");
  std::set<std::string> files;
  for (const auto& file : parsed["files"]) files.insert(file["change"].get<std::string>() + " " + file["dosPath"].get<std::string>());
  for (const std::string& line : lines)
    for (const char* verb : {"created", "changed", "deleted"})
      if (line.rfind(std::string("    ") + verb + "  ", 0) == 0 && line.find("... and") == std::string::npos) {
        EXPECT_TRUE(files.count(verb + std::string(" ") + line.substr(13))) << line;
      }
}

TEST(DryRun, FatalRunEndsAsTheRealRunAndLeavesNoTraceFile) {
  TempTree tree;
  test::WriteBbsConfig(tree);
  tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@27 Test BBS"}));
  tree.MakeDir("tmp");
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  options.setEnv = {{"TMPDIR", tree.Path("tmp")}};
  const auto before = TreeSnapshot(tree.Path("ZYNK"));
  const RunResult dry = RunKorva({"NETWORKID=1", "/AUTO", "--dry-run"}, options);
  EXPECT_EQ(dry.status, 1);
  EXPECT_EQ(dry.err.substr(0, dry.err.find('\n')), "*** Fatal Error - SUBSLIST.NET missing ***");
  EXPECT_EQ(dry.err.find("trace file"), std::string::npos) << dry.err;
  EXPECT_NE(dry.out.find("Dry run: nothing was changed.\nA real run would stop with the same error, after these "
                         "changes:\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(TreeSnapshot(tree.Path("ZYNK")), before);
  EXPECT_TRUE(tree.List("tmp").empty());
  // The report file holds the fatal line too; one that cannot be made stops the run
  // before it starts.
  const RunResult kept = RunKorva({"NETWORKID=1", "/AUTO", "--dry-run", "--report", tree.Path("report.txt")}, options);
  EXPECT_EQ(kept.status, 1);
  EXPECT_NE(tree.Read("report.txt").find("\n*** Fatal Error - SUBSLIST.NET missing ***\n"), std::string::npos)
      << tree.Read("report.txt");
  const RunResult unmade = RunKorva({"NETWORKID=1", "/AUTO", "--quiet", "--report", tree.Path("none/report.txt")}, options);
  EXPECT_EQ(unmade.status, 1);
  EXPECT_EQ(unmade.err.find("Fatal Error"), std::string::npos) << unmade.err;
  EXPECT_NE(unmade.err.find("korva: cannot write the report to " + tree.Path("none/report.txt")), std::string::npos)
      << unmade.err;
  EXPECT_EQ(TreeSnapshot(tree.Path("ZYNK")), before);
  // The trace file is named, its lines (the files the run opened) are not.
  EXPECT_NE(dry.out.find(".LOG: the trace file, "), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("syspaths.cfg"), std::string::npos) << dry.out;
  // The real run leaves its trace file, which the report foretold.
  const Predicted p = ParseReport(dry.out, tree.Path("ZYNK"));
  const RunResult real = RunKorva({"NETWORKID=1", "/AUTO"}, options);
  EXPECT_EQ(real.status, 1);
  EXPECT_NE(real.err.find("trace file"), std::string::npos) << real.err;
  // The trace file's name comes from the clock: the runs may get different ones.
  auto traceNamed = [](std::set<std::pair<std::string, std::string>> files) {
    std::set<std::pair<std::string, std::string>> named;
    for (const auto& [verb, path] : files)
      named.insert({verb, std::regex_replace(path, std::regex("^KORVA[0-9]+\\.LOG$"), "KORVAnnn.LOG")});
    return named;
  };
  EXPECT_EQ(traceNamed(p.files), (std::set<std::pair<std::string, std::string>>{{"created", "KORVAnnn.LOG"}}))
      << dry.out;
  EXPECT_EQ(traceNamed(p.files), traceNamed(Differences(before, TreeSnapshot(tree.Path("ZYNK")))));

  // --quiet says that the run stopped, under the line naming the run.
  const RunResult quiet = RunKorva({"NETWORKID=1", "/AUTO", "--quiet"}, options);
  EXPECT_EQ(quiet.status, 1);
  const std::vector<std::string> lines = Lines(quiet.out);
  ASSERT_EQ(lines.size(), 4u) << quiet.out;
  EXPECT_EQ(lines[0].find("NETWORKID=1 Marrowlink, node 27 (Test BBS)"), 23u) << lines[0];
  EXPECT_EQ(lines[1], "The run stopped with a fatal error, after these changes:");
  EXPECT_EQ(lines[2], "1 file created");
  // The trace file by its DOS path, as every other file.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("    created  C:\\\\ZYNK\\\\KORVA[0-9]+\\.LOG"))) << lines[3];
}

// Every signal that ends a run removes the view before the run goes.
TEST(DryRun, QuitSignalsRemoveTheView) {
  const struct {
    int signal, status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& c : cases) {
    TempTree tree;
    test::WriteBbsConfig(tree);
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "     1234      5678 General chat"}));
    tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@27 Test BBS"}));
    tree.MakeDir("tmp");
    RunOptions options;
    options.directory = tree.Path("ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};
    options.setEnv = {{"TMPDIR", tree.Path("tmp")}};
    options.keepInputOpen = true;  // the selection screen waits for a key
    options.interruptAfterMs = 0;
    options.interruptWhenShown = "{Spacebar subscribes/drops}";  // the view is up, the screen waits
    options.interruptSignal = c.signal;
    const auto before = TreeSnapshot(tree.Path("ZYNK"));
    const RunResult run = RunKorva({"NETWORKID=1", "--dry-run"}, options);
    EXPECT_EQ(run.status, c.status) << c.signal;
    EXPECT_TRUE(tree.List("tmp").empty()) << c.signal;
    EXPECT_EQ(TreeSnapshot(tree.Path("ZYNK")), before) << c.signal;
  }
}

}  // namespace
}  // namespace korva

// --check on small trees made to show one thing each, on trees that stop the run, and
// on the sample BBS. Findings are read from --check --json.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/text.h"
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

// Sub lines are read by fixed columns: the number from columns 1 to 9, the host from columns 11 to
// 19, the title from column 21 on. Sub 1234 belongs to node 5678, and sub 100027 to node 27, which
// is this system in the sound tree, so cases have one sub hosted elsewhere and one hosted here.
const std::string SubsList = DosLines({"   Area #           General", "     1234      5678 General chat",
                                       "   100027        27 Retro Gaming"});
// The letters SC, after 2 characters and 70 blanks, stand in columns 73 and 74 and mark node 1 as
// the co-ordinator. Both hosts of SubsList are members here, and so is this system, so the list
// gives no finding until a case replaces it.
const std::string BbsList = DosLines({"@1" + std::string(70, ' ') + "SC", "@27 Test BBS", "@5678 Far Away"});

// Nine fields of 40 bytes with no separators, 360 bytes in all. Position alone tells them apart:
// the main directory is first, the data directory third and the message directory eighth, so the
// empty fields must stay to keep the later ones in place.
std::string SystemPaths(const std::string& mainDir, const std::string& dataDir) {
  std::string paths;
  for (const std::string& field :
       {mainDir, std::string("C:\\ZYNK\\GFILES"), dataDir, std::string(), std::string(), std::string(), std::string(),
        std::string("C:\\ZYNK\\MSGS"), std::string()})
    paths += PadText(field, 40);
  return paths;
}

// The starting point of each case: a tree in which the check finds no problem. It has to be
// written before a case makes its change, since cases overwrite or remove some of these files.
void WriteSound(const TempTree& tree) {
  test::WriteBbsConfig(tree);
  tree.Write("ZYNK/NET1/SUBSLIST.NET", SubsList);
  tree.Write("ZYNK/NET1/BBSLIST.NET", BbsList);
}

// The drive mapping is inferred from the starting directory here. KORVA_DRIVE_C is removed from
// the environment so that a value set on the machine running the tests cannot decide it instead.
RunOptions InZynk(const TempTree& tree) {
  RunOptions options;
  options.directory = tree.Path("ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  return options;
}

// Runs the program with --check, then --json if asked for, then the words of the run to be
// checked. The result carries the exit status and both output streams, which callers compare.
RunResult Check(const TempTree& tree, const std::vector<std::string>& words = {"NETWORKID=1"}, bool json = false) {
  std::vector<std::string> args = {"--check"};
  if (json) args.push_back("--json");
  args.insert(args.end(), words.begin(), words.end());
  return RunKorva(args, InZynk(tree));
}

// An "Add" request of another system in the e-mail store.
std::string Request(const std::string& subject, const std::string& sender) {
  // The subject carries the whole request. The text length stays 0, so the encoded record of 582
  // bytes is a complete message by itself and can be written as the entire e-mail store.
  MailRecord m;
  m.status = 1;
  m.senderName = "KORVA AreaFix";
  m.senderAddress = sender;
  m.network = 1;
  m.subject = subject;
  return EncodeMail(m);
}

// Problem and Note each ask for a finding in that list of the report. Nothing is stricter about
// the path: a finding in either list that names it fails the case, whatever its text.
struct Expected {
  enum { Problem, Note, Nothing } kind;
  std::string path;  // DOS, as --check shows it; "" for a finding about no file
  std::string what;  // a part of its text; with Nothing, no finding names path at all
  std::string host = "";  // the host file it names, below the tree's root, where it matters
};

// One case: make is applied on top of WriteSound, and the check is then run with words. A case may
// expect several findings, and findings it does not list are not held against it.
struct Tree {
  const char* name;
  std::function<void(const TempTree&)> make;
  std::vector<Expected> expected;
  std::vector<std::string> words = {"NETWORKID=1"};
};

// Both prefixes end in a backslash, so a file name is appended directly to give the path as the
// report shows it.
const std::string Net = "C:\\ZYNK\\NET1\\";
const std::string Data = "C:\\ZYNK\\DATA\\";

// The single 131-byte record names the message base OLDNEWS, and that name leads to OLDNEWS.NET in
// the message directory, where the link line stands. Both files are needed: the number after the
// equals sign is the sub that the findings speak of.
void Link(const TempTree& t, const std::string& line) {
  t.Write("ZYNK/DATABASE.CFG", PadText("OLDNEWS", 131));
  t.Write("ZYNK/MSGS/OLDNEWS.NET", line + "\r\n");
}

void AppendSubLine(const TempTree& t, const std::string& line) { t.Write("ZYNK/NET1/SUBSLIST.NET", SubsList + line + "\r\n"); }

// Descriptor of a lock taken by a case's make function, or -1 for none. It is kept outside the
// case because the lock must last until the check has finished; the test loop then closes it.
int lockHolder = -1;

// Built once, on the first call. The expected texts are fixed at that moment too, including the
// process id in the lock case, which is that of the test process because it holds the lock itself.
const std::vector<Tree>& Trees() {
  static const std::vector<Tree> trees = {
      {"quoted network number",
       [](const TempTree& t) {
         // Network 2 is given a complete NET.2, so the quotes around its number are the one thing
         // that keeps it from being configured. The same file thus gets a problem for the network
         // asked for and a note that explains it.
         t.Write("ZYNK/DATA/NETWORKS.LST", "1,1,Marrowlink\r\n\"2\",1,\"Fenwire\"\r\n");
         t.Write("ZYNK/DATA/NET.2", "systemid=27\r\nnetdir=C:\\ZYNK\\NET1\r\n");
       },
       {{Expected::Problem, Data + "NETWORKS.LST", "NETWORKID=2 is not a configured network"},
        {Expected::Note, Data + "NETWORKS.LST", "line 2: the network number is in quotes"}},
       {"NETWORKID=2"}},
      {"line without a network number", [](const TempTree& t) { t.Write("ZYNK/DATA/NETWORKS.LST", "1,1,Marrowlink\r\nMarrowlink\r\n"); },
       {{Expected::Note, Data + "NETWORKS.LST", "line 2: names no network number"}}},
      {"only network 3 listed: NETWORKID=1 is the built-in entry",
       [](const TempTree& t) { t.Write("ZYNK/DATA/NETWORKS.LST", "3,1,Thirdnet\r\n"); },
       {{Expected::Nothing, Data + "NETWORKS.LST", ""}}},
      {"link to a reserved sub number",
       [](const TempTree& t) {
         // Sub 150 has to be listed as well as linked; otherwise the link would be reported as one
         // to an unlisted sub, as in the next case. One number gives two notes, one for each file
         // it appears in.
         AppendSubLine(t, "      150      5678 Reserved");
         Link(t, "1=150");
       },
       {{Expected::Note, "C:\\ZYNK\\MSGS\\OLDNEWS.NET", "links sub 150, a reserved number"},
        {Expected::Note, Net + "SUBSLIST.NET", "line 4: sub number 150: numbers 100 to 199 are reserved"}}},
      {"link to a sub no longer listed", [](const TempTree& t) { Link(t, "1=31337"); },
       {{Expected::Note, "C:\\ZYNK\\MSGS\\OLDNEWS.NET", "links sub 31337, which SUBSLIST.NET does not list"}}},
      {"subscriber list that is a link",
       [](const TempTree& t) {
         // Sub 100027 is hosted here, so verification thins its list: 5678 is a member and stays,
         // 99 is not and is dropped, and the changed list would be copied over the link. Without a
         // node to drop, nothing would be written. The link's target is relative to NET1, two
         // levels below the root.
         t.Write("elsewhere.net", "5678\r\n99\r\n");
         fs::create_symlink("../../elsewhere.net", t.Path("ZYNK/NET1/K100027.NET"));
       },
       {{Expected::Problem, Net + "K100027.NET", "(Is a symbolic link) ***"}},
       {"NETWORKID=1", "/VERIFY"}},
      {"marker that is a link the run leaves alone",
       [](const TempTree& t) {
         // The host of sub 1234 is node 5678, not this system, so its marker is still wanted and
         // CheckMarker returns before deleting anything. A link that is not written to deserves no
         // finding.
         t.Write("elsewhere.net", "5678\r\n");
         fs::create_symlink("../../elsewhere.net", t.Path("ZYNK/NET1/KK1234.NET"));
       },
       {{Expected::Nothing, Net + "KK1234.NET", ""}}},
      {"history without a write bit",
       [](const TempTree& t) {
         // One history entry, a sub number and its host. Host 4321 differs from the 5678 in
         // SubsList, so the history is out of date. The write bits go last, since the file has to
         // be written first.
         t.Write("ZYNK/NET1/KORVA.DAT", test::Int32Bytes(1234) + test::Int32Bytes(4321));  // an old host
         chmod(t.Path("ZYNK/NET1/KORVA.DAT").c_str(), 0444);
       },
       {{Expected::Problem, Net + "KORVA.DAT", "(Permission denied) ***"}}},
      {"node number that is not whole",
       [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "systemid=27.4\r\nnetdir=C:\\ZYNK\\NET1\r\n"); },
       {{Expected::Problem, Net + "BBSLIST.NET", "this BBS's node 27.4 is not a member node"},
        {Expected::Note, Data + "NET.1", "reads as 27.4, which the run compares exactly"}}},
      {"first line of NET.1 is no node line", [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "netdir=C:\\ZYNK\\NET1\r\n"); },
       {{Expected::Note, Data + "NET.1", "gives this BBS's node number: it reads as 0"}}},
      {"NUL-padded syspaths.cfg",
       [](const TempTree& t) {
         // "C:\ZYNK" has 7 characters, so replacing the next 33 pads the first 40-byte field with
         // NULs instead of blanks. The total length is unchanged and the other fields keep their
         // offsets.
         std::string paths = SystemPaths("C:\\ZYNK", "C:\\ZYNK\\DATA");
         paths.replace(7, 33, std::string(33, '\0'));
         t.Write("ZYNK/SYSPATHS.CFG", paths);
       },
       {{Expected::Problem, "", "Drive C: is not mapped"}, {Expected::Nothing, "MAIN.CFG", ""}}},
      {"interactive session running",
       [](const TempTree& t) {
         // This trace file and the work file below it are reported as leftovers in other cases.
         // Here they belong to the session holding the lock, so neither may be named.
         t.Write("ZYNK/KORVA123.LOG", "C:\\ZYNK\\NET1\\subslist.net,INPUT,READ,1,0\r\n");
         t.Write("ZYNK/NET1/KORVA.NAM", std::string(64, ' '));
         // The lock is on the ZYNK directory and lasts as long as this open descriptor. O_CLOEXEC
         // keeps the descriptor out of the program under test, which must meet the lock as a
         // stranger and not share it.
         lockHolder = open(t.Path("ZYNK").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         flock(lockHolder, LOCK_EX);
       },
       // The holder's pid where the host lists its locks.
       {{Expected::Problem, "",
         fs::exists("/proc/locks") ? "a run is in progress (pid " + std::to_string(getpid()) + ")"
                                   : "a run is in progress"},
        {Expected::Nothing, "KORVA123.LOG", ""},
        {Expected::Nothing, Net + "KORVA.NAM", ""}}},
      {"sub number running into the host column", [](const TempTree& t) { AppendSubLine(t, "100700 60 Weather Watch"); },
       {{Expected::Note, Net + "SUBSLIST.NET",
         "line 4: read by columns: sub 10070060 from columns 1-9 \"100700 60\", host 0"}}},
      {"line with a tab", [](const TempTree& t) { AppendSubLine(t, "   100028\t27 Tabbed"); },
       {{Expected::Note, Net + "SUBSLIST.NET", "line 4: holds a tab"}}},
      {"title cut to its field",
       [](const TempTree& t) { AppendSubLine(t, "   100029        27 A title far too long for its thirty-two columns"); },
       {{Expected::Note, Net + "SUBSLIST.NET", "line 4: the title is cut to its 32 characters: \"A title far too long for its thi\""}}},
      {"no heading",
       [](const TempTree& t) { t.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"     1234      5678 General chat"})); },
       {{Expected::Note, Net + "SUBSLIST.NET", "1 sub has no topic"}}},
      {"no sub line",
       [](const TempTree& t) { t.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "General chat, sub 1234"})); },
       {{Expected::Problem, Net + "SUBSLIST.NET", "no sub line"}}},
      {"no node lines", [](const TempTree& t) { t.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"Members:"})); },
       {{Expected::Problem, Net + "BBSLIST.NET", "no node line"}}},
      {"no co-ordinator", [](const TempTree& t) { t.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@1", "@27 Test BBS"})); },
       {{Expected::Problem, Net + "BBSLIST.NET", "no line marks the SUBSLIST co-ordinator"}}},
      {"not a member", [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "systemid=99\r\nnetdir=C:\\ZYNK\\NET1\r\n"); },
       {{Expected::Problem, Net + "BBSLIST.NET", "this BBS's node 99 is not a member node"}}},
      {"short main.cfg", [](const TempTree& t) { t.Write("ZYNK/MAIN.CFG", PadText("Test BBS", 80)); },
       {{Expected::Note, "MAIN.CFG", "80 bytes, not the 362 of its record"}}},
      {"database.cfg of part records", [](const TempTree& t) { t.Write("ZYNK/DATABASE.CFG", std::string(200, ' ')); },
       {{Expected::Note, "C:\\ZYNK\\DATABASE.CFG", "200 bytes are not whole records of 131"}}},
      {"email.dat of part records", [](const TempTree& t) { t.Write("ZYNK/MSGS/EMAIL.DAT", std::string(600, '\0')); },
       {{Expected::Note, "C:\\ZYNK\\MSGS\\EMAIL.DAT", "600 bytes are not whole records of 582"}}},
      {"request for a sub that takes no subscribers",
       [](const TempTree& t) { t.Write("ZYNK/MSGS/EMAIL.DAT", Request("Add Node @5678 to Area 5000", "5678")); },
       {{Expected::Note, "C:\\ZYNK\\MSGS\\EMAIL.DAT", "record 1, \"Add Node @5678 to Area 5000\", is left unanswered"}}},
      {"subscriber list line that a request passes over",
       [](const TempTree& t) {
         // The trailing blank is the point: the line reads as the number 5678 but differs from the
         // text "5678". The request below asks to delete that node from sub 100027, which this
         // system hosts, so the difference matters to its outcome.
         t.Write("ZYNK/NET1/K100027.NET", "5678 \r\n");
         t.Write("ZYNK/MSGS/EMAIL.DAT", Request("Delete Node @5678 from Area 100027", "5678"));
       },
       {{Expected::Note, Net + "K100027.NET", "line 1: \"5678 \" is not node 5678 written alone"}}},
      {"work file", [](const TempTree& t) { t.Write("ZYNK/NET1/KORVA.NAM", std::string(64, ' ')); },
       {{Expected::Problem, Net + "KORVA.NAM", "work file left behind"}}},
      {"copy left behind", [](const TempTree& t) { t.Write("ZYNK/DATA/.korva-copy-x1Y2z3", "half"); },
       {{Expected::Problem, Data + ".KORVA-COPY-X1Y2Z3", "temporary file of a copy left behind",
         "ZYNK/DATA/.korva-copy-x1Y2z3"}}},
      // The host path is the file's own name, spelt as it is, also where the run that
      // the check made through its view has cleared the leftover (beside a list it
      // replaces).
      {"copy left behind where the run replaces a file",
       [](const TempTree& t) {
         t.Write("ZYNK/NET1/.korva-copy-AbC123", "x");
         t.Write("ZYNK/NET1/K100300.NET", "12\n27\n30\r\n");
       },
       {{Expected::Problem, Net + ".KORVA-COPY-ABC123", "temporary file of a copy left behind",
         "ZYNK/NET1/.korva-copy-AbC123"}}},
      {"trace file", [](const TempTree& t) { t.Write("ZYNK/KORVA123.LOG", "C:\\ZYNK\\NET1\\subslist.net,INPUT,READ,1,0\r\n"); },
       {{Expected::Problem, "KORVA123.LOG", "trace file of a run that stopped"}}},
  };
  return trees;
}

// Builds a fresh tree for each case, so no case sees another's files, and searches the JSON report
// for the expected findings. It also requires that the check leaves the tree exactly as it was.
TEST(Check, EachTreeGivesItsFinding) {
  for (const Tree& c : Trees()) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    WriteSound(tree);
    c.make(tree);
    // Taken after the case has made its change and before the program starts, so a difference can
    // come only from the check.
    const auto before = TreeSnapshot(tree.Root());
    const RunResult run = Check(tree, c.words, true);
    // The lock is released before the first assertion that can leave the test, so a failure does
    // not keep it held. Resetting to -1 stops the next round from closing a descriptor number that
    // may have been reused.
    if (lockHolder >= 0) close(lockHolder);
    lockHolder = -1;
    EXPECT_EQ(TreeSnapshot(tree.Root()), before);
    // With exceptions turned off, malformed output gives a discarded value. The assertion after it
    // can then show what the program printed.
    const nlohmann::json report = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
    // Problems alone decide the exit status: notes without a problem still give 0.
    EXPECT_EQ(run.status, report["problems"].empty() ? 0 : 1) << run.out;
    for (const Expected& e : c.expected) {
      // named records that some finding has the path, found that one also has the right kind and
      // text. Expected::Nothing is judged by the first, the other kinds by the second.
      bool named = false, found = false;
      for (const char* list : {"problems", "notes"})
        for (const auto& item : report[list]) {
          if (item["path"] != e.path) continue;
          named = true;
          const bool problem = std::string(list) == "problems";
          const std::string what = (item.contains("line") ? "line " + item["line"].dump() + ": " : "") +
                                   item["what"].get<std::string>();
          // Kind and list must agree: a Problem counts only in the problems list and a Note only
          // in the notes, so a finding of the right text but the wrong weight does not satisfy the
          // case.
          if ((e.kind == Expected::Problem) == problem && what.find(e.what) != std::string::npos) {
            found = true;
            // Each matched problem must tell the operator what to do; a note may leave that empty.
            EXPECT_FALSE(item["todo"].get<std::string>().empty() && problem) << item;
            // A full DOS path must come with a host path inside the tree. Findings about no file,
            // or with a bare name such as MAIN.CFG, are exempt.
            if (e.path.starts_with("C:\\")) {
              EXPECT_TRUE(item["host"].get<std::string>().starts_with(tree.Root())) << item;
            }
            if (!e.host.empty()) {
              EXPECT_EQ(item["host"].get<std::string>(), tree.Path(e.host)) << item;
            }
          }
        }
      if (e.kind == Expected::Nothing)
        EXPECT_FALSE(named) << e.path << "\n" << run.out;
      else
        EXPECT_TRUE(found) << e.path << ": " << e.what << "\n" << run.out;
    }
  }
}

// The fatal line of a run, and the problem --check gives for the same tree.
struct StoppingTree {
  const char* name;
  std::function<void(const TempTree&)> breakIt;
  // Given to the real run and to the check alike, so both judge the same command line. Two cases
  // change these words and leave the tree sound.
  std::vector<std::string> words = {"NETWORKID=1", "/AUTO"};
};

// Ties the check to the program's real behaviour: instead of listing messages here, it takes the
// fatal text from an actual run and looks for it among the check's problems.
TEST(Check, NamesTheFatalLineOfEveryRunThatStops) {
  const std::vector<StoppingTree> trees = {
      {"no syspaths.cfg", [](const TempTree& t) { fs::remove(t.Path("ZYNK/SYSPATHS.CFG")); }},
      {"no NETWORKID=", [](const TempTree&) {}, {"/AUTO"}},
      {"network not configured", [](const TempTree&) {}, {"NETWORKID=5", "/AUTO"}},
      {"unmapped drive", [](const TempTree& t) { t.Write("ZYNK/SYSPATHS.CFG", SystemPaths("D:\\BBS", "D:\\BBS\\DATA")); }},
      {"missing data directory",
       [](const TempTree& t) { t.Write("ZYNK/SYSPATHS.CFG", SystemPaths("C:\\ZYNK", "C:\\ZYNK\\NODATA")); }},
      {"no networks.lst", [](const TempTree& t) { fs::remove(t.Path("ZYNK/DATA/NETWORKS.LST")); }},
      {"no netdir=", [](const TempTree& t) { t.Write("ZYNK/DATA/NET.1", "systemid=27\r\n"); }},
      {"no SUBSLIST.NET", [](const TempTree& t) { fs::remove(t.Path("ZYNK/NET1/SUBSLIST.NET")); }},
      {"no BBSLIST.NET", [](const TempTree& t) { fs::remove(t.Path("ZYNK/NET1/BBSLIST.NET")); }},
      {"database.cfg a directory", [](const TempTree& t) { t.MakeDir("ZYNK/DATABASE.CFG"); }},
  };
  for (const StoppingTree& c : trees) {
    SCOPED_TRACE(c.name);
    // Two identical trees, because the real run may write files before it stops. The check must
    // see the tree as that run first found it.
    TempTree ran, checked;
    for (const TempTree* tree : {&ran, &checked}) {
      WriteSound(*tree);
      c.breakIt(*tree);
    }
    const RunResult run = RunKorva(c.words, InZynk(ran));
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const std::string head = "*** Fatal Error - ";
    const size_t at = run.err.find(head);
    ASSERT_NE(at, std::string::npos) << run.err;
    // Cuts out what stands between the head and the closing " ***": "*** Fatal Error - X ***"
    // gives X. The blank in the search text matters, since the head itself starts with three
    // asterisks and would otherwise match at once.
    std::string x = run.err.substr(at + head.size(), run.err.find(" ***", at) - at - head.size());
    // Paths under the tree differ between the two copies.
    for (size_t p = x.find(ran.Root()); p != std::string::npos; p = x.find(ran.Root()))
      x.replace(p, ran.Root().size(), checked.Root());

    const auto before = TreeSnapshot(checked.Root());
    const RunResult check = Check(checked, c.words, true);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(TreeSnapshot(checked.Root()), before);
    const nlohmann::json report = nlohmann::json::parse(check.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << check.out << check.err;
    bool named = false;
    // The fatal text need only be part of a problem's text, so the check may add words around it.
    // One match is enough.
    for (const auto& item : report["problems"]) named = named || item["what"].get<std::string>().find(x) != std::string::npos;
    EXPECT_TRUE(named) << x << "\n" << check.out;
  }
}

TEST(Check, TextReportNamesTheMappingAndFitsTheScreen) {
  TempTree tree;
  WriteSound(tree);
  const RunResult inferred = Check(tree);
  EXPECT_EQ(inferred.status, 0) << inferred.out;
  // A fact longer than a line goes on, indented, on the next.
  EXPECT_NE(inferred.out.find("Drive C: is " + tree.Root() + ", inferred from the starting directory\n    " +
                              tree.Path("ZYNK") + "\n"),
            std::string::npos)
      << inferred.out;
  EXPECT_NE(inferred.out.find("Networks in C:\\ZYNK\\DATA\\NETWORKS.LST: 1 Marrowlink (node 27)\n"), std::string::npos);
  // The count is exact, so an additional finding on the sound tree would fail here.
  EXPECT_TRUE(inferred.out.ends_with("\nNo problems found, 1 note.\n")) << inferred.out;  // new subs

  RunOptions mapped = InZynk(tree);
  // InZynk asks for the variable to be removed; that has to be undone before setting it, or the
  // two requests would contradict each other.
  mapped.unsetEnv.clear();
  mapped.setEnv = {{"KORVA_DRIVE_C", tree.Root()}};
  EXPECT_NE(RunKorva({"NETWORKID=1", "--check"}, mapped).out.find("Drive C: is " + tree.Root() + " (KORVA_DRIVE_C)\n"),
            std::string::npos);

  // A problem: its DOS path, host path, what and what to do, each line within 80
  // columns unless one word (a host path) is longer.
  tree.Write("ZYNK/NET1/KORVA.NAM", std::string(64, ' '));
  // This link to an unlisted sub adds a second note to the one about new subs, and the work file
  // is the one problem, which gives the totals expected below. DATABASE.CFG must name OLDNEWS for
  // the link file to be looked at.
  tree.Write("ZYNK/MSGS/OLDNEWS.NET", "1=31337\r\n");
  tree.Write("ZYNK/DATABASE.CFG", PadText("OLDNEWS", 131));
  const RunResult broken = Check(tree);
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.out.find("\nproblem  C:\\ZYNK\\NET1\\KORVA.NAM\n         " + tree.Path("ZYNK/NET1/KORVA.NAM") +
                            "\n         work file left behind\n         what to do: "),
            std::string::npos)
      << broken.out;
  EXPECT_TRUE(broken.out.ends_with("\n1 problem, 2 notes.\n")) << broken.out;
  // Walks the report line by line. Lines holding the tree's root are passed over, because the
  // length of a temporary directory's path is outside the program's control and one long word
  // cannot be broken.
  size_t from = 0;
  for (size_t end; (end = broken.out.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = broken.out.substr(from, end - from);
    if (line.find(tree.Root()) == std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

TEST(Check, JsonGivesFactsAsNumbers) {
  TempTree tree;
  WriteSound(tree);
  const RunResult run = Check(tree, {"NETWORKID=1"}, true);
  EXPECT_EQ(run.status, 0) << run.out;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["checkedAs"], "NETWORKID=1 /AUTO");
  EXPECT_EQ(report["network"]["id"], 1);
  // Tested apart from the value because 27.0 would compare equal to 27. A node number can be read
  // with a fraction, as in the case with 27.4, so a whole one must also be written as an integer.
  EXPECT_TRUE(report["network"]["node"].is_number_integer());
  EXPECT_EQ(report["network"]["node"], 27);
  EXPECT_EQ(report["network"]["directory"], "C:\\ZYNK\\NET1");
  EXPECT_EQ(report["catalogue"]["subs"], 2);
  EXPECT_EQ(report["catalogue"]["coordinator"], 1);
  EXPECT_TRUE(report["runInProgress"].is_null());
  EXPECT_TRUE(report["problems"].empty());
  ASSERT_EQ(report["notes"].size(), 1u);
  // The sound tree has no history file that knows its two subs, so both count as new. This is a
  // note, and the status above stays 0.
  EXPECT_EQ(report["notes"][0]["what"], "2 subs are new since the last run");
}

// Shows how the two modes differ under a lock: --check still reports, with status 1, while --list
// stops with the error of an ordinary run.
TEST(Check, ListStopsAsARunWouldWhileAnotherRunHoldsTheLock) {
  TempTree tree;
  WriteSound(tree);
  // Stands in for another run by locking the same directory; closing the descriptor later releases
  // it.
  const int held = open(tree.Path("ZYNK").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(Check(tree).status, 1);
  const RunResult list = RunKorva({"NETWORKID=1", "--list"}, InZynk(tree));
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("Another run of korva is using this BBS"), std::string::npos) << list.err;
  close(held);
  // The same tree passes once the lock is gone, which proves that the lock alone caused the
  // earlier status.
  EXPECT_EQ(Check(tree).status, 0);
}

// Runs the check on a full generated BBS instead of a minimal tree, to catch findings raised on
// sound data that the small cases do not contain.
TEST(Check, SampleBbsPassesAndNothingChanges) {
  TempTree tree;
  tree.MakeDir("dos");
  const RunResult made = test::MakeSampleBbs(tree.Path("dos/ZYNK"));
  ASSERT_EQ(made.status, 0);
  // Covers the whole temporary root, so a file written beside the BBS directory would be noticed
  // too.
  const auto before = TreeSnapshot(tree.Root());
  RunOptions options;
  options.directory = tree.Path("dos/ZYNK");
  options.unsetEnv = {"KORVA_DRIVE_C"};
  const RunResult run = RunKorva({"--check", "NETWORKID=1"}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("No problems found"), std::string::npos) << run.out;
  EXPECT_EQ(TreeSnapshot(tree.Root()), before);
}

}  // namespace
}  // namespace korva

// The help after a fatal line: each case is a BBS tree made to have one fault; the
// fatal line stays as it is and the lines after it name host paths, the drive
// mapping, what to do, and the trace file left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/hints.h"
#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;
using test::RunKorva;
using test::RunOptions;
using test::TempTree;

// Closes the expected help of the cases whose run got as far as opening a file; the two that stop
// earlier spell out their own line, which says the trace is empty. {T} and {R} stay as tokens here
// because neither is known until the test has made its tree and run the program; Fill puts them
// in.
const std::string Trace =
    "  The trace file {T} is left in {R}/ZYNK: it lists every file the run opened, the last "
    "line naming the one it tried last";

// Builds the content of SYSPATHS.CFG: fields of 40 bytes laid end to end, without separators or
// line ends. Field n therefore starts at byte 40 * (n - 1), which is where the expected help gets
// its numbers: field 3 is bytes 80-119, field 8 is bytes 280-319. An empty string still takes its
// 40 bytes, so the callers must keep the empty fields in their lists.
std::string SystemPaths(const std::vector<std::string>& fields, char pad = ' ') {
  std::string record;
  for (const std::string& field : fields) {
    // A longer field is reported but then cut to 40 bytes, so the fields after it stay in place.
    // The case with host paths can reach this limit: "/ZYNK/DATA" takes 10 bytes, which leaves 30
    // for the tree's root.
    EXPECT_LE(field.size(), 40u) << field;
    // Forty pad bytes are added first and the sum is cut to 40, so a field of any length comes out
    // full. "C:\ZYNK" has 7 characters and gets 33 pad bytes, the number the NUL cases expect in
    // the help.
    record += (field + std::string(40, pad)).substr(0, 40);
  }
  return record;
}

// Needed because the string constructor repeats a single character, while a NUL byte is shown as
// the two characters "^@".
std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

// One fault and the complete standard error it must give. The fault changes a tree that already
// holds a working configuration, so a case states just what differs from a BBS that runs.
struct Case {
  const char* name;
  // Called once the default files are written and before the program starts. Environment values it
  // sets may hold {R}, which the test fills in afterwards; file contents are not filled in, so a
  // fault that writes a host path into a file takes it from root.
  std::function<void(const TempTree&, RunOptions&, const std::string& root)> fault;
  // Passed on as they are, without filling in {R} or {T}.
  std::vector<std::string> args;
  std::vector<std::string> err;  // {R}: the tree's root as the program sees it; {T}: the trace file
  // Relative to the tree's root. The program starts here, and the test looks for the trace file in
  // the same directory. A fault that names another directory has to create it.
  const char* startIn = "ZYNK";
};

// Trace must stay defined above this table: the rows copy it while the file's globals are
// initialized, which happens in the order of their definitions. Rows that leave out the last
// member start in ZYNK.
const Case Cases[] = {
    {"keyboard input ends on the selection screen",
     [](const TempTree&, RunOptions&, const std::string&) {},
     {"NETWORKID=1"},
     {"*** Fatal Error - Keyboard input ended ***",
      "  Standard input ended while the run waited for a key; runs without a keyboard (cron, a pipe) need /AUTO",
      Trace}},
    {"SUBSLIST.NET missing",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // The network's directory stays, so the help names it without saying that it does not
       // exist. That is the difference from the next case, which has the same fatal line.
       std::filesystem::remove(tree.Path("ZYNK/NET1/SUBSLIST.NET"));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - SUBSLIST.NET missing ***",
      "  SUBSLIST.NET was looked for in C:\\ZYNK\\NET1, the netdir= of C:\\ZYNK\\DATA\\net.1; an empty "
      "SUBSLIST.NET counts as missing",
      "  C:\\ZYNK\\NET1 is {R}/ZYNK/NET1 on the host; drive C: is {R}, inferred from the starting directory {R}/ZYNK",
      Trace}},
    {"netdir= names a directory that does not exist",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // Nothing creates NETX. The SUBSLIST.NET in NET1 is still there, so the case also shows
       // that the file is looked for where netdir= points and nowhere else.
       tree.Write("ZYNK/DATA/NET.1", DosLines({"systemid=27", "netdir=C:\\ZYNK\\NETX"}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - SUBSLIST.NET missing ***",
      "  SUBSLIST.NET was looked for in C:\\ZYNK\\NETX, the netdir= of C:\\ZYNK\\DATA\\net.1, a directory that "
      "does not exist",
      "  C:\\ZYNK\\NETX is {R}/ZYNK/NETX on the host; drive C: is {R}, inferred from the starting directory {R}/ZYNK",
      Trace}},
    {"NETWORKID without a number",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // Two networks, with a gap in the numbers and one name in quotes: the help must list the
       // numbers from the file rather than count lines, and print Fenwire without its quotes.
       tree.Write("ZYNK/DATA/NETWORKS.LST", DosLines({"1,1,Marrowlink", "3,1,\"Fenwire\""}));
     },
     {"NETWORKID=x", "/AUTO"},
     {"*** Fatal Error - NETWORKID=0 is not a configured network ***",
      "  NETWORKID=x is read as NETWORKID=0",
      "  NETWORKID= is followed by the network's number, for example NETWORKID=1",
      "  The networks of C:\\ZYNK\\DATA\\networks.lst: 1 Marrowlink, 3 Fenwire", Trace}},
    {"NETWORKID read from more than a number, of a network that is not configured",
     [](const TempTree&, RunOptions&, const std::string&) {},
     {"NETWORKID=1", "2", "/AUTO"},
     {"NETWORKID=1 2 is read as NETWORKID=12",
      "*** Fatal Error - NETWORKID=12 is not a configured network ***",
      "  The networks of C:\\ZYNK\\DATA\\networks.lst: 1 Marrowlink", Trace}},
    {"NETWORKID of a network that is not configured",
     [](const TempTree&, RunOptions&, const std::string&) {},
     {"NETWORKID=4", "/AUTO"},
     {"*** Fatal Error - NETWORKID=4 is not a configured network ***",
      "  The networks of C:\\ZYNK\\DATA\\networks.lst: 1 Marrowlink", Trace}},
    {"a file of the journal's name that is no journal",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // Any text that is not in the journal's format will do. The run must refuse the file
       // instead of overwriting or removing it, since it may be the sysop's own.
       tree.Write("ZYNK/NET1/KORVA.JNL", "Subscriber notes\r\n");
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot use the journal C:\\ZYNK\\NET1\\KORVA.JNL (not a journal of korva; move it out of "
      "the way) ***",
      "  C:\\ZYNK\\NET1\\KORVA.JNL is {R}/ZYNK/NET1/KORVA.JNL on the host; drive C: is {R}, inferred from the "
      "starting directory {R}/ZYNK",
      "  korva keeps in this file what a stopped run left half done, and removes it when a run completes; this one "
      "was not written by korva. Move it out of the network's directory and run korva again",
      Trace}},
    {"NETWORKID= missing",
     [](const TempTree&, RunOptions&, const std::string&) {},
     {"/AUTO"},
     {"*** Fatal Error - NETWORKID= statement missing ***",
      "  Name the network to work on, for example: korva NETWORKID=1 /AUTO",
      "  The trace file {T} is left in {R}/ZYNK, empty: the run stopped before it opened any file"}},
    {"started outside the main directory",
     [](const TempTree& tree, RunOptions&, const std::string&) { tree.MakeDir("elsewhere"); },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Not being run from main ZYNK directory ***",
      "  syspaths.cfg was looked for in {R}/elsewhere, where korva was started (an empty one counts as missing); "
      "start korva in the BBS's main directory",
      "  The trace file {T} is left in {R}/elsewhere, empty: the run stopped before it opened any file"},
     "elsewhere"},
    {"the main directory's drive cannot be inferred",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // With MainDir C:\ZYNK the start in {R}/ZYNK gives {R} as drive C:. Here MainDir has two
       // parts, and the starting directory matches the last one but not BBS before it, so there is
       // no root to infer.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"C:\\BBS\\ZYNK", "", "C:\\BBS\\ZYNK\\DATA", "", "", "", "", "C:\\BBS\\ZYNK\\MSGS", ""}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Drive C: is not mapped (set KORVA_DRIVE_C) ***",
      "  Drive C: is inferred only when the starting directory ends in BBS/ZYNK (MainDir C:\\BBS\\ZYNK); "
      "{R}/ZYNK does not",
      "  Set KORVA_DRIVE_C to the host directory of drive C:, for example KORVA_DRIVE_C=/srv/dos makes "
      "C:\\BBS\\ZYNK the directory /srv/dos/BBS/ZYNK",
      Trace}},
    {"another drive is not mapped",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // Drive C: is still inferred from MainDir, so the run fails on the second drive. The small
       // d checks both spellings: the fatal line and the variable have a capital D, while the path
       // in the help is shown as it was configured.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"C:\\ZYNK", "", "d:\\ZDATA", "", "", "", "", "C:\\ZYNK\\MSGS", ""}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Drive D: is not mapped (set KORVA_DRIVE_D) ***",
      "  Set KORVA_DRIVE_D to the host directory of drive D:, for example KORVA_DRIVE_D=/srv/dos makes "
      "d:\\ZDATA the directory /srv/dos/ZDATA",
      Trace}},
    {"syspaths.cfg padded with NUL bytes",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // The NUL bytes count as part of the path, so MainDir no longer matches the end of the
       // starting directory and drive C: cannot be inferred. The empty fields are all NUL bytes
       // too, yet the help names just the three that hold a path.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"C:\\ZYNK", "", "C:\\ZYNK\\DATA", "", "", "", "", "C:\\ZYNK\\MSGS", ""}, '\0'));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Drive C: is not mapped (set KORVA_DRIVE_C) ***",
      "  syspaths.cfg pads MainDir, DataDir, MessageDir with NUL bytes (MainDir is \"C:\\ZYNK\" and 33 NUL bytes), "
      "so drive C: is not inferred from the starting directory; pad its fields with blanks",
      "  Set KORVA_DRIVE_C to the host directory of drive C:, for example KORVA_DRIVE_C=/srv/dos makes C:\\ZYNK "
      "the directory /srv/dos/ZYNK",
      Trace}},
    {"syspaths.cfg padded with NUL bytes, drive mapped",
     [](const TempTree& tree, RunOptions& options, const std::string&) {
       // The same file as in the case before, but with the drive mapped the run gets further and
       // fails on the name of DataDir. "C:\ZYNK\DATA" has 12 characters, so 28 NUL bytes follow
       // it, each shown as "^@".
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"C:\\ZYNK", "", "C:\\ZYNK\\DATA", "", "", "", "", "C:\\ZYNK\\MSGS", ""}, '\0'));
       // The token is replaced by the test after this function returns, before the program gets
       // its environment.
       options.setEnv["KORVA_DRIVE_C"] = "{R}";
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Invalid file name C:\\ZYNK\\DATA" + Repeated("^@", 28) + " ***",
      "  syspaths.cfg pads MainDir, DataDir, MessageDir with NUL bytes (MainDir is \"C:\\ZYNK\" and 33 NUL bytes); "
      "pad its fields with blanks",
      Trace}},
    {"a drive of syspaths.cfg that is no letter",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // Byte 0x1A is the right arrow in code page 437, and the messages show it as that character
       // in UTF-8. The hex escape ends at the colon, which is no hex digit.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"C:\\ZYNK", "", "\x1a:\\ZYNK\\DATA", "", "", "", "", "C:\\ZYNK\\MSGS", ""}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - DOS command not supported: \u2192: > NUL ***",
      "  \u2192: is the drive of DataDir \u2192:\\ZYNK\\DATA, field 3 of syspaths.cfg (bytes 80-119)",
      "  A drive is a letter A to Z and \":\"; correct the field", Trace}},
    {"a NUL byte as the drive: the fatal line is whole",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // The length of 12 is needed: without it the string would end at its leading NUL and the
       // field would be empty.
       tree.Write("ZYNK/SYSPATHS.CFG", SystemPaths({"C:\\ZYNK", "", std::string("\0:\\ZYNK\\DATA", 12), "", "", "",
                                                    "", "C:\\ZYNK\\MSGS", ""}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - DOS command not supported: ^@: > NUL ***",
      "  ^@: is the drive of DataDir ^@:\\ZYNK\\DATA, field 3 of syspaths.cfg (bytes 80-119)",
      "  A drive is a letter A to Z and \":\"; correct the field", Trace}},
    {"a MessageDir on a drive that is no letter: taken as a relative path",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // Without a drive letter the value is taken as relative to the main directory, so the whole
       // of it, colon included, is appended to C:\ZYNK and becomes directory names on the host.
       // Byte 0x01 is shown as the smiling face of code page 437.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"C:\\ZYNK", "", "C:\\ZYNK\\DATA", "", "", "", "", "\x01:\\ZYNK\\MSGS", ""}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot open C:\\ZYNK\\\u263a:\\ZYNK\\MSGS\\email.dat (No such file or directory) ***",
      "  C:\\ZYNK\\\u263a:\\ZYNK\\MSGS\\email.dat is {R}/ZYNK/\u263a:/ZYNK/MSGS/EMAIL.DAT on the host; drive C: is {R}, "
      "inferred from the starting directory {R}/ZYNK",
      "  \u263a: is the drive of MessageDir \u263a:\\ZYNK\\MSGS, field 8 of syspaths.cfg (bytes 280-319)",
      "  A drive is a letter A to Z and \":\"; correct the field", Trace}},
    {"a MainDir on a drive that is no letter",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // DataDir is right and names drive C:, but the drive is inferred by way of MainDir, so the
       // fatal line speaks of C: while the cause is field 1. The help must therefore name that
       // field before it suggests setting the variable.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({"\x1a:\\ZYNK", "", "C:\\ZYNK\\DATA", "", "", "", "", "C:\\ZYNK\\MSGS", ""}));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Drive C: is not mapped (set KORVA_DRIVE_C) ***",
      "  \u2192: is the drive of MainDir \u2192:\\ZYNK, field 1 of syspaths.cfg (bytes 0-39)",
      "  A drive is a letter A to Z and \":\"; correct the field",
      "  Set KORVA_DRIVE_C to the host directory of drive C:, for example KORVA_DRIVE_C=/srv/dos makes "
      "C:\\ZYNK\\DATA the directory /srv/dos/ZYNK/DATA",
      Trace}},
    {"KORVA_DRIVE_C names the main directory instead of the drive",
     [](const TempTree&, RunOptions& options, const std::string&) { options.setEnv["KORVA_DRIVE_C"] = "{R}/ZYNK"; },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot change directory to C:\\ZYNK\\DATA (No such file or directory) ***",
      "  C:\\ZYNK\\DATA is {R}/ZYNK/ZYNK/DATA on the host; drive C: is {R}/ZYNK, from KORVA_DRIVE_C",
      "  The mapping is the likely cause: with KORVA_DRIVE_C={R}/ZYNK, MainDir C:\\ZYNK is {R}/ZYNK/ZYNK, not the "
      "starting directory {R}/ZYNK",
      "  KORVA_DRIVE_C must name the root of drive C: (here {R}), or be unset to infer it from the starting "
      "directory",
      Trace}},
    {"KORVA_DRIVE_C names no directory",
     [](const TempTree&, RunOptions& options, const std::string&) { options.setEnv["KORVA_DRIVE_C"] = "{R}/gone"; },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot change directory to C:\\ZYNK\\DATA (No such file or directory) ***",
      "  C:\\ZYNK\\DATA is {R}/gone/ZYNK/DATA on the host; drive C: is {R}/gone, from KORVA_DRIVE_C",
      "  The mapping is the likely cause: KORVA_DRIVE_C={R}/gone is not a directory", Trace}},
    {"a missing file on a drive found from the starting directory",
     [](const TempTree& tree, RunOptions&, const std::string&) {
       // The directory and the mapping are right and just this file is gone, so the help gives the
       // host path and no advice about the drive.
       std::filesystem::remove(tree.Path("ZYNK/DATA/NETWORKS.LST"));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***",
      "  C:\\ZYNK\\DATA\\networks.lst is {R}/ZYNK/DATA/NETWORKS.LST on the host; drive C: is {R}, inferred from the "
      "starting directory {R}/ZYNK",
      Trace}},
    {"a missing file on a drive mapped right: the mapping is not blamed",
     [](const TempTree& tree, RunOptions& options, const std::string&) {
       std::filesystem::remove(tree.Path("ZYNK/DATA/NETWORKS.LST"));
       // The same root that would have been inferred. Compared with the case before, only the
       // origin of the mapping in the help may change.
       options.setEnv["KORVA_DRIVE_C"] = "{R}";
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot open C:\\ZYNK\\DATA\\networks.lst (No such file or directory) ***",
      "  C:\\ZYNK\\DATA\\networks.lst is {R}/ZYNK/DATA/NETWORKS.LST on the host; drive C: is {R}, from KORVA_DRIVE_C",
      Trace}},
    {"a BBS configured with host paths: the fatal line names the host path already",
     [](const TempTree& tree, RunOptions&, const std::string& root) {
       // The host's root is written here directly, because {R} inside a file would reach the
       // program as it is. These paths have no drive, so nothing has to be mapped.
       tree.Write("ZYNK/SYSPATHS.CFG",
                  SystemPaths({root + "/ZYNK", "", root + "/ZYNK/DATA", "", "", "", "", root + "/ZYNK/MSGS", ""}));
       // The expected help has no line that translates the path, since the fatal line shows the
       // host path itself.
       std::filesystem::remove(tree.Path("ZYNK/DATA/NETWORKS.LST"));
     },
     {"NETWORKID=1", "/AUTO"},
     {"*** Fatal Error - Cannot open {R}/ZYNK/DATA/networks.lst (No such file or directory) ***", Trace}},
};

// Calls the two functions directly, without a run. The rows show the reading: blanks between
// digits are skipped ("1 2x" is 12), a fraction is rounded (2.6 is 3), and text without a leading
// number is 0. An empty reading means there is nothing to tell, which includes leading zeros and
// blanks before the number.
TEST(NetworkIdReading, NamesANumberReadFromOtherText) {
  const struct {
    std::string line, reading;
    // False as well for the odd texts read as 0: that run ends in a fatal line, and the reading is
    // told after it, as the NETWORKID=x case above shows.
    bool warned;  // before the run
  } cases[] = {
      {"NETWORKID=3x /AUTO", "NETWORKID=3x is read as NETWORKID=3", true},
      {"/auto networkid=2.6", "NETWORKID=2.6 is read as NETWORKID=3", true},
      {"NETWORKID=1 2 /AUTO", "NETWORKID=1 2 is read as NETWORKID=12", true},
      {"NETWORKID=1 2x", "NETWORKID=1 2x is read as NETWORKID=12", true},
      {"NETWORKID=abc", "NETWORKID=abc is read as NETWORKID=0", false},
      {"NETWORKID= /AUTO", "NETWORKID= without a number is read as NETWORKID=0", false},
      {"NETWORKID=0x", "NETWORKID=0x is read as NETWORKID=0", false},
      // What was typed is what is read.
      {"NETWORKID=3 /AUTO", "", false},
      {"NETWORKID=2/AUTO", "", false},
      {"NETWORKID= 12", "", false},
      {"NETWORKID=012 x", "", false},
      {"NETWORKID=0", "", false},
      {"/AUTO", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NetworkIdReading(c.line), c.reading) << c.line;
    // The warning is either the very sentence of the reading or empty, so both come from one
    // column of the table.
    EXPECT_EQ(NetworkIdWarning(c.line), c.warned ? c.reading : "") << c.line;
  }
}

// The warning goes to standard error; the run is the run of the number read.
TEST(NetworkIdReading, TheRunOfANumberReadFromOtherTextIsTheSameRun) {
  // Writes the same files into whichever tree it gets, so any difference between the two runs
  // comes from their arguments.
  auto bbs = [](const TempTree& tree) {
    test::WriteBbsConfig(tree);
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "     1234      5678 General chat"}));
    tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@27 Test BBS"}));
    RunOptions options;
    options.directory = tree.Path("ZYNK");
    // A mapping in the environment of whoever runs the tests would send the program to another
    // directory.
    options.unsetEnv = {"KORVA_DRIVE_C"};
    return options;
  };
  // Two trees, because a run changes its files: a second run in the same tree would start from
  // what the first one left.
  TempTree plainTree, oddTree;
  const auto plain = RunKorva({"NETWORKID=1", "/AUTO"}, bbs(plainTree));
  const auto odd = RunKorva({"NETWORKID=1x", "/AUTO"}, bbs(oddTree));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(odd.status, 0) << odd.err;
  // Compared as a whole, so the warning must be the one line on standard error.
  EXPECT_EQ(odd.err, "NETWORKID=1x is read as NETWORKID=1\n");
  EXPECT_EQ(odd.out, plain.out);
  EXPECT_EQ(test::TreeSnapshot(oddTree.Root()), test::TreeSnapshot(plainTree.Root()));
}

// Takes the text by value, so the tables keep their tokens for the next use. An empty trace simply
// removes {T}.
std::string Fill(std::string text, const std::string& root, const std::string& trace) {
  // Each search starts again at the front of the text, so a value must not contain its own token
  // or the loop would not end. The root goes in first, then the trace file's name.
  for (const auto& [token, value] : {std::pair<std::string, std::string>{"{R}", root}, {"{T}", trace}})
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  return text;
}

// Every case gets a fresh tree. The checks are EXPECT rather than ASSERT and carry the case's
// name, so one failure does not hide the cases after it.
TEST(FatalHints, EachFaultIsExplainedAfterItsUnchangedFatalLine) {
  for (const Case& c : Cases) {
    TempTree tree;
    test::WriteBbsConfig(tree);
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "     1234      5678 General chat"}));
    tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@1" + std::string(70, ' ') + "SC", "@27 Test BBS"}));
    // The program sees its starting directory without symbolic links on the way.
    const std::string root = std::filesystem::canonical(tree.Root()).string();
    RunOptions options;
    // The cases that need a mapping set it themselves; the others depend on there being none.
    options.unsetEnv = {"KORVA_DRIVE_C", "KORVA_DRIVE_D"};
    // Must follow the default files, which it removes or overwrites, and come before the run,
    // which may start in a directory it creates.
    c.fault(tree, options, root);
    // No trace file exists yet, hence the empty name; environment values can use {R} only.
    for (auto& [name, value] : options.setEnv) value = Fill(value, root, "");
    options.directory = tree.Path(c.startIn);

    const auto run = RunKorva(c.args, options);
    EXPECT_EQ(run.status, 1) << c.name;
    std::string trace;
    // The number in the file's name is not fixed, so the file is found by its pattern: KORVA, one
    // to three digits, .LOG. If none matches, trace stays empty and the next check reports it.
    for (const auto& name : tree.List(c.startIn))
      if (std::regex_match(name, std::regex("KORVA[0-9]{1,3}\\.LOG"))) trace = name;
    EXPECT_FALSE(trace.empty()) << c.name;
    std::string expected;
    for (const std::string& line : c.err) expected += Fill(line, root, trace) + "\n";
    // The whole of standard error is compared, so a missing, added or reordered line fails, and so
    // does a change in the fatal line itself.
    EXPECT_EQ(run.err, expected) << c.name;
  }
}

// A run ended by a signal names the trace file it leaves; a dry run leaves none.
TEST(QuitSignal, NamesTheTraceFileLeftBehind) {
  const struct {
    std::vector<std::string> args;
    // The status follows the shell's convention of 128 plus the signal: 130 for signal 2, 143 for
    // signal 15.
    int signal, status;
    std::string err;  // {R}, {T} as above
  } cases[] = {
      {{"NETWORKID=1"}, 2, 130, "korva: stopped by Ctrl-C; the trace file {T} is left in {R}/ZYNK\n"},
      {{"NETWORKID=1", "--quiet"}, 15, 143, "korva: stopped by SIGTERM; the trace file {T} is left in {R}/ZYNK\n"},
      {{"NETWORKID=1", "--dry-run"}, 2, 130, ""},
  };
  for (const auto& c : cases) {
    const std::string line = testing::PrintToString(c.args);
    TempTree tree;
    test::WriteBbsConfig(tree);
    tree.Write("ZYNK/NET1/SUBSLIST.NET", DosLines({"   Area #           General", "     1234      5678 General chat"}));
    tree.Write("ZYNK/NET1/BBSLIST.NET", DosLines({"@27 Test BBS"}));
    const std::string root = std::filesystem::canonical(tree.Root()).string();
    RunOptions options;
    options.directory = tree.Path("ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};
    // If the input ended, the run would stop with the "Keyboard input ended" fatal line of the
    // first case above instead of waiting for the signal.
    options.keepInputOpen = true;
    options.interruptAfterMs = 0;
    options.interruptWhenShown = "{Spacebar subscribes/drops}";  // the selection screen waits for a key
    options.interruptSignal = c.signal;
    const auto run = RunKorva(c.args, options);
    std::string trace;
    for (const auto& name : tree.List("ZYNK"))
      if (std::regex_match(name, std::regex("KORVA[0-9]{1,3}\\.LOG"))) trace = name;
    EXPECT_EQ(run.status, c.status) << line;
    EXPECT_EQ(run.err, Fill(c.err, root, trace)) << line;
    // A trace file must exist exactly when a message is expected: the dry run prints nothing and
    // must leave none.
    EXPECT_EQ(trace.empty(), c.err.empty()) << line;
  }
}

}  // namespace
}  // namespace korva

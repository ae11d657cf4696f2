// The operator's tables and JSON numbers; --show on the sample's record files.
#include "app/show.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_support.h"

namespace korva {
namespace {

// std::getline drops each line end, and a final newline adds no empty last entry, so the number of
// lines equals the number of rows printed. An empty text gives an empty vector, which is why the
// tests check a count or use at() before they rely on an index.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first flag sets a column to the right, as numbers need; the second lets its text be cut when
// the line is too wide. KIND has neither, so it stays left-aligned and whole at every width
// tested.
const std::vector<TableColumn> ListColumns = {{"SUB", true}, {"HOST", true}, {"KIND"},
                                              {"TITLE", false, true}, {"TOPIC", false, true}};
const std::vector<TableRow> LongRows = {
    {"100027", "2147483647", "AutoSub", "Amateur Radio & Packet \u00c9xperiments", "Hobbies and Pastimes Abroad"},
    {"5", "1", "AutoReq", "Chess", "Games"}};

// At 60 and 50 columns the title has to be cut as well: sub, host, kind and the two-blank gaps up
// to the title already take 29, and the title alone wants 34. The numbers and the kind must still
// be whole.
TEST(Table, AlignedLinesFitTheWidthByCuttingTextsNotNumbers) {
  for (const size_t width : {size_t{80}, size_t{60}, size_t{50}}) {
    SCOPED_TRACE(width);
    const std::vector<std::string> lines = Lines(RenderTable(ListColumns, LongRows, true, width));
    ASSERT_EQ(lines.size(), 3u);
    // SUB is padded to the 6 columns of 100027 and HOST to the 10 of 2147483647; with the gap of
    // two that makes the 18 compared here.
    EXPECT_EQ(lines[0].substr(0, 18), "   SUB        HOST");  // numbers to the right
    for (const std::string& line : lines) EXPECT_LE(TextWidth(line), width) << line;
    EXPECT_NE(lines[1].find("100027  2147483647  AutoSub  "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("     5           1  AutoReq  Chess"), std::string::npos) << lines[2];
  }
  // The topic gives way before the title; a cut text ends in an ellipsis.
  const std::vector<std::string> lines = Lines(RenderTable(ListColumns, LongRows, true, 80));
  // Sub, host, kind and the whole title with their gaps take 6+2+10+2+7+2+34+2 = 65 columns. Of 80
  // that leaves 15 for the topic: 14 characters and the ellipsis.
  EXPECT_NE(lines[1].find("  Amateur Radio & Packet \u00c9xperiments  Hobbies and Pa\u2026"), std::string::npos) << lines[1];
  // Wide enough: nothing is cut.
  EXPECT_EQ(RenderTable(ListColumns, LongRows, true, 200).find("\u2026"), std::string::npos);
}

TEST(Table, CutCountsColumnsNotBytes) {
  // The ellipsis counts towards the limit: nine columns of text, the blank after "Node" included,
  // and one for the mark.
  EXPECT_EQ(CutTo("Add Node @51 to Area 100027", 10), "Add Node \u2026");
  EXPECT_EQ(CutTo("Caf\u00e9 \u00e9t\u00e9", 6), "Caf\u00e9 \u2026");
  // Four columns but five bytes: the text just fits and must come back unchanged, where a count of
  // bytes would cut it.
  EXPECT_EQ(CutTo("Caf\u00e9", 4), "Caf\u00e9");
}

TEST(Table, TabSeparatedKeepsEveryTextWholeWithoutHeading) {
  // The width of 40 has no effect here: the first line is far longer and still carries its title
  // and topic whole.
  EXPECT_EQ(RenderTable(ListColumns, LongRows, false, 40),
            "100027\t2147483647\tAutoSub\tAmateur Radio & Packet \u00c9xperiments\tHobbies and Pastimes Abroad\n"
            "5\t1\tAutoReq\tChess\tGames\n");
}

// nlohmann::json writes a floating-point 314 as 314.0, so whole values have to be stored as
// integers to print without a fraction.
TEST(Json, WholeNumbersAreIntegers) {
  EXPECT_EQ(JsonNumber(314).dump(), "314");
  EXPECT_EQ(JsonNumber(-2).dump(), "-2");
  EXPECT_EQ(JsonNumber(27.4).dump(), "27.4");
}

using test::RunKorva;
using test::RunOptions;
using test::RunResult;
using test::TempTree;

// The sample BBS with its record files built, in a temporary directory.
class ShowSample : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test works on a half-built
  // sample. KORVA_DRIVE_C is unset so that a value in the tester's own environment cannot lead
  // drive C: out of the temporary tree.
  void SetUp() override {
    const RunResult made = test::MakeSampleBbs(tree.Path("ZYNK"));
    ASSERT_EQ(made.status, 0) << made.err;
    options.directory = tree.Path("ZYNK");
    options.unsetEnv = {"KORVA_DRIVE_C"};
  }
  // Uses options as they stand at the call, so a test that changes options.directory changes where
  // later relative file names are looked up.
  RunResult Show(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"--show"};
    all.insert(all.end(), args.begin(), args.end());
    return RunKorva(all, options);
  }
  TempTree tree;
  RunOptions options;
};

TEST_F(ShowSample, RecordFilesDecodeToTheirKnownRecords) {
  const struct {
    std::string file;
    size_t records;
    std::vector<std::pair<size_t, std::string>> lines;  // line index, tab-separated fields
  } cases[] = {
      {"DATABASE.CFG", 8,
       {{0, "1\tGENERAL\tA\t200\t10\t20\t0\t\tNetwork General Chat"},
        {3, "4\tCHESS\tC\t200\t20\t30\t0\t\tChess Corner"},
        {7, "8\tOLDNEWS\tE\t50\t10\t20\t0\t\tOld Network News"}}},
      {"msgs/email.dat", 7,
       {{0, "1\t1\t1\t27\t27\tWelcome to Nightjar!\tMira Holt"},
        {2, "3\t1\t1\t12\t27\tDelete Node @12 from Area 100027\tKORVA AreaFix"}}},
      {tree.Path("ZYNK/NET1/KORVA.DAT"), 24, {{0, "1\t1\t1"}, {4, "5\t20500\t12"}, {23, "24\t31337\t40"}}},
  };
  // Taken after SetUp has built the sample, so that only what the --show runs change could make
  // the later comparison fail.
  const auto before = test::TreeSnapshot(tree.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult run = Show({c.file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    EXPECT_EQ(lines.size(), c.records) << run.out;
    for (const auto& [at, line] : c.lines) {
      // Ends the test before an index past the end is used. Indexes count from 0 and record
      // numbers from 1, so index 4 of KORVA.DAT is record 5.
      ASSERT_LT(at, lines.size());
      EXPECT_EQ(lines[at], line);
    }
  }
  // Read only: nothing written, no trace file left or made.
  EXPECT_EQ(test::TreeSnapshot(tree.Root()), before);

  // A DOS path names its file as the run would, through the drive's mapping.
  RunOptions dos = options;
  // The fixture lists this variable as one to unset; it must leave that list before the next line
  // sets it, or the two settings would contradict each other.
  dos.unsetEnv.clear();
  dos.setEnv["KORVA_DRIVE_C"] = tree.Root();
  // With C: mapped to the tree's root, the path leads to ZYNK/NET1/KORVA.DAT below it, although
  // the name is given in lower case.
  const RunResult run = RunKorva({"--show", "C:\\ZYNK\\NET1\\korva.dat"}, dos);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).at(4), "5\t20500\t12");
}

// JSON carries every field korva knows, texts from code page 437 as UTF-8.
TEST_F(ShowSample, JsonHoldsEveryFieldOfARecord) {
  const RunResult mail = Show({"MSGS/EMAIL.DAT", "--json"});
  ASSERT_EQ(mail.status, 0) << mail.err;
  const nlohmann::json email = nlohmann::json::parse(mail.out);
  ASSERT_EQ(email["records"].size(), 7u);
  EXPECT_EQ(email["records"][5],
            nlohmann::json::parse(R"({"record": 6, "status": 1, "secondStatus": 1, "senderName": "KORVA AreaFix",
              "recipientName": "Sysop", "senderAddress": "40", "recipientAddress": "27", "network": 1,
              "secondNetwork": 1, "thirdNetwork": 1, "timeStamp": 739000000,
              "subject": "Done Add Node @40 to Area 100300", "date": "Sat Dec 19, 2026 21:14:02",
              "attachName": "", "attachPath": "", "messageKind": "EMAIL", "textLength": 0})"));
  // Checked in the raw text because the comparison of parsed values cannot tell: nlohmann::json
  // holds 739000000 and 739000000.0 to be equal.
  EXPECT_NE(mail.out.find("\"timeStamp\": 739000000,"), std::string::npos);  // an integer, not 739000000.0

  // A base with access flags A and C, real names, validated, and an e-acute (82 hex).
  const std::string base = test::Padded("CAFE", 8) + std::string(32, ' ') + test::Padded("Caf\x82 Society", 32) +
                           std::string(2, '\0') + "G" + test::Int16Bytes(300) + test::Int16Bytes(5) +
                           test::Int16Bytes(6) + test::Int16Bytes(18) + test::Int32Bytes(5) + test::Int16Bytes(2) +
                           test::Int16Bytes(1) + test::Int16Bytes(3) + test::Int16Bytes(4) + test::Int16Bytes(9) +
                           test::Int16Bytes(1) + std::string(2, '\0') + std::string(30, ' ');
  // Guards the hand-built record: one field of the wrong length would shift all those after it.
  // The texts and group come to 75 bytes with the two zeros before the group, the numbers to 24,
  // and the filler at the end to 32.
  ASSERT_EQ(base.size(), 131u);
  tree.Write("other/database.cfg", base);
  const RunResult json = Show({tree.Path("other/database.cfg"), "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["records"][0],
            nlohmann::json::parse(R"({"record": 1, "baseName": "CAFE", "title": "Caf\u00e9 Society", "group": "G",
              "maxMessages": 300, "readLevel": 5, "writeLevel": 6, "minimumAge": 18, "accessFlags": "AC",
              "accessBits": 5, "taglineFile": 2, "names": "real name", "randomTitleFile": 3, "qwkConference": 4,
              "moderatorUser": 9, "netValidate": true})"));
  EXPECT_EQ(Show({tree.Path("other/database.cfg")}).out, "1\tCAFE\tG\t300\t5\t6\t18\tAC\tCaf\u00e9 Society\n");

  // korva.nam, the run's work file: title, topic and base of each sub line.
  tree.Write("other/KORVA.NAM", test::Padded("Caf\x82 Society", 32) + test::Padded("Hobbies", 24) + "CAFE    " +
                                    test::Padded("Jobs Board", 32) + test::Padded("Regional", 24) + std::string(8, ' '));
  // Each record is 32 + 24 + 8 = 64 bytes. The table puts the base first although it is stored
  // last, and a blank base leaves an empty field between two tabs instead of moving the title up.
  EXPECT_EQ(Show({tree.Path("other/KORVA.NAM")}).out, "1\tCAFE\tCaf\u00e9 Society\tHobbies\n2\t\tJobs Board\tRegional\n");
}

// The packet a run wrote: each message with its text.
TEST_F(ShowSample, PacketListsItsMessagesWithTheirTexts) {
  // This run has to come first: it writes the packet that the rest of the test reads.
  ASSERT_EQ(RunKorva({"NETWORKID=1", "/AUTO"}, options).status, 0);
  const RunResult table = Show({"DATA/SPOOL.NET"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, "1\t1\t1\t27\t40\tAdd Node @27 to Area 100200\tKORVA AreaFix\n");
  const RunResult json = Show({"DATA/SPOOL.NET", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json message = nlohmann::json::parse(json.out)["records"][0];
  // The three lines hold 21 + 35 + 12 = 68 characters; the other 6 bytes are a two-byte line end
  // for each, which the JSON array leaves out.
  EXPECT_EQ(message["textLength"], 74);
  EXPECT_EQ(message["offset"], 0);
  EXPECT_EQ(message["text"],
            nlohmann::json::parse(R"(["Science Fiction Books", "Heath End, where the nightjars sing", "Nightjar BBS"])"));
}

// korva with its standard output on a terminal of 80 columns: what it wrote, without
// the terminal's CR.
std::string OnTerminal(const std::vector<std::string>& args, const std::string& directory) {
  int terminal = -1;
  struct winsize size = {};
  size.ws_row = 25;
  size.ws_col = 80;
  // The child gets the new terminal as its standard input, output and error, so an error message
  // also lands in the returned text and shows up in the failed check.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) return "forkpty failed";
  if (child == 0) {
    // _exit leaves the forked copy of the test program at once, without running its exit handlers
    // or flushing output buffers it shares in content with the parent.
    if (chdir(directory.c_str()) != 0) _exit(127);
    unsetenv("KORVA_DRIVE_C");
    // The pointers refer to the strings in args, which outlive the call; execv needs the null
    // pointer at the end to find where the list stops.
    std::vector<char*> argv = {const_cast<char*>(KORVA_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(KORVA_BINARY, argv.data());
    _exit(127);
  }
  std::string out;
  char buffer[4096];
  // Everything is read before waitpid: a child whose output fills the terminal's buffer would
  // block in its write, and waiting for it first would then never end.
  for (;;) {
    const ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR) break;  // EIO once the child has gone
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  // The terminal turns each LF into CR LF; without this every line would end in a CR and match no
  // expected text.
  std::erase(out, '\r');
  return out;
}

TEST_F(ShowSample, TablesOnATerminalAreAlignedInEightyColumns) {
  const std::string list = OnTerminal({"NETWORKID=1", "--list"}, tree.Path("ZYNK"));
  const std::vector<std::string> lines = Lines(list);
  ASSERT_EQ(lines.size(), 26u) << list;  // the heading and the sample's 25 subs
  EXPECT_EQ(lines[0], "   SUB  HOST  KIND     STATUS   SUBSCR  BASE     TITLE                  TOPIC");
  EXPECT_EQ(lines[5], " 20500    12  Secured           yes     CHESS    Chess Corner           Computi\u2026");
  // TextWidth is needed because the ellipsis is three bytes in UTF-8: the line of sub 20500 is 80
  // columns wide but 82 bytes long.
  for (const std::string& line : lines) EXPECT_LE(TextWidth(line), 80u) << line;

  const std::string show = OnTerminal({"--show", "DATABASE.CFG"}, tree.Path("ZYNK"));
  EXPECT_EQ(Lines(show).at(0), "REC  BASE     GROUP  MAX  READ  WRITE  AGE  FLAGS  TITLE") << show;
  // The heading moves record 4 to index 4; in the tab-separated output, which has none, it is at
  // index 3.
  EXPECT_EQ(Lines(show).at(4), "  4  CHESS    C      200    20     30    0         Chess Corner") << show;
}

TEST_F(ShowSample, UnknownNamesAndBrokenFilesAreErrorsNamingTheFile) {
  const std::string email = tree.Read("ZYNK/MSGS/EMAIL.DAT");
  // One whole record of 582 bytes and 18 bytes of a second.
  tree.Write("bad/EMAIL.DAT", email.substr(0, 600));
  tree.Write("bad/korva.dat", std::string(12, '\0'));
  std::string announced = email.substr(0, 582);
  // Four bytes replace four, so the record keeps its 582 bytes and only the announced text length
  // becomes wrong.
  announced.replace(482, 4, test::Int32Bytes(74));  // a record without the text it announces
  tree.Write("bad/LOCAL.NET", announced);
  tree.Write("bad/NOTES.TXT", "hello");
  // Messages vary in length, so a packet is checked message by message: the first is complete
  // without text, and the second, at byte 582, breaks off after 100 bytes.
  tree.Write("bad/SPOOL.NET", email.substr(0, 582 + 100));
  // The name differs from bad/EMAIL.DAT only in case. The two expect different errors, so each
  // must be found under its exact spelling before any other match.
  ASSERT_EQ(mkfifo(tree.Path("bad/email.dat").c_str(), 0644), 0);  // would hold the open for good
  tree.MakeDir("bad/DATABASE.CFG");
  const struct {
    std::string file, error;
  } cases[] = {
      {"bad/NOTES.TXT", "*** Fatal Error - Cannot show bad/NOTES.TXT: only database.cfg, email.dat"},
      {"bad/EMAIL.DAT", "*** Fatal Error - bad/EMAIL.DAT is 600 bytes, not a whole number of 582-byte records ***"},
      {"bad/korva.dat", "*** Fatal Error - bad/korva.dat is 12 bytes, not a whole number of 8-byte records ***"},
      {"bad/SPOOL.NET", "*** Fatal Error - bad/SPOOL.NET is no whole number of messages: message 2 at byte 582 has "
                        "only 100 of the 582 bytes of its record ***"},
      {"bad/LOCAL.NET", "*** Fatal Error - bad/LOCAL.NET is no whole number of messages: message 1 at byte 0 "
                        "announces 74 bytes of text, but 0 follow ***"},
      {"bad/missing/KORVA.NAM", "*** Fatal Error - Cannot open "},
      {"bad/email.dat", "*** Fatal Error - Cannot show bad/email.dat: it is not a regular file ***"},
      {"bad/DATABASE.CFG", "*** Fatal Error - Cannot show bad/DATABASE.CFG: it is not a regular file ***"},
  };
  // The cases name their files relative to the tree's root, and the messages must repeat those
  // names as given.
  options.directory = tree.Root();
  const auto before = test::TreeSnapshot(tree.Root());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult run = Show({c.file});
    EXPECT_EQ(run.status, 1);
    // Nothing may be printed before the error, not even for bad/SPOOL.NET, whose first message is
    // whole.
    EXPECT_EQ(run.out, "");
    // Only the start is compared, since some of the expected texts stop before the message does.
    EXPECT_EQ(run.err.substr(0, c.error.size()), c.error) << run.err;
    // The expected text for bad/missing/KORVA.NAM ends before the file name, so this check is what
    // proves that the message names it.
    EXPECT_NE(run.err.find(c.file.substr(c.file.rfind('/') + 1)), std::string::npos) << run.err;
  }
  EXPECT_EQ(test::TreeSnapshot(tree.Root()), before);
}

}  // namespace
}  // namespace korva

/*
 * Pins the exact sequence of file opens made by linking, creating, relinking and renaming message
 * bases. Each case prepares files or keys in a fresh tree, runs one step under the trace and
 * compares the whole trace, so an added, missing or reordered open fails, as does a changed
 * channel or record length.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "msgbase/msgbase.h"
#include "platform/console/console.h"
#include "platform/fs/files.h"
#include "state.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Padded;
using test::TempTree;

// The record is 131 bytes, the length that the traces show for database.cfg.
std::string Base(const std::string& name) {
  return Padded(name, 8) + std::string(32, '#') + Padded(name + " title", 32) + std::string(59, '\x7f');
}

// Every open goes to the trace on channel 9, so the trace shows each step's files in
// order with their mode and access words, channels and record lengths (the opens
// inside FileExists and DeleteFile included).
TEST(MessageBaseOpens, EachStepOpensItsFilesInOrder) {
  // The files and keys of prepare are set up before tracing starts; only the opens of step are
  // compared with trace, whose lines read path, mode, access, channel, record length.
  struct Case {
    const char* name;
    std::function<void(const TempTree&)> prepare;
    std::function<void()> step;
    std::vector<std::string> trace;
  };
  const std::vector<Case> cases = {
      {"linking: one base loses a line, one keeps its lines, one has no link file",
       [](const TempTree& t) {
         // The table holds only sub 25, so "1=26" is dropped. Its two log lines go to two files
         // each, which gives four appends, on channel 5 because 1 to 4 are in use. KEEP loses
         // nothing, yet its work copy is opened too. NOLINK has no link file and leaves no entry.
         t.Write("ZYNK/DATABASE.CFG", Base("GENERAL") + Base("NOLINK") + Base("KEEP"));
         t.Write("ZYNK/MSGS/GENERAL.NET", "1=25\r\n1=26\r\n");
         t.Write("ZYNK/MSGS/KEEP.NET", "1=25\r\n");
       },
       LinkMessageBases,
       {"C:\\ZYNK\\database.cfg,RANDOM,READ,1,131", "C:\\ZYNK\\NET1\\korva.nam,RANDOM,,2,64",
        "C:\\ZYNK\\MSGS\\GENERAL.NET,INPUT,READ,3,0", "C:\\ZYNK\\MSGS\\GENERAL.NET,INPUT,READ,3,0",
        "C:\\ZYNK\\MSGS\\GENERAL.NEW,OUTPUT,WRITE,4,0", "C:\\ZYNK\\DATA\\network.log,APPEND,,5,0",
        "C:\\ZYNK\\DATA\\feedback.net,APPEND,,5,0", "C:\\ZYNK\\DATA\\network.log,APPEND,,5,0",
        "C:\\ZYNK\\DATA\\feedback.net,APPEND,,5,0", "C:\\ZYNK\\MSGS\\GENERAL.NEW,OUTPUT,WRITE,3,0",
        "C:\\ZYNK\\MSGS\\KEEP.NET,INPUT,READ,3,0", "C:\\ZYNK\\MSGS\\KEEP.NET,INPUT,READ,3,0",
        "C:\\ZYNK\\MSGS\\KEEP.NEW,OUTPUT,WRITE,4,0", "C:\\ZYNK\\MSGS\\KEEP.NEW,OUTPUT,WRITE,3,0"}},
      {"creating a base through the dialog",
       [](const TempTree& t) {
         t.Write("ZYNK/DATABASE.CFG", Base("GENERAL"));
         // B, H and N are single keys without Enter; the numbers end with one, and the empty line
         // answers the access flag question.
         ConsoleFeedKeys("B1\n2\n3\n4\n\n5\nH6\n7\n8\nN");
       },
       [] { CreateMessageBase(1); },
       {"C:\\ZYNK\\MSGS\\01000025.net,OUTPUT,WRITE,1,0", "C:\\ZYNK\\database.cfg,RANDOM,,1,131",
        "C:\\ZYNK\\database.new,OUTPUT,WRITE,2,0", "C:\\ZYNK\\database.new,RANDOM,,2,131",
        "C:\\ZYNK\\database.new,OUTPUT,WRITE,1,0"}},
      {"relinking an existing base", [](const TempTree& t) { t.Write("ZYNK/DATABASE.CFG", Base("01000025")); },
       [] { CreateMessageBase(1); },
       {"C:\\ZYNK\\MSGS\\01000025.net,OUTPUT,WRITE,1,0", "C:\\ZYNK\\database.cfg,RANDOM,,1,131"}},
      // The copies are checked without opening them.
      {"renaming",
       [](const TempTree& t) {
         // NOLINK has no link file, so no traced open names it. GENERAL's BIN and QSC files are
         // opened for output although only its DAT and NET files exist here.
         t.Write("ZYNK/DATABASE.CFG", Base("GENERAL") + Base("NOLINK"));
         t.Write("ZYNK/MSGS/GENERAL.NET", "1=25\r\n");
         t.Write("ZYNK/MSGS/GENERAL.DAT", "messages");
       },
       RenameAreaFiles,
       {"C:\\ZYNK\\database.cfg,RANDOM,,1,131", "C:\\ZYNK\\MSGS\\GENERAL.net,INPUT,READ,2,0",
        "C:\\ZYNK\\MSGS\\GENERAL.net,INPUT,READ,2,0", "C:\\ZYNK\\MSGS\\GENERAL.DAT,OUTPUT,WRITE,2,0",
        "C:\\ZYNK\\MSGS\\GENERAL.BIN,OUTPUT,WRITE,2,0", "C:\\ZYNK\\MSGS\\GENERAL.NET,OUTPUT,WRITE,2,0",
        "C:\\ZYNK\\MSGS\\GENERAL.QSC,OUTPUT,WRITE,2,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    test::StartBbs(tree);
    test::SetTable({{25, 10, "General Chat", "Talk"}});
    // Leaves sub 25's area record in the buffer, as the creating steps work on entry 1.
    test::LoadAreaRecord(1);
    c.prepare(tree);
    EXPECT_EQ(test::TraceOf(tree, c.step), DosLines(c.trace));
  }
}

}  // namespace
}  // namespace korva

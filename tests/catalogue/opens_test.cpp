/*
 * Pins down the file opens made by each catalogue step. For each case a BBS is started in a fresh
 * tree, the table gets one sub, the case's input file is written, and the step runs under TraceOf,
 * whose result must match line for line. An extra open, a changed order or another record length
 * therefore fails the case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/fs/files.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::DosLines;
using test::Int32Bytes;
using test::Padded;
using test::StartBbs;
using test::TempTree;

// Every open goes to the trace on channel 9, so the trace shows each step's files in
// order with their mode and access words, channels and record lengths.
TEST(CatalogueOpens, EachStepOpensItsFilesInOrder) {
  struct Case {
    const char* name;
    const char* commandLine;
    std::function<void(const TempTree&)> prepare;
    std::function<void()> step;
    std::vector<std::string> trace;
  };
  // FormatSubLine gives the list one valid sub. The first case's lambda holds this string by
  // reference, so it has to outlive the cases.
  const std::string list = DosLines({"   Area #           Chat", FormatSubLine(10, 1, "Ten")});
  // A trace line reads path, mode, access, channel, record length. The area-name file is opened
  // twice, first for OUTPUT and then as RANDOM with 64-byte records; history records are 8 bytes.
  // Without a history, loading must leave no trace line at all.
  const std::vector<Case> cases = {
      {"reading the list", "NETWORKID=1", [&](const TempTree& t) { t.Write("ZYNK/NET1/SUBSLIST.NET", list); },
       ReadSubsList,
       {"C:\\ZYNK\\NET1\\subslist.net,INPUT,READ,1,0", "C:\\ZYNK\\NET1\\subslist.net,INPUT,READ,1,0",
        "C:\\ZYNK\\NET1\\korva.nam,OUTPUT,WRITE,2,0", "C:\\ZYNK\\NET1\\korva.nam,RANDOM,,2,64"}},
      {"loading on an interactive run", "NETWORKID=1",
       [](const TempTree& t) { t.Write("ZYNK/NET1/KORVA.DAT", Int32Bytes(10) + Int32Bytes(1)); }, LoadHistory,
       {"C:\\ZYNK\\NET1\\korva.dat,INPUT,READ,1,0", "C:\\ZYNK\\NET1\\korva.dat,RANDOM,READ,1,8"}},
      {"loading on an automatic run", "NETWORKID=1 /AUTO",
       [](const TempTree& t) { t.Write("ZYNK/NET1/KORVA.DAT", Int32Bytes(10) + Int32Bytes(1)); }, LoadHistory,
       {"C:\\ZYNK\\NET1\\korva.dat,INPUT,READ,1,0", "C:\\ZYNK\\NET1\\korva.dat,RANDOM,READ,1,8"}},
      {"loading without a history", "NETWORKID=1", [](const TempTree&) {}, LoadHistory, {}},
      {"saving", "NETWORKID=1", [](const TempTree&) {}, SaveHistory,
       {"C:\\ZYNK\\NET1\\korva.dat,RANDOM,WRITE,1,8"}},
      {"finding the co-ordinator", "NETWORKID=1",
       [](const TempTree& t) { t.Write("ZYNK/NET1/BBSLIST.NET", DosLines({Padded("@5", 72) + "SC"})); },
       FindCoordinator, {"C:\\ZYNK\\NET1\\BBSLIST.NET,INPUT,READ,1,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    StartBbs(tree, "27", c.commandLine);
    // Loading and saving work on the table, which these cases do not fill by reading a list first.
    test::SetTable({{10, 1, "Ten", "Chat"}});
    c.prepare(tree);
    EXPECT_EQ(test::TraceOf(tree, c.step), DosLines(c.trace));
  }
}

}  // namespace
}  // namespace korva

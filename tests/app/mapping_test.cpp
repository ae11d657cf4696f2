// Explaining how a DOS path reaches the host, for the help after a fatal line: it
// must answer for every path, since it runs after the run has already stopped.
#include "platform/fs/mapping.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/options.h"
#include "platform/fs/files.h"
#include "support/test_support.h"

namespace korva {
namespace {

TEST(ExplainPath, NamesTheDriveItsSourceAndTheHostPath) {
  test::TempTree tree;
  test::StartBbs(tree);  // KORVA_DRIVE_C is the tree; started in tree/ZYNK, MainDir C:\ZYNK
  tree.MakeDir("ZYNK/DATA");

  PathMapping data = ExplainPath("c:\\zynk\\data");
  EXPECT_EQ(data.drive.letter, 'C');
  EXPECT_EQ(data.drive.source, DriveSource::Variable);
  EXPECT_EQ(data.drive.variable, "KORVA_DRIVE_C");
  EXPECT_EQ(data.drive.root, tree.Root());
  EXPECT_EQ(data.drive.inferredRoot, tree.Root());  // known even while the variable wins
  EXPECT_EQ(data.hostPath, tree.Path("ZYNK/DATA"));

  unsetenv("KORVA_DRIVE_C");
  data = ExplainPath("\\ZYNK\\DATA\\net.1");  // no drive named: the current drive
  EXPECT_EQ(data.drive.letter, 'C');
  EXPECT_EQ(data.drive.source, DriveSource::Inferred);
  EXPECT_EQ(data.hostPath, tree.Path("ZYNK/DATA/NET.1"));

  // Paths the file services would refuse are answered without a host path.
  const PathMapping unmapped = ExplainPath("D:\\MSGS");
  EXPECT_EQ(unmapped.drive.letter, 'D');
  EXPECT_EQ(unmapped.drive.source, DriveSource::Unmapped);
  EXPECT_EQ(unmapped.drive.root, "");
  EXPECT_EQ(unmapped.hostPath, "");
  const PathMapping nul = ExplainPath(std::string("C:\\ZYNK\0\0", 9));
  EXPECT_EQ(nul.drive.source, DriveSource::Inferred);
  EXPECT_EQ(nul.hostPath, "");

  // A BBS configured with host paths: no drive is involved.
  ResetFileSystem(tree.Path("ZYNK"));
  AdoptMainDir(tree.Path("ZYNK"));
  const PathMapping host = ExplainPath(tree.Path("ZYNK/DATA"));
  EXPECT_EQ(host.drive.source, DriveSource::None);
  EXPECT_EQ(host.drive.letter, 0);
  EXPECT_EQ(host.hostPath, tree.Path("ZYNK/DATA"));
}

TEST(HostText, KeepsUtf8AndShowsEverythingElseAsGlyphs) {
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/dos/ZYNK", "/srv/dos/ZYNK"},
      {"/srv/f\xc3\xa4hre", "/srv/f\xc3\xa4hre"},  // UTF-8 stays
      {"-\x1b[2J", "-\u2190[2J"},                  // ESC would drive the terminal
      {"D\x82", "D\u00e9"},                        // not UTF-8: code page 437
      {"x\xc2\x85y", "x\u252c\u00e0y"},            // a C1 control in UTF-8
      {"\xe0\x80\xaf", "\u03b1\u00c7\u00bb"},      // an overlong form is not UTF-8
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(HostText(bytes), shown) << bytes;
}

}  // namespace
}  // namespace korva

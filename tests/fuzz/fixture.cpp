// The standard BBS of the harnesses: node 27 of network 1 "Marrowlink", with a small
// sub list, member list, message bases with their link files, subscriber lists,
// markers, a history and an e-mail store. Each harness replaces the file it reads.
#include <filesystem>

#include "harness.h"
#include "platform/fs/files.h"
#include "platform/base/text.h"
#include "state.h"

namespace fs = std::filesystem;

namespace korva::fuzz {

// Two right-aligned columns of nine with a space after each, so the title starts at offset 20
// whenever both numbers fit their columns.
std::string SubLine(int32_t sub, int32_t host, const std::string& title) {
  return RightAlign(sub, 9) + " " + RightAlign(host, 9) + " " + title;
}

// The fields take 8 + 32 + 32 + 2 + 1 + 2 + 2 + 2 = 81 bytes, and 50 zero bytes fill the record up
// to 131. Records are joined without a separator, so a wrong length here would shift every record
// after it.
std::string BaseRecord(const std::string& name, const std::string& title) {
  std::string record = test::Padded(name, 8) + test::Padded("", 32) + test::Padded(title, 32) + test::Int16Bytes(0) +
                       "A" + test::Int16Bytes(200) + test::Int16Bytes(10) + test::Int16Bytes(20);
  // The subtraction is unsigned: fields that outgrew 131 bytes would wrap it to a huge count, so a
  // new field has to fit into the filler.
  record += std::string(131 - record.size(), '\0');
  return record;
}

// The fields add up to 332 bytes and 250 zero bytes fill the record up to 582. As with BaseRecord,
// the length must be exact because the store is plain records end to end.
std::string MailBytes(const std::string& senderName, const std::string& sender, int16_t network,
                      const std::string& subject, int32_t status) {
  std::string bytes = test::Int32Bytes(status) + test::Int32Bytes(1) + test::Padded(senderName, 40) +
                      test::Padded("Sysop", 40) + test::Padded(sender, 80) + test::Padded("27", 80) +
                      test::Int16Bytes(network) + test::Int16Bytes(network) + test::Int32Bytes(739000000) +
                      std::string(12, '\0') + test::Padded(subject, 64);
  bytes += std::string(582 - bytes.size(), '\0');
  return bytes;
}

namespace {

// Eight bytes a pair, sub number first, with no header or end mark; an empty list gives an empty
// file.
std::string History(const std::vector<std::pair<int32_t, int32_t>>& known) {
  std::string bytes;
  for (const auto& [sub, host] : known) bytes += test::Int32Bytes(sub) + test::Int32Bytes(host);
  return bytes;
}

void WriteNetwork() {
  // Headings, a blank line and column titles stand between the sub lines, so a reader has to tell
  // them apart. Node 27, this system, hosts 100027 and 100300; the other subs belong to other
  // nodes.
  Put("ZYNK/NET1/SUBSLIST.NET",
      test::DosLines({"                     Marrowlink Network - Sub List", "   Area #           Network Business",
                      SubLine(1, 1, "Marrowlink Announcements"), SubLine(10, 1, "Network General Chat"),
                      SubLine(10001, 1, "Network Administration"), "", "   Area #           Computing",
                      SubLine(20500, 12, "Chess Corner"), SubLine(31000, 40, "Linux and Unix Systems"),
                      SubLine(100027, 27, "Nightjar Hosted Talk"), SubLine(100110, 5, "Shareware Reviews"),
                      SubLine(100300, 27, "Jobs Board")}));
  // Nodes 12, 40 and 51 have no column after the name, so short lines are covered as well as full
  // ones.
  Put("ZYNK/NET1/BBSLIST.NET",
      test::DosLines({"; Marrowlink Network - member systems",
                      "@1       Marrowlink Central            Harbour Town                     SC",
                      "@5       Lantern Rock BBS              Old Mill Lane", "@12      Gambit Board",
                      "@27      Nightjar BBS                  Heath End", "@40      Quarry Road Systems",
                      "@51      Tidewater Exchange"}));
  // Nodes 51 and 12 are in the member list above, 99 is not. The file names fill the sub number up
  // with K to seven characters: K100027, KK20500.
  Put("ZYNK/NET1/K100027.NET", test::DosLines({"51", "12", "99"}));
  Put("ZYNK/NET1/K100300.NET", test::DosLines({"5"}));
  Put("ZYNK/NET1/K100110.NET", test::DosLines({"40"}));
  Put("ZYNK/NET1/KK20500.NET", test::DosLines({"12"}));
  Put("ZYNK/NET1/KK31337.NET", test::DosLines({"40"}));
  // The history disagrees with the sub list on purpose of coverage: 20500 has host 5 here and 12
  // there, 31337 is not listed at all, and 10001, 31000, 100110 and 100300 have no record here.
  Put("ZYNK/NET1/KORVA.DAT", History({{1, 1}, {10, 1}, {20500, 5}, {100027, 27}, {31337, 40}}));
}

void WriteBases() {
  Put("ZYNK/DATABASE.CFG", BaseRecord("GENERAL", "Network General Chat") + BaseRecord("CHESS", "Chess Corner") +
                               BaseRecord("OLDNEWS", "Old Network News") + BaseRecord("LOCAL", "Local Talk"));
  // The second line names network 2, while the sub list, members and history above are those of
  // network 1.
  Put("ZYNK/MSGS/GENERAL.NET", test::DosLines({"1=10", "2=5"}));
  Put("ZYNK/MSGS/CHESS.NET", test::DosLines({"1=20500"}));
  // 99999 is not in the sub list and 31000 is, so one file holds both a dead link and a live one.
  // LOCAL has no link file at all.
  Put("ZYNK/MSGS/OLDNEWS.NET", test::DosLines({"1=99999", "1=31000"}));
  // One ordinary message and three requests. Node 51 asks for sub 100027, whose subscriber file
  // already names it; node 12 asks to leave the same sub and is in that file too.
  Put("ZYNK/MSGS/EMAIL.DAT", MailBytes("Mira Holt", "27", 1, "Welcome to Nightjar!", 1) +
                                 MailBytes("KORVA AreaFix", "51", 1, "Add Node @51 to Area 100027", 1) +
                                 MailBytes("KORVA AreaFix", "12", 1, "Delete Node @12 from Area 100027", 1) +
                                 MailBytes("KORVA AreaFix", "40", 1, "Create AutoSubscription Vintage Radio", 1));
}

}  // namespace

void FreshBbs(const std::string& commandLine) {
  // Comes first, so that no file of the previous run is still open when its tree is removed.
  CloseAllFiles(true);
  const test::TempTree& tree = Tree();
  std::error_code ignored;
  fs::remove_all(tree.Path("ZYNK"), ignored);
  // The files are laid down before StartBbs, so the program state is set up over a complete tree.
  test::WriteBbsConfig(tree, "27");
  WriteNetwork();
  WriteBases();
  test::StartBbs(tree, "27", commandLine);
  // The search state outlives a run; without this a search left unfinished by one input could
  // carry over into the next.
  FindBuffer() = FindState{};
}

}  // namespace korva::fuzz

// database.cfg records and AreaLinkFiles: linking bases to subs and /RENAME.
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "harness.h"
#include "msgbase/msgbase.h"
#include "platform/base/text.h"
#include "state.h"

namespace korva::fuzz {
namespace {

constexpr size_t RecordLength = MessageBaseRecordLength;

// Decoding and encoding a record gives back its bytes: no field is lost or moved.
void CheckRecordsRoundTrip(const std::string& database) {
  for (size_t at = 0; at + RecordLength <= database.size(); at += RecordLength) {
    const std::string record = database.substr(at, RecordLength);
    Require(EncodeMessageBase(DecodeMessageBase(record)) == record, "database.cfg record changed by decoding");
  }
}

// After /RENAME every record is the same but for its base name.
void CheckOnlyNamesChanged(const std::string& before, const std::string& after) {
  Require(before.size() == after.size(), "database.cfg changed its length");
  for (size_t at = 0; at + RecordLength <= before.size(); at += RecordLength)
    Require(before.compare(at + 8, RecordLength - 8, after, at + 8, RecordLength - 8) == 0,
            "a database.cfg field other than the base name changed");
}

void RunDatabase(const std::string& input) {
  FreshBbs("NETWORKID=1 /AUTO /RENAME");
  Put("ZYNK/DATABASE.CFG", input);
  CheckRecordsRoundTrip(input);
  ReadSubsList();
  LinkMessageBases();
  RenameAreaFiles();
  CheckOnlyNamesChanged(input, Get("ZYNK/DATABASE.CFG"));
}

// Whether the pieces of small appear in big in the same order.
bool InOrderWithin(const std::vector<std::string>& small, const std::vector<std::string>& big) {
  size_t at = 0;
  for (const std::string& piece : small) {
    while (at < big.size() && big[at] != piece) ++at;
    if (at == big.size()) return false;
    ++at;
  }
  return true;
}

// The link file of GENERAL: lines are kept or dropped whole, never changed, in order.
void RunAreaLink(const std::string& input) {
  FreshBbs("NETWORKID=1 /AUTO /RENAME");
  Put("ZYNK/MSGS/GENERAL.NET", input);
  ReadSubsList();
  LinkMessageBases();
  const std::string after = Get("ZYNK/MSGS/GENERAL.NET");
  Require(InOrderWithin(TextLines(after), TextLines(input)), "a link line was changed or moved");
  for (int32_t i = 1; i <= g.subCount; ++i)
    Require(g.subscriptionTable[static_cast<size_t>(i)].subscribed == 'Y' ||
                g.subscriptionTable[static_cast<size_t>(i)].subscribed == 'N',
            "subscribed flag out of range");
  RenameAreaFiles();
}

const Registration database{"database", RunDatabase, 131 * 64};
const Registration arealink{"arealink", RunAreaLink, 1 << 14};

}  // namespace
}  // namespace korva::fuzz

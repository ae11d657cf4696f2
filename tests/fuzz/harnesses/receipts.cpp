// The record of receipts (KORVA.RCP): whatever the file holds, the record written from
// it reads back as itself and holds no control byte but its separators, so that
// nothing of a damaged record reaches a receipt's packet.
#include <string>

#include "harness.h"
#include "requests/receipts.h"

namespace korva::fuzz {
namespace {

void RunRecord(const std::string& input) {
  const std::string written = FormatReceiptRecord(ParseReceiptRecord(input));
  Require(FormatReceiptRecord(ParseReceiptRecord(written)) == written, "the record does not read back as written");
  for (const char c : written) {
    const auto code = static_cast<unsigned char>(c);
    Require(!((code < 32 && c != '\t' && c != '\r' && c != '\n') || code == 127),
            "the record written holds a control byte");
  }
}

const Registration record{"receipts", RunRecord, 1 << 14};

}  // namespace
}  // namespace korva::fuzz

/*
 * Checks the fixed-length mail record in both directions against one byte string built by hand, so
 * a field moved in the encoder and the decoder alike still shows. SampleBytes is that reference:
 * the first test encodes Sample to it, the second decodes it back. The last test covers a buffer
 * that ends before the record does.
 */
#include <gtest/gtest.h>

#include "requests/request_fixtures.h"
#include "requests/requests.h"
#include "support/test_support.h"

namespace korva::test {
namespace {

MailRecord Sample() {
  MailRecord m;
  m.status = 1;
  m.secondStatus = -2;
  m.senderName = "KORVA AreaFix";
  m.recipientName = "Sysop";
  m.senderAddress = "27";
  m.recipientAddress = "100";
  m.network = 3;
  m.secondNetwork = -4;
  m.timeStamp = 739029909;
  // Six characters longer than the 64-byte subject field: the encoder has to cut it, or every
  // later field would shift.
  m.subject = std::string(70, 'S');
  m.dateText = "Tue Jun 01, 1993 14:05:09";
  m.attachName = "FILE.ZIP";
  m.attachPath = "C:\\FILES";
  m.messageKind = "EMAIL";
  m.textLength = 24;
  m.thirdNetwork = 5;
  m.raw = std::string(MailRecordLength, '\x77');  // reserved bytes as read: not written back
  return m;
}

// The layout written out field by field in offset order.
std::string SampleBytes() {
  // The fields before the subject add up to 4+4+40+40+80+80+2+2+4+12 = 268 bytes, so the subject
  // starts at offset 268.
  return Int32Bytes(1) + Int32Bytes(-2) + Padded("KORVA AreaFix", 40) + Padded("Sysop", 40) + Padded("27", 80) +
         Padded("100", 80) + Int16Bytes(3) + Int16Bytes(-4) + Int32Bytes(739029909) + std::string(12, '\0') +
         std::string(64, 'S') + std::string(2, '\0') + Padded("Tue Jun 01, 1993 14:05:09", 40) +
         std::string(8, '\0') + Padded("FILE.ZIP", 12) + Padded("C:\\FILES", 64) + std::string(8, '\0') +
         Int32Bytes(100) + Padded("EMAIL", 8) + Int32Bytes(0) + Int32Bytes(24) + Int16Bytes(5) +
         std::string(30, ' ') + std::string(64, ' ');
}

TEST(MailRecord, EncodesEveryFieldAtItsOffsetWithTheReservedValues) {
  const std::string expected = SampleBytes();
  // Asserted first, so that a slip in the handwritten layout stops the test here and is not taken
  // for an encoder error.
  ASSERT_EQ(expected.size(), static_cast<size_t>(MailRecordLength));
  EXPECT_EQ(EncodeMail(Sample()), expected);
}

TEST(MailRecord, DecodesEveryField) {
  const MailRecord m = DecodeMail(SampleBytes());
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.secondStatus, -2);
  // Decoded text keeps its padding, so callers have to trim it before they compare or print.
  EXPECT_EQ(m.senderName, Padded("KORVA AreaFix", 40));
  EXPECT_EQ(m.recipientName, Padded("Sysop", 40));
  EXPECT_EQ(m.senderAddress, Padded("27", 80));
  EXPECT_EQ(m.recipientAddress, Padded("100", 80));
  EXPECT_EQ(m.network, 3);
  EXPECT_EQ(m.secondNetwork, -4);
  EXPECT_EQ(m.timeStamp, 739029909);
  EXPECT_EQ(m.subject, std::string(64, 'S'));
  EXPECT_EQ(m.dateText, Padded("Tue Jun 01, 1993 14:05:09", 40));
  EXPECT_EQ(m.attachName, Padded("FILE.ZIP", 12));
  EXPECT_EQ(m.attachPath, Padded("C:\\FILES", 64));
  EXPECT_EQ(m.messageKind, Padded("EMAIL", 8));
  EXPECT_EQ(m.textLength, 24);
  EXPECT_EQ(m.thirdNetwork, 5);
  EXPECT_EQ(m.raw, SampleBytes());
}

TEST(MailRecord, ShortBufferDecodesAsZerosAfterItsEnd) {
  // Eight bytes fill only the first two fields; raw is still brought to the full record length.
  const MailRecord m = DecodeMail(Int32Bytes(1) + Int32Bytes(7));
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.secondStatus, 7);
  EXPECT_EQ(m.textLength, 0);
  EXPECT_EQ(m.raw.size(), static_cast<size_t>(MailRecordLength));
}

}  // namespace
}  // namespace korva::test

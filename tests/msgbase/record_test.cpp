/*
 * Checks that a message base record survives the way from its 131 bytes into MessageBaseRecord and
 * back. One hand-built record serves both record tests: its decoded fields are compared one by
 * one, and encoding has to return the same bytes except where a field was changed. The last test
 * pins the eight-character standard names.
 */
#include <gtest/gtest.h>

#include "msgbase/msgbase.h"
#include "support/test_support.h"

namespace korva {
namespace {

using test::Int16Bytes;
using test::Int32Bytes;
using test::Padded;

// A record with a distinct value in every field, the uninterpreted ones included.
std::string SampleRecord() {
  // The widths before the moderator add up to 8 + 32 + 32 + 2 + 1 + 4 * 2 + 4 + 4 * 2 = 95, the
  // offset the second test patches.
  std::string r = Padded("GENERAL", 8) + Padded("general chat area", 32) + Padded("General Chat", 32) +
                  Int16Bytes(-2) + "C" + Int16Bytes(500) + Int16Bytes(10) + Int16Bytes(20) + Int16Bytes(18) +
                  Int32Bytes(1 << 25) + Int16Bytes(3) + Int16Bytes(2) + Int16Bytes(4) + Int16Bytes(-5) +
                  Int16Bytes(6) + Int16Bytes(1) + std::string("\xAB\xCD", 2) + std::string(30, '~');
  return r;
}

TEST(MessageBaseRecord, DecodesEveryFieldAtItsOffset) {
  const std::string bytes = SampleRecord();
  ASSERT_EQ(bytes.size(), 131u);
  const MessageBaseRecord r = DecodeMessageBase(bytes);
  EXPECT_EQ(r.baseName, "GENERAL ");
  EXPECT_EQ(r.title, Padded("General Chat", 32));
  EXPECT_EQ(r.group, 'C');
  EXPECT_EQ(r.maxMessages, 500);
  EXPECT_EQ(r.readLevel, 10);
  EXPECT_EQ(r.writeLevel, 20);
  EXPECT_EQ(r.minimumAge, 18);
  EXPECT_EQ(r.accessFlags, 1 << 25);
  EXPECT_EQ(r.taglineFile, 3);
  EXPECT_EQ(r.nameMode, 2);
  EXPECT_EQ(r.randomTitleFile, 4);
  EXPECT_EQ(r.qwkConference, -5);
  EXPECT_EQ(r.moderatorUser, 6);
  EXPECT_EQ(r.netValidate, 1);
  // Covers the bytes that no check above looks at, such as the 32 at offset 8 and the filler at
  // the end.
  EXPECT_EQ(EncodeMessageBase(r), bytes);
}

TEST(MessageBaseRecord, EncodeChangesOnlyTheChangedFields) {
  const std::string bytes = SampleRecord();
  MessageBaseRecord r = DecodeMessageBase(bytes);
  r.baseName = "01000025";
  r.moderatorUser = -1;
  std::string expected = bytes;
  expected.replace(0, 8, "01000025");
  expected.replace(95, 2, Int16Bytes(-1));
  EXPECT_EQ(EncodeMessageBase(r), expected);
}

TEST(MessageBaseRecord, CanonicalBaseName) {
  struct Case {
    int32_t network, sub;
    const char* name;
  };
  // The name is the network's last two digits and the sub's last six, both zero-filled: 123 and
  // 1234 give 23001234, while 1234567 loses its leading 1.
  for (const Case& c : {Case{1, 25, "01000025"}, Case{1, 1234567, "01234567"}, Case{123, 1234, "23001234"},
                        Case{12, 100000, "12100000"}, Case{1, 0, "01000000"}})
    EXPECT_EQ(CanonicalBaseName(c.network, c.sub), c.name) << c.network << "/" << c.sub;
}

}  // namespace
}  // namespace korva

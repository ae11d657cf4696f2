/*
 * Reads and writes fields at byte offsets in a record held as a string. Each public function has
 * its range checked before it touches a byte, and the record never grows or shrinks. Integers are
 * put together byte by byte, so the result does not depend on the host's byte order.
 */
#include "platform/base/record.h"

#include <stdexcept>

namespace korva {

namespace {
void Check(const std::string& record, size_t offset, size_t width) {
  // Subtracting after the offset test avoids the wraparound that offset + width could have with a
  // huge width.
  if (offset > record.size() || width > record.size() - offset)
    throw std::out_of_range("record field outside the record");
}
// char may be signed; without the cast a byte such as 0xFF would spread its sign bits over the
// higher bytes when combined.
uint8_t Byte(const std::string& record, size_t at) { return static_cast<uint8_t>(record[at]); }
}  // namespace

std::string GetText(const std::string& record, size_t offset, size_t width) {
  std::string text;
  ReadText(record, offset, width, text);
  return text;
}

void ReadText(const std::string& record, size_t offset, size_t width, std::string& into) {
  Check(record, offset, width);
  into.assign(record, offset, width);
}

void PutText(std::string& record, size_t offset, size_t width, const std::string& text) {
  Check(record, offset, width);
  // Fills the whole width, so a shorter text leaves no tail of the old value.
  for (size_t i = 0; i < width; ++i) record[offset + i] = i < text.size() ? text[i] : ' ';
}

int16_t GetInt16(const std::string& record, size_t offset) {
  Check(record, offset, 2);
  // Bytes 2C 01 give 300, and FE FF give -2 through the signed cast.
  return static_cast<int16_t>(static_cast<uint16_t>(Byte(record, offset) | (Byte(record, offset + 1) << 8)));
}

int32_t GetInt32(const std::string& record, size_t offset) {
  Check(record, offset, 4);
  const uint32_t v = static_cast<uint32_t>(Byte(record, offset)) | (static_cast<uint32_t>(Byte(record, offset + 1)) << 8) |
                     (static_cast<uint32_t>(Byte(record, offset + 2)) << 16) |
                     (static_cast<uint32_t>(Byte(record, offset + 3)) << 24);
  return static_cast<int32_t>(v);
}

void PutInt16(std::string& record, size_t offset, int16_t value) {
  Check(record, offset, 2);
  const auto v = static_cast<uint16_t>(value);
  record[offset] = static_cast<char>(v & 0xFF);
  record[offset + 1] = static_cast<char>(v >> 8);
}

void PutInt32(std::string& record, size_t offset, int32_t value) {
  Check(record, offset, 4);
  const auto v = static_cast<uint32_t>(value);
  // Shifting the unsigned copy keeps negative values well defined; the lowest byte goes first.
  for (size_t i = 0; i < 4; ++i) record[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutZeros(std::string& record, size_t offset, size_t width) {
  Check(record, offset, width);
  for (size_t i = 0; i < width; ++i) record[offset + i] = '\0';
}

}  // namespace korva

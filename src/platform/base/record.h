#pragma once
// Field-by-field access to fixed records: text fields blank-padded and cut at their
// width, integers little-endian two's complement. A field outside the record is a
// programming error and throws std::out_of_range, never a read past the end.
#include <cstdint>
#include <string>

namespace korva {

std::string GetText(const std::string& record, size_t offset, size_t width);
// The same bytes into a string of the caller's, whose room is used again.
void ReadText(const std::string& record, size_t offset, size_t width, std::string& into);
void PutText(std::string& record, size_t offset, size_t width, const std::string& text);
int16_t GetInt16(const std::string& record, size_t offset);
int32_t GetInt32(const std::string& record, size_t offset);
void PutInt16(std::string& record, size_t offset, int16_t value);
void PutInt32(std::string& record, size_t offset, int32_t value);
void PutZeros(std::string& record, size_t offset, size_t width);

}  // namespace korva

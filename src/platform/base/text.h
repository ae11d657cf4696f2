#pragma once
// Text helpers over 8-bit (code page 437) byte strings.
#include <cstdint>
#include <string>

namespace korva {

// Position (from 1) of the first occurrence of part in text, ignoring letter case; 0 when absent.
int FindNoCase(const std::string& text, const std::string& part);
// Text before / after the first occurrence of separator (case ignored); whole text when absent.
std::string TextBefore(const std::string& text, const std::string& separator);
std::string TextAfter(const std::string& text, const std::string& separator);
// The value after key up to the end mark.
std::string FieldValue(const std::string& text, const std::string& key, const std::string& endMark);
// Trailing blanks removed, then at most one trailing "\".
std::string TrimPath(const std::string& path);
// TrimPath, with "\" put back on a bare drive ("C:" -> "C:\").
std::string CdTarget(const std::string& path);
std::string IntText(int16_t value);
std::string LongText(int32_t value);

std::string UpperCase(std::string text);  // ASCII letters only
// A path as DOS shows it to the sysop: a DOS path (one with a drive or a "\") in upper
// case, as DOS spells every name; a host path ("/srv/bbs/data") as it is.
std::string DosSpelling(const std::string& path);
std::string TrimRight(const std::string& text);  // trailing blanks
std::string TrimBoth(const std::string& text);   // leading and trailing blanks
// Cut or blank-pad to exactly width bytes.
std::string PadText(const std::string& text, size_t width);

// The lenient number reader used for every "numeric value" of a text: blanks are
// skipped, an optional sign, digits with an optional fraction and exponent; reading
// stops at the first character that cannot continue the number; no digits give 0.
double NumericValue(const std::string& text);
// Nearest whole number (ties to even), clamped to the range of the type.
int16_t ToInt16(double value);
int32_t ToInt32(double value);
// Shorthand for ToInt32(NumericValue(text)) / ToInt16(NumericValue(text)).
int32_t LongValue(const std::string& text);
int16_t IntValue(const std::string& text);

// "######### ######### " picture: n right-aligned in nine columns (wider numbers as they are).
std::string RightAlign(int32_t value, size_t width);

}  // namespace korva

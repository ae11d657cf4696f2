/*
 * Supplies the text searching, trimming and number conversion that the record, date and link code
 * builds on. Searches ignore ASCII case and count positions from 1, with 0 for not found. Number
 * parsing goes through NumericValue, which accepts loose input, and the integer forms then round
 * and clamp its result, so malformed text gives a number rather than an error.
 */
#include "platform/base/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace korva {

namespace {
// Changes ASCII letters only, whatever the locale; bytes above 127 stay as they are.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string UpperCase(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

std::string DosSpelling(const std::string& path) {
  const bool dos = path.find('\\') != std::string::npos ||
                   (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])));
  return dos ? UpperCase(path) : path;
}

int FindNoCase(const std::string& text, const std::string& part) {
  // This test must precede the next: an empty part is found at 1 in a text, but not in an empty
  // one.
  if (text.empty()) return 0;
  if (part.empty()) return 1;
  const std::string t = UpperCase(text), p = UpperCase(part);
  const size_t at = t.find(p);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// Without the separator the whole text comes back, and TextAfter does the same, so a line "100"
// with no "=" yields 100 on both sides.
std::string TextBefore(const std::string& text, const std::string& separator) {
  const int at = FindNoCase(text, separator);
  return at == 0 ? text : text.substr(0, static_cast<size_t>(at) - 1);
}

std::string TextAfter(const std::string& text, const std::string& separator) {
  const int at = FindNoCase(text, separator);
  if (at == 0) return text;
  const size_t from = static_cast<size_t>(at) - 1 + separator.size();
  return from >= text.size() ? std::string() : text.substr(from);
}

// When key is missing, the search for endMark runs from the start of text, so the result is not
// empty as a sign of absence.
std::string FieldValue(const std::string& text, const std::string& key, const std::string& endMark) {
  return TextBefore(TextAfter(text, key), endMark);
}

std::string TrimRight(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

std::string TrimBoth(const std::string& text) {
  size_t begin = 0;
  while (begin < text.size() && text[begin] == ' ') ++begin;
  return TrimRight(text.substr(begin));
}

std::string PadText(const std::string& text, size_t width) {
  std::string out = text.substr(0, std::min(width, text.size()));
  out.resize(width, ' ');
  return out;
}

// Takes off one backslash at most, letting callers append their own; the root "C:\" becomes "C:".
std::string TrimPath(const std::string& path) {
  std::string out = TrimRight(path);
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

std::string CdTarget(const std::string& path) {
  std::string out = TrimPath(path);
  // A bare "C:" means the drive's current directory in DOS, so the root gets its backslash back.
  if (out.size() == 2 && out[1] == ':') out += '\\';
  return out;
}

std::string IntText(int16_t value) { return std::to_string(value); }
std::string LongText(int32_t value) { return std::to_string(value); }

// Reads the longest leading number and ignores what follows: "12abc" is 12. Blanks and tabs may
// stand between digits, so "1 2 3" is 123. Text without a digit gives 0.
double NumericValue(const std::string& text) {
  // Gather the characters that continue the number, blanks skipped, then convert.
  std::string number;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  skipBlanks();
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) number += text[i++];
  bool digits = false, point = false;
  // A whole number of up to 18 digits is counted up as it is read: its value is exact,
  // as the conversion would give it, when it stays within 2^53.
  uint64_t whole = 0;
  int wholeDigits = 0;
  for (;; ++i) {
    skipBlanks();
    if (i >= text.size()) break;
    const char c = text[i];
    if (IsDigit(c)) {
      number += c;
      digits = true;
      // Eighteen digits fit in 64 bits. Later digits are still counted but not added, and the
      // count then rules out the shortcut below, so the incomplete sum is not used.
      if (!point && ++wholeDigits <= 18) whole = whole * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.' && !point) {
      number += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return 0.0;
  // Optional exponent: E or D, optional sign, at least one digit.
  skipBlanks();
  const bool exponentFollows = i < text.size() && (Upper(text[i]) == 'E' || Upper(text[i]) == 'D');
  // Beyond 2^53 a double cannot hold every whole number, so larger values are left to strtod,
  // which rounds from the full digits.
  if (!point && !exponentFollows && wholeDigits <= 18 && whole <= (uint64_t{1} << 53)) {
    const double value = static_cast<double>(whole);
    return number[0] == '-' ? -value : value;
  }
  if (exponentFollows) {
    ++i;
    skipBlanks();
    std::string sign;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) sign = text[i++];
    std::string exponent;  // significant digits only: leading zeros are dropped
    bool expDigits = false;
    for (;; ++i) {
      skipBlanks();
      if (i >= text.size() || !IsDigit(text[i])) break;
      expDigits = true;
      // Leading zeros must not use up the six places: "1E0000002" keeps the exponent 2.
      if (exponent.empty() && text[i] == '0') continue;
      if (exponent.size() < 6) exponent += text[i];  // far beyond any finite double
    }
    // An E or D without digits is left out, so "12E" is 12; D is rewritten as e because strtod
    // does not take it.
    if (expDigits) number += "e" + sign + (exponent.empty() ? "0" : exponent);
  }
  // An exponent that is too large gives infinity, which the integer forms clamp to their limit.
  const double value = std::strtod(number.c_str(), nullptr);
  return std::isnan(value) ? 0.0 : value;
}

namespace {
template <typename T>
T RoundClamp(double value) {
  if (std::isnan(value)) return 0;
  // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  const double r = std::nearbyint(value);
  // The limits are compared as doubles before the cast, since casting an out-of-range double to an
  // integer is undefined. As int16_t, 40000 becomes 32767.
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}
}  // namespace

int16_t ToInt16(double value) { return RoundClamp<int16_t>(value); }
int32_t ToInt32(double value) { return RoundClamp<int32_t>(value); }
int32_t LongValue(const std::string& text) { return ToInt32(NumericValue(text)); }
int16_t IntValue(const std::string& text) { return ToInt16(NumericValue(text)); }

std::string RightAlign(int32_t value, size_t width) {
  std::string digits = LongText(value);
  // A number wider than the column is kept whole, so it can push later columns to the right.
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

}  // namespace korva

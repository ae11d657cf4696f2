// The number readers: the lenient reader of numeric values in texts, and the strict
// reader of replies to numeric questions, which must agree wherever the strict one
// takes a reply.
#include <cmath>
#include <string>

#include "harness.h"
#include "platform/console/console.h"
#include "platform/base/fatal.h"
#include "platform/base/text.h"

namespace korva::fuzz {
namespace {

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void RunNumber(const std::string& input) {
  const double value = NumericValue(input);
  Require(!std::isnan(value), "a numeric value is not a number");
  (void)ToInt16(value);
  (void)LongValue(input);
  (void)IntValue(input);
  // Reading stops at a character that cannot continue a number.
  Require(NumericValue(input + "x") == value || std::isnan(NumericValue(input + "x")),
          "a character after the number changed its value");

  // The same text, typed as the reply to a numeric question (printable bytes only:
  // other keys edit the line or end it).
  std::string reply;
  for (const char c : input)
    if (static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127) reply += c;
  ConsoleStart(ConsoleFace::Memory);
  ConsoleFeedKeys(reply + "\r");
  int16_t asked = 0;
  try {
    asked = ConsoleAskNumber("Number");
  } catch (const FatalError&) {
    return;  // the reply was refused ("Redo from start") and the keyboard ended
  }
  const std::string trimmed = TrimBlanks(reply);
  Require(trimmed.find(' ') == std::string::npos, "a reply with blanks inside was taken as a number");
  Require(asked == ToInt16(NumericValue(trimmed)), "the two number readers disagree on " + trimmed);
}

const Registration number{"number", RunNumber, 256};

}  // namespace
}  // namespace korva::fuzz

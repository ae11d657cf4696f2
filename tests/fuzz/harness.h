#pragma once
// Fuzz harnesses: each drives one reader of outside data with the bytes of one input.
// A harness registers itself by name; the libFuzzer entry runs the one harness of its
// program, the replay test runs every harness over its committed inputs.
//
// A run that ends in FatalError is a normal outcome. Anything else that escapes a
// harness (a broken invariant, an out-of-range access, a bad allocation) is a finding.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korva::fuzz {

using HarnessFunction = void (*)(const std::string& input);

struct Harness {
  std::string name;
  HarnessFunction run;
  size_t maxLength;  // longest input worth trying (libFuzzer's -max_len)
};

std::vector<Harness>& Harnesses();
const Harness* FindHarness(const std::string& name);

// Static registration: `const Registration registered{"subslist", RunSubsList, 65536};`
struct Registration {
  Registration(const std::string& name, HarnessFunction run, size_t maxLength);
};

// Runs the harness on one input; a FatalError is caught and true is returned for it
// (with KORVA_FUZZ_SHOW_FATAL set in the environment, its line goes to stderr).
bool RunInput(const Harness& harness, const std::string& input);

// Thrown when a reader leaves a broken result behind.
class InvariantBroken : public std::logic_error {
 public:
  explicit InvariantBroken(const std::string& what) : std::logic_error(what) {}
};
inline void Require(bool holds, const std::string& what) {
  if (!holds) throw InvariantBroken(what);
}

// The input cut at each separator line into at most count parts (missing parts are
// empty; the last part keeps any further separators).
inline const std::string PartSeparator = "\n--8<--\n";
std::vector<std::string> SplitParts(const std::string& input, size_t count);

// The temporary BBS tree of this process (made on first use, removed at exit).
const test::TempTree& Tree();

// Lays the standard BBS afresh (the layout of test::StartBbs, with the configuration
// files and a small network of subs, bases and subscriber lists, see fixture.cpp) and
// resets the program state for it. commandLine becomes g.commandLine.
void FreshBbs(const std::string& commandLine = "NETWORKID=1 /AUTO");

// Writes a file of the tree (path relative to the tree root), replacing it.
void Put(const std::string& relative, const std::string& bytes);
// The bytes of a file of the tree; empty when it does not exist.
std::string Get(const std::string& relative);
bool Has(const std::string& relative);

// Text lines as the program reads them: CR LF, LF or lone CR end a line, byte 1A ends
// the text, a last line may lack its end.
std::vector<std::string> TextLines(const std::string& bytes);

}  // namespace korva::fuzz

namespace korva::fuzz {

// Fixture builders (fixture.cpp).
std::string SubLine(int32_t sub, int32_t host, const std::string& title);
std::string BaseRecord(const std::string& name, const std::string& title);
std::string MailBytes(const std::string& senderName, const std::string& sender, int16_t network,
                      const std::string& subject, int32_t status);

}  // namespace korva::fuzz

// The intent journal's reader: any bytes give a state and never more; a journal read
// as whole is exactly the bytes its entries encode to, and a run starts on it (a
// foreign one stops the run with its fatal line).
#include <string>
#include <vector>

#include "harness.h"
#include "requests/journal.h"

namespace korva::fuzz {
namespace {

void RunJournal(const std::string& input) {
  std::vector<JournalEntry> entries;
  const JournalState state = DecodeJournal(input, &entries);
  if (state == JournalState::Whole)
    Require(EncodeJournal(entries) == input, "a whole journal does not encode to its own bytes");
  else
    Require(entries.empty(), "entries taken from a journal that is not whole");
  FreshBbs();
  Put("ZYNK/NET1/KORVA.JNL", input);
  StartJournal();
  Require(FoundJournalState() == (input.empty() ? JournalState::Torn : state), "the run read the journal otherwise");
  EndJournal();
  Require(Get("ZYNK/NET1/KORVA.JNL").empty(), "the journal outlived a complete run");
}

const Registration journal{"journal", RunJournal, 4096};

}  // namespace
}  // namespace korva::fuzz

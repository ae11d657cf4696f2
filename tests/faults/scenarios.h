#pragma once
// The scenario trees of the fault tests and the runs of korva in them under the fault
// library: one clean run that counts the calls, then for each call number k a run with
// the fault, its checks, a recovery run and the comparison with the clean run.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "faults/fault_checks.h"
#include "support/run_binary.h"

namespace korva::faults {

struct Scenario {
  std::string name;
  std::vector<std::string> args;  // the command line
  std::string keys;               // standard input
  bool coordinator = false;       // this system is the co-ordinator; node 1 has left
};
const std::vector<Scenario>& Scenarios();

// A way to break a run: a failing call of one kind (with each of its errors in turn),
// a kill before the k-th call of any kind, or a power cut before the k-th operation
// that changes the tree or makes it durable (or at the run's exit), which first takes
// back what no flush covered: "DROP" loses those writes, "TEAR" keeps their first
// changed sector of each file.
struct FaultMode {
  std::string name;                 // "kill", "power", "open", "write-short", ...
  std::string kind;                 // call kind of the fault library; empty for kills and cuts
  std::vector<std::string> errors;  // the first is tried by default, all in a full run
  bool power = false;               // a power cut (korva_crash), not a kill
};
const std::vector<FaultMode>& FaultModes();

// The sample BBS with the scenario's additions, built under root/ZYNK.
void BuildTree(const std::string& root, const Scenario& scenario);

using Counts = std::map<std::string, long>;  // call kind (and "any") -> calls of a clean run

// Runs korva (or another build of it) in root/ZYNK under the fault library with a
// standing clock; extra names the fault. Files of the library (counts, note) go to
// side, outside the tree.
test::RunResult RunUnderLibrary(const std::string& root, const Scenario& scenario,
                                const std::map<std::string, std::string>& extra,
                                const std::string& binary = KORVA_BINARY);
Counts ReadCounts(const std::string& file);

// The call numbers tried: every k up to limit calls, else limit of them (the first and
// the last among them) drawn with a fixed seed.
std::vector<long> PickCalls(long count, size_t limit, uint32_t seed);

// One case: what happened and what is wrong with it.
struct CaseResult {
  long k = 0;
  std::string error;  // errno name, "SHORT" or "KILL"
  std::string note;   // the call the library faulted, relative to the tree
  std::vector<std::string> where;  // the program's frames of that call, innermost first
  std::vector<std::string> problems;
  // What a power cut with torn writes left of a line or record appended and not yet
  // flushed (see TornAppends): what a power loss does, not a fault of the run. The case
  // is sound when the recovery run mends it; these are counted apart.
  std::vector<std::string> torn;
};

// Splits off the problems after the fault that a power cut with torn writes is bound to
// leave: a line, record or message appended to a log, SUBSLIST.NET, a work file or a
// packet and not yet flushed, cut inside a sector. What the recovery run makes of it stays a problem: it
// must take the torn end off (or replace the work file) before it appends again.
std::vector<std::string> TornAppends(std::vector<std::string>& problems, bool tornWrites);

class FaultRunner {
 public:
  explicit FaultRunner(const Scenario& scenario);
  ~FaultRunner();
  FaultRunner(const FaultRunner&) = delete;
  FaultRunner& operator=(const FaultRunner&) = delete;

  const Snapshot& Start() const { return start_; }
  const Snapshot& Clean() const { return clean_; }
  const Counts& CleanCounts() const { return counts_; }
  const std::string& CleanProblem() const { return cleanProblem_; }
  // The cut points of a clean run under the power-cut layer (its operations and its
  // exit), counted once; PowerProblem says why there are none (that run must end with
  // the clean run's files: the layer passes everything down).
  long PowerCuts();
  const std::string& PowerProblem() const { return powerProblem_; }

  // The clean result run once more: it must stand (tolerated repeats aside).
  std::vector<std::string> SecondRunProblems();
  CaseResult RunCase(const FaultMode& mode, const std::string& error, long k);
  // Runs the case's faulty run again and keeps its tree for a look; returns its path.
  std::string KeepCase(const FaultMode& mode, const std::string& error, long k, const std::string& label);

 private:
  std::string CaseRoot() const { return work_ + "/case/tree"; }
  void FreshCase();

  Scenario scenario_;
  std::string work_;
  Snapshot start_, clean_;
  Counts counts_;
  std::string cleanProblem_;
  long powerCuts_ = -1;
  std::string powerProblem_;
};

}  // namespace korva::faults

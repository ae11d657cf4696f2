// Fault and kill injection from outside the program: korva runs in scenario trees under
// the LD_PRELOAD fault library, with the k-th file system call of one kind failing (or
// coming back short), or with SIGKILL before the k-th call of any kind; korva_crash
// cuts the power before the k-th operation that changes the tree. Each case is
// checked after the fault (status, fatal line, whole records and lines, no file lost)
// and after one more clean run (the same files as an uninterrupted run, tolerated
// repeats aside; see CompareRecovered).
//
// By default a sample of the call numbers of each kind is tried (drawn with a fixed
// seed); KORVA_FAULTS_FULL=1 tries every k with every error of the kind. Each test
// writes its counts to a summary file, from which docs/reliability.md is made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "faults/fault_checks.h"
#include "faults/scenarios.h"

namespace fs = std::filesystem;

namespace korva::faults {
namespace {

bool FullSpread() {
  const char* full = getenv("KORVA_FAULTS_FULL");
  return full && std::string(full) == "1";
}

// Calls tried per kind and error by default; kills per scenario.
constexpr size_t DefaultFailures = 40;
constexpr size_t DefaultKills = 120;
constexpr size_t ShownFailures = 12;

uint32_t SeedOf(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

std::string SummaryDir() {
  const char* dir = getenv("KORVA_FAULTS_SUMMARY_DIR");
  return dir && *dir ? dir : KORVA_FAULTS_SUMMARY_DIR;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

struct Tally {
  std::string error;
  long calls = 0;
  std::string spread;
  size_t cases = 0, passed = 0;
  size_t torn = 0;  // passed cases whose power cut tore an append, mended by the next run
  std::vector<std::string> failures;
};

// One line per error tried: scenario, mode, error, calls of the kind in the clean run,
// spread, cases, passed, failed, passed after a torn append, then the failed cases.
void WriteSummary(const std::string& scenario, const std::string& mode, const std::vector<Tally>& tallies) {
  fs::create_directories(SummaryDir());
  std::ofstream out(SummaryDir() + "/" + scenario + "." + mode + ".tsv", std::ios::trunc);
  for (const Tally& t : tallies) {
    out << scenario << '\t' << mode << '\t' << t.error << '\t' << t.calls << '\t' << t.spread << '\t' << t.cases << '\t'
        << t.passed << '\t' << t.failures.size() << '\t' << t.torn;
    for (const auto& failure : t.failures) out << '\t' << OneLine(failure);
    out << '\n';
  }
}

std::string Describe(const CaseResult& c) {
  std::string text = c.error + " k=" + std::to_string(c.k) + " [" + c.note + "]";
  if (!c.where.empty()) {
    text += " from";
    for (size_t i = 0; i < c.where.size() && i < 3; ++i) text += (i ? " < " : " ") + c.where[i];
  }
  for (const auto& p : c.problems) text += "\n      " + p;
  return text;
}

struct Param {
  const Scenario* scenario;
  const FaultMode* mode;
};

std::vector<Param> AllParams() {
  std::vector<Param> params;
  for (const auto& s : Scenarios())
    for (const auto& m : FaultModes()) params.push_back({&s, &m});
  return params;
}

void PrintTo(const Param& p, std::ostream* out) { *out << p.scenario->name << "/" << p.mode->name; }

class Faults : public ::testing::TestWithParam<Param> {};

TEST_P(Faults, EveryCallNumber) {
  const Scenario& scenario = *GetParam().scenario;
  const FaultMode& mode = *GetParam().mode;
  FaultRunner runner(scenario);
  ASSERT_EQ(runner.CleanProblem(), "");
  const std::string kind = mode.power ? "power" : mode.kind.empty() ? "any" : mode.kind;
  long calls = runner.CleanCounts().count(kind) ? runner.CleanCounts().at(kind) : 0;
  if (mode.power) {
    calls = runner.PowerCuts();
    ASSERT_EQ(runner.PowerProblem(), "");
  }
  if (calls == 0) {
    WriteSummary(scenario.name, mode.name, {Tally{mode.errors.front(), 0, "no such call", 0, 0, 0, {}}});
    GTEST_SKIP() << "a clean run of " << scenario.name << " makes no " << kind << " call";
  }

  const bool full = FullSpread();
  // Power cuts try both fates of the unflushed writes by default, each at half the
  // kills' number of points.
  const std::vector<std::string> errors =
      full || mode.power ? mode.errors : std::vector<std::string>{mode.errors.front()};
  size_t limit = mode.power ? DefaultKills / errors.size() : mode.kind.empty() ? DefaultKills : DefaultFailures;
  if (full) limit = 0;
  std::vector<Tally> tallies;
  std::vector<std::string> shown;
  for (const std::string& error : errors) {
    Tally tally;
    tally.error = error;
    tally.calls = calls;
    const uint32_t seed = SeedOf(scenario.name + "/" + mode.name + "/" + error);
    const auto picked = PickCalls(calls, limit, seed);
    tally.spread = picked.size() == static_cast<size_t>(calls)
                       ? "every k"
                       : std::to_string(picked.size()) + " of " + std::to_string(calls) + ", seed " + std::to_string(seed);
    for (long k : picked) {
      const CaseResult result = runner.RunCase(mode, error, k);
      ++tally.cases;
      if (result.problems.empty()) {
        ++tally.passed;
        tally.torn += !result.torn.empty();
        continue;
      }
      tally.failures.push_back(Describe(result));
      if (shown.size() < ShownFailures) shown.push_back(Describe(result));
      if (shown.size() == 1) shown.back() += "\n      tree after the fault: " +
                                             runner.KeepCase(mode, error, k, "failed-" + mode.name + "-" + std::to_string(k));
    }
    tallies.push_back(tally);
  }
  WriteSummary(scenario.name, mode.name, tallies);

  size_t failed = 0, cases = 0;
  for (const Tally& t : tallies) {
    failed += t.failures.size();
    cases += t.cases;
  }
  std::string report;
  for (const auto& s : shown) report += "\n  " + s;
  EXPECT_EQ(failed, 0u) << failed << " of " << cases << " cases of " << scenario.name << "/" << mode.name
                        << " failed; the first:" << report;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Faults, ::testing::ValuesIn(AllParams()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           std::string name = info.param.scenario->name + "_" + info.param.mode->name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The comparison's tolerances must cover what a repeated run legitimately does: the
// clean result, run once more, compares equal to itself.
class SecondRun : public ::testing::TestWithParam<const Scenario*> {};

TEST_P(SecondRun, KeepsTheCleanResult) {
  FaultRunner runner(*GetParam());
  ASSERT_EQ(runner.CleanProblem(), "");
  ASSERT_FALSE(ChangedFiles(runner.Start(), runner.Clean()).empty()) << "the scenario changes nothing";
  std::string report;
  for (const auto& p : runner.SecondRunProblems()) report += "\n  " + p;
  EXPECT_EQ(report, "");
}

std::vector<const Scenario*> ScenarioParams() {
  std::vector<const Scenario*> params;
  for (const auto& s : Scenarios()) params.push_back(&s);
  return params;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SecondRun, ::testing::ValuesIn(ScenarioParams()),
                         [](const ::testing::TestParamInfo<const Scenario*>& info) { return info.param->name; });

}  // namespace
}  // namespace korva::faults

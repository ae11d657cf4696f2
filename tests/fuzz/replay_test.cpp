// Replays the committed inputs of every harness (the seed corpus and the regression
// cases of faults found by fuzzing) in the ordinary test run, without libFuzzer.
// An input whose name ends in ".skip" next to it (NAME.skip holding the reason) is
// not run; the reason is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace korva::fuzz {
namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<fs::path> InputsOf(const std::string& folder, const std::string& harness) {
  std::vector<fs::path> inputs;
  const fs::path dir = fs::path(KORVA_FUZZ_DIR) / folder / harness;
  if (!fs::is_directory(dir)) return inputs;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() != ".skip") inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::string> HarnessNames() {
  std::vector<std::string> names;
  for (const Harness& harness : Harnesses()) names.push_back(harness.name);
  std::sort(names.begin(), names.end());
  return names;
}

void Replay(const Harness& harness, const fs::path& input) {
  const fs::path skip = input.string() + ".skip";
  if (fs::exists(skip)) {
    std::printf("skipped %s: %s\n", input.filename().c_str(), ReadBytes(skip).c_str());
    return;
  }
  try {
    RunInput(harness, ReadBytes(input));
  } catch (const std::exception& error) {
    ADD_FAILURE() << input << ": " << error.what();
  }
}

class ReplayTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ReplayTest, SeedCorpusRunsClean) {
  const Harness* harness = FindHarness(GetParam());
  ASSERT_NE(harness, nullptr);
  const std::vector<fs::path> inputs = InputsOf("corpus", GetParam());
  EXPECT_FALSE(inputs.empty()) << "no seed inputs in corpus/" << GetParam();
  for (const fs::path& input : inputs) Replay(*harness, input);
}

TEST_P(ReplayTest, RegressionCasesRunClean) {
  const Harness* harness = FindHarness(GetParam());
  ASSERT_NE(harness, nullptr);
  for (const fs::path& input : InputsOf("regressions", GetParam())) Replay(*harness, input);
}

INSTANTIATE_TEST_SUITE_P(Harness, ReplayTest, ::testing::ValuesIn(HarnessNames()),
                         [](const auto& info) { return info.param; });

// Every committed input folder belongs to a harness (a renamed harness would
// otherwise leave its inputs unreplayed).
TEST(ReplayFolders, EveryFolderHasItsHarness) {
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(KORVA_FUZZ_DIR) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_NE(FindHarness(entry.path().filename().string()), nullptr) << folder << "/" << entry.path().filename();
  }
}

}  // namespace
}  // namespace korva::fuzz

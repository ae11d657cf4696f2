// libFuzzer entry of the fuzzer program of one harness, the one named by
// KORVA_FUZZ_ONLY (its source may register others beside it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const korva::fuzz::Harness& TheHarness() {
  static const korva::fuzz::Harness* harness = korva::fuzz::FindHarness(KORVA_FUZZ_ONLY);
  if (!harness) {
    std::fprintf(stderr, "no harness named %s\n", KORVA_FUZZ_ONLY);
    std::abort();
  }
  return *harness;
}

}  // namespace

// The harness's longest useful input is the default -max_len.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  static std::string maxLength = "-max_len=" + std::to_string(TheHarness().maxLength);
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    arguments.push_back((*argv)[i]);
    given = given || std::strncmp((*argv)[i], "-max_len=", 9) == 0;
  }
  if (!given) arguments.push_back(maxLength.data());
  arguments.push_back(nullptr);
  *argc = static_cast<int>(arguments.size()) - 1;
  *argv = arguments.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korva::fuzz::RunInput(TheHarness(), std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}

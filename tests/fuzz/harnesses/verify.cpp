// Verification on a network directory with files of any name: BBSLIST.NET and up to
// seven files of the input ("NAME" LF contents) beside the standard lists.
#include <filesystem>
#include <map>
#include <string>

#include "catalogue/catalogue.h"
#include "harness.h"
#include "platform/base/text.h"
#include "state.h"
#include "verify/verify.h"

namespace fs = std::filesystem;

namespace korva::fuzz {
namespace {

// Every file of the tree outside the network and data directories (verification
// writes its logs in the data directory), with its bytes.
std::map<std::string, std::string> OutsideNetwork() {
  std::map<std::string, std::string> files;
  const std::string root = Tree().Root() + "/";
  for (const auto& entry : fs::recursive_directory_iterator(Tree().Root())) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().string().substr(root.size());
    if (relative.starts_with("ZYNK/NET1/") || relative.starts_with("ZYNK/DATA/")) continue;
    files[relative] = Get(relative);
  }
  return files;
}

// Any name the host allows, but BBSLIST.NET itself (its bytes are the first part).
bool UsableName(const std::string& name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos && UpperCase(name) != "BBSLIST.NET";
}

void RunVerify(const std::string& input) {
  FreshBbs("NETWORKID=1 /AUTO /VERIFY");
  const std::vector<std::string> parts = SplitParts(input, 8);
  Put("ZYNK/NET1/BBSLIST.NET", parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    const size_t end = parts[i].find('\n');
    if (end == std::string::npos) continue;
    const std::string name = parts[i].substr(0, end);
    if (UsableName(name)) Put("ZYNK/NET1/" + name, parts[i].substr(end + 1));
  }
  const auto outside = OutsideNetwork();
  ReadSubsList();
  FindCoordinator();
  VerifySubscribers();
  Require(OutsideNetwork() == outside, "verification changed a file outside the network directory");
  Require(Get("ZYNK/NET1/BBSLIST.NET") == parts[0], "verification changed BBSLIST.NET");
}

const Registration verify{"verify", RunVerify, 1 << 14};

}  // namespace
}  // namespace korva::fuzz

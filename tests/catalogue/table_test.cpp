#include <gtest/gtest.h>

#include <string>

#include "catalogue/catalogue.h"
#include "support/test_support.h"

namespace korva {
namespace {

// Hosted here compares the host node with the numeric value of systemId as it is:
// the selection screen's "Host" and the change planning both rest on it.
TEST(HostedHere, ComparesTheUnroundedNodeNumber) {
  struct Case {
    const char* systemId;
    int32_t subNumber, hostNode;
    bool hosted;
  };
  const Case cases[] = {
      {"27", 10000, 27, true},    {"027", 10000, 27, true},  {"27.0", 100000, 27, true},
      {"27.4", 10000, 27, false}, {"26.6", 10000, 27, false}, {"27.4", 10000, 0, false},
      {"", 10000, 0, true},       {"27", 9999, 27, false},    {"3000000000", 10000, 2147483647, false},
  };
  for (const Case& c : cases) {
    test::TempTree tree;
    test::StartBbs(tree, c.systemId);
    test::SetTable({{c.subNumber, c.hostNode, "Sub", "Topic"}});
    EXPECT_EQ(HostedHere(1), c.hosted) << "systemId \"" << c.systemId << "\", host " << c.hostNode;
  }
}

}  // namespace
}  // namespace korva

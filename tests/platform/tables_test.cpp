#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/number_table.h"
#include "platform/base/text.h"
#include "platform/fs/listing_cache.h"

namespace korva {
namespace {

TEST(NumberTable, FirstValueOfANumberStaysWhateverTheOrder) {
  NumberTable<int32_t> table;
  for (const auto& [number, value] : std::vector<std::pair<int32_t, int32_t>>{
           {500, 1}, {20, 2}, {500, 3}, {-7, 4}, {20, 5}, {900000, 6}})
    table.emplace(number, value);
  EXPECT_EQ(*table.Find(500), 1);
  EXPECT_EQ(*table.Find(20), 2);
  EXPECT_EQ(*table.Find(-7), 4);
  EXPECT_EQ(*table.Find(900000), 6);
  EXPECT_EQ(table.Find(21), nullptr);
  EXPECT_EQ(table.Find(1000000), nullptr);
  std::vector<int32_t> numbers;
  for (const auto& entry : table) numbers.push_back(entry.first);
  EXPECT_EQ(numbers, (std::vector<int32_t>{-7, 20, 500, 900000}));

  // Added after a look-up, out of order again.
  table.emplace(10, 7);
  table.emplace(500, 8);
  EXPECT_EQ(*table.Find(10), 7);
  EXPECT_EQ(*table.Find(500), 1);
  EXPECT_EQ(table.size(), 5u);
  table.clear();
  EXPECT_FALSE(table.Has(10));
}

TEST(DirListing, SpellingsOfOneNameComeAndGo) {
  DirListing listing;
  listing.Add("K1.NET", "k1.net", fs::EntryType::Regular);
  listing.Add("K2.NET", "K2.NET", fs::EntryType::Regular);
  EXPECT_EQ(listing.FirstName("K1.NET"), "k1.net");
  EXPECT_EQ(listing.FirstName("K2.NET"), "K2.NET");
  EXPECT_TRUE(listing.Has("K1.NET", "k1.net"));
  EXPECT_FALSE(listing.Has("K1.NET", "K1.NET"));
  EXPECT_EQ(listing.Matching("K1.NET", "k1.net").type, fs::EntryType::Regular);
  EXPECT_EQ(listing.Matching("K1.NET", "K1.nET").spelling, "k1.net");  // the only one there
  EXPECT_FALSE(listing.Matching("K3.NET", "k3.net").present);

  listing.Add("K1.NET", "K1.NET", fs::EntryType::Regular);  // a second spelling
  EXPECT_TRUE(listing.Has("K1.NET", "K1.NET"));
  EXPECT_EQ(listing.Matching("K1.NET", "K1.NET").type, fs::EntryType::Unknown);  // its type is not kept

  listing.Remove("K1.NET", "k1.net");  // the other spelling is the name now
  EXPECT_EQ(listing.FirstName("K1.NET"), "K1.NET");
  EXPECT_FALSE(listing.Has("K1.NET", "k1.net"));
  listing.Add("K1.NET", "K1.Net");
  listing.Remove("K1.NET", "K1.NET");
  EXPECT_EQ(listing.FirstName("K1.NET"), "K1.Net");
  listing.Remove("K1.NET", "K1.Net");
  EXPECT_FALSE(listing.Contains("K1.NET"));
  EXPECT_FALSE(listing.Has("K1.NET", "K1.Net"));
  listing.Add("K1.NET", "k1.NET");  // made again: no spelling of before comes back
  EXPECT_EQ(listing.FirstName("K1.NET"), "k1.NET");
  EXPECT_FALSE(listing.Has("K1.NET", "K1.NET"));
  EXPECT_EQ(listing.FirstName("K2.NET"), "K2.NET");
}

// A listing read from a directory, in the directory's order, then changed by many
// names made and removed: every name keeps its first spelling and its type, and a
// name read and removed comes back with the spelling it is made with.
TEST(DirListing, ReadNamesAndManyChangesAgree) {
  DirListing listing;
  listing.Load({"zeta.net", "K7.NET", "k7.net", "Alpha", "K7.Net", "b"},
               {fs::EntryType::Regular, fs::EntryType::Regular, fs::EntryType::Other, fs::EntryType::Directory,
                fs::EntryType::Regular});
  EXPECT_EQ(listing.FirstName("K7.NET"), "K7.NET");  // the first found leads
  // A look-up takes its own spelling where it is there, else the upper-case one.
  EXPECT_EQ(listing.Matching("K7.NET", "K7.Net").spelling, "K7.Net");
  EXPECT_EQ(listing.Matching("K7.NET", "k7.Net").spelling, "K7.NET");
  EXPECT_TRUE(listing.Has("K7.NET", "k7.net"));
  EXPECT_TRUE(listing.Has("K7.NET", "K7.Net"));
  EXPECT_EQ(listing.Matching("K7.NET", "K7.NET").type, fs::EntryType::Regular);
  EXPECT_EQ(listing.Matching("ALPHA", "Alpha").type, fs::EntryType::Directory);
  EXPECT_EQ(listing.Matching("B", "b").type, fs::EntryType::Unknown);  // no type was given
  EXPECT_EQ(listing.FirstName("ZETA.NET"), "zeta.net");
  EXPECT_FALSE(listing.Contains("K8.NET"));

  listing.Remove("ZETA.NET", "zeta.net");
  EXPECT_FALSE(listing.Contains("ZETA.NET"));
  // Enough names made and removed that those made are merged with those read, more
  // than once.
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "new" + std::to_string(i) + ".net";
    listing.Add(UpperCase(name), name);
    if (i % 3 == 0) listing.Remove(UpperCase(name), name);
  }
  listing.Add("ZETA.NET", "Zeta.NET", fs::EntryType::Regular);
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "new" + std::to_string(i) + ".net";
    EXPECT_EQ(listing.Contains(UpperCase(name)), i % 3 != 0) << name;
    if (i % 3 != 0) {
      EXPECT_EQ(listing.FirstName(UpperCase(name)), name);
    }
  }
  EXPECT_EQ(listing.FirstName("ZETA.NET"), "Zeta.NET");
  EXPECT_EQ(listing.Matching("ZETA.NET", "Zeta.NET").type, fs::EntryType::Regular);
  EXPECT_TRUE(listing.Has("K7.NET", "K7.Net"));
  EXPECT_EQ(listing.Matching("ALPHA", "Alpha").type, fs::EntryType::Directory);
  listing.Remove("K7.NET", "K7.NET");  // a further spelling is the name now
  EXPECT_EQ(listing.FirstName("K7.NET"), "K7.Net");
  EXPECT_EQ(listing.Matching("K7.NET", "K7.Net").type, fs::EntryType::Unknown);
}

}  // namespace
}  // namespace korva

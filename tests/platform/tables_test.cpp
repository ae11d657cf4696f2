#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/base/number_table.h"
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
  EXPECT_EQ(listing.TypeOf("K1.NET", "k1.net"), fs::EntryType::Regular);

  listing.Add("K1.NET", "K1.NET", fs::EntryType::Regular);  // a second spelling
  EXPECT_TRUE(listing.Has("K1.NET", "K1.NET"));
  EXPECT_EQ(listing.TypeOf("K1.NET", "K1.NET"), fs::EntryType::Unknown);  // its type is not kept

  listing.Remove("K1.NET", "k1.net");  // the other spelling is the name now
  EXPECT_EQ(listing.FirstName("K1.NET"), "K1.NET");
  EXPECT_FALSE(listing.Has("K1.NET", "k1.net"));
  listing.Add("K1.NET", "K1.Net");
  listing.Remove("K1.NET", "K1.NET");
  EXPECT_EQ(listing.FirstName("K1.NET"), "K1.Net");
  listing.Remove("K1.NET", "K1.Net");
  EXPECT_EQ(listing.byUpper.count("K1.NET"), 0u);
  EXPECT_TRUE(listing.spelling.empty());
  EXPECT_TRUE(listing.others.empty());
  EXPECT_EQ(listing.FirstName("K2.NET"), "K2.NET");
}

}  // namespace
}  // namespace korva

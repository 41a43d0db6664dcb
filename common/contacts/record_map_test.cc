// Tests of a block's parse through a record map: the items of each lane, the tally, the records.
#include "common/contacts/record_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bead {
namespace {

// Falloff's map in small: separations above 0 kept, in two lanes of 16 separations each, and the
// negative ones counted.
struct SeparationMap {
  struct Item {
    std::int32_t separation;
    float value;
  };
  struct Tally {
    std::int64_t negative = 0;
    void add(const Tally& t) { negative += t.negative; }
  };
  static constexpr int kLanes = 2;
  int lane(const Item& item) const { return ((item.separation - 1) >> 4) & 1; }
  bool operator()(const ContactRecord& r, Item& item, Tally& tally) const {
    const std::int32_t d = r.second - r.first;
    tally.negative += d < 0;
    if (d <= 0) return false;
    item = {d, r.value};
    return true;
  }
};

// The separations of a lane's items.
std::vector<std::int32_t> separations(std::span<const SeparationMap::Item> items) {
  std::vector<std::int32_t> out;
  for (const SeparationMap::Item& item : items) out.push_back(item.separation);
  return out;
}

TEST(MappedParseTest, KeepsEachLanesItemsAndTheTally) {
  // The texts as a block holds them: a NUL after the lines, and padding to look ahead at.
  const std::string first = std::string("1 3 0.25\n3 1 9\n1 20 1\nx 1 1\n") + std::string(16, '\0');
  const std::string second = std::string("5 6 0.5\n9 2 1\n") + std::string(16, '\0');
  MappedBlocks<SeparationMap> blocks(SeparationMap{});
  blocks.make_slots(2);
  BlockParse& parse = blocks.obtain_parse(1, 1000);
  EXPECT_EQ(&blocks.obtain_parse(1, 1000), &parse);  // made once
  parse.clear();
  EXPECT_EQ(parse.parse(first.data()), first.data() + first.find('x'));
  const MappedParse<SeparationMap>& typed = blocks.parse(1);
  EXPECT_EQ(typed.records(), 3);
  EXPECT_EQ(typed.last().first, 1);
  EXPECT_EQ(typed.last().second, 20);
  EXPECT_EQ(separations(typed.items(0)), std::vector<std::int32_t>{2});
  EXPECT_EQ(separations(typed.items(1)), std::vector<std::int32_t>{19});
  EXPECT_EQ(typed.items(0)[0].value, 0.25f);
  EXPECT_EQ(typed.tally().negative, 1);
  // A second text adds to the first; clear() starts again.
  EXPECT_EQ(parse.parse(second.data()), second.data() + second.find('\0'));
  EXPECT_EQ(typed.records(), 5);
  EXPECT_EQ(separations(typed.items(0)), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(typed.tally().negative, 2);
  parse.clear();
  EXPECT_EQ(typed.records(), 0);
  EXPECT_TRUE(typed.items(0).empty());
  EXPECT_TRUE(typed.items(1).empty());
  EXPECT_EQ(typed.tally().negative, 0);
}

}  // namespace
}  // namespace bead

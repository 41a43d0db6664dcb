// Tests of Falloff's arithmetic on small chains worked by hand: what the separation map keeps and
// counts, its lanes, the sums, counts and means, and the counts that stop growing at 2^24.
#include "Falloff/separation_sums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace bead::falloff {
namespace {

TEST(SeparationMapTest, KeepsPositiveSeparationsUpToNres) {
  struct Case {
    ContactRecord record;
    bool kept;
    std::int32_t separation;
    std::int64_t negative, out_of_range, widest, nan_values;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{1, 3, 0.25f}, true, 2, 0, 0, 0, 0},
      {{1, 6, 1}, true, 5, 0, 0, 0, 0},    // Nres itself
      {{3, 1, 9}, false, 0, 1, 0, 0, 0},
      {{2, 2, 1}, false, 0, 0, 0, 0, 0},   // the diagonal: not gathered, not counted
      {{1, 9, 1}, false, 0, 0, 1, 8, 0},
      // Separations from indices at the ends of the 32-bit range, without overflow.
      {{-2147483647 - 1, 2147483647, 1}, false, 0, 0, 1, 4294967295, 0},
      {{2147483647, -2147483647 - 1, 1}, false, 0, 1, 0, 0, 0},
      {{1, 2, nan}, true, 1, 0, 0, 0, 0},  // separation 1 is never written
      {{1, 3, nan}, true, 2, 0, 0, 0, 1},
  };
  const SeparationMap map{5};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record.first) + " " + std::to_string(c.record.second));
    SeparationMap::Item item{};
    SeparationMap::Tally tally;
    EXPECT_EQ(map(c.record, item, tally), c.kept);
    if (c.kept) {
      EXPECT_EQ(item.separation, c.separation);
    }
    EXPECT_EQ(tally.negative, c.negative);
    EXPECT_EQ(tally.out_of_range, c.out_of_range);
    EXPECT_EQ(tally.widest, c.widest);
    EXPECT_EQ(tally.nan_values, c.nan_values);
  }
}

// Runs of 16 separations alternate between the two lanes: 1-16 lane 0, 17-32 lane 1, 33 lane 0.
TEST(SeparationMapTest, LanesOfSixteenSeparations) {
  const SeparationMap map{100};
  for (const auto& [separation, lane] : {std::pair{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 0}}) {
    EXPECT_EQ(map.lane({separation, 1.0f}), lane) << separation;
  }
}

// Records (1, 3, 0.5), (2, 4, 1.5), (1, 2, 7) over 3 beads: cp = {7, 2, 0}, ncp = {1, 2, 0}.
TEST(SeparationSumsTest, SumsCountsAndMeans) {
  std::vector<float> cp(3), ncp(3);
  SeparationSums sums(cp.data(), ncp.data(), 3);
  EXPECT_TRUE(sums.none_gathered());
  const SeparationMap map{3};
  for (const ContactRecord& r : {ContactRecord{1, 3, 0.5f}, {2, 4, 1.5f}, {1, 2, 7.0f}}) {
    SeparationMap::Item item{};
    SeparationMap::Tally tally;
    ASSERT_TRUE(map(r, item, tally));
    sums.add(item);
  }
  EXPECT_FALSE(sums.none_gathered());
  EXPECT_EQ(sums.sum(1), 7.0f);
  EXPECT_EQ(sums.count(1), 1.0f);
  EXPECT_EQ(sums.sum(2), 2.0f);
  EXPECT_EQ(sums.count(2), 2.0f);
  EXPECT_EQ(sums.mean(2), 1.0f);
  EXPECT_TRUE(std::isnan(sums.mean(3)));  // 0 / 0
  EXPECT_EQ(sums.saturated().count, 0);
  EXPECT_EQ(scaled_separation(1), 0.1f);
  // 5369 x 100000 is rounded to binary32 before the division: one place below 536.9f.
  EXPECT_EQ(scaled_separation(5369), 0x1.0c7332p+9f);
  EXPECT_EQ(536.9f, 0x1.0c7334p+9f);
}

// A binary32 count stops at 2^24: 2^24 + 1 rounds back to it.  Separation 1 is not written, so its
// count does not matter.
TEST(SeparationSumsTest, CountsStopGrowingAt2To24) {
  std::vector<float> cp(5), ncp(5);
  ncp[0] = ncp[2] = ncp[3] = 16777215.0f;
  SeparationSums sums(cp.data(), ncp.data(), 5);
  for (const std::int32_t d : {1, 1, 3, 3, 4}) sums.add({d, 1.0f});
  EXPECT_EQ(sums.count(3), kCountLimit);
  EXPECT_EQ(sums.count(4), kCountLimit);
  EXPECT_EQ(sums.saturated().count, 2);
  EXPECT_EQ(sums.saturated().first, 3);
  ncp[3] = 16777215.0f;
  EXPECT_EQ(sums.saturated().count, 1);
  EXPECT_EQ(sums.saturated().first, 3);
}

}  // namespace
// The pairs possible with masked beads, against counting every pair, for few and many masked
// beads (the two ways of counting) and a mask shorter or longer than the chain.
TEST(PossiblePairsTest, EveryPairCounted) {
  const auto counted = [](std::int64_t nres, const std::vector<bool>& masked) {
    const auto is_masked = [&](std::int64_t b) { return b <= static_cast<std::int64_t>(masked.size()) && masked[static_cast<std::size_t>(b - 1)]; };
    std::vector<std::int64_t> n(static_cast<std::size_t>(nres), 0);
    for (std::int64_t i = 1; i <= nres; ++i)
      for (std::int64_t j = i + 1; j <= nres; ++j) n[static_cast<std::size_t>(j - i - 1)] += !is_masked(i) && !is_masked(j);
    return n;
  };
  EXPECT_EQ(possible_pairs(5, {false, true}), (std::vector<std::int64_t>{2, 2, 1, 1, 0}));
  EXPECT_EQ(possible_pairs(3, {}), (std::vector<std::int64_t>{2, 1, 0}));
  for (const std::int64_t nres : {1, 7, 64, 65, 200}) {
    for (const int every : {1, 2, 3, 17, 1000}) {
      std::vector<bool> masked(static_cast<std::size_t>(nres) + 3);
      for (std::size_t b = 0; b < masked.size(); ++b) masked[b] = (b * 7 + 3) % static_cast<std::size_t>(every) == 0;
      EXPECT_EQ(possible_pairs(nres, masked), counted(nres, masked)) << nres << " " << every;
      masked.resize(static_cast<std::size_t>(nres) / 2);
      EXPECT_EQ(possible_pairs(nres, masked), counted(nres, masked)) << nres << " " << every << " short";
    }
  }
}

}  // namespace bead::falloff

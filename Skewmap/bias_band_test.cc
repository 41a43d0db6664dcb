// Tests of Skewmap's arithmetic on small chains worked by hand: what the band map keeps and counts,
// the band's symmetric places, and the windows' bias values.
#include "Skewmap/bias_band.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace bead::skewmap {
namespace {

TEST(BandMapTest, KeepsPairsWithinTheWindowAndCountsIndicesOutOfRange) {
  struct Case {
    ContactRecord record;
    bool kept;
    std::int64_t out_of_range, lowest, highest, nan_values;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {{2, 4, 0.5f}, true, 0, 0, 0, 0},
      {{1, 11, 1}, true, 0, 0, 0, 0},     // 10 apart: the window's far end
      {{1, 12, 1}, false, 0, 0, 0, 0},    // 11 apart: never read, neither kept nor counted
      {{30, 1, 1}, false, 1, 1, 30, 0},   // beyond Nres
      {{0, 3, 1}, false, 1, 0, 3, 0},     // bead 0
      {{-4, 40, 1}, false, 1, -4, 40, 0},
      {{3, 3, nan}, true, 0, 0, 0, 0},    // the diagonal: no window reads it
      {{3, 5, nan}, true, 0, 0, 0, 1},
  };
  const BandMap map{20};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.record.first) + " " + std::to_string(c.record.second));
    BandMap::Item item{};
    BandMap::Tally tally;
    EXPECT_EQ(map(c.record, item, tally), c.kept);
    EXPECT_EQ(tally.out_of_range, c.out_of_range);
    EXPECT_EQ(tally.lowest, c.lowest);
    EXPECT_EQ(tally.highest, c.highest);
    EXPECT_EQ(tally.nan_values, c.nan_values);
    if (c.kept) {
      EXPECT_EQ(item.a, c.record.first - 1);
      EXPECT_EQ(item.b, c.record.second - 1);
    }
  }
}

// The range of the skipped indices is joined over tallies, an empty tally adding nothing to it.
TEST(BandMapTest, TalliesJoinTheirRanges) {
  const BandMap map{5};
  BandMap::Item item{};
  BandMap::Tally a, b, empty;
  map({7, 9, 1}, item, a);
  map({8, 2, 1}, item, a);
  map({-1, 3, 1}, item, b);
  BandMap::Tally joined = empty;
  joined.add(a);
  EXPECT_EQ(joined.lowest, 2);
  EXPECT_EQ(joined.highest, 9);
  joined.add(empty);
  joined.add(b);
  EXPECT_EQ(joined.out_of_range, 3);
  EXPECT_EQ(joined.lowest, -1);
  EXPECT_EQ(joined.highest, 9);
}

// The band of a chain of n beads, every value zero.
struct Chain {
  explicit Chain(std::int32_t n) : nres(n), values(static_cast<std::size_t>(n) * kBand), s(n), band(values.data()) {}
  // A record i j value, as the tool's apply gives it to the band.
  void put(std::int32_t i, std::int32_t j, float value) {
    BandMap::Item item{};
    BandMap::Tally tally;
    ASSERT_TRUE((BandMap{nres}({i, j, value}, item, tally)));
    band.put(item);
  }
  const std::vector<float>& profile() {
    bias_profile(band, nres, s.data());
    return s;
  }
  std::int32_t nres;
  std::vector<float> values;
  std::vector<float> s;
  Band band;
};

TEST(BandTest, ARecordFillsBothPlacesAndALaterOneReplacesIt) {
  Chain chain(4);
  chain.put(1, 3, 5.0f);
  chain.put(3, 1, 2.0f);
  EXPECT_EQ(chain.band.at(0, 2), 2.0f);
  EXPECT_EQ(chain.band.at(2, 0), 2.0f);
  EXPECT_EQ(chain.band.at(0, 1), 0.0f);
}

// A chain of 3 with f(1, 2) = 1 and f(2, 3) = 2: bead 2 has forward 2 and backward 1, log2 2 = 1;
// beads 1 and 3 have an empty window.
TEST(BiasProfileTest, ThreeBeads) {
  Chain chain(3);
  chain.put(1, 2, 1.0f);
  chain.put(2, 3, 2.0f);
  const std::vector<float>& s = chain.profile();
  EXPECT_EQ(s[0], kUnset);
  EXPECT_FLOAT_EQ(s[1], 1.0f);
  EXPECT_EQ(s[2], kUnset);
}

// Bead 12 of 30: its windows reach beads 2 and 22, ten places away, and no farther; the sums over
// each window, 1 + 3 backward and 4 + 12 forward, give log2 4 = 2.
TEST(BiasProfileTest, WindowsOfTenBeads) {
  Chain chain(30);
  chain.put(2, 12, 1.0f);
  chain.put(11, 12, 3.0f);
  chain.put(12, 22, 4.0f);
  chain.put(12, 13, 12.0f);
  chain.put(1, 2, 8.0f);    // bead 12's windows do not hold these
  chain.put(22, 23, 8.0f);
  chain.put(12, 12, 99.0f);  // nor the diagonal
  const std::vector<float>& s = chain.profile();
  EXPECT_FLOAT_EQ(s[11], 2.0f);
  EXPECT_FLOAT_EQ(s[1], -3.0f);   // bead 2: backward 8, forward 1
  EXPECT_FLOAT_EQ(s[21], 1.0f);   // bead 22: backward 4, forward 8
}

TEST(BiasProfileTest, ZeroAndNaNWindows) {
  Chain chain(5);
  chain.put(1, 2, 1.0f);
  chain.put(2, 3, 1.0f);
  chain.put(3, 4, -1.0f);  // bead 3: backward 1, forward -1: log2 of -1 is NaN
  chain.put(4, 5, std::numeric_limits<float>::quiet_NaN());
  const std::vector<float>& s = chain.profile();
  EXPECT_EQ(s[0], kUnset);       // bead 1: no backward window
  EXPECT_EQ(s[1], 0.0f);         // bead 2: equal windows, log2 1 = 0 exactly
  EXPECT_TRUE(std::isnan(s[2]));
  EXPECT_TRUE(std::isnan(s[3]));  // bead 4: a NaN forward sum counts as not zero
  EXPECT_EQ(s[4], kUnset);       // bead 5: no forward window
}

}  // namespace
}  // namespace bead::skewmap

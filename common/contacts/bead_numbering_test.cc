// Tests of the bead numbers a list's indices give: as they are, counted from 0, in base pairs.
#include "common/contacts/bead_numbering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace bead {
namespace {

// Checks bead() over a table of edge cases, then apply() on a whole record, the same renumbering
// through Renumbered, and last which numberings are the identity.
TEST(BeadNumberingTest, BeadsOfIndices) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Negative positions round down, not towards zero: with bins of 10000, -10000 gives -1 + 1 = 0,
  // but -10001 gives -(20000 / 10000) + 1 = -1. kMax counted from 0 would pass the 32-bit range,
  // so it stays kMax.
  const struct {
    BeadNumbering numbering;
    std::int32_t index, bead;
  } cases[] = {
      {{}, 3, 3},           {{}, 0, 0},           {{}, kMax, kMax},        {{}, kMin, kMin},
      {{0, true}, 0, 1},    {{0, true}, -1, 0},   {{0, true}, kMax, kMax}, {{0, true}, kMin, kMin + 1},
      {{10000, false}, 0, 1},      {{10000, false}, 9999, 1},  {{10000, false}, 10000, 2},
      {{10000, false}, 25000, 3},  {{10000, false}, -1, 0},    {{10000, false}, -10000, 0},
      {{10000, false}, -10001, -1}, {{1, false}, 0, 1},        {{1, false}, kMax, kMax},
      {{kMax, false}, kMax, 2},    {{kMax, false}, kMin, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.numbering.bead(c.index), c.bead) << c.numbering.bin_size << " " << c.numbering.zero_based << " " << c.index;
  }
  // 19999 / 20000 is 0 and 40000 / 20000 is 2; adding 1 gives beads 1 and 3.
  const ContactRecord r = BeadNumbering{20000, false}.apply({19999, 40000, 0.5f});
  EXPECT_EQ(r.first, 1);
  EXPECT_EQ(r.second, 3);
  EXPECT_EQ(r.value, 0.5f);
  // The map over renumbered records.
  const Renumbered<KeepRecords> keep{{}, {0, true}};
  ContactRecord kept{};
  KeepRecords::Tally tally;
  EXPECT_TRUE(keep({0, 4, 0.25f}, kept, tally));
  EXPECT_EQ(kept.first, 1);
  EXPECT_EQ(kept.second, 5);
  EXPECT_TRUE(BeadNumbering{}.identity());
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_FALSE((BeadNumbering{0, true}.identity()));
}

}  // namespace
}  // namespace bead

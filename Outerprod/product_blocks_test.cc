// Tests of Outerprod's product blocks: the products row by row, cut at the blocks' ends, and the
// block's size.
#include "Outerprod/product_blocks.h"

#include <gtest/gtest.h>

#include <vector>

namespace bead::outerprod {
namespace {

// The blocks product_blocks hands over, each as it was given.
std::vector<std::vector<float>> blocks_of(const std::vector<float>& values, std::size_t block_size) {
  std::vector<float> block(block_size);
  std::vector<std::vector<float>> got;
  product_blocks(values, block, [&](const float* p, std::size_t n) { got.emplace_back(p, p + n); });
  return got;
}

TEST(ProductBlocksTest, RowsCutAtTheBlocksEnds) {
  using Blocks = std::vector<std::vector<float>>;
  EXPECT_EQ(blocks_of({1, 2, 3}, 4), (Blocks{{1, 2, 3, 2}, {4, 6, 3, 6}, {9}}));
  EXPECT_EQ(blocks_of({1, 2, 3}, 9), (Blocks{{1, 2, 3, 2, 4, 6, 3, 6, 9}}));
  EXPECT_EQ(blocks_of({-2, 0.5f}, 1), (Blocks{{4}, {-1}, {-1}, {0.25f}}));
  EXPECT_EQ(blocks_of({}, 1), Blocks{});
  // Each product is one binary32 multiplication: 0.1f x 0.1f, not 0.01f.
  EXPECT_EQ(blocks_of({0.1f}, 1), (Blocks{{0.1f * 0.1f}}));
  EXPECT_NE(0.1f * 0.1f, 0.01f);
}

TEST(ProductBlocksTest, BlockHoldsAllProductsUpToAMebibyte) {
  EXPECT_EQ(block_values(0), 1u);
  EXPECT_EQ(block_values(3), 9u);
  EXPECT_EQ(block_values(511), 261121u);  // 511 x 511, just below kBlockValues
  EXPECT_EQ(block_values(512), kBlockValues);
  EXPECT_EQ(block_values(1023), kBlockValues);
  EXPECT_EQ(block_values(std::int64_t{1} << 40), kBlockValues);
}

}  // namespace
}  // namespace bead::outerprod

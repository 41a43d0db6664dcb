// Outerprod's arithmetic: the products f(j) x f(k) of a value list, laid out row by row in blocks.
//
// Values {1, 2, 3} in blocks of 4: {1, 2, 3, 2}, {4, 6, 3, 6}, {9} (rows 1 2 3, 2 4 6, 3 6 9).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace bead::outerprod {

// Products are laid out in a block of at most this many values and written with one call.
inline constexpr std::size_t kBlockValues = std::size_t{1} << 18;  // 1 MiB

// The block for n values: n x n values in all, and never more than kBlockValues (n below 1024
// keeps n x n small); at least 1.  0 -> 1, 3 -> 9, 1024 -> kBlockValues.
inline std::size_t block_values(std::int64_t n) {
  const std::size_t all = n >= 1024 ? kBlockValues : static_cast<std::size_t>(std::max<std::int64_t>(n * n, 1));
  return std::min(all, kBlockValues);
}

// Lays f(j) x f(k) for j = 1..n (rows) and k = 1..n into block, each product one binary32
// multiplication, and hands every full block, then the last part one, to put(const float*, count).
template <class Put>
void product_blocks(std::span<const float> values, std::span<float> block, Put&& put) {
  const std::size_t n = values.size();
  std::size_t used = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const float fj = values[j];
    for (std::size_t k = 0; k < n;) {
      const std::size_t take = std::min(n - k, block.size() - used);
      float* dst = block.data() + used;
      const float* src = values.data() + k;
      for (std::size_t t = 0; t < take; ++t) dst[t] = fj * src[t];
      used += take;
      k += take;
      if (used == block.size()) {
        put(static_cast<const float*>(block.data()), used);
        used = 0;
      }
    }
  }
  if (used > 0) put(static_cast<const float*>(block.data()), used);
}

}  // namespace bead::outerprod

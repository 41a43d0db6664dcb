// Falloff's separation sums: what the counts show once the list is read.
#include "Falloff/separation_sums.h"

#include <algorithm>
#include <bit>

namespace bead::falloff {

bool SeparationSums::none_gathered() const {
  for (std::int64_t d = 1; d <= nres_; ++d) {
    if (ncp_[d - 1] != 0.0f) return false;
  }
  return true;
}

SeparationSums::Saturation SeparationSums::saturated() const {
  Saturation s;
  for (std::int64_t d = 2; d <= nres_; ++d) {
    if (ncp_[d - 1] >= kCountLimit) {
      if (s.count++ == 0) s.first = d;
    }
  }
  return s;
}

std::vector<std::int64_t> possible_pairs(std::int64_t nres, const std::vector<bool>& masked) {
  std::vector<std::int64_t> possible(static_cast<std::size_t>(std::max<std::int64_t>(nres, 0)));
  for (std::int64_t d = 1; d <= nres; ++d) possible[static_cast<std::size_t>(d - 1)] = nres - d;
  // The masked beads, from 0, inside the chain.
  std::vector<std::int64_t> beads;
  const std::int64_t known = std::min<std::int64_t>(nres, static_cast<std::int64_t>(masked.size()));
  for (std::int64_t b = 0; b < known; ++b) {
    if (masked[static_cast<std::size_t>(b)]) beads.push_back(b);
  }
  if (beads.empty()) return possible;
  // Pairs touching a masked bead at separation d: those whose first bead is masked (masked beads
  // below nres - d) and those whose second is (masked beads from d on), less those with both.
  std::vector<std::int64_t> below(static_cast<std::size_t>(nres) + 1, 0);  // masked beads in [0, k)
  for (const std::int64_t b : beads) ++below[static_cast<std::size_t>(b) + 1];
  for (std::size_t k = 1; k < below.size(); ++k) below[k] += below[k - 1];
  const std::int64_t all = below[static_cast<std::size_t>(nres)];
  std::vector<std::int64_t> both(static_cast<std::size_t>(nres), 0);  // both[d - 1]
  const std::int64_t k = static_cast<std::int64_t>(beads.size());
  if (k < nres / 8) {
    // Few masked beads: every pair of them.
    for (std::size_t a = 0; a < beads.size(); ++a)
      for (std::size_t c = a + 1; c < beads.size(); ++c) ++both[static_cast<std::size_t>(beads[c] - beads[a] - 1)];
  } else {
    // Many: the mask's bits against themselves shifted by d, 64 pairs a word.
    const std::size_t words = static_cast<std::size_t>(nres + 63) / 64;
    std::vector<std::uint64_t> bits(words + 1, 0);
    for (const std::int64_t b : beads) bits[static_cast<std::size_t>(b) / 64] |= std::uint64_t{1} << (b % 64);
    for (std::int64_t d = 1; d < nres; ++d) {
      const std::size_t q = static_cast<std::size_t>(d) / 64;
      const unsigned r = static_cast<unsigned>(d % 64);
      std::int64_t n = 0;
      for (std::size_t w = 0; w + q < words; ++w) {
        std::uint64_t shifted = bits[w + q] >> r;
        if (r != 0) shifted |= bits[w + q + 1] << (64 - r);
        n += std::popcount(bits[w] & shifted);
      }
      both[static_cast<std::size_t>(d - 1)] = n;
    }
  }
  for (std::int64_t d = 1; d <= nres; ++d) {
    const std::int64_t first = below[static_cast<std::size_t>(nres - d)];
    const std::int64_t second = all - below[static_cast<std::size_t>(d)];
    possible[static_cast<std::size_t>(d - 1)] -= first + second - both[static_cast<std::size_t>(d - 1)];
  }
  return possible;
}

}  // namespace bead::falloff

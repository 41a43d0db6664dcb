// Skewmap's bias profile from the band of its contact matrix.
#include "Skewmap/bias_band.h"

#include <cmath>

namespace bead::skewmap {

WindowSums window_sums(const Band& band, std::int32_t nres, std::int64_t j) {
  const std::int64_t n = nres;
  const std::int64_t w = band.window();
  WindowSums sums;
  for (std::int64_t k = 1; k <= w; ++k) {
    const std::int64_t i = j + k;
    if (i >= 1 && i <= n) sums.forward = sums.forward + band.at(j - 1, i - 1);
  }
  for (std::int64_t k = -w; k <= -1; ++k) {  // farthest bead first
    const std::int64_t i = j + k;
    if (i >= 1 && i <= n) sums.backward = sums.backward + band.at(j - 1, i - 1);
  }
  return sums;
}

void bias_profile(const Band& band, std::int32_t nres, float* s) {
  const std::int64_t n = nres;
  for (std::int64_t j = 1; j <= n; ++j) s[j - 1] = kUnset;
  for (std::int64_t j = 1; j <= n; ++j) {
    const WindowSums sums = window_sums(band, nres, j);
    // A NaN sum counts as not equal to zero.
    if (sums.backward != 0.0f && sums.forward != 0.0f) s[j - 1] = kLog2E * std::log(sums.forward / sums.backward);
  }
}

}  // namespace bead::skewmap

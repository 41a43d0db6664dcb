// Skewmap's bias profile from the band of its contact matrix.
#include "Skewmap/bias_band.h"

#include <cmath>

namespace bead::skewmap {

void bias_profile(const Band& band, std::int32_t nres, float* s) {
  const std::int64_t n = nres;
  for (std::int64_t j = 1; j <= n; ++j) s[j - 1] = kUnset;
  for (std::int64_t j = 1; j <= n; ++j) {
    float forward = 0.0f;
    for (std::int64_t k = 1; k <= kWindow; ++k) {
      const std::int64_t i = j + k;
      if (i >= 1 && i <= n) forward = forward + band.at(j - 1, i - 1);
    }
    float backward = 0.0f;
    for (std::int64_t k = -kWindow; k <= -1; ++k) {  // farthest bead first
      const std::int64_t i = j + k;
      if (i >= 1 && i <= n) backward = backward + band.at(j - 1, i - 1);
    }
    // A NaN sum counts as not equal to zero.
    if (backward != 0.0f && forward != 0.0f) s[j - 1] = kLog2E * std::log(forward / backward);
  }
}

}  // namespace bead::skewmap

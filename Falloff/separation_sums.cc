// Falloff's separation sums: what the counts show once the list is read.
#include "Falloff/separation_sums.h"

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

}  // namespace bead::falloff

// Falloff's arithmetic: the records gathered by separation, the sums, counts and means.
//
// Records are gathered by separation d = second - first: cp(d) sums their values, ncp(d) counts
// them.  Line 1 is always (x(1), 1.0); line j >= 2 is (x(j), cp(j) / ncp(j)), where
// x(j) = j x 100000 / 1000000 in binary32 (separation x 0.1).  A separation no record reached has
// the mean 0 / 0, NaN.  Records (1, 3, 0.5), (2, 4, 1.5), (1, 2, 7) over 3 beads:
//   cp = {7, 2, 0}, ncp = {1, 2, 0} -> lines (0.1, 1), (0.2, 1), (0.3, NaN)
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/parse/contact_line.h"

namespace bead::falloff {

// x(j): j x 100000.0, rounded to binary32, then / 1000000.0, rounded again.
inline float scaled_separation(std::int64_t j) { return static_cast<float>(j) * 100000.0f / 1000000.0f; }

// A count at this binary32 value no longer grows by 1.0: 2^24 + 1 rounds back to it.
inline constexpr float kCountLimit = 16777216.0f;

// The records by separation d = second - first: only positive separations are gathered.  One
// above Nres has no place and is counted, and so is a negative one; a NaN value makes its
// separation's mean NaN (separation 1 is never written).
//   Nres 5: "1 3 0.25" -> kept as {2, 0.25};  "3 1 9" -> counted negative;  "2 2 1" -> neither;
//   "1 9 1" -> counted out of range, widest 8
struct SeparationMap {
  struct Item {
    std::int32_t separation;
    float value;
  };
  struct Tally {
    std::int64_t out_of_range = 0;
    std::int64_t widest = 0;  // the largest separation skipped
    std::int64_t negative = 0;
    std::int64_t nan_values = 0;
    void add(const Tally& t) {
      out_of_range += t.out_of_range;
      widest = std::max(widest, t.widest);
      negative += t.negative;
      nan_values += t.nan_values;
    }
  };

  std::int32_t Nres;

  // Two lanes, each of every other run of 16 separations: 16 values of cp and of ncp fill a cache
  // line (the arrays start on a page).
  static constexpr int kLanes = 2;
  int lane(const Item& item) const { return ((item.separation - 1) >> 4) & 1; }

  bool operator()(const ContactRecord& r, Item& item, Tally& tally) const {
    const std::int64_t d = std::int64_t{r.second} - r.first;
    if (d <= 0) {
      tally.negative += d < 0;
      return false;
    }
    if (d > Nres) {
      ++tally.out_of_range;
      tally.widest = std::max(tally.widest, d);
      return false;
    }
    if (r.value != r.value) [[unlikely]] tally.nan_values += d >= 2;
    item = {static_cast<std::int32_t>(d), r.value};
    return true;
  }
};

// The sums cp and counts ncp of separations 1 to Nres, over the caller's two arrays of Nres values
// (zero to start with), separation d at index d - 1.
class SeparationSums {
 public:
  SeparationSums(float* sums, float* counts, std::int32_t nres) : cp_(sums), ncp_(counts), nres_(nres) {}

  // Gathers a record kept by SeparationMap.  Items of different lanes touch different values.
  void add(const SeparationMap::Item& r) {
    float& sum = cp_[r.separation - 1];
    float& count = ncp_[r.separation - 1];
    sum = sum + r.value;
    count = count + 1.0f;
  }

  float sum(std::int64_t d) const { return cp_[d - 1]; }
  float count(std::int64_t d) const { return ncp_[d - 1]; }
  // The mean of separation d, cp(d) / ncp(d): NaN where no record was gathered (line 1 of the
  // output is 1.0 instead, whatever separation 1 gathered).
  float mean(std::int64_t d) const { return cp_[d - 1] / ncp_[d - 1]; }

  // True when no separation gathered a record.
  bool none_gathered() const;

  // The separations 2 to Nres whose count reached kCountLimit, where the mean is off: how many,
  // and the first of them (0 when none).
  struct Saturation {
    std::int64_t count = 0;
    std::int64_t first = 0;
  };
  Saturation saturated() const;

 private:
  float* cp_;
  float* ncp_;
  std::int32_t nres_;
};

// The pairs (i, i + d) of beads 1 to nres at each separation d = 1 to nres (element d - 1) with
// neither bead masked (masked[b - 1] for bead b; the beads past masked.size() are not): nres - d
// with none masked.  Of 5 beads with bead 2 masked: {2, 2, 1, 1, 0}.
std::vector<std::int64_t> possible_pairs(std::int64_t nres, const std::vector<bool>& masked);

}  // namespace bead::falloff

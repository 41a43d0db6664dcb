// Skewmap's arithmetic: the band of the contact matrix its windows read, and the bias profile.
//
// For every bead j, the contacts with the W beads after it (forward window) are compared with the
// contacts with the W beads before it (backward window), W being the window (kWindow, 10, unless
// the run asks for another, 1 to 1000): s(j) = log2(forward / backward),
// formed as ln(ratio) x kLog2E in binary32.  A bead whose windows hold no contact, or sum to zero,
// keeps kUnset.  A chain of 3 beads with f(1, 2) = 1 and f(2, 3) = 2 (both ways):
//   bead 1: forward 1, backward 0 -> kUnset;  bead 2: forward 2, backward 1 -> 1;  bead 3 -> kUnset
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/parse/contact_line.h"

namespace bead::skewmap {

// Beads on either side of j that its windows hold, unless the run asks for another window.
inline constexpr int kWindow = 10;
// Elements of a row within W places of the diagonal: 2W + 1.
inline constexpr int band_width(int window) { return 2 * window + 1; }
inline constexpr int kBand = band_width(kWindow);
// A bead whose profile value still holds this has no bias value.
inline constexpr float kUnset = 1.0e10f;
// 1 / ln 2 as a binary32 value (bit pattern 0x3FB8AA3B).
inline constexpr float kLog2E = 1.44269502f;

// The records that reach the band: both indices 1 to Nres (the others are counted, with the
// range of their indices) and at most `window` apart (an element
// farther from the diagonal is never read, so it is not kept).  The NaN values counted are those
// that reach an element the windows read (off the diagonal).
//   Nres 5: "2 4 0.5" -> kept as {1, 3, 0.5};  "1 20 1" -> counted out of range, lowest 1, highest 20;
//   Nres 30: "1 20 1" -> neither kept nor counted (19 apart)
struct BandMap {
  struct Item {
    std::int32_t a, b;  // the beads, counted from 0
    float value;
  };
  struct Tally {
    std::int64_t out_of_range = 0;
    std::int64_t nan_values = 0;
    std::int64_t lowest = 0, highest = 0;  // of the indices of the records skipped
    void add(const Tally& t) {
      if (t.out_of_range > 0) {
        lowest = out_of_range > 0 ? std::min(lowest, t.lowest) : t.lowest;
        highest = out_of_range > 0 ? std::max(highest, t.highest) : t.highest;
      }
      out_of_range += t.out_of_range;
      nan_values += t.nan_values;
    }
  };

  std::int32_t Nres;
  std::int32_t window = kWindow;

  bool operator()(const ContactRecord& r, Item& item, Tally& tally) const {
    if (r.first < 1 || r.first > Nres || r.second < 1 || r.second > Nres) [[unlikely]] {
      if (tally.out_of_range == 0) tally.lowest = tally.highest = r.first;
      tally.lowest = std::min({tally.lowest, std::int64_t{r.first}, std::int64_t{r.second}});
      tally.highest = std::max({tally.highest, std::int64_t{r.first}, std::int64_t{r.second}});
      ++tally.out_of_range;
      return false;
    }
    const std::int32_t a = r.first - 1;
    const std::int32_t b = r.second - 1;
    if (a - b > window || b - a > window) return false;
    tally.nan_values += (r.value != r.value) & (a != b);
    item = {a, b, r.value};
    return true;
  }
};

// The band of a symmetric contact matrix of Nres beads for the window W, over the caller's Nres x
// (2W + 1) values (zero to start with): row a's elements f(a, a - W) ... f(a, a + W) side by side,
// 84 bytes per bead for W = 10 whatever the list holds.  (Below 2W + 1 beads a row of the band is
// wider than a row of the matrix; its places beyond the chain's ends are never read.)
class Band {
 public:
  explicit Band(float* values, int window = kWindow) : values_(values), window_(window), width_(band_width(window)) {}

  int window() const { return static_cast<int>(window_); }
  // f(a, b) for |a - b| <= W, beads counted from 0.
  float& at(std::int64_t a, std::int64_t b) { return values_[a * width_ + (b - a + window_)]; }
  float at(std::int64_t a, std::int64_t b) const { return values_[a * width_ + (b - a + window_)]; }

  // f(a, b) and f(b, a) get the item's value; a later record for the same pair replaces it.
  void put(const BandMap::Item& r) {
    at(r.a, r.b) = r.value;
    at(r.b, r.a) = r.value;
  }

 private:
  float* values_;
  std::int64_t window_;
  std::int64_t width_;
};

// Bead j's window sums (j from 1): forward over beads j + 1 ... j + W, backward from bead j - W on
// to j - 1, each within 1 to nres.
struct WindowSums {
  float forward = 0.0f;
  float backward = 0.0f;
};
WindowSums window_sums(const Band& band, std::int32_t nres, std::int64_t j);

// The bias profile of the band's Nres beads into s[0] ... s[Nres - 1] (bead j at s[j - 1]): s(j) as
// above from window_sums, or kUnset.  A NaN sum counts as not zero, so a NaN in a window gives NaN.
void bias_profile(const Band& band, std::int32_t nres, float* s);

}  // namespace bead::skewmap

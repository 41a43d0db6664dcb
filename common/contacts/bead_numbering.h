// How a list's indices give bead numbers: as they are (beads counted from 1), counted from 0, or
// positions in base pairs counted from 0 and divided into bins.
//
//   {}                       "3 7 1" -> (3, 7)
//   {.zero_based = true}     "0 4 1" -> (1, 5)
//   {.bin_size = 10000}      "0 25000 1" -> (1, 3);  "-1 9999 1" -> (0, 1)
//
// The record maps renumber each record before anything else, on whichever thread runs them, so a
// list read in blocks gets the same beads as one read in turn.
#pragma once

#include <cstdint>
#include <limits>

#include "common/parse/contact_line.h"

namespace bead {

struct BeadNumbering {
  std::int32_t bin_size = 0;  // base pairs per bead; 0: the indices are bead numbers
  bool zero_based = false;    // the bead numbers count from 0

  // True when the indices are the bead numbers themselves.
  bool identity() const { return bin_size == 0 && !zero_based; }

  // The bead of an index: floor(index / bin_size) + 1, index + 1, or index; a bead above the
  // 32-bit range (index 2^31 - 1 counted from 0) is the largest 32-bit value.
  std::int32_t bead(std::int32_t index) const {
    std::int64_t b = index;
    if (bin_size > 0) {
      b = b >= 0 ? b / bin_size : -((-b + bin_size - 1) / bin_size);
      b += 1;
    } else if (zero_based) {
      b += 1;
    }
    return b > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                       : static_cast<std::int32_t>(b);
  }

  // The record with its indices made beads; the record itself for the identity.
  [[gnu::always_inline]] ContactRecord apply(const ContactRecord& r) const {
    if (identity()) [[likely]] return r;
    return {bead(r.first), bead(r.second), r.value};
  }
};

}  // namespace bead

// How a list's indices give bead numbers: as they are (beads counted from 1), counted from 0, or
// positions in base pairs counted from 0 and divided into bins.
//
//   {}                       "3 7 1" -> (3, 7)
//   {.zero_based = true}     "0 4 1" -> (1, 5)
//   {.bin_size = 10000}      "0 25000 1" -> (1, 3);  "-1 9999 1" -> (0, 1)
//
// Renumbered<Map> is the record map (record_map.h) that renumbers each record before Map sees it,
// on whichever thread runs it, so a list read in blocks gets the same beads as one read in turn.
#pragma once

#include <cstdint>
#include <limits>

#include "common/contacts/record_map.h"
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

  // The record with its indices made beads.
  ContactRecord apply(const ContactRecord& r) const { return {bead(r.first), bead(r.second), r.value}; }
};

// The record map Map over the records renumbered by `numbering`, with Map's items, tally and lanes:
//   Renumbered<SeparationMap>{{5}, {.zero_based = true}}: "0 2 0.25" -> kept as {2, 0.25}
template <class Map>
struct Renumbered {
  using Item = typename Map::Item;
  using Tally = typename Map::Tally;
  static constexpr int kLanes = lanes_of<Map>();

  Map map;
  BeadNumbering numbering;

  int lane(const Item& item) const { return lane_of(map, item); }
  bool operator()(const ContactRecord& r, Item& item, Tally& tally) const { return map(numbering.apply(r), item, tally); }
};

}  // namespace bead

// A tool's work on the records of a contact list in two steps: a map that may run on any thread
// and in any order, and an apply that gets what the map kept strictly in file order.
//
// A record map is a const function object with two member types:
//   Item   what apply needs of a kept record (trivially copyable; often smaller than the record)
//   Tally  what the map counts of the records, starting at Tally{} and joined by add(const Tally&):
//          the result must not depend on the order (sums, counts, least and greatest values)
// and the call
//   bool operator()(const ContactRecord& r, Item& item, Tally& tally) const
// which counts r into tally and returns true with item set when apply is to get it.  The map sees
// nothing but its arguments and what it was built with, so the workers that read a large list in
// blocks can run it on their own records: only the kept items cross to the threads that apply
// them, and a record the tool only counts (a pair outside the band it keeps, an index out of range)
// never crosses at all.
//
// A map may also split the items into lanes that apply keeps apart: kLanes (2 to kMaxLanes) and
//   int lane(const Item& item) const      (0 to kLanes - 1)
// Items of one lane are applied in file order, items of different lanes on different threads at
// the same time, so apply must touch nothing for an item that it touches for an item of another
// lane (different cache lines, best, as well as different values).  Without kLanes there is one.
//
//   Falloff: Item {separation, value}, Tally {negative, out of range, widest, NaN values};
//   "3 1 9" -> counted negative, not kept; "1 3 0.25" -> kept as {2, 0.25}, in the lane of
//   separations 1 to 16.
//
// BlockMapper is the same map behind a virtual interface, for the workers: one call parses and maps
// the plain lines of a block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/parse/contact_line.h"

namespace bead {

// The record map that keeps every record as it is and counts nothing.
struct KeepRecords {
  using Item = ContactRecord;
  struct Tally {
    void add(const Tally&) {}
  };
  bool operator()(const ContactRecord& r, Item& item, Tally&) const {
    item = r;
    return true;
  }
};

// The most lanes a record map may have.
inline constexpr int kMaxLanes = 4;

// The lanes of a record map: its kLanes, or 1.
template <class Map>
constexpr int lanes_of() {
  if constexpr (requires { Map::kLanes; }) {
    static_assert(Map::kLanes >= 1 && Map::kLanes <= kMaxLanes);
    return Map::kLanes;
  } else {
    return 1;
  }
}

// The lane of item under map.
template <class Map>
int lane_of(const Map& map, const typename Map::Item& item) {
  if constexpr (lanes_of<Map>() == 1) {
    return 0;
  } else {
    return map.lane(item);
  }
}

// A record map behind a virtual interface: the storage for a block's items and tally, and the parse
// of a block's plain lines through the map.
class BlockMapper {
 public:
  // What parse made of a block.
  struct Parse {
    const char* stop = nullptr;  // the start of the first line plain_contact_line did not take
    std::int64_t records = 0;    // plain lines read
    std::array<std::size_t, kMaxLanes> items{};  // items kept in each lane
    ContactRecord last{};        // the last record read, when records > 0
  };

  virtual ~BlockMapper() = default;

  // Storage for `capacity` items in each lane (lane l's at l x capacity), and for one tally;
  // released by the matching delete.
  virtual void* new_items(std::size_t capacity) const = 0;
  virtual void delete_items(void* items) const = 0;
  virtual void* new_tally() const = 0;
  virtual void delete_tally(void* tally) const = 0;
  // Sets a tally to Tally{}.
  virtual void reset_tally(void* tally) const = 0;

  // Reads the plain lines from p on (the bytes after them padded as plain_contact_line needs) and
  // adds them to got, which a block's first call gets as Parse{} with a reset tally: the kept
  // items of lane l go to items[l x capacity + got.items[l] ...), what the map counts to tally,
  // and got.stop becomes the start of the first line plain_contact_line did not take.  capacity
  // must be at least a record for every kShortestPlainLine bytes of the block's text.
  virtual void parse(const char* p, void* items, std::size_t capacity, void* tally, Parse& got) const = 0;
};

// The shortest plain line, "1 2 3\n": a text of n bytes holds at most n / 6 + 1 of them.
inline constexpr std::size_t kShortestPlainLine = 6;

// BlockMapper for the record map Map, which it holds a copy of.
template <class Map>
class MappedBlocks final : public BlockMapper {
 public:
  using Item = typename Map::Item;
  using Tally = typename Map::Tally;
  static_assert(std::is_trivially_copyable_v<Item>);

  explicit MappedBlocks(const Map& map) : map_(map) {}
  static_assert(std::is_nothrow_copy_constructible_v<Map>);

  static constexpr int kLanes = lanes_of<Map>();

  void* new_items(std::size_t capacity) const override { return new Item[capacity * kLanes]; }
  void delete_items(void* items) const override { delete[] static_cast<Item*>(items); }
  void* new_tally() const override { return new Tally{}; }
  void delete_tally(void* tally) const override { delete static_cast<Tally*>(tally); }

  void reset_tally(void* tally) const override { *static_cast<Tally*>(tally) = Tally{}; }

  void parse(const char* p, void* items, std::size_t capacity, void* tally, Parse& got) const override {
    Item* const out = static_cast<Item*>(items);
    Tally& counted = *static_cast<Tally*>(tally);
    ContactRecord record = got.last;
    std::int64_t records = 0;
    if constexpr (kLanes == 1) {
      std::size_t kept = got.items[0];
      while (const char* line_end = plain_contact_line(p, record)) {
        p = line_end;
        ++records;
        kept += map_(static_cast<const ContactRecord&>(record), out[kept], counted) ? 1 : 0;
      }
      got.items[0] = kept;
    } else {
      std::array<std::size_t, kLanes> kept;
      for (int l = 0; l < kLanes; ++l) kept[l] = got.items[l];
      Item item;
      while (const char* line_end = plain_contact_line(p, record)) {
        p = line_end;
        ++records;
        if (map_(static_cast<const ContactRecord&>(record), item, counted)) {
          const int l = map_.lane(static_cast<const Item&>(item));
          out[static_cast<std::size_t>(l) * capacity + kept[l]++] = item;
        }
      }
      for (int l = 0; l < kLanes; ++l) got.items[l] = kept[l];
    }
    got.stop = p;
    got.records += records;
    got.last = record;
  }

 private:
  const Map map_;
};

}  // namespace bead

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
// For the workers, a block's parse through the map is behind a virtual interface (BlockParse):
// one call parses and maps the plain lines of a block into storage that the caller's thread then
// reads typed (MappedParse), the items of each lane as a span and the tally as a Tally.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "common/parse/column_line.h"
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

// The shortest plain line, "1 2 3\n": a text of n bytes holds at most n / 6 + 1 of them.
inline constexpr std::size_t kShortestPlainLine = 6;

// The fewest bytes of a line that gives a record, read as plain lines or by columns.
inline std::size_t shortest_record_line(const Columns& columns) {
  return columns.given() ? std::min(kShortestPlainLine, columns.shortest_record_line()) : kShortestPlainLine;
}

// The parse of one block's plain lines through a record map, as the worker that reads the block
// sees it: storage it fills, whatever the map's types.  MappedParse is the typed side.
class BlockParse {
 public:
  virtual ~BlockParse() = default;
  // Empties it for a new block: no items, the tally Tally{}, no records.
  virtual void clear() = 0;
  // Reads the plain lines from p on (the bytes after them padded as plain_contact_line needs),
  // adds them to what is there, and returns the start of the first line plain_contact_line does
  // not take.  The texts given since clear() hold at most the block size the parse was made for.
  // A parse made for columns reads the lines by them instead (read_column_lines), up to the first
  // line that function does not take.
  virtual const char* parse(const char* p) = 0;
};

// A block's parse through the record map Map: the items it keeps, lane by lane, and the tally of
// its records.  It sits on cache lines of its own, which the worker that fills it shares with no
// other thread's data.
//   clear(); parse("1 3 0.25\n3 1 9\nx") (Falloff's map) -> records() 2, last() (3, 1, 9),
//   items(lane of separation 2) {{2, 0.25}}, tally() {negative: 1}; returns the "x".
// Made for columns {2, 3, 4}: parse("# x\nc 1 3 0.25\nc 3 1 9\n") -> column_counts() {lines 3,
//   records 2, comments 1 (line 1)}, the same items and tally.
template <class Map>
class alignas(64) MappedParse final : public BlockParse {
 public:
  using Item = typename Map::Item;
  using Tally = typename Map::Tally;
  static_assert(std::is_trivially_copyable_v<Item>);
  static constexpr int kLanes = lanes_of<Map>();

  // Room for the items of a block of block_size bytes of text, parsed through a copy of map, by
  // columns when they are given.
  MappedParse(const Map& map, std::size_t block_size, const Columns& columns = {})
      : map_(map),
        columns_(columns),
        capacity_(block_size / shortest_record_line(columns) + 1),
        items_(new Item[capacity_ * kLanes]) {}

  // The items kept in lane l, in file order.
  std::span<const Item> items(int lane) const {
    return {items_.get() + static_cast<std::size_t>(lane) * capacity_, kept_[static_cast<std::size_t>(lane)]};
  }
  // What the map counted of the records.
  const Tally& tally() const { return tally_; }
  // The plain lines read, and the last of them when there are any.
  std::int64_t records() const { return records_; }
  const ContactRecord& last() const { return last_; }
  // A parse by columns: what its lines held, numbered from 1 at the parse's first line.
  const ColumnCounts& column_counts() const { return counts_; }

  void clear() override {
    kept_ = {};
    tally_ = Tally{};
    records_ = 0;
    last_ = ContactRecord{};
    counts_ = ColumnCounts{};
  }

  const char* parse(const char* p) override {
    if (columns_.given()) return parse_columns(p);
    // The map and the lane size as locals, which the stores of items cannot alias: they stay in
    // registers instead of being read again from this object after every item.
    const Map map = map_;
    const std::size_t capacity = capacity_;
    Item* const out = items_.get();
    Tally& counted = tally_;
    ContactRecord record = last_;
    std::int64_t records = 0;
    if constexpr (kLanes == 1) {
      std::size_t kept = kept_[0];
      while (const char* line_end = plain_contact_line(p, record)) {
        p = line_end;
        ++records;
        kept += map(static_cast<const ContactRecord&>(record), out[kept], counted) ? 1 : 0;
      }
      kept_[0] = kept;
    } else {
      std::array<std::size_t, kLanes> kept;
      for (int l = 0; l < kLanes; ++l) kept[l] = kept_[l];
      Item item;
      while (const char* line_end = plain_contact_line(p, record)) {
        p = line_end;
        ++records;
        if (map(static_cast<const ContactRecord&>(record), item, counted)) {
          const int l = map.lane(static_cast<const Item&>(item));
          out[static_cast<std::size_t>(l) * capacity + kept[l]++] = item;
        }
      }
      for (int l = 0; l < kLanes; ++l) kept_[l] = kept[l];
    }
    records_ += records;
    last_ = record;
    return p;
  }

 private:
  [[gnu::noinline]] const char* parse_columns(const char* p) {
    const Map map = map_;
    const std::size_t capacity = capacity_;
    Item* const out = items_.get();
    Tally& counted = tally_;
    ContactRecord record = last_;
    std::array<std::size_t, kLanes> kept;
    for (int l = 0; l < kLanes; ++l) kept[l] = kept_[l];
    Item item;
    p = read_column_lines(p, columns_, record, counts_, [&](const ContactRecord& r) {
      if constexpr (kLanes == 1) {
        kept[0] += map(r, out[kept[0]], counted) ? 1 : 0;
      } else if (map(r, item, counted)) {
        const int l = map.lane(static_cast<const Item&>(item));
        out[static_cast<std::size_t>(l) * capacity + kept[l]++] = item;
      }
    });
    for (int l = 0; l < kLanes; ++l) kept_[l] = kept[l];
    records_ = counts_.records;
    last_ = record;
    return p;
  }

  const Map map_;
  const Columns columns_;
  const std::size_t capacity_;         // items of each lane: lane l's at l x capacity_
  std::unique_ptr<Item[]> items_;      // left uninitialised until the parse writes them
  std::array<std::size_t, kMaxLanes> kept_{};  // items in each lane
  Tally tally_{};
  std::int64_t records_ = 0;
  ContactRecord last_{};
  ColumnCounts counts_{};
};

// The parses of the blocks in flight, one per slot of the block pool, as the workers see them:
// they fill a slot's parse through BlockParse, and the caller's thread reads it typed, through
// MappedBlocks.
class BlockMapper {
 public:
  virtual ~BlockMapper() = default;
  // Room for the parses of `slots` blocks at once, slots 0 to slots - 1; called once, before any
  // other call, while no other thread uses the mapper.
  virtual void make_slots(std::size_t slots) = 0;
  // The parse of the block in slot s, made for blocks of block_size bytes at the first call for s.
  // A slot is used by one thread at a time.  Throws std::bad_alloc when the parse's storage cannot
  // be obtained (the caller, Block::obtain, turns it into a value).
  virtual BlockParse& obtain_parse(std::size_t s, std::size_t block_size) = 0;
};

// BlockMapper for the record map Map, which it holds a copy of: the workers fill its parses, and
// the caller's thread reads the items and tallies of a slot typed.
template <class Map>
class MappedBlocks final : public BlockMapper {
 public:
  // The parses of plain lines, or by columns when they are given.
  explicit MappedBlocks(const Map& map, const Columns& columns = {}) : map_(map), columns_(columns) {}
  static_assert(std::is_nothrow_copy_constructible_v<Map>);

  void make_slots(std::size_t slots) override { parses_.resize(slots); }

  BlockParse& obtain_parse(std::size_t s, std::size_t block_size) override {
    if (parses_[s] == nullptr) parses_[s] = std::make_unique<MappedParse<Map>>(map_, block_size, columns_);
    return *parses_[s];
  }

  // The parse in slot s, which a worker has made and filled, and handed over.
  const MappedParse<Map>& parse(std::size_t s) const { return *parses_[s]; }

 private:
  const Map map_;
  const Columns columns_;
  std::vector<std::unique_ptr<MappedParse<Map>>> parses_;
};

}  // namespace bead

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
// blocks can run it on their own records: only the kept items cross to the thread that applies
// them, and a record the tool only counts (a pair outside the band it keeps, an index out of range)
// never crosses at all.
//
//   Falloff: Item {separation, value}, Tally {negative, out of range, widest, NaN values};
//   "3 1 9" -> counted negative, not kept; "1 3 0.25" -> kept as {2, 0.25}.
//
// BlockMapper is the same map behind a virtual interface, for the workers: one call parses and maps
// the plain lines of a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/contact_line.h"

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

// A record map behind a virtual interface: the storage for a block's items and tally, and the parse
// of a block's plain lines through the map.
class BlockMapper {
 public:
  // What parse made of a block.
  struct Parse {
    const char* stop = nullptr;  // the start of the first line plain_contact_line did not take
    std::int64_t records = 0;    // plain lines read
    std::size_t items = 0;       // items kept, in the items array
    ContactRecord last{};        // the last record read, when records > 0
  };

  virtual ~BlockMapper() = default;

  // Storage for `capacity` items, and for one tally; released by the matching delete.
  virtual void* new_items(std::size_t capacity) const = 0;
  virtual void delete_items(void* items) const = 0;
  virtual void* new_tally() const = 0;
  virtual void delete_tally(void* tally) const = 0;

  // Reads the plain lines from p on (the bytes after them padded as plain_contact_line needs),
  // mapping each record: the kept items go to items[0, n), what the map counts to tally, which
  // starts at Tally{}.  items has room for a record of every kShortestPlainLine bytes of the text.
  virtual Parse parse(const char* p, void* items, void* tally) const = 0;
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

  void* new_items(std::size_t capacity) const override { return new Item[capacity]; }
  void delete_items(void* items) const override { delete[] static_cast<Item*>(items); }
  void* new_tally() const override { return new Tally{}; }
  void delete_tally(void* tally) const override { delete static_cast<Tally*>(tally); }

  Parse parse(const char* p, void* items, void* tally) const override {
    Item* const out = static_cast<Item*>(items);
    Tally& counted = *static_cast<Tally*>(tally);
    counted = Tally{};
    Parse got;
    ContactRecord record{};
    std::int64_t records = 0;
    std::size_t kept = 0;
    while (const char* line_end = plain_contact_line(p, record)) {
      p = line_end;
      ++records;
      kept += map_(static_cast<const ContactRecord&>(record), out[kept], counted) ? 1 : 0;
    }
    got.stop = p;
    got.records = records;
    got.items = kept;
    got.last = record;
    return got;
  }

 private:
  const Map map_;
};

}  // namespace bead

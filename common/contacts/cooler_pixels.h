// The pixels of a cooler's region as contact records: the second record source beside the text
// list, feeding the same record maps (record_map.h) in file order.
//
// Pixel (bin1, bin2, count) with both bins in the region [first, end) becomes the record
// (bin1 - first + 1, bin2 - first + 1, value): bead 1 is the region's first bin.  The value is the
// count as stored, rounded once to binary32; balanced (weights given) it is count x w1 x w2 in
// double (count / w1 / w2 for divisive weights), rounded once; a pixel with a NaN weight is left
// out and counted as masked.  Of 100-bp bins, region bins 2 to 5:
//   (2, 3, 7) -> (1, 2, 7.0f)    (3, 9, 1) -> left out (bin 9 outside)    weights w(2) NaN -> masked
//
// The pixel range of the region's rows is read in pieces of about 64 Ki pixels: the columns'
// chunks stored with shuffle and deflate are read raw on the calling thread and inflated on the
// worker threads, which also run the map; anything else is read through HDF5 (H5Dread).  Only the
// calling thread calls HDF5.  A failure (a chunk that does not inflate, a bin id outside the bin
// table, a row that disagrees with indexes/bin1_offset) stops the read: status() says why.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/status.h"
#include "common/input/cooler_file.h"
#include "common/parse/contact_line.h"

namespace bead {

class CoolerPixels {
 public:
  // The pixels of bins' rows; weights (one per bin of bins, or empty for the raw counts) and
  // divisive say how values are balanced; threads 0 chooses (the cores, at most 8), 1 reads on the
  // calling thread alone, more asks for that many workers (at most 16, which bounds the pieces in
  // flight).
  CoolerPixels(const CoolerFile& file, BinRange bins, std::vector<double> weights, bool divisive, int threads);

  // Runs the record map on the region's pixels and hands the items it keeps to
  // apply(const Map::Item&) in file order; returns the map's tally.  Stops at the first failure.
  template <class Map, class Apply>
  typename Map::Tally for_each(const Map& map, Apply&& apply);

  // ok, or the failure that stopped the read ("x.cool: pixel 12 has bin2_id 99, outside the bin
  // table of 40 bins").
  const Status& status() const { return status_; }
  // Pixels of the region given to the map, and those left out for a masked bin.
  std::int64_t records() const { return records_; }
  std::int64_t masked() const { return masked_; }
  // Worker threads the read used (0: the calling thread alone), for tests.
  int workers() const { return workers_; }

  // One piece of the pixel range: its columns' chunks as stored (raw), or the columns already
  // read; then decoded.
  struct Piece {
    std::uint64_t begin = 0;  // pixels [begin, end)
    std::uint64_t end = 0;
    bool raw = false;
    // The stored chunks of each column that overlap the piece, from chunk first_chunk[c] on (a
    // chunk across the piece's ends is read, and decoded, by both pieces).
    std::uint64_t first_chunk[3] = {0, 0, 0};
    std::vector<std::vector<unsigned char>> stored[3];
    std::vector<std::uint32_t> masks[3];
    std::size_t chunks[3] = {0, 0, 0};
    std::vector<std::int64_t> bin1, bin2;
    std::vector<double> count;
  };

 private:
  template <class Map>
  struct Work {
    std::vector<typename Map::Item> items;
    typename Map::Tally tally{};
    std::int64_t records = 0;
    std::int64_t masked = 0;
    std::string error;
  };

  std::size_t pieces() const { return pieces_; }
  // Reads piece j's columns (HDF5: the calling thread only).
  Status fetch(std::size_t j, Piece& piece) const;
  // Turns a raw piece into its columns; "" or why it failed (any thread).
  std::string decode(Piece& piece, std::vector<unsigned char>& scratch, std::vector<unsigned char>& bytes) const;
  // The map over a decoded piece (any thread).
  template <class Map>
  void map_piece(const Map& map, const Piece& piece, Work<Map>& work) const;
  std::string bad_bin(std::uint64_t pixel, const char* column, std::int64_t id) const;

  template <class Map, class Apply>
  void run_threaded(const Map& map, Apply& apply, typename Map::Tally& tally);

  const CoolerFile& file_;
  BinRange bins_;
  std::vector<double> weights_;
  bool divisive_ = false;
  int workers_ = 0;
  Status status_;
  std::uint64_t begin_ = 0, end_ = 0;  // the region's pixel rows
  bool raw_ = false;                   // pieces are raw chunks
  std::uint64_t piece_elements_ = 0;   // elements of a piece (whole chunks of bin1_id, when raw)
  std::size_t pieces_ = 0;
  std::int64_t records_ = 0;
  std::int64_t masked_ = 0;
};

template <class Map>
void CoolerPixels::map_piece(const Map& map, const Piece& piece, Work<Map>& work) const {
  const std::int64_t first = bins_.first;
  const std::int64_t end = bins_.end;
  const std::int64_t table = file_.bin_count();
  const bool balanced = !weights_.empty();
  typename Map::Item item{};
  const std::size_t n = piece.bin1.size();
  work.items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t b1 = piece.bin1[i];
    const std::int64_t b2 = piece.bin2[i];
    if (b1 < 0 || b1 >= table || b2 < 0 || b2 >= table) {
      work.error = bad_bin(piece.begin + i, b1 < 0 || b1 >= table ? "bin1_id" : "bin2_id", b1 < 0 || b1 >= table ? b1 : b2);
      return;
    }
    if (b1 < first || b1 >= end) {
      work.error = file_.name() + ": pixel " + std::to_string(piece.begin + i) + " has bin1_id " + std::to_string(b1) +
                   ", outside the rows indexes/bin1_offset gives it";
      return;
    }
    if (b2 < first || b2 >= end) continue;
    double value = piece.count[i];
    if (balanced) {
      const double w1 = weights_[static_cast<std::size_t>(b1 - first)];
      const double w2 = weights_[static_cast<std::size_t>(b2 - first)];
      if (std::isnan(w1) || std::isnan(w2)) {
        ++work.masked;
        continue;
      }
      value = divisive_ ? value / (w1 * w2) : w1 * w2 * value;
    }
    const ContactRecord record{static_cast<std::int32_t>(b1 - first + 1), static_cast<std::int32_t>(b2 - first + 1),
                               static_cast<float>(value)};
    ++work.records;
    if (map(record, item, work.tally)) work.items.push_back(item);
  }
}

template <class Map, class Apply>
typename Map::Tally CoolerPixels::for_each(const Map& map, Apply&& apply) {
  typename Map::Tally tally{};
  if (!status_) return tally;
  if (workers_ >= 1 && pieces_ >= 2) {
    run_threaded(map, apply, tally);
    return tally;
  }
  Piece piece;
  Work<Map> work;
  std::vector<unsigned char> scratch, bytes;
  for (std::size_t j = 0; j < pieces_; ++j) {
    status_ = fetch(j, piece);
    if (!status_) break;
    work.error = decode(piece, scratch, bytes);
    work.items.clear();
    if (work.error.empty()) map_piece(map, piece, work);
    if (!work.error.empty()) {
      status_ = Status::failure(work.error);
      break;
    }
    for (const auto& item : work.items) apply(static_cast<const typename Map::Item&>(item));
  }
  tally.add(work.tally);
  records_ = work.records;
  masked_ = work.masked;
  return tally;
}

template <class Map, class Apply>
void CoolerPixels::run_threaded(const Map& map, Apply& apply, typename Map::Tally& tally) {
  struct Slot {
    Piece piece;
    Work<Map> work;
    bool done = false;
  };
  // Pieces in flight: one a worker, and two more the calling thread reads and applies.
  const std::size_t slots_count = static_cast<std::size_t>(workers_) + 2;
  std::vector<Slot> slots(slots_count);
  std::mutex mutex;
  std::condition_variable queued, finished;
  std::deque<std::size_t> queue;
  bool stopping = false;

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers_));
  for (int w = 0; w < workers_; ++w) {
    threads.emplace_back([&] {
      std::vector<unsigned char> scratch, bytes;
      for (;;) {
        std::size_t s;
        {
          std::unique_lock lock(mutex);
          queued.wait(lock, [&] { return stopping || !queue.empty(); });
          if (queue.empty()) return;
          s = queue.front();
          queue.pop_front();
        }
        Slot& slot = slots[s];
        slot.work.error = decode(slot.piece, scratch, bytes);
        if (slot.work.error.empty()) map_piece(map, slot.piece, slot.work);
        {
          std::lock_guard lock(mutex);
          slot.done = true;
        }
        finished.notify_all();
      }
    });
  }

  std::size_t fetched = 0;
  for (std::size_t applied = 0; applied < pieces_;) {
    while (fetched < pieces_ && fetched - applied < slots_count) {
      Slot& slot = slots[fetched % slots_count];
      slot.done = false;  // not queued: no worker holds it
      slot.work.items.clear();
      slot.work.tally = typename Map::Tally{};
      slot.work.records = 0;
      slot.work.masked = 0;
      slot.work.error.clear();
      Status read = fetch(fetched, slot.piece);
      if (!read) {
        status_ = read;
        break;
      }
      {
        std::lock_guard lock(mutex);
        queue.push_back(fetched % slots_count);
      }
      queued.notify_one();
      ++fetched;
    }
    if (applied == fetched) break;  // a fetch failed
    Slot& slot = slots[applied % slots_count];
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return slot.done; });
    }
    if (!slot.work.error.empty()) {
      status_ = Status::failure(slot.work.error);
      break;
    }
    for (const auto& item : slot.work.items) apply(static_cast<const typename Map::Item&>(item));
    tally.add(slot.work.tally);
    records_ += slot.work.records;
    masked_ += slot.work.masked;
    ++applied;
    if (!status_) break;
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
    queue.clear();
  }
  queued.notify_all();
  for (std::thread& t : threads) t.join();
}

}  // namespace bead

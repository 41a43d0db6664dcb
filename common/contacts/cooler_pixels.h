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
// The pixel range of the region's rows is read in pieces of about 32 Ki pixels.  When the three
// columns are stored with shuffle and deflate, their stored chunks are read raw: where each chunk
// lies comes from the columns' chunk indexes, read from the file's bytes once (input/
// chunk_index.h), and the worker threads each take the next piece, read its chunks from the file
// (pread, a column's chunks of the piece in one read when they lie close together), inflate them
// (input/chunk_decode.h) and unshuffle them straight into columns, a stripe at a time (a stripe ends where a
// chunk of a column does) and 512 pixels at a time within it, and run the map, while the calling
// thread applies the items in file order.  When a chunk index cannot be read so, one thread reads the pieces' stored chunks through HDF5 (H5Dread_chunk) ahead of the
// workers instead; other storage is read through HDF5 (H5Dread).  One thread at a time calls
// HDF5: the reading thread while it runs, the calling thread before and after.  A failure (a
// chunk that does not inflate, a bin id outside the bin table, a row that disagrees with
// indexes/bin1_offset) stops the read: status() says why, the first in file order.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/base/status.h"
#include "common/input/cooler_file.h"
#include "common/parse/contact_line.h"

namespace bead {

class CoolerPixels {
 public:
  // The pixels of bins' rows; weights (one per bin of bins, or empty for the raw counts) and
  // divisive say how values are balanced; threads 0 chooses (one worker for each core but one,
  // at most 16), 1 reads on the calling thread alone, more asks for that many workers (at most
  // 16, which bounds the pieces in flight).  chunk_index false finds every raw chunk through
  // HDF5 (the same records and failures, slower; for tests).
  CoolerPixels(const CoolerFile& file, BinRange bins, std::vector<double> weights, bool divisive, int threads,
               bool chunk_index = true);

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
  // True when the raw chunks are found through the columns' chunk indexes read from the file; else
  // why not (for tests).
  bool indexed() const { return indexed_; }
  const std::string& index_refusal() const { return index_refusal_; }

  // The three columns of a piece's pixels.
  struct Columns {
    std::vector<std::int64_t> bin1, bin2;
    std::vector<double> count;
    void resize(std::size_t n) {
      bin1.resize(n);
      bin2.resize(n);
      count.resize(n);
    }
  };

  // One piece of the pixel range: its columns' chunks as stored (raw), or the columns read
  // through H5Dread.
  struct Piece {
    std::uint64_t begin = 0;  // pixels [begin, end)
    std::uint64_t end = 0;
    bool raw = false;
    // The chunks of each column that overlap the piece, from chunk first_chunk[c] on (a chunk
    // across the piece's ends is read, and decoded, by both pieces).
    std::uint64_t first_chunk[3] = {0, 0, 0};
    std::size_t chunks[3] = {0, 0, 0};
    // Indexed: chunk q of column c at span[c][at[c][q]], sizes[c][q] bytes, and kInflateSlack
    // bytes of the buffer after the last (the bytes after the others are the file's).
    std::vector<unsigned char> span[3];
    std::vector<std::size_t> at[3];
    std::vector<std::uint32_t> sizes[3];
    // Read through HDF5: each chunk's stored bytes, then kInflateSlack bytes of the buffer's own.
    std::vector<std::vector<unsigned char>> stored[3];
    std::vector<std::uint32_t> masks[3];
    Columns columns;  // not raw
  };

  // What a thread that decodes pieces reuses from one piece to the next.
  struct Scratch {
    std::vector<unsigned char> inflated;  // a chunk's bytes inflated, and one more
    std::vector<std::int64_t> wide;       // whole counts stored without shuffle, as int64
    Columns columns;
    // The stripes: each column's current chunk inflated (and one more byte), and which it is.
    std::vector<unsigned char> current[3];
    std::size_t current_chunk[3] = {0, 0, 0};
  };

 private:
  template <class Map>
  struct Work {
    // The items kept, items[0, kept); room for `capacity`, left uninitialised until the map writes.
    std::unique_ptr<typename Map::Item[]> items;
    std::size_t capacity = 0;
    std::size_t kept = 0;
    bool stream = false;  // items written past the caches (copy_items), for another thread
    typename Map::Tally tally{};
    std::int64_t records = 0;
    std::int64_t masked = 0;
    std::string error;
    void clear() {
      kept = 0;
      tally = typename Map::Tally{};
      records = 0;
      masked = 0;
      error.clear();
    }
  };

  // Reads piece j's stored chunks or columns (indexed: any thread; else HDF5, one thread at a
  // time).
  Status fetch(std::size_t j, Piece& piece) const;
  // Decodes the piece into columns (scratch's, or the piece's own): "" or why it failed (any
  // thread).
  std::string decode(const Piece& piece, Scratch& scratch, const Columns*& columns) const;
  // The map over a decoded piece (any thread); with work.stream, the items are fenced by the
  // caller before the piece is marked done.
  template <class Map>
  void map_piece(const Map& map, std::uint64_t begin, const Columns& columns, Work<Map>& work) const;
  // The pixels of a stripe decoded and mapped together.
  static constexpr std::uint64_t kStripeBlock = 512;
  // How a pixel's value is formed: the count, or balanced by the weights multiplied or divided.
  enum class Values { kCounts, kMultiplied, kDivided };
  template <class Map, Values kValues>
  void map_pixels(const Map& map, std::uint64_t begin, const Columns& columns, Work<Map>& work) const;
  // n items from `from` to `to`; stream: past the caches (non-temporal stores), for items another
  // thread applies.
  template <class Item>
  static void copy_items(Item* to, const Item* from, std::size_t n, bool stream) {
    static_assert(std::is_trivially_copyable_v<Item>);
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
    if (stream) {
      unsigned char* out = reinterpret_cast<unsigned char*>(to);
      const unsigned char* in = reinterpret_cast<const unsigned char*>(from);
      std::size_t bytes = n * sizeof(Item);
      const std::size_t head = std::min(bytes, (16 - (reinterpret_cast<std::uintptr_t>(out) & 15)) & 15);
      for (std::size_t b = 0; b < head; ++b) out[b] = in[b];
      out += head;
      in += head;
      bytes -= head;
      for (; bytes >= 16; bytes -= 16, out += 16, in += 16) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
      }
      for (std::size_t b = 0; b < bytes; ++b) out[b] = in[b];
      return;
    }
#endif
    (void)stream;
    std::copy(from, from + n, to);
  }
  // Decodes piece and runs the map over it (any thread): a raw piece stripe by stripe, a stripe
  // ending where a chunk of a column does, so that a stripe's chunks and columns stay in the
  // core's cache; on a failure the piece is decoded whole (decode), which gives the failure
  // decode and map_piece give.
  template <class Map>
  void decode_map(const Map& map, const Piece& piece, Scratch& scratch, Work<Map>& work) const;
  // A chunk of column c inflated (or not) into bytes ready for chunk_part: "" or why not.
  std::string open_chunk(const Piece& piece, int c, std::size_t q, std::vector<unsigned char>& inflated,
                         const unsigned char*& bytes) const;
  // Elements [lo, hi) of chunk q of column c (at bytes, as open_chunk gives them) into out from
  // index `at`.
  void chunk_part(const Piece& piece, int c, std::size_t q, const unsigned char* bytes, std::uint64_t lo,
                  std::uint64_t hi, Columns& out, std::size_t at, Scratch& scratch) const;
  std::string bad_bin(std::uint64_t pixel, const char* column, std::int64_t id) const;

  template <class Map, class Apply>
  void run_threaded(const Map& map, Apply& apply, typename Map::Tally& tally);
  // Spins for up to 300 us until ready() when spin_, else looks once: true when it is.
  template <class Ready>
  bool spin_until(Ready&& ready) const {
    if (!spin_) return ready();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    do {
      for (int i = 0; i < 64; ++i) {
        if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    } while (std::chrono::steady_clock::now() < deadline);
    return ready();
  }

  const CoolerFile& file_;
  BinRange bins_;
  std::vector<double> weights_;
  bool divisive_ = false;
  int workers_ = 0;
  // The waits spin before they sleep: the workers and the calling thread have a core each.  With
  // fewer cores a spinning thread takes the core of one that has work (on 2 cores a read takes
  // a quarter longer).
  bool spin_ = false;
  Status status_;
  std::uint64_t begin_ = 0, end_ = 0;  // the region's pixel rows
  bool raw_ = false;                   // pieces are raw chunks
  bool indexed_ = false;               // raw chunks found through tables_ and read by pread
  std::string index_refusal_;
  ChunkTable tables_[3];               // the region's chunks of bin1_id, bin2_id, count
  std::uint64_t piece_elements_ = 0;   // elements of a piece (whole chunks of bin1_id, when raw)
  std::size_t pieces_ = 0;
  std::int64_t records_ = 0;
  std::int64_t masked_ = 0;
};

template <class Map>
void CoolerPixels::map_piece(const Map& map, std::uint64_t begin, const Columns& columns, Work<Map>& work) const {
  const std::size_t n = columns.bin1.size();
  if (work.capacity < work.kept + n) {
    std::unique_ptr<typename Map::Item[]> more(new typename Map::Item[work.kept + n]);
    std::copy(work.items.get(), work.items.get() + work.kept, more.get());
    work.items = std::move(more);
    work.capacity = work.kept + n;
  }
  if (weights_.empty()) {
    map_pixels<Map, Values::kCounts>(map, begin, columns, work);
  } else if (divisive_) {
    map_pixels<Map, Values::kDivided>(map, begin, columns, work);
  } else {
    map_pixels<Map, Values::kMultiplied>(map, begin, columns, work);
  }
}

template <class Map, CoolerPixels::Values kValues>
void CoolerPixels::map_pixels(const Map& map, std::uint64_t begin, const Columns& columns, Work<Map>& work) const {
  using Item = typename Map::Item;
  const std::int64_t first = bins_.first;
  const std::uint64_t span = static_cast<std::uint64_t>(bins_.count());
  const std::uint64_t table = static_cast<std::uint64_t>(file_.bin_count());
  const double* const weights = weights_.data();
  const std::int64_t* const bin1 = columns.bin1.data();
  const std::int64_t* const bin2 = columns.bin2.data();
  const double* const count = columns.count.data();
  const std::size_t n = columns.bin1.size();
  typename Map::Tally tally = work.tally;
  std::int64_t records = 0;
  std::int64_t masked = 0;
  Item* const items = work.items.get();
  std::size_t kept = work.kept;
  // The map writes a block's items here, in the core's cache, and they are copied on together.
  constexpr std::size_t kBlock = 256;
  Item block[kBlock];
  for (std::size_t from = 0; from < n && work.error.empty(); from += kBlock) {
    const std::size_t to = std::min(n, from + kBlock);
    std::size_t held = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::int64_t b1 = bin1[i];
      const std::int64_t b2 = bin2[i];
      // Unsigned: a negative id is as far outside as one past the end.  A row inside the region
      // is a bin of the table.
      const std::uint64_t row = static_cast<std::uint64_t>(b1) - static_cast<std::uint64_t>(first);
      const std::uint64_t column = static_cast<std::uint64_t>(b2) - static_cast<std::uint64_t>(first);
      if ((row >= span) | (static_cast<std::uint64_t>(b2) >= table)) [[unlikely]] {
        if (static_cast<std::uint64_t>(b1) >= table || static_cast<std::uint64_t>(b2) >= table) {
          const bool first_bad = static_cast<std::uint64_t>(b1) >= table;
          work.error = bad_bin(begin + i, first_bad ? "bin1_id" : "bin2_id", first_bad ? b1 : b2);
        } else {
          work.error = file_.name() + ": pixel " + std::to_string(begin + i) + " has bin1_id " + std::to_string(b1) +
                       ", outside the rows indexes/bin1_offset gives it";
        }
        break;
      }
      if (column >= span) continue;
      double value = count[i];
      if constexpr (kValues != Values::kCounts) {
        const double w1 = weights[row];
        const double w2 = weights[column];
        if (std::isnan(w1) || std::isnan(w2)) {
          ++masked;
          continue;
        }
        if constexpr (kValues == Values::kDivided) {
          value = value / (w1 * w2);
        } else {
          value = w1 * w2 * value;
        }
      }
      const ContactRecord record{static_cast<std::int32_t>(row + 1), static_cast<std::int32_t>(column + 1),
                                 static_cast<float>(value)};
      ++records;
      held += map(record, block[held], tally) ? 1 : 0;
    }
    copy_items(items + kept, block, held, work.stream);
    kept += held;
  }
  work.kept = kept;
  work.tally = tally;
  work.records += records;
  work.masked += masked;
}

template <class Map>
void CoolerPixels::decode_map(const Map& map, const Piece& piece, Scratch& scratch, Work<Map>& work) const {
  // However it returns, the items streamed are fenced before the piece is marked done.
  struct Fence {
    bool stream;
    ~Fence() {
#if defined(__SSE2__) && !defined(__SANITIZE_THREAD__)
      if (stream) _mm_sfence();
#endif
    }
  } fence{work.stream};
  const Columns* whole = nullptr;
  if (!piece.raw) {
    work.error = decode(piece, scratch, whole);
    if (work.error.empty()) map_piece(map, piece.begin, *whole, work);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(piece.end - piece.begin);
  if (work.capacity < n) {
    work.items.reset(new typename Map::Item[n]);
    work.capacity = n;
  }
  std::uint64_t chunk[3];
  for (int c = 0; c < 3; ++c) {
    chunk[c] = file_.pixel_column(c).storage().chunk_elements;
  }
  const unsigned char* bytes[3] = {nullptr, nullptr, nullptr};
  bool open[3] = {false, false, false};
  Columns& stripe = scratch.columns;
  bool failed = false;
  for (std::uint64_t pos = piece.begin; pos < piece.end && !failed;) {
    std::uint64_t stripe_end = piece.end;
    std::size_t q[3];
    for (int c = 0; c < 3 && !failed; ++c) {
      q[c] = static_cast<std::size_t>(pos / chunk[c] - piece.first_chunk[c]);
      if (!open[c] || scratch.current_chunk[c] != q[c]) {
        failed = !open_chunk(piece, c, q[c], scratch.current[c], bytes[c]).empty();
        open[c] = true;
        scratch.current_chunk[c] = q[c];
      }
      stripe_end = std::min<std::uint64_t>(stripe_end, (piece.first_chunk[c] + q[c] + 1) * chunk[c]);
    }
    if (failed) break;
    // The stripe decoded and mapped kStripeBlock pixels at a time, whose columns stay in the
    // core's first cache.
    for (std::uint64_t at = pos; at < stripe_end && !failed; at += kStripeBlock) {
      const std::uint64_t to = std::min<std::uint64_t>(stripe_end, at + kStripeBlock);
      stripe.resize(static_cast<std::size_t>(to - at));
      for (int c = 0; c < 3; ++c) chunk_part(piece, c, q[c], bytes[c], at, to, stripe, 0, scratch);
      map_piece(map, at, stripe, work);
      failed = !work.error.empty();
    }
    pos = stripe_end;
  }
  if (!failed) return;
  // The failure the piece gives read whole: a chunk that does not decode before a pixel that does
  // not map, and the columns in their order.
  work.clear();
  work.error = decode(piece, scratch, whole);
  if (work.error.empty()) map_piece(map, piece.begin, *whole, work);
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
  Scratch scratch;
  Work<Map> work;
  for (std::size_t j = 0; j < pieces_; ++j) {
    work.clear();
    const Status read = fetch(j, piece);
    if (!read) {
      status_ = read;
      break;
    }
    decode_map(map, piece, scratch, work);
    if (!work.error.empty()) {
      status_ = Status::failure(work.error);
      break;
    }
    for (std::size_t i = 0; i < work.kept; ++i) apply(static_cast<const typename Map::Item&>(work.items[i]));
    tally.add(work.tally);
    records_ += work.records;
    masked_ += work.masked;
  }
  return tally;
}

template <class Map, class Apply>
void CoolerPixels::run_threaded(const Map& map, Apply& apply, typename Map::Tally& tally) {
  struct Slot {
    Piece piece;
    Work<Map> work;
    // Decoded and mapped, or its read failed (work.error); set under the mutex, looked at without
    // it by a thread spinning before it sleeps.
    std::atomic<bool> done{false};
  };
  // Pieces in flight: two a worker (one it decodes, one read ahead for it), and a few more being
  // applied: the pieces finish out of order, and the reading thread must not wait for the one
  // applied next.
  const std::size_t slots_count = 2 * static_cast<std::size_t>(workers_) + 4;
  std::vector<Slot> slots(slots_count);
  for (Slot& slot : slots) slot.work.stream = true;
  std::mutex mutex;
  std::condition_variable queued, finished, freed;
  std::deque<std::size_t> queue;
  // Pieces applied, whose slots may be read into again: changed under the mutex, looked at
  // without it by a spinning worker.
  std::atomic<std::size_t> released{0};
  std::size_t next = 0;           // indexed: the next piece a worker takes
  std::size_t awaited = 0;        // the piece the calling thread waits for, applied next
  bool applier_asleep = false;    // the calling thread sleeps until `awaited` is done
  std::size_t workers_asleep = 0; // indexed: workers that sleep until a slot is freed
  bool stopping = false;
  // A piece is done: the calling thread is woken only when it sleeps waiting for that one (waking
  // a thread takes far longer than most waits: the waiting thread spins first).
  const auto mark_done = [&](Slot& slot, std::size_t j) {
    bool wake;
    {
      std::lock_guard lock(mutex);
      slot.done.store(true, std::memory_order_release);
      wake = applier_asleep && j == awaited;
    }
    if (wake) finished.notify_one();
  };

  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers_) + 1);
  for (int w = 0; w < workers_ && indexed_; ++w) {
    // Indexed: each worker takes the next piece whose slot is free, and reads, decodes and maps it.
    threads.emplace_back([&] {
      Scratch scratch;
      Piece piece;
      for (;;) {
        std::size_t j;
        {
          std::unique_lock lock(mutex);
          const auto can_take = [&] { return stopping || next >= pieces_ || next - released < slots_count; };
          if (!can_take()) {
            // Every slot in flight: spin a while for the calling thread to free one, then sleep.
            const std::size_t seen = released.load(std::memory_order_relaxed);
            lock.unlock();
            spin_until([&] { return released.load(std::memory_order_acquire) != seen; });
            lock.lock();
            ++workers_asleep;
            freed.wait(lock, can_take);
            --workers_asleep;
          }
          if (stopping || next >= pieces_) return;
          j = next++;
        }
        Slot& slot = slots[j % slots_count];
        slot.work.clear();
        const Status read = fetch(j, piece);
        if (!read) {
          slot.work.error = read.message();
        } else {
          decode_map(map, piece, scratch, slot.work);
        }
        mark_done(slot, j);
      }
    });
  }
  for (int w = 0; w < workers_ && !indexed_; ++w) {
    threads.emplace_back([&] {
      Scratch scratch;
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
        decode_map(map, slot.piece, scratch, slot.work);
        {
          std::lock_guard lock(mutex);
          slot.done = true;
        }
        finished.notify_all();
      }
    });
  }
  // Not indexed, the reading thread: the only one to call HDF5 until it ends.
  if (!indexed_) threads.emplace_back([&] {
    for (std::size_t j = 0; j < pieces_; ++j) {
      {
        std::unique_lock lock(mutex);
        freed.wait(lock, [&] { return stopping || j - released < slots_count; });
        if (stopping) return;
      }
      Slot& slot = slots[j % slots_count];
      slot.work.clear();
      const Status read = fetch(j, slot.piece);
      if (!read) {
        slot.work.error = read.message();
        {
          std::lock_guard lock(mutex);
          slot.done = true;
        }
        finished.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex);
        queue.push_back(j % slots_count);
      }
      queued.notify_one();
    }
  });

  for (std::size_t applied = 0; applied < pieces_; ++applied) {
    Slot& slot = slots[applied % slots_count];
    if (!spin_until([&] { return slot.done.load(std::memory_order_acquire); })) {
      std::unique_lock lock(mutex);
      awaited = applied;
      applier_asleep = true;
      finished.wait(lock, [&] { return slot.done.load(std::memory_order_acquire); });
      applier_asleep = false;
    }
    if (!slot.work.error.empty()) {
      status_ = Status::failure(slot.work.error);
      break;
    }
    for (std::size_t i = 0; i < slot.work.kept; ++i) apply(static_cast<const typename Map::Item&>(slot.work.items[i]));
    tally.add(slot.work.tally);
    records_ += slot.work.records;
    masked_ += slot.work.masked;
    bool wake;
    {
      std::lock_guard lock(mutex);
      slot.done.store(false, std::memory_order_relaxed);
      released.store(released.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      wake = !indexed_ || workers_asleep > 0;
    }
    // One slot free: one worker (or the reading thread) may take a piece into it.
    if (wake) freed.notify_one();
  }
  {
    std::lock_guard lock(mutex);
    stopping = true;
    queue.clear();
  }
  queued.notify_all();
  freed.notify_all();
  for (std::thread& t : threads) t.join();
}

}  // namespace bead

// A compressed stream of units that decode on their own (BGZF members, zstd frames), decoded on
// several threads and delivered in order.
//
// One thread reads the compressed bytes in turn and cuts them into units by their headers
// (UnitCodec::unit_size); a unit's bytes are gathered into batches, and the decoding threads each
// decode a whole batch at a time; the reader's reads copy the decoded batches out in stream order.
// Each unit is checked whole (a member's CRC-32 and length, a frame's checksum when it has one).
// Wherever the stream is not such a unit (another kind of member or frame, a unit cut short, zero
// padding, trailing bytes, a unit that fails to decode or is too large to hold), the units before
// it are delivered and the rest of the stream, from that unit's first byte on, is decoded by the
// one-thread decoder (UnitCodec::sequential) on a thread of its own: the bytes, the end and the
// failure (its reason, its decoding filter) are exactly those of the one-thread decoder of the
// whole stream (before a failure, the failing unit's bytes come out in part, as the one-thread
// decoder's read sizes let out).
//   BGZF members "a", "b", the EOF member      -> "ab", then the end
//   BGZF member "a", member "b" with a bad CRC -> "a", then what GzipSource gives from member 2 on:
//                                                 "b" and "corrupt gzip data (CRC-32 mismatch in
//                                                 member 2)"
// Memory: at most kSlots batches, each of about kBatchBytes decoded bytes or one unit (a unit is at
// most kMaxUnitIn compressed, kMaxUnitOut decoded bytes), and its compressed bytes, kInFlightBytes
// of them in all beyond the first batch.  One thread
// reads the source at a time.  When no thread can be had, the one-thread decoder reads the whole
// stream on the reader's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/input/byte_source.h"

namespace bead {

// Decoded bytes in a buffer that grows to exactly the size asked for, and keeps it.
class DecodedBytes {
 public:
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  void resize(std::size_t n);
  void clear() { size_ = 0; }
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// How the units of one format are found and decoded.
class UnitCodec {
 public:
  // Per decoding thread: its decoder's state.
  class Scratch {
   public:
    virtual ~Scratch() = default;
  };
  // unit_size(): more bytes are needed to tell.
  static constexpr std::size_t kMore = ~std::size_t{0};

  virtual ~UnitCodec() = default;
  // The size of the unit whose first byte is p[0], from the `have` bytes there (all the stream
  // has left when at_end); 0 when the bytes there are not a unit that decodes on its own (then the
  // one-thread decoder goes on from there), kMore when more bytes are needed.  *out_bound: the
  // unit's decoded size when the unit tells it, else 0.
  virtual std::size_t unit_size(const unsigned char* p, std::size_t have, bool at_end, std::size_t* out_bound) const = 0;
  virtual std::unique_ptr<Scratch> scratch() const = 0;
  // Appends the unit's decoded bytes to out; false when it does not decode whole and sound, or
  // holds more than `limit` bytes (out then holds anything).
  virtual bool decode(const unsigned char* unit, std::size_t size, std::size_t limit, DecodedBytes& out,
                      Scratch& scratch) const = 0;
  // The one-thread decoder of a stream whose first `units_before` units were decoded elsewhere,
  // over `rest`, which starts at the first byte of a unit.
  virtual std::unique_ptr<ByteSource> sequential(std::unique_ptr<ByteSource> rest, std::uint64_t units_before) const = 0;
};

class ParallelSource final : public ByteSource {
 public:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxUnitIn = std::size_t{8} << 20;
  static constexpr std::size_t kMaxUnitOut = std::size_t{16} << 20;
  // Compressed bytes of the batches in flight at most (beyond one batch): large zstd frames, which
  // decode to several times their size, are decoded a few at a time.
  static constexpr std::size_t kInFlightBytes = std::size_t{10} << 20;
  // Decoding threads at most.
  static constexpr int kMaxDecoders = 8;

  // Decodes `compressed` (from the first byte of a unit) on up to `decoders` threads.
  ParallelSource(std::unique_ptr<UnitCodec> codec, std::unique_ptr<ByteSource> compressed, int decoders);
  ParallelSource(const ParallelSource&) = delete;
  ParallelSource& operator=(const ParallelSource&) = delete;
  // Stops the threads and joins them; a thread reading the compressed source finishes that read.
  ~ParallelSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  std::string decoding_filter() const override;

  // Units decoded by the threads so far (for tests).
  std::uint64_t units_decoded() const { return units_decoded_; }

 private:
  struct Batch {
    std::vector<unsigned char> in;      // the compressed bytes of its units, or of the rest (tail)
    std::vector<std::size_t> ends;      // where each unit ends in `in`
    std::vector<std::size_t> bounds;    // each unit's decoded size, when told, else 0
    std::uint64_t first_unit = 0;       // units of the stream before it
    bool tail = false;                  // `in` starts where the one-thread decoder goes on
    bool claimed = false;               // a thread decodes it
    bool decoded = false;
    DecodedBytes out;                   // the decoded bytes of its first `good` units
    std::size_t good = 0;
  };

  void frame();          // the framing thread's body
  void decode_batches(); // a decoding thread's body
  // Reads more of the compressed source into pending_; false at its end (or failure).
  bool read_more();
  // Hands the batch being gathered over to the decoders, waiting for a free slot; false on stop.
  bool push(bool tail);
  // After the batch at head: stops the threads and sets up the one-thread decoder over the rest.
  void go_sequential(Batch& b);
  void stop_threads();

  std::unique_ptr<UnitCodec> codec_;
  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<ByteSource> sequential_;  // the one-thread decoder, once it takes over

  // The framing thread's own, until it is joined.
  std::vector<unsigned char> pending_;  // read and not yet cut: [pending_at_, size)
  std::size_t pending_at_ = 0;
  bool in_ended_ = false;
  bool in_failed_ = false;  // the compressed source failed
  Batch gathering_;
  std::uint64_t units_ = 0;  // units cut so far

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Batch> slots_;
  std::uint64_t pushed_ = 0;    // batches handed over
  std::uint64_t head_ = 0;      // the batch the reader reads
  std::size_t in_flight_ = 0;   // compressed bytes of the batches from head_ on
  bool framing_done_ = false;   // the framing thread pushed its last batch
  bool stop_ = false;
  std::uint64_t units_decoded_ = 0;

  // The reader's side.
  std::size_t taken_ = 0;  // bytes of the head batch delivered
  bool sequential_mode_ = false;

  std::vector<std::thread> decoders_;
  std::thread framer_;
};

// The first bytes of a gzip stream are a BGZF member's header: the extra field holds the "BC"
// subfield of the member's size.  "1f 8b 08 04 ... 06 00 'B' 'C' 02 00 .." -> true.
bool is_bgzf_header(const unsigned char* p, std::size_t have);
// The bytes looked at by is_bgzf_header.
inline constexpr std::size_t kBgzfHeadBytes = 18;

// The codecs of BGZF members and of zstd frames.
std::unique_ptr<UnitCodec> bgzf_codec();
std::unique_ptr<UnitCodec> zstd_frame_codec();

}  // namespace bead

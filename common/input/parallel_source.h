// A compressed stream of units that decode on their own (BGZF members, zstd frames), decoded on
// several threads and delivered in order.
//
// One thread cuts the stream into units by their headers; the units are gathered into batches of
// at most piece_bytes decoded bytes (as far as the units tell their sizes; a unit that does not, or
// tells more, is a batch of its own, with the units that decode to nothing just before it: a
// skippable frame, an empty member), and the decoding threads each decode a whole batch at a time,
// straight into pieces: buffers of piece_bytes decoded bytes at most (the stream's first piece
// kFirstPieceBytes).  From a regular file (ByteSource::regular_file) the units are read at its
// offsets: the cutting thread reads only the headers it needs (UnitCodec::unit_size_at: a member's
// header and length, a frame's header and block headers), and each decoding thread reads its own
// units (UnitCodec::decode_at, a zstd frame 128 KiB at a time), so that no thread copies the
// stream whole and no compressed bytes wait in flight.  From any other source the cutting thread
// reads the compressed bytes in turn (UnitCodec::unit_size) and hands them over with the batch.
// A batch's pieces are delivered in stream order, each as soon as it is full (a large zstd frame's
// first pieces before its end); the reader's reads copy them out, and take() hands a whole piece
// over by swapping buffers with the reader.  Each unit is checked whole (a member's CRC-32 and
// length, a frame's checksum when it has one).
// Wherever the stream is not such a unit (another kind of member or frame, a unit cut short, zero
// padding, trailing bytes, a unit that fails to decode or is too large to hold, a file that ends
// before the size it had when it was opened), the units before it are delivered and the rest of
// the stream, from that unit's first byte on, is decoded by the one-thread decoder
// (UnitCodec::sequential) on a thread of its own, less the bytes of that unit already delivered:
// the bytes, the end and the failure (its reason, its decoding filter) are exactly those of the
// one-thread decoder of the whole stream (before a failure, the failing unit's bytes come out in
// part, as the one-thread decoder's read sizes let out).
//   BGZF members "a", "b", the EOF member      -> "ab", then the end
//   BGZF member "a", member "b" with a bad CRC -> "a", then what GzipSource gives from member 2 on:
//                                                 "b" and "corrupt gzip data (CRC-32 mismatch in
//                                                 member 2)"
// Memory: at most kSlots batches; read in turn, their compressed bytes (kInFlightBytes in all
// beyond the first batch, a unit at most kMaxUnitIn); and kPieces pieces of decoded bytes held by
// the batches, beyond those of the batch the reader waits for (a unit decodes to kMaxUnitOut bytes
// at most), so that it never waits for pieces later batches hold.  A piece's buffer goes to the
// first batch in the stream that waits for one: the batches the reader reaches first fill first.
// One thread reads the source in turn at a time.  When no thread can be had, the one-thread
// decoder reads the whole stream on the reader's thread.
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

// How the units of one format are found and decoded.
class UnitCodec {
 public:
  // Per decoding thread: its decoder's state.
  class Scratch {
   public:
    virtual ~Scratch() = default;
  };
  // Where a unit's decoded bytes go, in pieces one after another.
  class Output {
   public:
    // Room for the next decoded bytes: n >= 1 of them; nullptr when there is none to be had (the
    // decoding is to stop).
    virtual char* room(std::size_t& n) = 0;
    // k <= n bytes were written at the last room().
    virtual void wrote(std::size_t k) = 0;

   protected:
    ~Output() = default;
  };
  // unit_size(): more bytes are needed to tell.
  static constexpr std::size_t kMore = ~std::size_t{0};
  // *out_bound: the unit does not tell its decoded size.
  static constexpr std::size_t kUntold = ~std::size_t{0};

  virtual ~UnitCodec() = default;
  // The size of the unit whose first byte is p[0], from the `have` bytes there (all the stream
  // has left when at_end); 0 when the bytes there are not a unit that decodes on its own (then the
  // one-thread decoder goes on from there), kMore when more bytes are needed.  *out_bound: the
  // unit's decoded size when the unit tells it, else kUntold.
  virtual std::size_t unit_size(const unsigned char* p, std::size_t have, bool at_end, std::size_t* out_bound) const = 0;
  virtual std::unique_ptr<Scratch> scratch() const = 0;
  // Writes the unit's decoded bytes to out; false when it does not decode whole and sound, holds
  // more than `limit` bytes, or out has no more room (out then holds anything).
  virtual bool decode(const unsigned char* unit, std::size_t size, std::size_t limit, Output& out, Scratch& scratch) const = 0;
  // The one-thread decoder of a stream whose first `units_before` units were decoded elsewhere,
  // over `rest`, which starts at the first byte of a unit.
  virtual std::unique_ptr<ByteSource> sequential(std::unique_ptr<ByteSource> rest, std::uint64_t units_before) const = 0;

  // Units read at the offsets of a regular file, each by the thread that decodes it, so that
  // their compressed bytes are not held in flight: the codec reads what unit_size_at needs of a
  // unit (its headers), and decode_at reads the unit in pieces as it decodes it.
  virtual bool reads_at_offsets() const { return false; }
  // unit_size_at(): the file holds no byte at the offset.
  static constexpr std::size_t kNoByte = ~std::size_t{0} - 1;
  // The size of the unit at offset `at` of file fd, as unit_size tells it from the whole stream;
  // 0 also when the file ends inside the unit or cannot be read there, or when the unit decodes
  // to more than ParallelSource::kMaxUnitOut bytes as far as its headers tell.
  virtual std::size_t unit_size_at(int fd, std::uint64_t at, std::size_t* out_bound) const {
    (void)fd;
    (void)at;
    *out_bound = kUntold;
    return 0;
  }
  // decode() of the unit of `size` bytes at offset `at` of file fd; false also when the file does
  // not hold the unit's bytes (any more).
  virtual bool decode_at(int fd, std::uint64_t at, std::size_t size, std::size_t limit, Output& out, Scratch& scratch) const {
    (void)fd;
    (void)at;
    (void)size;
    (void)limit;
    (void)out;
    (void)scratch;
    return false;
  }
};

class ParallelSource final : public ByteSource {
 public:
  static constexpr std::size_t kSlots = 16;
  // Decoded bytes of a piece at most, as a batch gathers them (the block size of a contact list).
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  // Decoded bytes of the stream's first piece at most.
  static constexpr std::size_t kFirstPieceBytes = std::size_t{64} << 10;
  // Bytes of a piece's buffer beyond its piece bytes: room for a reader's end marks.
  static constexpr std::size_t kPieceSlack = 64;
  // Pieces held at most, beyond those of the batch the reader waits for: the frames pzstd writes
  // (8 MiB) decode four at a time.
  static constexpr std::size_t kPieces = 32;
  static constexpr std::size_t kBatchInBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxUnitIn = std::size_t{8} << 20;
  static constexpr std::size_t kMaxUnitOut = std::size_t{16} << 20;
  // Compressed bytes of the batches in flight at most (beyond one batch).
  static constexpr std::size_t kInFlightBytes = std::size_t{6} << 20;
  // Decoding threads at most.
  static constexpr int kMaxDecoders = 16;

  // Decodes `compressed` (from the first byte of a unit) on up to `decoders` threads, into pieces
  // of up to piece_bytes (>= 1) bytes.
  ParallelSource(std::unique_ptr<UnitCodec> codec, std::unique_ptr<ByteSource> compressed, int decoders,
                 std::size_t piece_bytes = kPieceBytes);
  ParallelSource(const ParallelSource&) = delete;
  ParallelSource& operator=(const ParallelSource&) = delete;
  // Stops the threads and joins them; a thread reading the compressed source finishes that read.
  ~ParallelSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  std::string decoding_filter() const override;
  // piece_bytes + kPieceSlack.
  std::size_t handover_capacity() const override { return piece_bytes_ + kPieceSlack; }
  SourceRead take(std::unique_ptr<char[]>& buf, std::size_t most) override;

  // Units decoded by the threads so far, pieces handed over by take() (for tests).
  std::uint64_t units_decoded() const;
  // The decoding threads; 1 once the one-thread decoder reads the rest of the stream.
  int decoding_threads() const override { return sequential_mode_ ? 1 : static_cast<int>(decoders_.size()); }
  std::uint64_t pieces_handed_over() const { return handed_over_; }
  // The units are read at the offsets of a regular file (for tests).
  bool reads_at_offsets() const { return file_ >= 0; }

 private:
  struct Piece {
    std::unique_ptr<char[]> data;  // handover_capacity() bytes
    std::size_t size = 0;
  };
  struct Batch {
    std::vector<unsigned char> in;      // the compressed bytes of its units, or of the rest (tail)
    std::vector<std::size_t> ends;      // where each unit ends in `in` (read at offsets: after `at`)
    std::uint64_t at = 0;               // read at offsets: the file offset of its first unit
    std::uint64_t first_unit = 0;       // units of the stream before it
    std::uint64_t number = 0;           // batches of the stream before it
    bool tail = false;                  // `in` starts where the one-thread decoder goes on
    bool claimed = false;               // a thread decodes it
    bool decoded = false;
    // The decoded bytes of its first `good` units (and of the next unit, in part, `skip` bytes of
    // them, when it fails); the first `ready` pieces are the reader's.  The decoding thread adds
    // pieces without moving the first (the room is reserved as it claims the batch).
    std::vector<Piece> pieces;
    std::size_t ready = 0;
    std::size_t good = 0;
    std::size_t skip = 0;
  };
  class BatchOutput;

  void frame();          // the framing thread's body
  void frame_at_offsets();  // the framing thread's body, units read at offsets
  // Adds the unit of `size` bytes (`bytes`, nullptr when read at offsets) that decodes to `bound`
  // bytes to the batch gathered, pushing the batches it completes; false on stop.
  bool gather(const unsigned char* bytes, std::size_t size, std::size_t bound);
  // The framing's end: the batch gathered, and with `tail` the rest of the stream for the
  // one-thread decoder.
  void finish_framing(bool tail);
  bool stopping();
  void decode_batches(); // a decoding thread's body
  void decode_batch(Batch& b, UnitCodec::Scratch& scratch);
  // Reads more of the compressed source into pending_; false at its end (or failure).
  bool read_more();
  // Hands the batch being gathered over to the decoders, waiting for a free slot; false on stop.
  bool push(bool tail);
  // A piece's buffer for batch b: a spare one, or a new one within kPieces (for the reader's batch
  // beyond); nullptr on stop or without memory.
  std::unique_ptr<char[]> piece_buffer(const Batch& b);
  // Waits for the reader's next piece (or the end of the head batch); the reads' common part: copies
  // into buf, or swaps with *swap (a buffer of handover_capacity() bytes) when that is not nullptr.
  SourceRead deliver(char* buf, std::size_t n, std::unique_ptr<char[]>* swap);
  // After the batch at head: stops the threads and sets up the one-thread decoder over the rest.
  void go_sequential(Batch& b);
  void stop_threads();
  // Keeps the pieces' buffers (keep_piece_buffer); the threads are stopped.
  void keep_buffers();

  std::unique_ptr<UnitCodec> codec_;
  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<ByteSource> sequential_;  // the one-thread decoder, once it takes over
  const std::size_t piece_bytes_;

  // The framing thread's own, until it is joined.
  std::vector<unsigned char> pending_;  // read and not yet cut: [pending_at_, size)
  std::size_t pending_at_ = 0;
  bool in_ended_ = false;
  bool in_failed_ = false;  // the compressed source failed
  Batch gathering_;
  std::size_t gathered_in_ = 0;   // the compressed bytes of the units gathered
  std::size_t gathered_out_ = 0;  // the decoded bytes the gathered units tell
  std::uint64_t units_ = 0;  // units cut so far
  // Units read at offsets (UnitCodec::reads_at_offsets, a regular file): its descriptor (else
  // -1), the offset of the stream's first byte, the file's size when it was opened, and the offset
  // of the next unit the framing thread cuts.
  int file_ = -1;
  std::uint64_t file_start_ = 0;
  std::uint64_t file_size_ = 0;
  std::uint64_t file_at_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;    // a batch was pushed, the framing ended, or stop
  std::condition_variable space_cv_;   // a piece's buffer came free, the head moved, or stop
  std::condition_variable slot_cv_;    // the head moved, or stop
  std::condition_variable reader_cv_;  // a piece is ready, a batch decoded, the framing ended, or stop
  std::vector<Batch> slots_;
  std::uint64_t pushed_ = 0;    // batches handed over
  std::uint64_t head_ = 0;      // the batch the reader reads
  std::size_t in_flight_ = 0;   // compressed bytes of the batches from head_ on
  bool framing_done_ = false;   // the framing thread pushed its last batch
  bool stop_ = false;
  std::uint64_t units_decoded_ = 0;
  std::vector<std::unique_ptr<char[]>> spare_;  // pieces' buffers free for use
  std::size_t pieces_ = 0;                      // pieces' buffers made (held, or spare)
  // The batches whose decoding threads wait for a piece's buffer: the first of them in the stream
  // gets the next one, so that the batches the reader reaches first fill first.
  std::vector<std::uint64_t> piece_waiters_;

  // The reader's side.
  std::size_t piece_ = 0;  // the head batch's piece the reader reads
  std::size_t taken_ = 0;  // bytes of that piece delivered
  bool sequential_mode_ = false;
  std::uint64_t handed_over_ = 0;

  std::vector<std::thread> decoders_;
  std::thread framer_;
};

// Pieces' buffers of ParallelSource::kPieceBytes + kPieceSlack bytes (a reader's blocks that took
// them, too) are kept for the sources made later in the process, at most kKeptPieceBuffers of
// them, in place of being freed: a buffer freed while the process's threads run costs each of
// their cores a flush of its address cache, whereas the process's end gives all of its memory
// back at once.  keep_piece_buffer frees a buffer of another capacity, or one beyond that count.
inline constexpr std::size_t kKeptPieceBuffers = 16;
void keep_piece_buffer(std::unique_ptr<char[]> buf, std::size_t capacity);
// A kept buffer of `capacity` bytes, or nullptr.
std::unique_ptr<char[]> kept_piece_buffer(std::size_t capacity);

// The first bytes of a gzip stream are a BGZF member's header: the extra field holds the "BC"
// subfield of the member's size.  "1f 8b 08 04 ... 06 00 'B' 'C' 02 00 .." -> true.
bool is_bgzf_header(const unsigned char* p, std::size_t have);
// The bytes looked at by is_bgzf_header.
inline constexpr std::size_t kBgzfHeadBytes = 18;

// The first bytes of a zstd stream are a frame the threads would not decode (one that says it holds
// more than ParallelSource::kMaxUnitOut bytes, as `zstd` writes a file of more than 16 MiB, or one
// that needs a dictionary or too large a window): the one-thread decoder reads the whole stream.
// `have` bytes at p, all the stream has when at_end; kZstdHeadBytes are enough to tell.
bool zstd_starts_off_the_threads(const unsigned char* p, std::size_t have, bool at_end);
inline constexpr std::size_t kZstdHeadBytes = 18;

// The codecs of BGZF members and of zstd frames.
std::unique_ptr<UnitCodec> bgzf_codec();
std::unique_ptr<UnitCodec> zstd_frame_codec();

}  // namespace bead

// A gzip stream of one large member decoded on several threads, delivered in order.
//
// The compressed bytes are cut into chunks of chunk_bytes.  A worker takes chunk k, finds the
// first bit in it where a deflate block starts (deflate_scan.h: a candidate confirmed by decoding
// from it), and decodes from there with the window before it unknown (deflate_marked.h) up to the
// first block boundary at or after the start of chunk k + 1, reading on past the chunk as long as
// a block goes on.  In stream order, one worker at a time checks that chunk k starts exactly where
// the decoding of chunk k - 1 ended; when it does not (a candidate that was not the true start, or
// none found), chunk k is decoded again from that end.  The window of chunk k + 1, the last 32 KiB
// of the text up to the end of chunk k, is then known from chunk k's last 32 KiB of symbols alone;
// the rest of chunk k's symbols resolve to bytes on any worker, with their CRC-32, into buffers
// of kOutBytes (a chunk of more than kMaxRatio bytes a compressed byte keeps its last symbols only,
// and ISA-L decodes it again from its start with its window known, when it holds at most
// kMaxResolvedBytes; one of more goes to the one-thread decoder), once the reader is at most
// kResolvedAhead chunks before it.  The reader takes the buffers over whole (take()) or copies
// them out (read()) in order, combining their CRC-32s; the last chunk is delivered only once the
// member's trailer (CRC-32, length) matches.
//   one member of 40 MB of text, 8 threads -> chunks of 256 KiB decoded 8 at a time, in order
//   a stream of 100 kB                     -> GzipSource on a thread of its own (below min_bytes)
//
// Whatever this path cannot decode exactly (a chunk that fails to decode from where the last one
// ended, a back-reference before the member's start, a trailer that does not match, the input
// failing or ending inside the member) is decoded by the one-thread decoder from the start of the
// chunk in question on (GzipSource resumed there with the window, CRC-32 and length so far): the
// bytes, the end and the failure are exactly those of GzipSource over the whole stream (but that
// before an invalid back-reference the chunk's bytes come out in part, as far as the reads let
// GzipSource give them, see gzip_source.h).  After the member, the rest of the stream (more
// members, zero padding, trailing bytes) goes to GzipSource as the stream's later members.  A
// stream shorter than min_bytes, or whose header this path does not take, is read by GzipSource
// from its start on a thread of its own, and so is one when no thread can be had.
//
// Memory: at most `threads + kDecodedAhead` chunks hold their compressed bytes (about 1.25 x
// chunk_bytes) and their symbols (2 bytes a decoded byte, at most kMaxRatio x chunk_bytes of
// them), until they are resolved; then their bytes, for kResolvedAhead + 1 chunks at most; and the
// compressed pieces from the reader's chunk on, as far as the chunks in flight reach (at most
// `threads + kDecodedAhead + kResolvedAhead` chunks).  With the defaults and 10 threads, about
// 45 MB.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/input/byte_source.h"
#include "common/input/parallel_source.h"
#include "common/input/deflate_marked.h"
#include "common/input/deflate_scan.h"

struct inflate_state;

namespace bead {

// CRC-32 (gzip's) of a text a + b from those of a and b, and b's length.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);

class ParallelGzipSource final : public ByteSource {
 public:
  static constexpr std::size_t kChunkBytes = std::size_t{256} << 10;
  static constexpr std::size_t kMinBytes = std::size_t{1} << 20;
  static constexpr int kMaxThreads = 16;
  // A chunk's symbols are kept whole up to this many times its compressed bytes; past that, only
  // the last kWindow of them, and ISA-L decodes the chunk again once its window is known.
  static constexpr std::size_t kMaxRatio = 6;
  // ISA-L decodes such a chunk again into buffers that hold its bytes whole, up to this many of
  // them; a chunk of more (a stretch of text that compresses hundreds of times) and the rest of
  // the stream go to the one-thread decoder, whose memory does not grow with a chunk's bytes.
  static constexpr std::size_t kMaxResolvedBytes = std::size_t{8} << 20;
  // How far a chunk's decoding reads at most, in chunks from its start: past it, a block that
  // goes on is left to the one-thread decoder (a stream of a few blocks, as igzip -0 writes).
  static constexpr std::size_t kMaxReach = 2;
  static constexpr std::size_t kLeastReach = std::size_t{512} << 10;
  // Chunks resolved ahead of the reader at most, their bytes waiting for it: a checked chunk's
  // symbols (2 bytes a byte) become its bytes soon, and those bytes take up the reader's unevenness
  // (a tool that applies its records in order takes them in bursts) at half the memory of symbols
  // (6 in place of 2: 0.96 of the time on both bench lists; 10 in place of 6, with 2 in place of
  // 4 decoded ahead: 0.95-0.97 on the 1.09 GB list for Falloff, the same memory).
  static constexpr std::size_t kResolvedAhead = 10;
  // Chunks that hold symbols beyond the threads: decoded, and waiting for the in-order check (which
  // waits for the oldest chunk, which may take longer than those after it) or for their resolving.
  static constexpr std::size_t kDecodedAhead = 2;
  // The chunks' buffers (symbols, compressed bytes) a decoder leaves are kept for those made later
  // in the process, this many of each at most, in place of being freed while the run's threads are
  // about (as the pieces' buffers are, see keep_piece_buffer).
  static constexpr std::size_t kKeptChunkBuffers = kMaxThreads + kDecodedAhead;
  // A chunk's bytes are resolved into buffers of kOutCapacity bytes, kOutBytes of them each (those
  // of ParallelSource's pieces, which a reader's blocks take over and the process keeps).
  static constexpr std::size_t kOutBytes = ParallelSource::kPieceBytes;
  static constexpr std::size_t kOutCapacity = kOutBytes + ParallelSource::kPieceSlack;

  struct Stats {
    std::uint64_t chunks = 0;    // chunks delivered by the parallel path
    std::uint64_t redone = 0;    // of them, decoded again from the end of the one before
    std::uint64_t bytes = 0;     // their bytes
    bool sequential = false;     // the one-thread decoder took over (or read the whole stream)
  };

  ParallelGzipSource(std::unique_ptr<ByteSource> compressed, int threads, std::size_t chunk_bytes = kChunkBytes,
                     std::size_t min_bytes = kMinBytes);
  ParallelGzipSource(const ParallelGzipSource&) = delete;
  ParallelGzipSource& operator=(const ParallelGzipSource&) = delete;
  ~ParallelGzipSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override;
  // The decoded bytes are in buffers of this many bytes, kOutBytes of them a buffer (the last
  // of a chunk fewer): a reader's blocks may take them over (ByteSource::take).
  std::size_t handover_capacity() const override { return kOutCapacity; }
  SourceRead take(std::unique_ptr<char[]>& buf, std::size_t most) override;
  // 1 once the one-thread decoder reads the stream (from its start, or from where this path could
  // not go on), else the workers.
  int decoding_threads() const override { return sequential_ != nullptr ? 1 : static_cast<int>(threads_.size()); }
  // A worker decodes, with its markers, scan and resolving, at about 2/5 of a parse's pace (the
  // reference list beside the parse: 3.2 ms of a worker a chunk of 0.85 MB, 1.4 ms of a parsing
  // thread): 2/5 as many parse threads, rounded to the nearest, at least one (4 for 10).
  int parse_threads_at_pace() const override {
    const int d = decoding_threads();
    return d > 1 ? (2 * d + 2) / 5 : d;
  }

  Stats stats() const;

 private:
  enum class State { kDecoding, kDecoded, kAccepted, kResolving, kResolved, kFailed };
  struct Chunk {
    std::uint64_t index = 0;
    State state = State::kDecoding;
    std::vector<std::uint8_t> in;     // compressed bytes from the chunk's first byte on, as far as
                                      // its decoding went, and kInputPad more
    bool found = false;               // a start was found and decoded from
    deflate::BlockStart start;        // where (bits of `in`)
    deflate::Outcome outcome;         // bits of `in`
    deflate::SymbolBuffer symbols;    // the window's markers and the chunk's symbols, or the last
                                      // of them only
    std::uint64_t length = 0;         // decoded bytes
    // Set in order, by the check.
    std::uint64_t start_bit = 0;      // where the chunk starts in truth (bits of the stream)
    std::uint64_t bytes_before = 0;   // bytes of the member before it
    std::string window;               // the kWindow bytes before it (zeros before the member)
    std::uint64_t end_bit = 0;        // where the chunk ends
    bool final = false;
    bool redone = false;
    // Set by the resolving: the chunk's bytes, kOutBytes a buffer, and their CRC-32.
    std::vector<std::unique_ptr<char[]>> out;
    std::uint32_t crc = 0;
  };

  // The whole stream for a one-thread decoder started before it is known whether it is wanted.
  class HeldBack;
  // The look at whether the member's first block goes on past the reach of a chunk's decoding
  // (igzip -0 writes one block for the whole member): chunk 0 would fail, and the one-thread
  // decoder takes the stream from its start before any thread is started.  The look decodes the
  // first block in the first quarter chunk; when it goes on, the one-thread decoder starts on the
  // stream at once (HeldBack), and the look goes on from where it stopped to the
  // first_block_reach() bytes, while the decoder decodes.
  struct FirstLook {
    deflate::MarkedInflater inflater;
    deflate::SymbolBuffer out;
    std::uint64_t from = 0;  // where the look goes on
    bool in_block = false;
  };
  std::size_t first_block_reach() const;
  // Whether the first block goes on past the stream's first `reach` bytes (read already), the
  // look going on where it stopped.
  bool first_block_goes_past(FirstLook& look, std::size_t reach);
  // HeldBack's: reads the piece that holds byte `at`, false when the stream ends before it.
  bool read_piece_at(std::uint64_t at);
  // HeldBack's: the stream's bytes from `at` held in the pieces, up to n into buf; with `drop`,
  // lets go of the pieces before them.
  std::size_t copy_held(std::uint64_t at, char* buf, std::size_t n, bool drop);
  // GzipSource on a thread of its own over the whole stream: the bytes held, then `rest`.
  std::unique_ptr<ByteSource> whole_stream_decoder(ByteSource& rest);
  bool start_threads(int threads);
  void work();
  // Reads the compressed pieces up to index `piece` (or the end); the reading lock is held by one
  // thread at a time.
  void read_pieces(std::size_t piece);
  // Drops the compressed pieces before piece `piece`, keeping a few buffers (mutex_ held).
  void drop_pieces_before(std::uint64_t piece);
  // A chunk's compressed bytes to the spare buffers (called with mutex_ held).
  void give_back(std::vector<std::uint8_t>& in);
  // Bytes [from, from + n) of the stream from the pieces held; fewer at the stream's end.
  std::string stream_bytes(std::uint64_t from, std::size_t n);
  void append_to(std::vector<std::uint8_t>& v, std::uint64_t from, std::size_t n);
  template <typename Append>
  void append_stream_bytes(std::uint64_t from, std::size_t n, Append append);
  void decode(std::uint64_t k, Chunk& c, deflate::MarkedInflater& inflater);
  // Decodes chunk k from bit `from` of its bytes to its stop into c.symbols, with more of the
  // stream in c.in as a block goes on past them; sets c.length.
  deflate::Outcome run_chunk(std::uint64_t k, Chunk& c, deflate::MarkedInflater& inflater, std::uint64_t from);
  // Checks chunk v in order (the checking worker only), decoding it again from the true start
  // when it began elsewhere; false marks a failure at v.
  bool check(std::uint64_t v, Chunk& c, deflate::MarkedInflater& inflater);
  // The chunk's bytes and their CRC-32: its symbols resolved with the window, or (when only the
  // last are kept) decoded again by ISA-L with the window; false on a marker before the member's
  // start, or when ISA-L does not give them all.
  bool resolve(Chunk& c, inflate_state& st);
  // read() into buf, or take() with *swap.
  SourceRead deliver(char* buf, std::size_t n, std::unique_ptr<char[]>* swap);
  void stop_threads();
  // The one-thread decoder from the start of the head chunk on.
  void go_sequential();
  // The rest of the stream after the member, to GzipSource.
  void go_after_member();

  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<HeldBack> held_back_;  // read by the one-thread decoder started ahead
  std::unique_ptr<ByteSource> sequential_;
  std::size_t chunk_bytes_;
  std::uint64_t deflate_start_ = 0;  // bit of the member's first block

  std::mutex in_mutex_;  // the reading of in_, while the threads run
  mutable std::mutex mutex_;
  std::condition_variable changed_;     // the reader's: the head chunk resolved or failed
  std::condition_variable work_ready_;  // the workers': a job there
  // The compressed stream held: pieces of chunk_bytes_ from piece_base_ on (the last may be
  // shorter), and the buffers of a few pieces dropped, for the next reads.
  struct Piece {
    std::unique_ptr<std::uint8_t[]> bytes;  // chunk_bytes_, the first `size` of them read
    std::size_t size = 0;
  };
  static constexpr std::size_t kSparePieces = 4;
  std::deque<Piece> pieces_;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_pieces_;
  std::uint64_t piece_base_ = 0;
  std::uint64_t pieces_read_ = 0;
  bool in_ended_ = false;
  std::uint64_t stream_size_ = 0;  // once in_ended_

  std::deque<std::unique_ptr<Chunk>> chunks_;  // from head_ on
  std::uint64_t head_ = 0;        // the chunk the reader reads
  std::uint64_t next_decode_ = 0;
  std::uint64_t checked_ = 0;     // chunks checked in order
  bool checking_ = false;         // a worker checks
  std::uint64_t last_chunk_ = ~std::uint64_t{0};    // the chunk with the final block, once checked
  std::uint64_t failed_at_ = ~std::uint64_t{0};     // the first chunk that failed
  std::string carry_window_;      // the window of chunk checked_
  std::uint64_t carry_bytes_ = 0; // bytes of the member before chunk checked_
  std::uint64_t carry_bit_ = 0;   // where chunk checked_ starts
  // The member's trailer, read by the check of its last chunk.
  bool trailer_ok_ = false;       // all 8 bytes are there
  std::uint32_t trailer_crc_ = 0;
  std::uint32_t trailer_length_ = 0;
  std::size_t holding_limit_;      // chunks that hold symbols at most: threads + kDecodedAhead
  std::size_t holding_ = 0;        // chunks decoding, or decoded and not yet resolved
  std::size_t in_flight_;          // chunks from the reader's on at most
  std::vector<std::unique_ptr<char[]>> spare_out_;
  std::vector<deflate::SymbolBuffer> spare_symbols_;
  std::vector<std::vector<std::uint8_t>> spare_in_;
  bool stop_ = false;
  Stats stats_;

  // The reader's side.
  std::uint64_t taken_ = 0;
  std::uint32_t crc_ = 0;          // of the bytes delivered
  std::uint64_t delivered_ = 0;
  bool trailer_checked_ = false;   // of the head chunk, when it is the last
  std::uint64_t after_member_ = 0; // the byte after the trailer

  std::vector<std::thread> threads_;
};

}  // namespace bead

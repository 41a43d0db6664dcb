// An inflater for whole zlib streams (RFC 1950 around RFC 1951) of a known inflated size, made for
// the small chunks of HDF5 datasets: a few hundred bytes to a few tens of kilobytes, each one
// stream of one or a few blocks.
//
// It takes only what it is sure of, and refuses everything else, for the caller to inflate with
// its general decoder (which then says what is wrong): it accepts a stream when the zlib header
// is deflate with no preset dictionary and a right check, every block is stored, fixed or
// dynamic with complete codes (not even the distance code of a single code the format allows),
// no reserved code or symbol appears, no distance reaches before the output's
// start, the output is exactly the size asked, the Adler-32 after the last block is right and it
// ends the input exactly.
//
// The decode tables of a dynamic block are kept, a few of them, keyed by the block's code
// lengths: chunks whose codes repeat (a column of few distinct values) cost a compare, not a
// build.  Chunks of a column of varied values rarely share them (none of a bench cooler's 23,000
// did); their cost is the cheap table build itself.  An inflater is used by one thread
// at a time (ChunkInflater::for_this_thread(): one per thread).
//
//   ChunkInflater& z = ChunkInflater::for_this_thread();
//   z.inflate(stream, n, n, 4, out)  -> true, out "abcd"   (the zlib stream of "abcd", n bytes)
//   z.inflate(stream, n, n, 5, out)  -> false              (it inflates to 4 bytes, not 5)
//   z.inflate(stream, n - 1, ...)    -> false              (cut short)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bead {

// What an inflater has done since it was made, for the benchmarks and the tests.
struct ChunkInflateCounts {
  std::uint64_t streams = 0;   // streams inflated
  std::uint64_t refused = 0;   // streams refused
  std::uint64_t stored = 0, fixed = 0, dynamic = 0;  // blocks of each kind inflated
  std::uint64_t tables_built = 0;  // dynamic blocks whose tables were built (the rest were held)
  std::uint64_t same_as_last = 0;  // dynamic blocks of the same code lengths as the one before
};

class ChunkInflater {
 public:
  ChunkInflater();
  ~ChunkInflater();
  ChunkInflater(const ChunkInflater&) = delete;
  ChunkInflater& operator=(const ChunkInflater&) = delete;

  // The inflater of the calling thread.
  static ChunkInflater& for_this_thread();

  // Inflates the zlib stream [in, in + n) into exactly `bytes` bytes at out (room for exactly
  // bytes).  readable >= n: the bytes [in, in + readable) may be read (their values after n do not
  // change the result).  True when the stream is taken as above and out holds its bytes; false
  // when refused (out's contents are then any).
  bool inflate(const unsigned char* in, std::size_t n, std::size_t readable, std::size_t bytes, unsigned char* out);

  const ChunkInflateCounts& counts() const { return counts_; }

  struct Tables;  // the decode tables of one pair of codes, and the lengths they were built from

 private:
  // The tables for the lengths of a dynamic block (held or built into a slot), or nullptr when
  // its codes are not taken: lengths of its nlit + ndist symbols, and those of nonzero length,
  // used[0, m) in order (the first m_lit of them literal/length symbols), of used_lengths.
  const Tables* tables_for(const unsigned char* lengths, unsigned nlit, unsigned ndist, const unsigned short* used,
                           const unsigned char* used_lengths, unsigned m_lit, unsigned m);

  static constexpr int kSlots = 8;
  std::unique_ptr<Tables[]> slots_;
  std::uint64_t hashes_[kSlots] = {};
  int next_slot_ = 0;
  const Tables* last_ = nullptr;  // the tables of the last dynamic block
  ChunkInflateCounts counts_;
};

// The Adler-32 of bytes [p, p + n) continued from adler (1 for a fresh start).
std::uint32_t adler32_of(std::uint32_t adler, const unsigned char* p, std::size_t n);

}  // namespace bead

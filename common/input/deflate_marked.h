// Deflate data (RFC 1951) decoded from a block boundary with the 32 KiB window before it unknown.
//
// The output is 16-bit symbols: a value below 256 is that byte; kMarker | w names byte w of the
// window (w = 0 is the byte 32768 positions before the first decoded byte, w = 32767 the one just
// before it).  A back-reference into the window copies its markers, so once the window is known
// every symbol resolves to its byte.  The symbol buffer starts with the 32768 markers of the window
// itself (kWindow symbols, 0x8000 .. 0xffff); the decoded symbols follow them.
//
// Decoding runs block by block from a given bit and stops at the first block boundary at or after
// a stop bit (the next block's header is not read), or after the block marked final.  It is
// stricter than needed: a code that is incomplete or over-subscribed, a repeat with nothing to
// repeat, a length or distance code the format reserves, a stored block whose LEN and NLEN
// disagree, a block with no end code are all errors, and so is input that ends inside a block.
//   fixed block "abcabc" (final), from bit 0 -> symbols 'a' 'b' 'c' 'a' 'b' 'c', final, end bit 53
//   dynamic block whose first match has distance 5 at output 2 -> kMarker|32765, kMarker|32766 ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace bead::deflate {

inline constexpr std::size_t kWindow = 32768;
inline constexpr std::uint16_t kMarker = 0x8000;
// Readable bytes the input must have after its end (their value does not matter).
inline constexpr std::size_t kInputPad = 32;

// Symbols in a buffer that grows, with room for copies that overrun by a few symbols.
class SymbolBuffer {
 public:
  SymbolBuffer() = default;
  SymbolBuffer(SymbolBuffer&& o) noexcept
      : data_(std::move(o.data_)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        dropped_(std::exchange(o.dropped_, 0)),
        growth_(std::exchange(o.growth_, 0)) {}
  SymbolBuffer& operator=(SymbolBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    dropped_ = std::exchange(o.dropped_, 0);
    growth_ = std::exchange(o.growth_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  std::uint16_t* data() { return data_.get(); }
  const std::uint16_t* data() const { return data_.get(); }
  // Empties it down to the window's markers.
  void reset_to_window();
  // Room for at least n symbols (plus the overrun); keeps the contents.
  void reserve(std::size_t n);
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t n) { size_ = n; }
  // Symbols decoded in all since reset_to_window(), those slid out of the buffer included.
  std::uint64_t decoded() const { return dropped_ + size_ - kWindow; }
  // Keeps the last kWindow symbols only, at the front.
  void slide();
  // Lets the buffer grow up to `limit` symbols when it is full, before it slides.
  void set_growth(std::size_t limit) { growth_ = limit; }
  // Room for `need` symbols by growing (within the growth limit); false when there is not.
  bool grow(std::size_t need);
  // No symbol slid out since reset_to_window().
  bool whole() const { return dropped_ == 0; }

  static constexpr std::size_t kOverrun = 16;

 private:
  std::unique_ptr<std::uint16_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // symbols usable, kOverrun more are allocated
  std::uint64_t dropped_ = 0; // symbols slid out
  std::size_t growth_ = 0;
};

enum class Stop {
  kBoundary,  // a block boundary at or after the stop bit: end_bit is where the next header starts
  kFinal,     // the final block ended at end_bit
  kNeedInput, // the input ended inside a block: decoding goes on from resume_bit with more of it
  kError,     // the data is not deflate
};

struct Outcome {
  Stop stop = Stop::kError;
  std::uint64_t end_bit = 0;
  // For kNeedInput: where to go on, and whether inside a block.
  std::uint64_t resume_bit = 0;
  bool in_block = false;
};

// The offsets i in 0-31 where a non-final dynamic block header may start at bit p + i of data (16
// bytes from byte p / 8 on readable, kInputPad after the input's end do): its first 13 bits fit
// one (BFINAL 0, BTYPE 2, HLIT and HDIST at most 29) and its code length code is complete.  Bit i
// of the result.  (A member has one final block: a scan that misses its start costs a chunk's
// decoding from the end of the one before, once; looking for it would double the candidates.)
std::uint32_t dynamic_header_offsets(const std::uint8_t* data, std::uint64_t p);

class MarkedInflater {
 public:
  MarkedInflater();
  ~MarkedInflater();
  MarkedInflater(const MarkedInflater&) = delete;
  MarkedInflater& operator=(const MarkedInflater&) = delete;

  // Decodes from bit `start` of data[0, size) (kInputPad readable bytes after it) and appends
  // symbols to out; stops as said above.  start >= stop_bit stops at once, at start.  When out is
  // full it grows as far as its growth limit lets it, then it slides: only the last kWindow
  // symbols stay.
  // Unless the input is `complete` (the stream ends there), decoding stops short of its end with
  // kNeedInput: the same call with more input after it, from resume_bit and with `in_block` as
  // the outcome says, goes on where this one stopped (in the block it was in, whose codes this
  // inflater keeps).
  Outcome run(const std::uint8_t* data, std::size_t size, std::uint64_t start, std::uint64_t stop_bit,
              SymbolBuffer& out, bool complete, bool in_block = false);

  // Whether a non-final dynamic block header that builds complete codes starts at bit `at` (the
  // header is read from data[0, size), kInputPad readable bytes after it).  Cheap tests first: most
  // bit offsets fail within a few instructions.
  bool dynamic_header_at(const std::uint8_t* data, std::size_t size, std::uint64_t at);
  // The same for an offset that dynamic_header_offsets() gave: the header read, its first bits
  // known to pass.
  bool dynamic_header_read(const std::uint8_t* data, std::size_t size, std::uint64_t at);

 private:
  struct Tables;
  std::unique_ptr<Tables> t_;
  // The codes of the block being decoded, and its final bit.
  const std::uint32_t* lit_ = nullptr;
  const std::uint32_t* dist_ = nullptr;
  bool block_final_ = false;
};

}  // namespace bead::deflate

// The scan for block starts: each bit tested for a dynamic header, each byte for a stored block's
// LEN and NLEN.
#include "common/input/deflate_scan.h"

#include <algorithm>
#include <cstring>

namespace bead::deflate {

namespace {

unsigned bit_at(const std::uint8_t* data, std::uint64_t bit) { return (data[bit / 8] >> (bit % 8)) & 1u; }

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only (x86-64, aarch64)
}

// The bytes b + j (j 0-3) where a stored block's LEN and NLEN agree, as bit 8 j + 7: byte j of
// x = bytes b.. ^ bytes b + 2.. is 0xff for the low bytes of LEN and NLEN, byte j + 1 for the high.
std::uint64_t stored_lengths_from(const std::uint8_t* data, std::uint64_t b) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
  const std::uint64_t y = ~(load64(data + b) ^ load64(data + b + 2));    // zero bytes where x has 0xff
  const std::uint64_t zero = ~(((y & kLow7) + kLow7) | y | kLow7);        // 0x80 at y's zero bytes only
  return zero & zero >> 8 & 0x80808080u;
}

// The header bits "non-final, stored" (three zero bits) at q.
bool stored_header_at(const std::uint8_t* data, std::uint64_t q) {
  return bit_at(data, q) == 0 && bit_at(data, q + 1) == 0 && bit_at(data, q + 2) == 0;
}

}  // namespace

std::optional<BlockStart> next_block_start(MarkedInflater& inflater, const std::uint8_t* data, std::size_t size,
                                           std::uint64_t from, std::uint64_t to) {
  const std::uint64_t end = std::min<std::uint64_t>(to, static_cast<std::uint64_t>(size) * 8);
  // 32 bit offsets at a time: those that may start a dynamic header found at once, then each
  // tested in full.
  for (std::uint64_t p = from; p < end; p += 32) {
    const std::uint64_t span = std::min<std::uint64_t>(32, end - p);
    const std::uint64_t dynamic = dynamic_header_offsets(data, p) & ((std::uint64_t{1} << span) - 1);
    // The offsets 3 bits before a byte whose LEN and NLEN agree (whole before the input's end):
    // q = 8 b - 3 for the bytes b from b0 on.
    std::uint64_t stored = 0;
    const std::uint64_t b0 = (p + 10) / 8;
    for (std::uint64_t z = stored_lengths_from(data, b0); z != 0; z &= z - 1) {
      const std::uint64_t b = b0 + static_cast<unsigned>(__builtin_ctzll(z)) / 8;
      const std::uint64_t q = 8 * b - 3;
      if (q < p + span && b + 4 <= size) stored |= std::uint64_t{1} << (q - p);
    }
    for (std::uint64_t m = dynamic | stored; m != 0; m &= m - 1) {
      const std::uint64_t at = p + static_cast<unsigned>(__builtin_ctzll(m));
      if (((stored >> (at - p)) & 1) != 0) {
        // The stored block whose LEN is at the next byte: its header at the latest bit that fits.
        const std::uint64_t b = (at + 3) / 8;
        for (std::uint64_t q = at; q + 10 >= 8 * b && q >= from; --q) {
          if (stored_header_at(data, q)) return BlockStart{q, b};
          if (q == 0) break;
        }
      }
      if (((dynamic >> (at - p)) & 1) != 0 && inflater.dynamic_header_read(data, size, at)) return BlockStart{at, 0};
    }
  }
  return std::nullopt;
}

bool same_block_start(const std::uint8_t* data, std::size_t size, std::uint64_t end, const BlockStart& start) {
  if (end == start.bit) return true;
  if (start.stored_byte == 0 || end + 3 > static_cast<std::uint64_t>(size) * 8) return false;
  return stored_header_at(data, end) && (end + 3 + 7) / 8 == start.stored_byte;
}

}  // namespace bead::deflate

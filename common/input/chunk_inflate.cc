// The inflater of small whole zlib streams: a 64-bit bit buffer, decode tables of a primary table
// and subtables (kept per code lengths), and an Adler-32 over the output afterwards.
#include "common/input/chunk_inflate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
// The Adler-32 of 32 bytes a step where the processor has AVX2 (asked at run time).
#define BEAD_ADLER_AVX2 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/input/deflate_lengths.h"

namespace bead {

namespace {

// A decode table entry (32 bits):
//   bits 0-3    the code's length in bits (a link: none consumed yet)
//   bits 4-7    extra bits after the code (length and distance symbols); a link: its subtable's bits
//   bits 8-12   the kind below
//   bits 16-31  the value: a literal's byte, a length's or a distance's base, a link's subtable
constexpr std::uint32_t kLiteral = 0x100;
constexpr std::uint32_t kLength = 0x200;  // a length symbol, or any distance symbol
constexpr std::uint32_t kEnd = 0x400;
constexpr std::uint32_t kLink = 0x800;
constexpr std::uint32_t kBad = 0x1000;  // a symbol the format reserves (286, 287; distances 30, 31)

constexpr unsigned kLitBits = 10;   // the primary table's bits of the literal/length code
constexpr unsigned kDistBits = 8;   // of the distance code
// Room for the subtables: a complete code's subtable of 2^s entries holds at least s + 1 codes,
// and s is at most 15 less the primary bits, so 288 literal/length codes fill at most 48
// subtables of 32 entries, and 30 distance codes three of 128 and one of 32.
constexpr unsigned kLitEntries = (1u << kLitBits) + 48 * 32;
constexpr unsigned kDistEntries = (1u << kDistBits) + 3 * 128 + 32;
constexpr unsigned kMaxLit = 286;
constexpr unsigned kMaxDist = 30;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The entries of the symbols (their code's length added when a table is filled): the
// literal/length code's, the distance code's, and the code-length code's (the symbol in bits
// 16-31).
struct SymbolEntries {
  std::uint32_t lit[288];
  std::uint32_t dist[32];
  std::uint32_t plain[19];
  constexpr SymbolEntries() : lit(), dist(), plain() {
    for (unsigned sym = 0; sym < 288; ++sym) {
      if (sym < 256) {
        lit[sym] = kLiteral | (sym << 16);
      } else if (sym == 256) {
        lit[sym] = kEnd;
      } else if (sym < 286) {
        lit[sym] = kLength | (std::uint32_t{kLengthExtra[sym - 257]} << 4) | (std::uint32_t{kLengthBase[sym - 257]} << 16);
      } else {
        lit[sym] = kBad;
      }
    }
    for (unsigned sym = 0; sym < 32; ++sym) {
      dist[sym] = sym < 30 ? kLength | (std::uint32_t{kDistExtra[sym]} << 4) | (std::uint32_t{kDistBase[sym]} << 16) : kBad;
    }
    for (unsigned sym = 0; sym < 19; ++sym) plain[sym] = kLiteral | (sym << 16);
  }
};
constexpr SymbolEntries kEntries;

// x's low `bits` bits (1 to 15) in reverse order (a Huffman code is sent from its first bit on).
struct ReversedBytes {
  unsigned char r[256];
  constexpr ReversedBytes() : r() {
    for (unsigned x = 0; x < 256; ++x) {
      unsigned v = 0;
      for (unsigned i = 0; i < 8; ++i) v |= ((x >> i) & 1u) << (7 - i);
      r[x] = static_cast<unsigned char>(v);
    }
  }
};
constexpr ReversedBytes kReversed;
inline unsigned reversed(unsigned x, unsigned bits) {
  const unsigned r16 = (unsigned{kReversed.r[x & 0xff]} << 8) | kReversed.r[(x >> 8) & 0xff];
  return r16 >> (16 - bits);
}

// The decode table of the canonical code whose symbols of nonzero length are syms[0, m) (in
// increasing order, less `base`), of lengths lens[0, m) (1 to 15): a primary table indexed by the
// next bits, then subtables for the longer codes.  False when the code is not complete
// (over-subscribed, incomplete or empty) or the table has no room.  The primary table has the
// bits of the longest code when it is shorter than `most`; `bits` gets the primary table's bits.
bool build_table(const unsigned short* syms, const unsigned char* lens, unsigned m, unsigned base, unsigned most,
                 std::uint32_t* table, unsigned room, const std::uint32_t* entry_of, unsigned& bits) {
  unsigned count[16] = {};
  for (unsigned j = 0; j < m; ++j) ++count[lens[j]];
  unsigned longest = 15;
  while (longest > 0 && count[longest] == 0) --longest;
  bits = std::min(most, std::max(longest, 1u));
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = 2 * left - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  if (left != 0) return false;
  // The symbols in canonical order: by length, then by value.
  unsigned at[16];
  at[1] = 0;
  for (unsigned len = 1; len < 15; ++len) at[len + 1] = at[len] + count[len];
  unsigned short sorted[288];
  for (unsigned j = 0; j < m; ++j) sorted[at[lens[j]]++] = static_cast<unsigned short>(syms[j] - base);
  // The primary table grows a length at a time: the entries of the codes up to len - 1 doubled
  // (an index of len bits that such a code starts is so whatever its last bit), then the codes
  // of length len put at their own index.  An entry left unset is the start of a longer code:
  // set as the table grows, or, past bits, the link to a subtable below.
  unsigned code = 0;  // the canonical code, first bit highest
  unsigned i = 0;     // the next symbol in canonical order
  for (unsigned len = 1; len <= bits; ++len) {
    if (len > 1) std::memcpy(table + (1u << (len - 1)), table, sizeof(std::uint32_t) << (len - 1));
    for (unsigned k = 0; k < count[len]; ++k, ++i, ++code) table[reversed(code, len)] = entry_of[sorted[i]] | len;
    code <<= 1;
  }
  // Longer codes: in subtables after the primary table, one for each prefix of `bits` bits, as
  // wide as the longest code under that prefix needs.
  unsigned used = 1u << bits;
  unsigned remaining[16];
  std::memcpy(remaining, count, sizeof remaining);
  unsigned link_prefix = ~0u;  // the primary index of the subtable being filled
  unsigned sub = 0, sub_bits = 0;
  for (unsigned len = bits + 1; len <= 15; ++len) {
    for (unsigned k = 0; k < count[len]; ++k, ++i, ++code) {
      const unsigned extra = len - bits;
      const unsigned prefix = reversed(code >> extra, bits);
      if (prefix != link_prefix) {
        unsigned cur = extra;
        int room_left = 1 << cur;
        while (cur + bits < 15) {
          room_left -= static_cast<int>(remaining[cur + bits]);
          if (room_left <= 0) break;
          ++cur;
          room_left <<= 1;
        }
        sub_bits = cur;
        sub = used;
        used += 1u << sub_bits;
        if (used > room || sub > 0xffff) return false;
        link_prefix = prefix;
        table[prefix] = kLink | (sub_bits << 4) | bits | (static_cast<std::uint32_t>(sub) << 16);
      }
      const std::uint32_t full = entry_of[sorted[i]] | len;
      for (unsigned r = reversed(code & ((1u << extra) - 1), extra); r < (1u << sub_bits); r += 1u << extra) {
        table[sub + r] = full;
      }
      --remaining[len];
    }
    code <<= 1;
  }
  return true;
}

// The same from the lengths of symbols [0, n), zero for a symbol not used.
bool build_table_of(const unsigned char* lengths, unsigned n, unsigned most, std::uint32_t* table, unsigned room,
                    const std::uint32_t* entry_of, unsigned& bits) {
  unsigned short syms[288];
  unsigned char lens[288];
  unsigned m = 0;
  for (unsigned s = 0; s < n && s < 288; ++s) {
    if (lengths[s] == 0) continue;
    syms[m] = static_cast<unsigned short>(s);
    lens[m++] = lengths[s];
  }
  return build_table(syms, lens, m, 0, most, table, room, entry_of, bits);
}

}  // namespace

struct ChunkInflater::Tables {
  unsigned nlit = 0, ndist = 0;
  unsigned lit_bits = 0, dist_bits = 0;  // the primary tables' bits
  bool held = false;
  unsigned char lengths[kMaxLit + kMaxDist];
  std::uint32_t lit[kLitEntries];
  std::uint32_t dist[kDistEntries];
};

namespace {

// The tables of the fixed codes (RFC 1951 3.2.6), built once.
const ChunkInflater::Tables& fixed_tables() {
  static const ChunkInflater::Tables* const tables = [] {
    auto* t = new ChunkInflater::Tables();
    unsigned char lit[288], dist[32];
    for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::fill(dist, dist + 32, 5);
    build_table_of(lit, 288, kLitBits, t->lit, kLitEntries, kEntries.lit, t->lit_bits);
    build_table_of(dist, 32, kDistBits, t->dist, kDistEntries, kEntries.dist, t->dist_bits);
    return t;
  }();
  return *tables;
}

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the stream's first byte lowest on a little-endian host (inflate refuses others)
}

// At least 56 bits in buf, from in[pos] on (zero bits past `readable`): on the buffer's fields, or on
// a decoder's copies of them in its registers.
__attribute__((always_inline)) inline void refill_bits(std::uint64_t& buf, unsigned& count, std::size_t& pos,
                                                       const unsigned char* in, std::size_t readable) {
  if (pos + 8 <= readable) [[likely]] {
    buf |= load64(in + pos) << count;
    pos += (63 - count) >> 3;
    count |= 56;
    return;
  }
  while (count <= 56) {
    const std::uint64_t byte = pos < readable ? in[pos] : 0;
    buf |= byte << count;
    ++pos;
    count += 8;
  }
}

// The stream's bits from a 64-bit buffer, the first bit lowest.  Past `readable`, zero bits: the
// decoder checks at the end that no bit past the stream's n bytes was taken.
struct Bits {
  const unsigned char* in;
  std::size_t readable;
  std::size_t pos;  // the next byte to load
  std::uint64_t buf = 0;
  unsigned count = 0;  // the valid bits in buf

  // At least 56 bits in buf.
  inline void refill() { refill_bits(buf, count, pos, in, readable); }
  inline std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1)); }
  inline void drop(unsigned n) {
    buf >>= n;
    count -= n;
  }
  // Bits taken from the stream so far.
  std::uint64_t taken() const { return std::uint64_t{pos} * 8 - count; }
};

// The entry of the code at the buffer's front: the primary table's, or its subtable's.
inline std::uint32_t lookup(const std::uint32_t* table, std::uint64_t buf, unsigned bits) {
  std::uint32_t e = table[buf & ((1u << bits) - 1)];
  if (e & kLink) [[unlikely]] {
    e = table[(e >> 16) + ((buf >> bits) & ((1u << ((e >> 4) & 15)) - 1))];
  }
  return e;
}

// Copies len bytes from dist bytes back to out; may write up to 16 bytes past out + len.
inline void copy_match(unsigned char* out, std::size_t dist, std::size_t len) {
  const unsigned char* src = out - dist;
  unsigned char* const end = out + len;
  if (dist >= 16) {
#if defined(__SSE2__)
    do {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
      out += 16;
      src += 16;
    } while (out < end);
#else
    do {
      std::memcpy(out, src, 8);
      std::memcpy(out + 8, src + 8, 8);
      out += 16;
      src += 16;
    } while (out < end);
#endif
  } else if (dist >= 8) {
    do {
      std::memcpy(out, src, 8);
      out += 8;
      src += 8;
    } while (out < end);
  } else if (dist == 1) {
    std::memset(out, *src, len);
  } else {
    // A short period: its first 8 bytes one by one, then 8 at a time from a whole number of
    // periods back (8 to 14 bytes, all written by then).
    for (std::size_t i = 0; i < 8; ++i) out[i] = src[i];
    out += 8;
    const std::size_t periods = dist * ((8 + dist - 1) / dist);
    src = out - periods;
    while (out < end) {
      std::memcpy(out, src, 8);
      out += 8;
      src += 8;
    }
  }
}

}  // namespace

ChunkInflater::ChunkInflater() : slots_(new Tables[kSlots]) {}
ChunkInflater::~ChunkInflater() = default;

ChunkInflater& ChunkInflater::for_this_thread() {
  static thread_local ChunkInflater inflater;
  return inflater;
}

const ChunkInflater::Tables* ChunkInflater::tables_for(const unsigned char* lengths, unsigned nlit, unsigned ndist,
                                                       const unsigned short* used, const unsigned char* used_lengths,
                                                       unsigned m_lit, unsigned m) {
  const unsigned n = nlit + ndist;
  // A hash of the split and the lengths, 8 at a time (lengths holds room past n: zeros there).
  unsigned char padded[kMaxLit + kMaxDist + 8] = {};
  std::memcpy(padded, lengths, n);
  std::uint64_t h = nlit * 64 + ndist;
  for (unsigned i = 0; i < n; i += 8) {
    h = (h ^ load64(padded + i)) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  for (int k = 0; k < kSlots; ++k) {
    const Tables& t = slots_[k];
    if (hashes_[k] == h && t.held && t.nlit == nlit && t.ndist == ndist && std::memcmp(t.lengths, lengths, n) == 0) {
      if (&t == last_) ++counts_.same_as_last;
      last_ = &t;
      return &t;
    }
  }
  Tables& t = slots_[next_slot_];
  hashes_[next_slot_] = h;
  next_slot_ = (next_slot_ + 1) % kSlots;
  t.held = false;
  if (!build_table(used, used_lengths, m_lit, 0, kLitBits, t.lit, kLitEntries, kEntries.lit, t.lit_bits) ||
      !build_table(used + m_lit, used_lengths + m_lit, m - m_lit, nlit, kDistBits, t.dist, kDistEntries, kEntries.dist,
                   t.dist_bits)) {
    return nullptr;
  }
  t.nlit = nlit;
  t.ndist = ndist;
  std::memcpy(t.lengths, lengths, n);
  t.held = true;
  ++counts_.tables_built;
  last_ = &t;
  return &t;
}

namespace {

// The Huffman-coded symbols of one block into out (from start, the output's first byte, to end):
// true at its end code, false on anything refused.  Fast while 290 bytes of room remain (a copy
// may write past its end, two literals are taken a step), then checked symbol by symbol.  The bit
// buffer is held in locals: the output's bytes could alias a Bits in memory.
bool inflate_codes(Bits& bits, const ChunkInflater::Tables& t, const unsigned char* start, unsigned char*& out_ref,
                   unsigned char* end) {
  unsigned char* out = out_ref;
  const std::uint32_t* const lit = t.lit;
  const std::uint32_t* const dist = t.dist;
  const unsigned lit_bits = t.lit_bits, dist_bits = t.dist_bits;
  const unsigned char* const in = bits.in;
  const std::size_t readable = bits.readable;
  std::uint64_t buf = bits.buf;
  unsigned count = bits.count;
  std::size_t pos = bits.pos;
  // At least 56 bits in buf (the copies above stay in registers).
  const auto refill = [&] { refill_bits(buf, count, pos, in, readable); };
  const auto drop = [&](unsigned n) {
    buf >>= n;
    count -= n;
  };
  constexpr std::size_t kMargin = 258 + 32;
  unsigned char* const fast_end = end - std::min<std::size_t>(static_cast<std::size_t>(end - out), kMargin);
  bool ok = false;
  // One step: a length and its distance take at most 48 bits, so do two literals.
  while (out < fast_end) {
    refill();
    std::uint32_t e = lookup(lit, buf, lit_bits);
    if (e & kLiteral) {
      drop(e & 15);
      *out++ = static_cast<unsigned char>(e >> 16);
      e = lookup(lit, buf, lit_bits);
      if (e & kLiteral) {
        drop(e & 15);
        *out++ = static_cast<unsigned char>(e >> 16);
        continue;
      }
      refill();
    }
    if (e & kLength) [[likely]] {
      const unsigned n = e & 15;
      const std::size_t len = (e >> 16) + ((buf >> n) & ((1u << ((e >> 4) & 15)) - 1));
      drop(n + ((e >> 4) & 15));
      const std::uint32_t d = lookup(dist, buf, dist_bits);
      const unsigned dn = d & 15;
      const std::size_t distance = (d >> 16) + ((buf >> dn) & ((1u << ((d >> 4) & 15)) - 1));
      drop(dn + ((d >> 4) & 15));
      if ((d & kBad) || distance > static_cast<std::size_t>(out - start)) [[unlikely]] {
        out_ref = out;
        return false;
      }
      copy_match(out, distance, len);
      out += len;
      continue;
    }
    if (e & kEnd) {
      drop(e & 15);
      ok = true;
    }
    out_ref = out;
    bits.buf = buf;
    bits.count = count;
    bits.pos = pos;
    return ok;
  }
  // The last bytes: every symbol checked against the room left.
  for (;;) {
    if (count < 48) refill();
    const std::uint32_t e = lookup(lit, buf, lit_bits);
    if (e & kLiteral) {
      if (out == end) break;
      drop(e & 15);
      *out++ = static_cast<unsigned char>(e >> 16);
      continue;
    }
    if (e & kLength) {
      const unsigned n = e & 15;
      const std::size_t len = (e >> 16) + ((buf >> n) & ((1u << ((e >> 4) & 15)) - 1));
      drop(n + ((e >> 4) & 15));
      const std::uint32_t d = lookup(dist, buf, dist_bits);
      const unsigned dn = d & 15;
      const std::size_t distance = (d >> 16) + ((buf >> dn) & ((1u << ((d >> 4) & 15)) - 1));
      drop(dn + ((d >> 4) & 15));
      if ((d & kBad) || distance > static_cast<std::size_t>(out - start) || len > static_cast<std::size_t>(end - out)) break;
      const unsigned char* src = out - distance;
      for (std::size_t i = 0; i < len; ++i) out[i] = src[i];
      out += len;
      continue;
    }
    if (e & kEnd) {
      drop(e & 15);
      ok = true;
    }
    break;
  }
  out_ref = out;
  bits.buf = buf;
  bits.count = count;
  bits.pos = pos;
  return ok;
}

}  // namespace

bool ChunkInflater::inflate(const unsigned char* in, std::size_t n, std::size_t readable, std::size_t bytes,
                            unsigned char* out) {
  // The bit buffer is loaded 8 bytes at a time as a little-endian word; the zlib header: deflate
  // with a 32 KiB window, no preset dictionary, its check right.
  if (std::endian::native != std::endian::little || n < 6 || readable < n || (in[0] & 0x0f) != 8 || (in[0] >> 4) != 7 || (in[1] & 0x20) != 0 ||
      ((unsigned{in[0]} << 8) | in[1]) % 31 != 0) {
    ++counts_.refused;
    return false;
  }
  Bits bits{in, readable, 2};
  unsigned char* o = out;
  unsigned char* const end = out + bytes;
  const std::uint64_t limit = std::uint64_t{n} * 8;
  bool last = false;
  bool ok = true;
  while (ok && !last) {
    if (bits.taken() > limit) {
      ok = false;
      break;
    }
    bits.refill();
    last = bits.buf & 1;
    const unsigned type = (bits.buf >> 1) & 3;
    bits.drop(3);
    if (type == 0) {
      // Stored: from the next byte, LEN and its complement, then LEN bytes.
      bits.drop(bits.count & 7);
      const std::uint32_t len = bits.peek(16);
      const std::uint32_t nlen = (bits.buf >> 16) & 0xffff;
      bits.drop(32);
      const std::size_t at = bits.pos - bits.count / 8;
      if ((len ^ nlen) != 0xffff || at > n || len > n - at || len > static_cast<std::size_t>(end - o)) {
        ok = false;
        break;
      }
      if (len > 0) std::memcpy(o, in + at, len);
      o += len;
      bits.pos = at + len;
      bits.buf = 0;
      bits.count = 0;
      ++counts_.stored;
    } else if (type == 1) {
      ok = inflate_codes(bits, fixed_tables(), out, o, end);
      ++counts_.fixed;
    } else if (type == 2) {
      const unsigned nlit = bits.peek(5) + 257;
      const unsigned ndist = ((bits.buf >> 5) & 31) + 1;
      const unsigned ncode = ((bits.buf >> 10) & 15) + 4;
      bits.drop(14);
      if (nlit > kMaxLit || ndist > kMaxDist) {
        ok = false;
        break;
      }
      // The code lengths' code: 3 bits a length, in this order.
      static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
      unsigned char code_lengths[19] = {};
      bits.refill();
      for (unsigned i = 0; i < ncode; ++i) {
        code_lengths[kOrder[i]] = static_cast<unsigned char>(bits.peek(3));
        bits.drop(3);
        if (i == 17) bits.refill();
      }
      std::uint32_t cl_table[128];
      unsigned cl_bits = 0;
      if (!build_table_of(code_lengths, 19, 7, cl_table, 128, kEntries.plain, cl_bits)) {
        ok = false;
        break;
      }
      // Every symbol's length, and the symbols of nonzero length with theirs, in order.
      unsigned char lengths[kMaxLit + kMaxDist];
      unsigned short used[kMaxLit + kMaxDist];
      unsigned char used_lengths[kMaxLit + kMaxDist];
      unsigned m = 0;
      const unsigned total = nlit + ndist;
      for (unsigned i = 0; i < total && ok;) {
        if (bits.count < 16) bits.refill();
        const std::uint32_t e = cl_table[bits.peek(cl_bits)];  // lengths of at most 7 bits: no subtables
        bits.drop(e & 15);
        const unsigned sym = e >> 16;
        if (sym < 16) {
          if (sym != 0) {
            used[m] = static_cast<unsigned short>(i);
            used_lengths[m++] = static_cast<unsigned char>(sym);
          }
          lengths[i++] = static_cast<unsigned char>(sym);
          continue;
        }
        const deflate::LengthRepeat r = deflate::length_repeat(sym, bits.peek(7));
        if (r.previous && i == 0) {
          ok = false;
          break;
        }
        bits.drop(r.bits);
        const unsigned repeat = r.count;
        const unsigned char value = r.previous ? lengths[i - 1] : 0;
        if (repeat > total - i) {
          ok = false;
          break;
        }
        std::memset(lengths + i, value, repeat);
        for (unsigned k = 0; value != 0 && k < repeat; ++k) {
          used[m] = static_cast<unsigned short>(i + k);
          used_lengths[m++] = value;
        }
        i += repeat;
      }
      if (!ok || lengths[256] == 0) {
        ok = false;
        break;
      }
      const unsigned m_lit = static_cast<unsigned>(std::lower_bound(used, used + m, nlit) - used);
      const Tables* t = tables_for(lengths, nlit, ndist, used, used_lengths, m_lit, m);
      if (t == nullptr) {
        ok = false;
        break;
      }
      ok = inflate_codes(bits, *t, out, o, end);
      ++counts_.dynamic;
    } else {
      ok = false;
    }
  }
  if (ok) {
    // The Adler-32 from the next byte boundary, big-endian, the stream's last four bytes.
    bits.drop(bits.count & 7);
    const std::size_t at = bits.pos - bits.count / 8;
    ok = bits.taken() <= limit && at + 4 == n && o == end;
    if (ok) {
      const std::uint32_t stored = (std::uint32_t{in[at]} << 24) | (std::uint32_t{in[at + 1]} << 16) |
                                   (std::uint32_t{in[at + 2]} << 8) | in[at + 3];
      ok = adler32_of(1, out, bytes) == stored;
    }
  }
  if (!ok) {
    ++counts_.refused;
    return false;
  }
  ++counts_.streams;
  return true;
}

namespace {

constexpr std::uint32_t kAdlerBase = 65521;
// At most this many bytes between reductions: whole 32-byte blocks that keep the sums below 2^32
// (a plain run of 5552 bytes would still).
constexpr std::size_t kAdlerRun = 5536;

// The bytes one by one, fewer than kAdlerRun.
inline void adler_bytes(std::uint32_t& a, std::uint32_t& b, const unsigned char* p, std::size_t k) {
  for (; k > 0; --k) {
    a += *p++;
    b += a;
  }
  a %= kAdlerBase;
  b %= kAdlerBase;
}

// The sums after `blocks` blocks of `width` bytes, from the vector sums: sum1 the bytes', sum1s the
// running byte sums' before each block, sum2 the bytes weighted width down to 1.
inline void adler_blocks(std::uint32_t& a, std::uint32_t& b, std::size_t width, std::size_t blocks, std::uint64_t sum1,
                         std::uint64_t sum1s, std::uint64_t sum2) {
  const std::uint64_t nb = b + width * std::uint64_t{blocks} * a + width * sum1s + sum2;
  a = static_cast<std::uint32_t>((a + sum1) % kAdlerBase);
  b = static_cast<std::uint32_t>(nb % kAdlerBase);
}

#if defined(BEAD_ADLER_AVX2)
// 32 bytes a step: the byte sums by _mm256_sad_epu8, the weighted sums by _mm256_maddubs_epi16.
__attribute__((target("avx2"))) std::uint32_t adler32_avx2(std::uint32_t adler, const unsigned char* p, std::size_t n) {
  std::uint32_t a = adler & 0xffff, b = adler >> 16;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  while (n > 0) {
    std::size_t k = std::min(n, kAdlerRun);
    n -= k;
    const std::size_t blocks = k / 32;
    if (blocks > 0) {
      __m256i s1 = zero, s1_sum = zero, s2 = zero;
      for (std::size_t j = 0; j < blocks; ++j) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
        s1_sum = _mm256_add_epi32(s1_sum, s1);
        s1 = _mm256_add_epi32(s1, _mm256_sad_epu8(x, zero));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_maddubs_epi16(x, weights), ones));
      }
      alignas(32) std::uint32_t v1[8], v1s[8], v2[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(v1), s1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(v1s), s1_sum);
      _mm256_store_si256(reinterpret_cast<__m256i*>(v2), s2);
      std::uint64_t sum1 = 0, sum1s = 0, sum2 = 0;
      for (int i = 0; i < 8; ++i) {
        sum1 += v1[i];
        sum1s += v1s[i];
        sum2 += v2[i];
      }
      adler_blocks(a, b, 32, blocks, sum1, sum1s, sum2);
      p += 32 * blocks;
      k -= 32 * blocks;
    }
    adler_bytes(a, b, p, k);
    p += k;
  }
  return (b << 16) | a;
}
#endif

std::uint32_t adler32_plain(std::uint32_t adler, const unsigned char* p, std::size_t n) {
  std::uint32_t a = adler & 0xffff, b = adler >> 16;
  while (n > 0) {
    std::size_t k = std::min(n, kAdlerRun);
    n -= k;
#if defined(__SSE2__)
    const std::size_t blocks = k / 16;
    if (blocks > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i w_hi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i w_lo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i s1 = zero, s1_sum = zero, s2 = zero;
      for (std::size_t j = 0; j < blocks; ++j) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
        s1_sum = _mm_add_epi32(s1_sum, s1);
        s1 = _mm_add_epi32(s1, _mm_sad_epu8(x, zero));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_hi));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_lo));
      }
      alignas(16) std::uint32_t v1[4], v1s[4], v2[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(v1), s1);
      _mm_store_si128(reinterpret_cast<__m128i*>(v1s), s1_sum);
      _mm_store_si128(reinterpret_cast<__m128i*>(v2), s2);
      adler_blocks(a, b, 16, blocks, std::uint64_t{v1[0]} + v1[2], std::uint64_t{v1s[0]} + v1s[2],
                   std::uint64_t{v2[0]} + v2[1] + v2[2] + v2[3]);
      p += 16 * blocks;
      k -= 16 * blocks;
    }
#endif
    adler_bytes(a, b, p, k);
    p += k;
  }
  return (b << 16) | a;
}

}  // namespace

std::uint32_t adler32_of(std::uint32_t adler, const unsigned char* p, std::size_t n) {
#if defined(BEAD_ADLER_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return adler32_avx2(adler, p, n);
#endif
  return adler32_plain(adler, p, n);
}

}  // namespace bead

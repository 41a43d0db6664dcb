// A table-driven inflate into 16-bit symbols: one lookup of 11 bits for most literal/length codes
// (two literals a lookup where their codes fit in it together) and of 10 bits for most distance
// codes, a second lookup for the longer ones; the bits read through a 64-bit buffer refilled
// without branches.
#include "common/input/deflate_marked.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/input/deflate_lengths.h"

namespace bead::deflate {

namespace {

// A table entry: bits to take (0-7), kind (8-11), extra bits or subtable bits (12-15), value.
// A literal/length table's literal entry holds one or two literals (its "extra" field the count,
// the value lit1 | lit2 << 8): two when both codes fit in the first level together.
enum Kind : std::uint32_t { kLiteral = 0, kLength = 1, kEnd = 2, kSub = 3, kBad = 4 };

constexpr std::uint32_t entry(Kind kind, std::uint32_t extra, std::uint32_t value) {
  return static_cast<std::uint32_t>(kind) << 8 | extra << 12 | value << 16;
}
constexpr std::uint32_t kBadEntry = entry(kBad, 0, 0);
inline unsigned bits_of(std::uint32_t e) { return e & 0xff; }
inline std::uint32_t kind_of(std::uint32_t e) { return (e >> 8) & 0xf; }
inline unsigned extra_of(std::uint32_t e) { return (e >> 12) & 0xf; }
inline std::uint32_t value_of(std::uint32_t e) { return e >> 16; }

constexpr unsigned kLitBits = 11;
constexpr unsigned kDistBits = 10;
constexpr unsigned kCodeLengthBits = 7;
// A first-level table and its subtables: every code longer than the first level shares a
// subtable with the codes of its prefix, at most 2^(15 - first level) entries each.
constexpr std::size_t kLitTable = (std::size_t{1} << kLitBits) + 288 * (std::size_t{1} << (15 - kLitBits));
constexpr std::size_t kDistTable = (std::size_t{1} << kDistBits) + 32 * (std::size_t{1} << (15 - kDistBits));

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                         193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct SymbolInfo {
  std::uint32_t lit[288];
  std::uint32_t dist[32];
  SymbolInfo() {
    for (std::uint32_t s = 0; s < 256; ++s) lit[s] = entry(kLiteral, 1, s);
    lit[256] = entry(kEnd, 0, 0);
    for (std::uint32_t s = 0; s < 29; ++s) lit[257 + s] = entry(kLength, kLengthExtra[s], kLengthBase[s]);
    lit[286] = lit[287] = kBadEntry;
    for (std::uint32_t s = 0; s < 30; ++s) dist[s] = entry(kLength, kDistExtra[s], kDistBase[s]);
    dist[30] = dist[31] = kBadEntry;
  }
};
const SymbolInfo kInfo;

// Kraft's sum, in units of 2^-7, of the four code length code lengths of 3 bits each in 12 bits.
struct Kraft4 {
  std::uint8_t sum[4096];
  Kraft4() {
    for (unsigned v = 0; v < 4096; ++v) {
      unsigned t = 0;
      for (unsigned i = 0; i < 4; ++i) {
        const unsigned l = (v >> (3 * i)) & 7;
        if (l != 0) t += 128u >> l;
      }
      sum[v] = static_cast<std::uint8_t>(std::min(t, 255u));
    }
  }
  std::uint32_t operator[](std::uint64_t v) const { return sum[v]; }
};
const Kraft4 kKraft4;

// Whether the code length code of the lengths in v (3 bits each from bit 0, at most 19 of them,
// none past them) is complete.
inline bool code_length_code_complete(std::uint64_t v) {
  return kKraft4[v & 0xfff] + kKraft4[(v >> 12) & 0xfff] + kKraft4[(v >> 24) & 0xfff] + kKraft4[(v >> 36) & 0xfff] +
             kKraft4[v >> 48] ==
         128;
}

unsigned reverse_bits(unsigned code, unsigned n) {
  unsigned r = 0;
  for (unsigned i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
  return r;
}

// Whether code lengths lens[0, n) make a complete prefix code (Kraft's sum exactly 1).
bool complete(const std::uint8_t* lens, unsigned n) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  int left = 1;
  for (unsigned l = 1; l < 16; ++l) {
    left = 2 * left - static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  return left == 0;
}

// Builds the decoding table of a complete code (checked by the caller) over `first` bits.
void build_table(const std::uint8_t* lens, unsigned n, unsigned first, const std::uint32_t* info, std::uint32_t* table) {
  unsigned count[16] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lens[s]];
  count[0] = 0;
  unsigned next[16] = {};
  unsigned code = 0;
  for (unsigned l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  const unsigned size = 1u << first;
  std::fill(table, table + size, kBadEntry);
  std::uint8_t longest[1u << kLitBits];
  std::uint32_t sub_at[1u << kLitBits];
  std::memset(longest, 0, size);
  unsigned codes[288];
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = lens[s];
    if (l == 0) continue;
    codes[s] = next[l]++;
    const unsigned extra = kind_of(info[s]) == kLength ? extra_of(info[s]) : 0;
    if (extra > 0 && l + extra <= first) {
      // A length or distance whose extra bits fit too: one entry for each of their values, the
      // value resolved, all the bits taken at once.
      const unsigned r = reverse_bits(codes[s], l);
      for (unsigned x = 0; x < (1u << extra); ++x) {
        const std::uint32_t e = entry(kLength, 0, value_of(info[s]) + x) | (l + extra);
        for (unsigned k = r | x << l; k < size; k += 1u << (l + extra)) table[k] = e;
      }
    } else if (l <= first) {
      const std::uint32_t e = info[s] | l;
      for (unsigned k = reverse_bits(codes[s], l); k < size; k += 1u << l) table[k] = e;
    } else {
      const unsigned p = reverse_bits(codes[s] >> (l - first), first);
      longest[p] = static_cast<std::uint8_t>(std::max<unsigned>(longest[p], l));
    }
  }
  std::uint32_t at = size;
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = lens[s];
    if (l <= first) continue;
    const unsigned p = reverse_bits(codes[s] >> (l - first), first);
    const unsigned sub_bits = longest[p] - first;
    if (kind_of(table[p]) != kSub) {
      sub_at[p] = at;
      table[p] = entry(kSub, sub_bits, at) | first;
      at += 1u << sub_bits;
    }
    const unsigned rest = l - first;
    const std::uint32_t e = info[s] | rest;
    for (unsigned k = reverse_bits(codes[s] & ((1u << rest) - 1), rest); k < (1u << sub_bits); k += 1u << rest) {
      table[sub_at[p] + k] = e;
    }
  }
}

// Builds the table of the code length code (complete, checked by the caller): every code fits
// the table's 7 bits, so each fills its 2^(7 - length) entries and no entry is left over.
void build_code_length_table(const std::uint8_t* cl, std::uint32_t* table) {
  unsigned count[8] = {};
  for (unsigned s = 0; s < 19; ++s) ++count[cl[s]];
  unsigned next[8] = {};
  unsigned code = 0;
  for (unsigned l = 1; l < 8; ++l) {
    code = (code + (l > 1 ? count[l - 1] : 0)) << 1;
    next[l] = code;
  }
  for (unsigned s = 0; s < 19; ++s) {
    const unsigned l = cl[s];
    if (l == 0) continue;
    const std::uint32_t e = entry(kLiteral, 0, s) | l;
    for (unsigned k = reverse_bits(next[l]++, l); k < (1u << kCodeLengthBits); k += 1u << l) table[k] = e;
  }
}

// Pairs the literals of a literal/length table's first level: an entry whose literal leaves room
// for the next code's whole, when that is a literal too, holds both (bits known: the next code's
// entry at the bits after the first's, read from the first level as it was).
void pair_literals(std::uint32_t* table) {
  constexpr unsigned size = 1u << kLitBits;
  std::uint32_t single[size];
  std::memcpy(single, table, sizeof single);
  for (unsigned k = 0; k < size; ++k) {
    const std::uint32_t e = single[k];
    if (kind_of(e) != kLiteral) continue;
    const unsigned l = bits_of(e);
    const std::uint32_t e2 = single[k >> l];
    if (kind_of(e2) != kLiteral || l + bits_of(e2) > kLitBits) continue;
    table[k] = entry(kLiteral, 2, value_of(e) | value_of(e2) << 8) | (l + bits_of(e2));
  }
}

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only (x86-64, aarch64)
}

// The one or two literals of a literal entry, as two symbols.
inline void put_literals(std::uint16_t* o, std::uint32_t e) {
  const std::uint32_t v = value_of(e);
  const std::uint32_t two = (v & 0xff) | (v >> 8) << 16;
  std::memcpy(o, &two, 4);
}

struct Bits {
  const std::uint8_t* base;
  const std::uint8_t* p;
  std::uint64_t bb = 0;
  unsigned bc = 0;
  void refill() {
    bb |= load64(p) << bc;
    p += (63 - bc) >> 3;
    bc |= 56;
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bb & ((std::uint64_t{1} << n) - 1)); }
  void take(unsigned n) {
    bb >>= n;
    bc -= n;
  }
  std::uint64_t pos() const { return static_cast<std::uint64_t>(p - base) * 8 - bc; }
  void seek(std::uint64_t bit) {
    p = base + bit / 8;
    bb = 0;
    bc = 0;
    refill();
    take(static_cast<unsigned>(bit % 8));
  }
};

}  // namespace

struct MarkedInflater::Tables {
  std::uint32_t lit[kLitTable];
  std::uint32_t dist[kDistTable];
  std::uint32_t fixed_lit[kLitTable];
  std::uint32_t fixed_dist[kDistTable];
  std::uint32_t code_length[1u << kCodeLengthBits];
  std::uint8_t lens[320];
};

MarkedInflater::MarkedInflater() : t_(std::make_unique<Tables>()) {
  std::uint8_t lens[288];
  std::fill(lens, lens + 144, 8);
  std::fill(lens + 144, lens + 256, 9);
  std::fill(lens + 256, lens + 280, 7);
  std::fill(lens + 280, lens + 288, 8);
  build_table(lens, 288, kLitBits, kInfo.lit, t_->fixed_lit);
  pair_literals(t_->fixed_lit);
  std::fill(lens, lens + 32, 5);
  build_table(lens, 32, kDistBits, kInfo.dist, t_->fixed_dist);
}

MarkedInflater::~MarkedInflater() = default;

void SymbolBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return;
  const std::size_t grown = std::max(n, capacity_ + capacity_ / 2);
  std::unique_ptr<std::uint16_t[]> d(new std::uint16_t[grown + kOverrun]);
  if (size_ > 0) std::memcpy(d.get(), data_.get(), size_ * sizeof(std::uint16_t));
  data_ = std::move(d);
  capacity_ = grown;
}

bool SymbolBuffer::grow(std::size_t need) {
  if (capacity_ >= growth_) return capacity_ >= need;
  reserve(std::min(std::max(need, capacity_ + capacity_ / 2), growth_));
  return capacity_ >= need;
}

void SymbolBuffer::slide() {
  std::memmove(data_.get(), data_.get() + size_ - kWindow, kWindow * sizeof(std::uint16_t));
  dropped_ += size_ - kWindow;
  size_ = kWindow;
}

void SymbolBuffer::reset_to_window() {
  reserve(4 * kWindow);
  dropped_ = 0;
  for (std::size_t i = 0; i < kWindow; ++i) data_[i] = static_cast<std::uint16_t>(kMarker | i);
  size_ = kWindow;
}

namespace {

// Reads a dynamic block's header after its first 3 bits into lens; false when it is not one that
// builds complete codes, or reads past guard.  hlit, hdist: the counts of the two codes' lengths.
bool read_dynamic_header(Bits& b, const std::uint8_t* guard, std::uint8_t* lens, std::uint32_t* cl_table, unsigned& hlit,
                         unsigned& hdist) {
  b.refill();
  hlit = b.peek(5) + 257;
  hdist = ((b.bb >> 5) & 31) + 1;
  const unsigned hclen = ((b.bb >> 10) & 15) + 4;
  if (hlit > 286 || hdist > 30) return false;
  b.take(14);
  std::uint8_t cl[19] = {};
  for (unsigned i = 0; i < hclen; ++i) {
    if (b.bc < 3) b.refill();
    cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(b.peek(3));
    b.take(3);
  }
  if (!complete(cl, 19)) return false;
  build_code_length_table(cl, cl_table);
  const unsigned total = hlit + hdist;
  unsigned i = 0;
  // Kraft's sums of the two codes so far, in units of 2^-15: past 1, the code is over-subscribed
  // (most headers that are not one fail here, after a few lengths).
  std::uint32_t kraft[2] = {0, 0};
  const auto add = [&kraft, hlit](unsigned at, unsigned l, unsigned rep) {
    if (l == 0) return true;
    std::uint32_t& k = kraft[at >= hlit ? 1 : 0];
    if (at < hlit && at + rep > hlit) {  // a repeat across the two codes
      kraft[0] += (hlit - at) * (32768u >> l);
      kraft[1] += (at + rep - hlit) * (32768u >> l);
      return kraft[0] <= 32768 && kraft[1] <= 32768;
    }
    k += rep * (32768u >> l);
    return k <= 32768;
  };
  while (i < total) {
    if (b.p > guard) return false;
    b.refill();
    const std::uint32_t e = cl_table[b.peek(kCodeLengthBits)];
    b.take(bits_of(e));
    const unsigned sym = value_of(e);
    if (sym < 16) {
      if (!add(i, sym, 1)) return false;
      lens[i++] = static_cast<std::uint8_t>(sym);
      if (i == hlit && kraft[0] != 32768) return false;  // the literal/length code is incomplete
      continue;
    }
    const LengthRepeat r = length_repeat(sym, b.peek(7));
    if (r.previous && i == 0) return false;
    b.take(r.bits);
    const unsigned rep = r.count;
    const std::uint8_t v = r.previous ? lens[i - 1] : 0;
    if (i + rep > total || !add(i, v, rep)) return false;
    std::memset(lens + i, v, rep);
    // Once past it, the literal/length code is complete (its lengths may end inside a repeat).
    if (i < hlit && i + rep >= hlit && kraft[0] != 32768) return false;
    i += rep;
  }
  return lens[256] != 0 && complete(lens, hlit) && complete(lens + hlit, hdist);
}

}  // namespace

std::uint32_t dynamic_header_offsets(const std::uint8_t* data, std::uint64_t p) {
  // The masks of the code length code's 4 + h lengths (3 bits each), for HCLEN h.
  static constexpr auto kLengthsMask = [] {
    std::array<std::uint64_t, 16> m{};
    for (unsigned h = 0; h < 16; ++h) m[h] = ~std::uint64_t{0} >> (64 - 3 * (h + 4));
    return m;
  }();
  const std::uint64_t w = load64(data + p / 8) >> (p % 8);  // 56 bits at least: offsets 0-31 and their 13 bits
  // BFINAL 0, BTYPE 2, HLIT and HDIST at most 29, for all 32 offsets at once.
  std::uint64_t m = ~w & ~(w >> 1) & (w >> 2) & ~((w >> 4) & (w >> 5) & (w >> 6) & (w >> 7)) &
                    ~((w >> 9) & (w >> 10) & (w >> 11) & (w >> 12)) & 0xffffffffu;
  std::uint32_t out = 0;
  for (; m != 0; m &= m - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
    const std::uint64_t q = p + i + 17;  // the first length
    const std::uint64_t v = (load64(data + q / 8) >> (q % 8)) & kLengthsMask[(w >> (i + 13)) & 15];
    out |= static_cast<std::uint32_t>(code_length_code_complete(v)) << i;
  }
  return out;
}

bool MarkedInflater::dynamic_header_at(const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  if (at + 17 > size * 8) return false;
  const std::uint64_t w = load64(data + at / 8) >> (at % 8);
  // BFINAL 0, BTYPE 2, HLIT <= 29, HDIST <= 29.
  if ((w & 7) != 4 || ((w >> 3) & 31) > 29 || ((w >> 8) & 31) > 29) return false;
  // The code length code: complete (lengths of 3 bits from bit 17).
  {
    const unsigned hclen = ((w >> 13) & 15) + 4;
    std::uint64_t v = load64(data + (at + 17) / 8) >> ((at + 17) % 8);  // 57 bits hold 19 lengths
    v &= (std::uint64_t{1} << (3 * hclen)) - 1;
    if (!code_length_code_complete(v)) return false;
  }
  return dynamic_header_read(data, size, at);
}

bool MarkedInflater::dynamic_header_read(const std::uint8_t* data, std::size_t size, std::uint64_t at) {
  if (at + 17 > size * 8) return false;
  Bits b{data, data + at / 8};
  b.refill();
  b.take(static_cast<unsigned>(at % 8));
  b.take(3);
  unsigned hlit, hdist;
  return read_dynamic_header(b, data + size + 8, t_->lens, t_->code_length, hlit, hdist) && b.pos() <= size * 8;
}

Outcome MarkedInflater::run(const std::uint8_t* data, std::size_t size, std::uint64_t start, std::uint64_t stop_bit,
                            SymbolBuffer& out, bool complete, bool in_block) {
  const std::uint64_t size_bits = static_cast<std::uint64_t>(size) * 8;
  // The input ended before the block (or the header) from `at` on could be read whole.
  const auto short_of = [complete](std::uint64_t at, bool inside) {
    return Outcome{complete ? Stop::kError : Stop::kNeedInput, at, at, inside};
  };
  if (start > size_bits) return short_of(start, in_block);
  Bits b{data, data};
  b.seek(start);
  // Past `guard` the bits read are not input; before `safe`, the next code's are all input.
  const std::uint8_t* const guard = data + size + 8;
  const std::uint8_t* const safe = complete ? guard : (size >= 16 ? data + size - 16 : data);
  Tables& t = *t_;
  for (;;) {
    const std::uint64_t at = b.pos();
    if (!in_block) {
      if (at > size_bits) return short_of(at, false);
      if (at >= stop_bit) return {Stop::kBoundary, at};
      b.refill();
      block_final_ = (b.bb & 1) != 0;
      const unsigned type = (b.bb >> 1) & 3;
      b.take(3);
      if (type == 0) {
        b.take(b.bc & 7);  // to the byte boundary: bc counts whole bytes beyond it
        const std::uint32_t len = b.peek(16);
        const std::uint32_t nlen = static_cast<std::uint32_t>(b.bb >> 16) & 0xffff;
        b.take(32);
        if (b.pos() > size_bits) return short_of(at, false);
        if (len != (~nlen & 0xffff)) return {Stop::kError, at};
        const std::uint64_t from = b.pos() / 8;
        if (from + len > size) return short_of(at, false);
        if (out.size() + len > out.capacity() && !out.grow(out.size() + len)) out.slide();
        std::uint16_t* o = out.data() + out.size();
        const std::uint8_t* src = data + from;
        for (std::uint32_t i = 0; i < len; ++i) o[i] = src[i];
        out.set_size(out.size() + len);
        b.seek((from + len) * 8);
        if (block_final_) return {Stop::kFinal, b.pos()};
        continue;
      }
      if (type == 1) {
        lit_ = t.fixed_lit;
        dist_ = t.fixed_dist;
      } else if (type == 2) {
        unsigned hlit, hdist;
        if (!read_dynamic_header(b, guard, t.lens, t.code_length, hlit, hdist) || b.pos() > size_bits) {
          return b.pos() > size_bits ? short_of(at, false) : Outcome{Stop::kError, at};
        }
        build_table(t.lens, hlit, kLitBits, kInfo.lit, t.lit);
        pair_literals(t.lit);
        build_table(t.lens + hlit, hdist, kDistBits, kInfo.dist, t.dist);
        lit_ = t.lit;
        dist_ = t.dist;
      } else {
        return {Stop::kError, at};
      }
      in_block = true;
    }

    // The block's codes, up to its end code.
    const std::uint32_t* const lit = lit_;
    const std::uint32_t* const dist = dist_;
    std::size_t n = out.size();
    std::uint16_t* o = out.data();
    std::size_t limit = out.capacity() - 258;
    std::uint64_t bb = b.bb;
    unsigned bc = b.bc;
    const std::uint8_t* p = b.p;
    bool bad = false;
    bool suspended = false;
    for (;;) {
      if (n > limit) {
        out.set_size(n);
        if (!out.grow(n + 258 + 4096)) out.slide();
        n = out.size();
        o = out.data();
        limit = out.capacity() - 258;
      }
      if (p > safe) {
        if (!complete) {
          suspended = true;  // the next code may run past the input: more of it first
          break;
        }
        if (p > guard) break;  // past the input
      }
      bb |= load64(p) << bc;
      p += (63 - bc) >> 3;
      bc |= 56;
      std::uint32_t e = lit[bb & ((1u << kLitBits) - 1)];
      if (kind_of(e) == kSub) {
        bb >>= kLitBits;
        bc -= kLitBits;
        e = lit[value_of(e) + (bb & ((1u << extra_of(e)) - 1))];
      }
      bb >>= bits_of(e);
      bc -= bits_of(e);
      const std::uint32_t kind = kind_of(e);
      if (kind == kLiteral) {
        // One or two literals a lookup, stored as two symbols (the second overwritten next when
        // there is one only).  Two more lookups of the first level fit in the bits left (at
        // least 56 - 15 - 11 before the third).
        put_literals(o + n, e);
        n += extra_of(e);
        const std::uint32_t e2 = lit[bb & ((1u << kLitBits) - 1)];
        if (kind_of(e2) == kLiteral) {
          bb >>= bits_of(e2);
          bc -= bits_of(e2);
          put_literals(o + n, e2);
          n += extra_of(e2);
          const std::uint32_t e3 = lit[bb & ((1u << kLitBits) - 1)];
          if (kind_of(e3) == kLiteral) {
            bb >>= bits_of(e3);
            bc -= bits_of(e3);
            put_literals(o + n, e3);
            n += extra_of(e3);
          }
        }
        continue;
      }
      if (kind != kLength) {
        if (kind != kEnd) bad = true;
        in_block = false;
        break;
      }
      const unsigned lx = extra_of(e);
      const std::size_t len = value_of(e) + static_cast<std::size_t>(bb & ((std::uint64_t{1} << lx) - 1));
      bb >>= lx;
      bc -= lx;
      std::uint32_t d = dist[bb & ((1u << kDistBits) - 1)];
      if (kind_of(d) == kSub) {
        bb >>= kDistBits;
        bc -= kDistBits;
        d = dist[value_of(d) + (bb & ((1u << extra_of(d)) - 1))];
      }
      bb >>= bits_of(d);
      bc -= bits_of(d);
      if (kind_of(d) != kLength) {
        bad = true;
        break;
      }
      const unsigned dx = extra_of(d);
      const std::size_t distance = value_of(d) + static_cast<std::size_t>(bb & ((std::uint64_t{1} << dx) - 1));
      bb >>= dx;
      bc -= dx;
      // n >= kWindow >= distance: the window's markers are in the buffer.
      std::uint16_t* dst = o + n;
      const std::uint16_t* src = dst - distance;
      if (distance >= 16) {
        // 16 symbols at once, most matches whole in one copy (it may write past the match: the
        // buffer has room).
        std::memcpy(dst, src, 32);
        for (std::size_t k = 16; k < len; k += 16) std::memcpy(dst + k, src + k, 32);
      } else if (distance >= 8) {
        for (std::size_t k = 0; k < len; k += 8) std::memcpy(dst + k, src + k, 16);
      } else {
        for (std::size_t k = 0; k < len; ++k) dst[k] = src[k];
      }
      n += len;
    }
    b.bb = bb;
    b.bc = bc;
    b.p = p;
    out.set_size(n);
    if (suspended) return {Stop::kNeedInput, b.pos(), b.pos(), true};
    if (b.pos() > size_bits) return {Stop::kError, at};
    if (bad) return {Stop::kError, at};
    if (block_final_) return {Stop::kFinal, b.pos()};
  }
}

}  // namespace bead::deflate

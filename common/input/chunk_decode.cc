// Raw HDF5 chunks decoded without HDF5: the chunk inflater or ISA-L's inflate, the unshuffle, the
// element conversion.
#include "common/input/chunk_decode.h"

#include <isa-l/igzip_lib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "common/input/chunk_inflate.h"

namespace bead {

namespace {

// The unshuffle of elements of Width bytes: element by element, reading the Width planes side by
// side and writing in order.
template <std::size_t Width>
void unshuffle_width(const unsigned char* in, std::size_t n, unsigned char* out) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t b = 0; b < Width; ++b) out[i * Width + b] = in[b * n + i];
  }
}

}  // namespace

void unshuffle(const unsigned char* in, std::size_t bytes, std::size_t element_bytes, unsigned char* out) {
  // Shuffled: byte 0 of every element, then byte 1 of every element, ...; what is left over after
  // the whole elements stays in place.
  if (element_bytes <= 1) {
    std::memcpy(out, in, bytes);
    return;
  }
  const std::size_t n = bytes / element_bytes;
  switch (element_bytes) {
    case 2: unshuffle_width<2>(in, n, out); break;
    case 4: unshuffle_width<4>(in, n, out); break;
    case 8: unshuffle_width<8>(in, n, out); break;
    default:
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t b = 0; b < element_bytes; ++b) out[i * element_bytes + b] = in[b * n + i];
      }
  }
  std::memcpy(out + n * element_bytes, in + n * element_bytes, bytes - n * element_bytes);
}

namespace {

// One inflate of avail bytes from in (the stream's n, or more when padded) into bytes + 1 at out.
// read_past: the inflate took bits beyond the stream's n bytes.
std::string inflate_once(const unsigned char* in, std::size_t n, std::size_t avail, std::size_t bytes,
                         unsigned char* out, bool& read_past) {
  read_past = false;
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = IGZIP_ZLIB;
  state.next_in = const_cast<unsigned char*>(in);
  state.avail_in = static_cast<std::uint32_t>(avail);
  state.next_out = out;
  state.avail_out = static_cast<std::uint32_t>(bytes + 1);
  const int ret = isal_inflate(&state);
  // The bytes taken, less those still buffered whole in the bit buffer.
  const std::size_t taken = avail - state.avail_in - static_cast<std::size_t>(std::max(state.read_in_length, 0) / 8);
  read_past = taken > n;
  if (ret != ISAL_DECOMP_OK) return "the deflated chunk is corrupt";
  if (state.block_state != ISAL_BLOCK_FINISH) {
    if (state.avail_out == 0) return "the chunk inflates to more than " + std::to_string(bytes) + " bytes";
    return "the deflated chunk is cut short";
  }
  const std::size_t got = bytes + 1 - state.avail_out;
  if (got != bytes) return "the chunk inflates to " + std::to_string(got) + " bytes, not " + std::to_string(bytes);
  return {};
}

// More than ISA-L's 32-bit counts hold, the slack included.
bool too_large(std::size_t n, std::size_t bytes) {
  return n > std::numeric_limits<std::uint32_t>::max() - kInflateSlack || bytes >= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::string inflate_chunk(const unsigned char* in, std::size_t n, bool padded, std::size_t bytes, unsigned char* out) {
  // The project's inflater where it is faster than ISA-L's: streams that inflate at least eight
  // times over (runs and long matches, as the shuffled planes of sorted ids and small counts
  // give); ISA-L's is faster on streams of mostly literals.  What it refuses (a corrupt or cut
  // stream, a wrong size, anything it does not take) ISA-L inflates again, for its message.
  if (n <= bytes / 8 && !too_large(n, bytes) &&
      ChunkInflater::for_this_thread().inflate(in, n, padded ? n + kInflateSlack : n, bytes, out)) {
    return {};
  }
  return inflate_chunk_isal(in, n, padded, bytes, out);
}

std::string inflate_chunk_isal(const unsigned char* in, std::size_t n, bool padded, std::size_t bytes,
                               unsigned char* out) {
  if (too_large(n, bytes)) return "the chunk is too large";
  bool read_past = false;
  if (padded) {
    // ISA-L's fast loop runs only while it has input bytes to spare: the slack gives it those up
    // to the stream's end.
    std::string why = inflate_once(in, n, n + kInflateSlack, bytes, out, read_past);
    if (why.empty() && !read_past) return why;
  }
  return inflate_once(in, n, n, bytes, out, read_past);
}

std::string inflate_unshuffle(const unsigned char* in, std::size_t n, std::size_t element_bytes, std::size_t bytes,
                              std::vector<unsigned char>& scratch, std::vector<unsigned char>& out) {
  scratch.resize(bytes + 1);
  std::string why = inflate_chunk(in, n, false, bytes, scratch.data());
  if (!why.empty()) return why;
  out.resize(bytes);
  unshuffle(scratch.data(), bytes, element_bytes, out.data());
  return {};
}

bool decodable(const Hdf5Storage& s) {
  if (!s.little_endian) return false;
  switch (s.kind) {
    case Hdf5Storage::Kind::kSignedInt:
    case Hdf5Storage::Kind::kUnsignedInt:
      return s.element_bytes == 1 || s.element_bytes == 2 || s.element_bytes == 4 || s.element_bytes == 8;
    case Hdf5Storage::Kind::kFloat:
      return s.element_bytes == 4 || s.element_bytes == 8;
    case Hdf5Storage::Kind::kOther:
      return false;
  }
  return false;
}

namespace {

template <class Stored, class Out>
void convert(const unsigned char* bytes, std::size_t first, std::size_t count, Out* out) {
  const unsigned char* p = bytes + first * sizeof(Stored);
  for (std::size_t i = 0; i < count; ++i) {
    Stored v;
    std::memcpy(&v, p + i * sizeof(Stored), sizeof(Stored));
    out[i] = static_cast<Out>(v);
  }
}

template <class Out>
void decode_as(const unsigned char* bytes, const Hdf5Storage& s, std::size_t first, std::size_t count, Out* out) {
  const bool is_signed = s.kind == Hdf5Storage::Kind::kSignedInt;
  if (s.kind == Hdf5Storage::Kind::kFloat) {
    if (s.element_bytes == 4) return convert<float>(bytes, first, count, out);
    return convert<double>(bytes, first, count, out);
  }
  switch (s.element_bytes) {
    case 1: return is_signed ? convert<std::int8_t>(bytes, first, count, out) : convert<std::uint8_t>(bytes, first, count, out);
    case 2: return is_signed ? convert<std::int16_t>(bytes, first, count, out) : convert<std::uint16_t>(bytes, first, count, out);
    case 4: return is_signed ? convert<std::int32_t>(bytes, first, count, out) : convert<std::uint32_t>(bytes, first, count, out);
    default: return is_signed ? convert<std::int64_t>(bytes, first, count, out) : convert<std::uint64_t>(bytes, first, count, out);
  }
}

#if defined(__SSE2__)
// The bytes of 16 elements of Width bytes (2, 4 or 8), from the planes at p (plane b at p + b x n),
// into out in element order: the planes' 16-byte rows interleaved by bytes, then by pairs, then by
// fours (a transpose of Width x 16 bytes).
template <std::size_t Width>
inline void transpose16(const unsigned char* p, std::size_t n, unsigned char* out) {
  const auto load = [&](std::size_t b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b * n)); };
  const auto store = [&](std::size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v); };
  const __m128i b0 = load(0), b1 = load(1);
  const __m128i a0 = _mm_unpacklo_epi8(b0, b1), a1 = _mm_unpackhi_epi8(b0, b1);  // bytes 0-1 of 0-7, 8-15
  if constexpr (Width == 2) {
    store(0, a0);
    store(16, a1);
  } else {
    const __m128i b2 = load(2), b3 = load(3);
    const __m128i a2 = _mm_unpacklo_epi8(b2, b3), a3 = _mm_unpackhi_epi8(b2, b3);  // bytes 2-3
    const __m128i c0 = _mm_unpacklo_epi16(a0, a2), c1 = _mm_unpackhi_epi16(a0, a2);  // bytes 0-3 of 0-3, 4-7
    const __m128i c2 = _mm_unpacklo_epi16(a1, a3), c3 = _mm_unpackhi_epi16(a1, a3);  // of 8-11, 12-15
    if constexpr (Width == 4) {
      store(0, c0);
      store(16, c1);
      store(32, c2);
      store(48, c3);
    } else {
      static_assert(Width == 8);
      const __m128i b4 = load(4), b5 = load(5), b6 = load(6), b7 = load(7);
      const __m128i a4 = _mm_unpacklo_epi8(b4, b5), a5 = _mm_unpackhi_epi8(b4, b5);
      const __m128i a6 = _mm_unpacklo_epi8(b6, b7), a7 = _mm_unpackhi_epi8(b6, b7);
      const __m128i d0 = _mm_unpacklo_epi16(a4, a6), d1 = _mm_unpackhi_epi16(a4, a6);  // bytes 4-7
      const __m128i d2 = _mm_unpacklo_epi16(a5, a7), d3 = _mm_unpackhi_epi16(a5, a7);
      store(0, _mm_unpacklo_epi32(c0, d0));
      store(16, _mm_unpackhi_epi32(c0, d0));
      store(32, _mm_unpacklo_epi32(c1, d1));
      store(48, _mm_unpackhi_epi32(c1, d1));
      store(64, _mm_unpacklo_epi32(c2, d2));
      store(80, _mm_unpackhi_epi32(c2, d2));
      store(96, _mm_unpacklo_epi32(c3, d3));
      store(112, _mm_unpackhi_epi32(c3, d3));
    }
  }
}
#endif

// A Stored element as Out: integers pass through int64, as whole counts do when read unshuffled.
template <class Stored, class Out>
inline Out shuffled_value(Stored x) {
  if constexpr (std::is_integral_v<Stored>) {
    return static_cast<Out>(static_cast<std::int64_t>(x));
  } else {
    return static_cast<Out>(x);
  }
}

// Element i's bytes gathered from the planes of a chunk of n elements into the unsigned integer
// of its width, then read as Stored: 16 elements at a time by a transpose of the planes' rows
// (SSE2), the rest one by one.
template <class Stored, class Out>
void convert_shuffled(const unsigned char* planes, std::size_t n, std::size_t first, std::size_t count, Out* out) {
  using Bits = std::conditional_t<sizeof(Stored) == 8, std::uint64_t,
                                  std::conditional_t<sizeof(Stored) == 4, std::uint32_t,
                                                     std::conditional_t<sizeof(Stored) == 2, std::uint16_t, std::uint8_t>>>;
  const unsigned char* p = planes + first;
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(Stored) >= 2) {
    alignas(16) unsigned char rows[16 * sizeof(Stored)];
    for (; i + 16 <= count; i += 16) {
      transpose16<sizeof(Stored)>(p + i, n, rows);
      for (std::size_t j = 0; j < 16; ++j) {
        Stored x;
        std::memcpy(&x, rows + j * sizeof(Stored), sizeof x);
        out[i + j] = shuffled_value<Stored, Out>(x);
      }
    }
  }
#endif
  for (; i < count; ++i) {
    Bits v = 0;
    for (std::size_t b = 0; b < sizeof(Stored); ++b) v |= static_cast<Bits>(static_cast<Bits>(p[b * n + i]) << (8 * b));
    Stored x;
    std::memcpy(&x, &v, sizeof x);
    out[i] = shuffled_value<Stored, Out>(x);
  }
}

template <class Out>
void decode_shuffled_as(const unsigned char* planes, std::size_t n, const Hdf5Storage& s, std::size_t first,
                        std::size_t count, Out* out) {
  const bool is_signed = s.kind == Hdf5Storage::Kind::kSignedInt;
  if (s.kind == Hdf5Storage::Kind::kFloat) {
    if (s.element_bytes == 4) return convert_shuffled<float>(planes, n, first, count, out);
    return convert_shuffled<double>(planes, n, first, count, out);
  }
  switch (s.element_bytes) {
    case 1: return is_signed ? convert<std::int8_t>(planes, first, count, out) : convert<std::uint8_t>(planes, first, count, out);
    case 2: return is_signed ? convert_shuffled<std::int16_t>(planes, n, first, count, out) : convert_shuffled<std::uint16_t>(planes, n, first, count, out);
    case 4: return is_signed ? convert_shuffled<std::int32_t>(planes, n, first, count, out) : convert_shuffled<std::uint32_t>(planes, n, first, count, out);
    default: return is_signed ? convert_shuffled<std::int64_t>(planes, n, first, count, out) : convert_shuffled<std::uint64_t>(planes, n, first, count, out);
  }
}

}  // namespace

void decode_shuffled(const unsigned char* planes, std::size_t n, const Hdf5Storage& s, std::size_t first,
                     std::size_t count, std::int64_t* out) {
  decode_shuffled_as(planes, n, s, first, count, out);
}

void decode_shuffled(const unsigned char* planes, std::size_t n, const Hdf5Storage& s, std::size_t first,
                     std::size_t count, double* out) {
  decode_shuffled_as(planes, n, s, first, count, out);
}

void decode_elements(const unsigned char* bytes, const Hdf5Storage& s, std::size_t first, std::size_t count,
                     std::int64_t* out) {
  decode_as(bytes, s, first, count, out);
}

void decode_elements(const unsigned char* bytes, const Hdf5Storage& s, std::size_t first, std::size_t count,
                     double* out) {
  decode_as(bytes, s, first, count, out);
}

}  // namespace bead

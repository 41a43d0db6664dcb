// Raw HDF5 chunks decoded without HDF5: ISA-L's inflate, the unshuffle, the element conversion.
#include "common/input/chunk_decode.h"

#include <isa-l/igzip_lib.h>

#include <cstring>
#include <limits>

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

std::string inflate_unshuffle(const unsigned char* in, std::size_t n, std::size_t element_bytes, std::size_t bytes,
                              std::vector<unsigned char>& scratch, std::vector<unsigned char>& out) {
  if (n > std::numeric_limits<std::uint32_t>::max() || bytes >= std::numeric_limits<std::uint32_t>::max()) {
    return "the chunk is too large";
  }
  scratch.resize(bytes + 1);
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = IGZIP_ZLIB;
  state.next_in = const_cast<unsigned char*>(in);
  state.avail_in = static_cast<std::uint32_t>(n);
  state.next_out = scratch.data();
  state.avail_out = static_cast<std::uint32_t>(bytes + 1);
  const int ret = isal_inflate(&state);
  if (ret != ISAL_DECOMP_OK) return "the deflated chunk is corrupt";
  if (state.block_state != ISAL_BLOCK_FINISH) {
    if (state.avail_out == 0) return "the chunk inflates to more than " + std::to_string(bytes) + " bytes";
    return "the deflated chunk is cut short";
  }
  const std::size_t got = bytes + 1 - state.avail_out;
  if (got != bytes) return "the chunk inflates to " + std::to_string(got) + " bytes, not " + std::to_string(bytes);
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

}  // namespace

void decode_elements(const unsigned char* bytes, const Hdf5Storage& s, std::size_t first, std::size_t count,
                     std::int64_t* out) {
  decode_as(bytes, s, first, count, out);
}

void decode_elements(const unsigned char* bytes, const Hdf5Storage& s, std::size_t first, std::size_t count,
                     double* out) {
  decode_as(bytes, s, first, count, out);
}

}  // namespace bead

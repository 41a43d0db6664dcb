// The raw chunks of an HDF5 dataset stored with the filters shuffle then deflate, decoded without
// HDF5 (on any thread): inflated (by the chunk inflater, chunk_inflate.h, when the stream
// inflates at least eight times over and it takes it; else, or when it refuses, by ISA-L, whose
// failures give the messages), unshuffled, and their elements converted.
//
//   zlib stream of the shuffled bytes "01 02 | 00 00" of the 16-bit values {1, 2} (little-endian)
//     -> inflate_unshuffle(..., 2, 4, out) -> out "01 00 02 00"
//   decode_elements(out, {kSignedInt, 2, little-endian}, 0, 2, int64s) -> {1, 2}
//   decode_shuffled("01 02 | 00 00", 2, {kSignedInt, 2, little-endian}, 0, 2, int64s) -> {1, 2}
//
// The fast inflate reads ahead of the stream's end: a buffer of a stored chunk followed by
// kInflateSlack bytes of its own (any values) inflates about twice as fast, whatever the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/input/hdf5_file.h"

namespace bead {

// The bytes after a stored chunk that inflate_chunk may read when told they are there.
inline constexpr std::size_t kInflateSlack = 64;

// Inflates the zlib stream [in, in + n) into exactly `bytes` bytes at out, which has room for
// bytes + 1.  padded: the kInflateSlack bytes after in + n may be read; the stream's result is
// the same either way (an inflate that fails or goes past n is done again from the n bytes
// alone).  Returns "" or why it failed, as inflate_unshuffle.
std::string inflate_chunk(const unsigned char* in, std::size_t n, bool padded, std::size_t bytes, unsigned char* out);
// The same by ISA-L's inflate alone (what inflate_chunk gives for a stream the chunk inflater
// refuses; for its tests and benchmarks).
std::string inflate_chunk_isal(const unsigned char* in, std::size_t n, bool padded, std::size_t bytes,
                               unsigned char* out);

// Inflates the zlib stream [in, in + n) into exactly `bytes` bytes (a whole chunk) and undoes the
// shuffle of elements of element_bytes: out gets the chunk's bytes in element order.  Returns ""
// or why it failed ("the deflated chunk is corrupt", "the deflated chunk is cut short", "the chunk inflates to 96
// bytes, not 128", "the chunk inflates to more than 128 bytes").
std::string inflate_unshuffle(const unsigned char* in, std::size_t n, std::size_t element_bytes, std::size_t bytes,
                              std::vector<unsigned char>& scratch, std::vector<unsigned char>& out);

// Undoes only the shuffle (a chunk stored with its deflate filter skipped).
void unshuffle(const unsigned char* in, std::size_t bytes, std::size_t element_bytes, unsigned char* out);

// True when decode_elements can convert elements stored as `storage` says (little-endian
// integers of 1, 2, 4 or 8 bytes, binary32 or binary64).
bool decodable(const Hdf5Storage& storage);
// Elements [first, first + count) of the element-ordered bytes, converted as a C cast would.
void decode_elements(const unsigned char* bytes, const Hdf5Storage& storage, std::size_t first, std::size_t count,
                     std::int64_t* out);
void decode_elements(const unsigned char* bytes, const Hdf5Storage& storage, std::size_t first, std::size_t count,
                     double* out);
// The same from the shuffled bytes of a chunk of n elements (byte b of element i at b x n + i),
// unshuffled on the way: one pass, no element-ordered copy.  An integer goes to a double through
// int64 (a 64-bit unsigned count above 2^63 as its int64 would).
void decode_shuffled(const unsigned char* planes, std::size_t n, const Hdf5Storage& storage, std::size_t first,
                     std::size_t count, std::int64_t* out);
void decode_shuffled(const unsigned char* planes, std::size_t n, const Hdf5Storage& storage, std::size_t first,
                     std::size_t count, double* out);

}  // namespace bead

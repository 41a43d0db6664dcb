// The raw chunks of an HDF5 dataset stored with the filters shuffle then deflate, decoded without
// HDF5 (on any thread): inflated by ISA-L, unshuffled, and their elements converted.
//
//   zlib stream of the shuffled bytes "01 02 | 00 00" of the 16-bit values {1, 2} (little-endian)
//     -> inflate_unshuffle(..., 2, 4, out) -> out "01 00 02 00"
//   decode_elements(out, {kSignedInt, 2, little-endian}, 0, 2, int64s) -> {1, 2}
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/input/hdf5_file.h"

namespace bead {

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

}  // namespace bead

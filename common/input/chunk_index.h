// The stored chunks of a one-dimensional chunked HDF5 dataset, found by reading its chunk index
// from the file's bytes (no HDF5 call per chunk), and the file read by offset from any thread.
//
// The layout read is the one HDF5 writes for a dataset of its earliest file format (h5py's
// default, so every cooler): a superblock of 8-byte addresses and lengths at the file's start, an
// object header of version 1 or 2 holding a data layout message of version 3, chunked, and its
// chunks indexed by a version 1 B-tree of raw-data chunks (node type 1).  Every node, key, address
// and size is checked against the file's size and the dataset's shape; anything else (another
// layout, another index, an external file, a chunk missing from the range asked) is refused with
// the reason, for the caller to read through HDF5 instead.
//
//   RawFile f;  f.open("sample.cool")                   -> true
//   read_chunk_table(f, header, shape, 2, 5, table)      -> "" and table.chunks[0..2] the stored
//                                                           chunks 2, 3 and 4: address, size, mask
//   a contiguous dataset                                 -> "the dataset is not chunked"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bead {

// A file opened read-only for reads by offset (pread), from any number of threads at once.
class RawFile {
 public:
  RawFile() = default;
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  ~RawFile();

  // Opens name: false (and errno set) when it cannot.
  bool open(const std::string& name);
  bool is_open() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }
  // Reads bytes [offset, offset + n) into out: "" or why not ("beyond the end of the file", the
  // system's reason).
  std::string read(std::uint64_t offset, std::size_t n, unsigned char* out) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// One stored chunk: its bytes [address, address + size) in the file and the filters skipped for it
// (bit i: filter i of the pipeline not applied).
struct StoredChunk {
  std::uint64_t address = 0;
  std::uint32_t size = 0;
  std::uint32_t filter_mask = 0;
  bool operator==(const StoredChunk&) const = default;
};

// The shape of the dataset as HDF5 gives it, which the index must agree with.
struct ChunkShape {
  std::uint64_t length = 0;          // elements
  std::uint64_t chunk_elements = 0;  // elements of a chunk
  std::size_t element_bytes = 0;
  unsigned btree_k = 32;             // the file's "indexed storage" K: nodes hold at most 2K children
};

// Chunks [first, first + chunks.size()) of a dataset, chunk k (elements k x chunk_elements on) at
// chunks[k - first].
struct ChunkTable {
  std::uint64_t first = 0;
  std::vector<StoredChunk> chunks;
  // The B-tree nodes read, the root first, and the root's level (0: the root is a leaf), for tests.
  std::vector<std::uint64_t> nodes;
  unsigned root_level = 0;
};

// Reads the chunks [first, end) of a dataset from its B-tree of raw-data chunks at root, every
// node and chunk below the address bound (the file's end as its superblock gives it): "" or why not.
std::string read_chunk_tree(const RawFile& file, std::uint64_t bound, std::uint64_t root, const ChunkShape& shape,
                            std::uint64_t first, std::uint64_t end, ChunkTable& out);

// Reads the chunks [first, end) of the dataset whose object header is at header_address (as
// H5Oget_info gives it) into out: "" or why the index cannot be read this way.
std::string read_chunk_table(const RawFile& file, std::uint64_t header_address, const ChunkShape& shape,
                             std::uint64_t first, std::uint64_t end, ChunkTable& out);

}  // namespace bead

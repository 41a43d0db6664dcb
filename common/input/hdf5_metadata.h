// An HDF5 file's groups, datasets and attributes read from its bytes (hdf5_format.h), for the
// files HDF5 writes in its earliest format (h5py's default, so every cooler) and the plain structures
// of its later ones: groups as symbol tables (a B-tree of symbol table nodes and a local heap) or
// as link messages, datasets of one dimension, contiguous, compact or chunked (shuffle and
// deflate), attributes held in their object's header.
//
// Every query returns "" with its answer, or why this reader does not answer it; it answers only
// what it can answer as HDF5's library would, having checked everything that library would check
// on the way (so that a refusal can be handed to that library, which then gives its own answer or
// its own failure).
//
//   Hdf5Metadata m(raw);  m.open()                     -> ""
//   m.find("pixels/count", object)                      -> "", object->kind kDataset
//   m.find("pixels/nope", object)                       -> "", object nullptr (no such object)
//   m.read(facts, 0, 3, values)                          -> "", the first three elements
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/input/chunk_index.h"
#include "common/input/hdf5_format.h"

namespace bead {

// A group or dataset of the file, its header read and checked.
struct Hdf5Object {
  enum class Kind { kGroup, kDataset };
  Kind kind = Kind::kGroup;
  std::uint64_t address = 0;
  Hdf5ObjectHeader header;
  // A group's links in HDF5's name order: name and object header address.
  std::vector<std::pair<std::string, std::uint64_t>> links;
  // The attributes, or why they are not read here.
  std::vector<Hdf5Attribute> attributes;
  std::string attributes_refused;
};

// What a one-dimensional dataset's header says of its elements and their storage.
struct Hdf5DatasetFacts {
  Hdf5Type type;
  std::uint64_t length = 0;
  Hdf5Layout layout;
  Hdf5Filters filters;
  std::vector<unsigned char> compact;  // a compact layout's data
};

class Hdf5Metadata {
 public:
  explicit Hdf5Metadata(const RawFile& file) : file_(file) {}

  // Reads the superblock and the root group.
  std::string open();
  const Hdf5Superblock& superblock() const { return sb_; }

  // The object at path ("" and "/" the root; components separated by one '/'): out nullptr when
  // there is none.
  std::string find(const std::string& path, const Hdf5Object*& out);
  // A dataset's facts, of one dimension.
  std::string dataset(const Hdf5Object& object, Hdf5DatasetFacts& out) const;
  // The attribute `name` of object: out nullptr when it has none.
  std::string attribute(const Hdf5Object& object, const std::string& name, const Hdf5Attribute*& out) const;

  // Elements [start, start + count) (within the dataset) converted as HDF5 converts them to
  // int64 or double; any thread.
  std::string read(const Hdf5DatasetFacts& d, std::uint64_t start, std::uint64_t count, std::int64_t* out) const;
  std::string read(const Hdf5DatasetFacts& d, std::uint64_t start, std::uint64_t count, double* out) const;
  // Every element of a fixed-length string dataset, up to its first NUL.
  std::string read_strings(const Hdf5DatasetFacts& d, std::vector<std::string>& out) const;
  // The stored chunks [first, end) of a chunked dataset (read_chunk_tree).
  std::string chunk_table(const Hdf5DatasetFacts& d, std::uint64_t first, std::uint64_t end, ChunkTable& out) const;

 private:
  std::string load(std::uint64_t address, const Hdf5Object*& out);
  std::string load_symbol_table(Hdf5Object& group);
  // The bytes of elements [start, start + count), in element order.
  std::string element_bytes(const Hdf5DatasetFacts& d, std::uint64_t start, std::uint64_t count,
                            std::vector<unsigned char>& out) const;

  const RawFile& file_;
  Hdf5Superblock sb_;
  std::map<std::uint64_t, std::unique_ptr<Hdf5Object>> objects_;
  std::uint64_t root_ = 0;
};

}  // namespace bead

// The structures of an HDF5 file read from its bytes: the superblock, object headers (version 1
// and 2, with their continuation blocks) and the header messages a cooler's groups and datasets
// hold.  Each reader returns "" or why it does not take the bytes; it takes only what it can read
// exactly as HDF5's library reads it (every signature, version, size, reserved flag and address
// checked, version 2 checksums verified), so that a refusal can be handed to that library.
//
//   Hdf5Superblock sb;  read_superblock(file, sb)        -> "" (version 0, root header at 96)
//   Hdf5ObjectHeader h; read_object_header(file, sb, 96, h) -> "", h.messages: {0x11 symbol table}
//   Hdf5Type t;  decode_datatype(message data, size, t)   -> "", t: a 4-byte little-endian signed int
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/input/chunk_index.h"

namespace bead {

// HDF5's "undefined address": every bit set.
inline constexpr std::uint64_t kHdf5Undefined = ~std::uint64_t{0};

// Bob Jenkins's lookup3 hash ("hashlittle") of [data, data + n) from initval, as HDF5 checksums
// its metadata with (initval 0).
std::uint32_t lookup3(const unsigned char* data, std::size_t n, std::uint32_t initval = 0);

// Little-endian integer of n <= 8 bytes.
std::uint64_t hdf5_le(const unsigned char* p, std::size_t n);

// A superblock of version 0 to 3 with 8-byte addresses and lengths, base address 0, no driver
// information and no superblock extension.
struct Hdf5Superblock {
  unsigned version = 0;
  std::uint64_t eof = 0;          // every structure lies below this address (<= the file's size)
  std::uint64_t root_header = 0;  // the root group's object header
  unsigned group_leaf_k = 4;      // a group's symbol table node holds up to 2 K entries
  unsigned group_internal_k = 16; // a group's B-tree node up to 2 K children
  unsigned chunk_k = 32;          // a chunk B-tree node up to 2 K children
  // True when [address, address + n) lies in the file.
  bool holds(std::uint64_t address, std::uint64_t n) const { return address <= eof && n <= eof - address; }
};
std::string read_superblock(const RawFile& file, Hdf5Superblock& out);

// The messages of an object header, its continuation blocks followed (each block read once).
struct Hdf5Message {
  unsigned type = 0;
  unsigned flags = 0;
  std::vector<unsigned char> data;
};
struct Hdf5ObjectHeader {
  unsigned version = 0;
  std::vector<Hdf5Message> messages;
  // The first message of `type`, nullptr when none; `count` gets how many there are.
  const Hdf5Message* find(unsigned type, int* count = nullptr) const;
};
std::string read_object_header(const RawFile& file, const Hdf5Superblock& sb, std::uint64_t address,
                               Hdf5ObjectHeader& out);

// Message types.
enum : unsigned {
  kMsgNil = 0x0000,
  kMsgDataspace = 0x0001,
  kMsgLinkInfo = 0x0002,
  kMsgDatatype = 0x0003,
  kMsgFillOld = 0x0004,
  kMsgFill = 0x0005,
  kMsgLink = 0x0006,
  kMsgExternal = 0x0007,
  kMsgLayout = 0x0008,
  kMsgGroupInfo = 0x000A,
  kMsgFilters = 0x000B,
  kMsgAttribute = 0x000C,
  kMsgComment = 0x000D,
  kMsgModifiedOld = 0x000E,
  kMsgContinuation = 0x0010,
  kMsgSymbolTable = 0x0011,
  kMsgModified = 0x0012,
  kMsgAttributeInfo = 0x0015,
  kMsgRefCount = 0x0016,
};

// A datatype: fixed-point, IEEE floating-point, fixed-length string, or an enum over a fixed-point
// base.  Anything else (variable-length, compound, array, references, other float layouts) is
// refused.
struct Hdf5Type {
  // kVlen: a variable-length sequence or string, checked but not read here.
  enum class Class { kFixed, kFloat, kString, kEnum, kVlen };
  Class cls = Class::kFixed;
  std::size_t size = 0;
  bool little_endian = true;
  bool is_signed = false;  // fixed-point, or an enum's base
  bool null_terminated = false;  // string: null-terminated (else null-padded)
  bool vlen_string = false;      // kVlen: a string (else a sequence)
};
// Decodes the datatype at [p, p + n): "" and *used (when not nullptr) its bytes.
std::string decode_datatype(const unsigned char* p, std::size_t n, Hdf5Type& out, std::size_t* used = nullptr);

// A dataspace: scalar or simple of rank 1 (dims and maxdims).
struct Hdf5Space {
  bool scalar = false;
  unsigned rank = 0;
  std::uint64_t length = 0;  // elements: 1 for a scalar
};
std::string decode_dataspace(const unsigned char* p, std::size_t n, Hdf5Space& out, std::size_t* used = nullptr);

// A layout message of version 3.
struct Hdf5Layout {
  enum class Class { kCompact, kContiguous, kChunked };
  Class cls = Class::kContiguous;
  std::uint64_t address = 0;         // contiguous: the data; chunked: the B-tree's root
  std::uint64_t size = 0;            // contiguous and compact: the data's bytes
  std::size_t compact_at = 0;        // compact: where the data starts in the message
  std::uint64_t chunk_elements = 0;  // chunked
  std::uint64_t chunk_element_bytes = 0;
};
std::string decode_layout(const std::vector<unsigned char>& m, Hdf5Layout& out);

// A filter pipeline of shuffle then deflate, or deflate alone (none: no message).
struct Hdf5Filters {
  bool shuffle = false;
  bool deflate = false;
  unsigned count() const { return (shuffle ? 1u : 0u) + (deflate ? 1u : 0u); }
};
std::string decode_filters(const std::vector<unsigned char>& m, std::size_t element_bytes, Hdf5Filters& out);

// A fill value message (old or new) checked as HDF5 decodes it.
std::string check_fill_value(const Hdf5Message& m);

// An attribute message of version 1 to 3, its datatype and dataspace not shared.
struct Hdf5Attribute {
  std::string name;
  Hdf5Type type;
  bool type_taken = false;  // false: a type this reader does not take (read only through HDF5)
  Hdf5Space space;
  std::vector<unsigned char> data;
};
std::string decode_attribute(const std::vector<unsigned char>& m, Hdf5Attribute& out);

// A group's symbol table message: its B-tree and local heap.
std::string decode_symbol_table(const std::vector<unsigned char>& m, std::uint64_t& btree, std::uint64_t& heap);
// A link message: a hard link's name and object header address (other links refused).
std::string decode_link(const std::vector<unsigned char>& m, std::string& name, std::uint64_t& address);
// A link info message: links held in the header (compact) only.
std::string check_link_info(const std::vector<unsigned char>& m);
// A group info or attribute info message, checked (attributes held in the header only).
std::string check_group_info(const std::vector<unsigned char>& m);
std::string check_attribute_info(const std::vector<unsigned char>& m);

}  // namespace bead

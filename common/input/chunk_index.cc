// The chunk index of a chunked HDF5 dataset read from the file's bytes: the superblock's sizes, the
// object header's layout message, the version 1 B-tree of raw-data chunks.
#include "common/input/chunk_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "common/base/io.h"
#include "common/input/hdf5_file.h"

namespace bead {

RawFile::~RawFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawFile::open(const std::string& name) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int saved = errno;
    ::close(fd_);
    fd_ = -1;
    errno = saved;
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::string RawFile::read(std::uint64_t offset, std::size_t n, unsigned char* out) const {
  if (fd_ < 0) return "the file is not open";
  if (offset > size_ || n > size_ - offset) return "beyond the end of the file";
  const ssize_t got = pread_all(fd_, reinterpret_cast<char*>(out), n, offset);
  if (got < 0) return std::strerror(errno);
  if (static_cast<std::size_t>(got) != n) return "beyond the end of the file";
  return {};
}

namespace {

// HDF5's "undefined address": every bit set.
constexpr std::uint64_t kUndefined = std::numeric_limits<std::uint64_t>::max();
// The sizes a file's superblock must give its addresses and lengths here.
constexpr unsigned kOffsetBytes = 8;
// Object header message types.
constexpr unsigned kExternalFiles = 0x0007;
constexpr unsigned kLayout = 0x0008;
constexpr unsigned kContinuation = 0x0010;
// Bounds on what a header or a tree may hold before it is taken for corrupt.
constexpr std::size_t kMostHeaderBlocks = 64;
constexpr std::uint64_t kMostHeaderBlockBytes = std::uint64_t{1} << 20;
constexpr unsigned kMostLevels = 32;

std::uint64_t le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// The superblock: 8-byte addresses and lengths, base address 0.
std::string check_superblock(const RawFile& file) {
  unsigned char sb[40];
  std::string why = file.read(0, sizeof sb, sb);
  if (!why.empty()) return "no superblock: " + why;
  if (!has_hdf5_signature(std::string_view(reinterpret_cast<const char*>(sb), sizeof sb))) {
    return "no HDF5 signature at the file's start";
  }
  const unsigned version = sb[8];
  unsigned offsets = 0, lengths = 0;
  std::uint64_t base = 0;
  if (version == 0 || version == 1) {
    offsets = sb[13];
    lengths = sb[14];
    base = le(sb + (version == 0 ? 24 : 28), 8);
  } else if (version == 2 || version == 3) {
    offsets = sb[9];
    lengths = sb[10];
    base = le(sb + 12, 8);
  } else {
    return "a superblock of version " + std::to_string(version);
  }
  if (offsets != kOffsetBytes || lengths != 8) return "addresses or lengths not of 8 bytes";
  if (base != 0) return "a base address other than 0";
  return {};
}

// What the object header says of the dataset's storage.
struct HeaderFacts {
  std::vector<unsigned char> layout;  // the layout message's data
  int layouts = 0;
  bool shared_layout = false;
  bool external = false;
};

struct Block {
  std::uint64_t address;
  std::uint64_t length;
};

// The messages of one block of a header [pos, end) of bytes, their prefix hdr bytes (type, size,
// flags and the rest) as version 1 or 2 writes them; continuations queued.
std::string scan_messages(const std::vector<unsigned char>& bytes, std::size_t pos, std::size_t end, int version,
                          bool creation_order, HeaderFacts& facts, std::vector<Block>& blocks) {
  const std::size_t prefix = version == 1 ? 8 : (creation_order ? 6 : 4);
  while (end - pos >= prefix) {
    unsigned type;
    std::size_t size;
    unsigned flags;
    if (version == 1) {
      type = static_cast<unsigned>(le(&bytes[pos], 2));
      size = static_cast<std::size_t>(le(&bytes[pos + 2], 2));
      flags = bytes[pos + 4];
    } else {
      type = bytes[pos];
      size = static_cast<std::size_t>(le(&bytes[pos + 1], 2));
      flags = bytes[pos + 3];
    }
    pos += prefix;
    if (size > end - pos) return "a header message runs past its block";
    const unsigned char* data = bytes.data() + pos;
    if (type == kLayout) {
      ++facts.layouts;
      facts.shared_layout = facts.shared_layout || (flags & 0x02u) != 0;
      facts.layout.assign(data, data + size);
    } else if (type == kExternalFiles) {
      facts.external = true;
    } else if (type == kContinuation) {
      if (size < 16) return "a short continuation message";
      blocks.push_back({le(data, 8), le(data + 8, 8)});
    }
    pos += size;
  }
  return {};
}

std::string read_header(const RawFile& file, std::uint64_t address, HeaderFacts& facts) {
  unsigned char head[34];  // a version 2 header's prefix: 6 bytes, times 16, phase values 4, a size of up to 8
  const std::uint64_t left = address < file.size() ? file.size() - address : 0;
  const std::size_t head_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, left));
  if (head_bytes < 16) return "the object header lies beyond the end of the file";
  std::string why = file.read(address, head_bytes, head);
  if (!why.empty()) return "the object header: " + why;

  int version = 0;
  bool creation_order = false;
  std::vector<Block> blocks;
  std::uint64_t first_start = 0, first_length = 0;
  if (head[0] == 1) {
    version = 1;
    first_start = address + 16;
    first_length = le(head + 8, 4);
  } else if (std::memcmp(head, "OHDR", 4) == 0 && head[4] == 2) {
    version = 2;
    const unsigned flags = head[5];
    creation_order = (flags & 0x04u) != 0;
    std::size_t pos = 6;
    if (flags & 0x20u) pos += 16;
    if (flags & 0x10u) pos += 4;
    const std::size_t width = std::size_t{1} << (flags & 3u);
    if (pos + width > head_bytes) return "a short object header";
    first_length = le(head + pos, width);
    first_start = address + pos + width;
  } else {
    return "an object header of an unknown version";
  }
  blocks.push_back({first_start, first_length});

  std::unordered_set<std::uint64_t> seen;
  std::vector<unsigned char> bytes;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b >= kMostHeaderBlocks) return "an object header of too many blocks";
    std::uint64_t start = blocks[b].address;
    std::uint64_t length = blocks[b].length;
    if (!seen.insert(start).second) return "an object header block read twice";
    if (length > kMostHeaderBlockBytes) return "an object header block too long";
    if (version == 2 && b > 0) {
      // A continuation block: "OCHK", the messages, a checksum.
      if (length < 8) return "a short continuation block";
      unsigned char sig[4];
      why = file.read(start, 4, sig);
      if (!why.empty()) return "an object header block: " + why;
      if (std::memcmp(sig, "OCHK", 4) != 0) return "a continuation block without its signature";
      start += 4;
      length -= 8;
    }
    bytes.resize(static_cast<std::size_t>(length));
    why = file.read(start, bytes.size(), bytes.data());
    if (!why.empty()) return "an object header block: " + why;
    why = scan_messages(bytes, 0, bytes.size(), version, creation_order, facts, blocks);
    if (!why.empty()) return why;
  }
  return {};
}

// One key of a node of raw-data chunks for a one-dimensional dataset: the chunk's stored size,
// its filter mask and its offsets (the element's, then 0 for the bytes of an element).
// Keys order by their offsets, the element's first (the last chunk's right key may differ from
// its left key only in the second).
struct Key {
  std::uint32_t size;
  std::uint32_t mask;
  std::uint64_t offset;
  std::uint64_t offset_bytes;
  std::pair<std::uint64_t, std::uint64_t> at() const { return {offset, offset_bytes}; }
};
using Coordinate = std::pair<std::uint64_t, std::uint64_t>;
constexpr std::size_t kKeyBytes = 4 + 4 + 2 * 8;

struct Walk {
  const RawFile& file;
  const ChunkShape& shape;
  std::uint64_t first, end;  // chunks asked
  ChunkTable& out;
  std::vector<bool> found;
  std::unordered_set<std::uint64_t> visited;

  // The node at address of `level`, whose keys lie in [lo, hi].
  std::string visit(std::uint64_t address, unsigned level, Coordinate lo, Coordinate hi) {
    const std::size_t two_k = 2 * static_cast<std::size_t>(shape.btree_k);
    const std::size_t node_bytes = 24 + two_k * kOffsetBytes + (two_k + 1) * kKeyBytes;
    if (address == kUndefined) return "a B-tree child at an undefined address";
    if (!visited.insert(address).second) return "a B-tree node reached twice";
    out.nodes.push_back(address);
    // Each level's node is read into its own bytes: the recursion below keeps the parent's.
    std::vector<unsigned char> bytes(node_bytes);
    std::string why = file.read(address, node_bytes, bytes.data());
    if (!why.empty()) return "a B-tree node: " + why;
    const unsigned char* p = bytes.data();
    if (std::memcmp(p, "TREE", 4) != 0) return "a B-tree node without its signature";
    if (p[4] != 1) return "a B-tree node not of raw-data chunks";
    if (p[5] != level) return "a B-tree node of the wrong level";
    const std::size_t entries = static_cast<std::size_t>(le(p + 6, 2));
    if (entries == 0 || entries > two_k) return "a B-tree node of " + std::to_string(entries) + " entries";
    const std::uint64_t chunk = shape.chunk_elements;
    std::vector<Key> keys(entries + 1);
    std::vector<std::uint64_t> children(entries);
    const unsigned char* q = p + 24;
    for (std::size_t i = 0; i <= entries; ++i) {
      keys[i] = {static_cast<std::uint32_t>(le(q, 4)), static_cast<std::uint32_t>(le(q + 4, 4)), le(q + 8, 8),
                 le(q + 16, 8)};
      q += kKeyBytes;
      if (i < entries) {
        children[i] = le(q, 8);
        q += kOffsetBytes;
      }
      // A chunk's own key starts at an element; the right keys (one past a chunk) may not.
      if (level == 0 && i < entries && keys[i].offset_bytes != 0) return "a chunk's key with an offset inside an element";
      if (i > 0 && keys[i].at() <= keys[i - 1].at()) return "B-tree keys out of order";
    }
    if (keys[0].at() < lo || keys[entries].at() > hi) return "B-tree keys outside their parent's";
    const Coordinate asked_from{first * chunk, 0};
    const Coordinate asked_to{end * chunk, 0};
    for (std::size_t i = 0; i < entries; ++i) {
      const Coordinate from = keys[i].at();
      const Coordinate to = keys[i + 1].at();
      if (level > 0) {
        // Child i holds the chunks of coordinates [from, to).
        if (to > asked_from && from < asked_to) {
          why = visit(children[i], level - 1, from, to);
          if (!why.empty()) return why;
        }
        continue;
      }
      if (from.first % chunk != 0) return "a chunk at an offset not a multiple of the chunk's";
      const std::uint64_t k = from.first / chunk;
      if (k < first || k >= end) continue;
      const std::uint64_t at = children[i];
      const std::uint32_t size = keys[i].size;
      if (size == 0) return "a stored chunk of 0 bytes";
      if (at == kUndefined || at > file.size() || size > file.size() - at) {
        return "a stored chunk beyond the end of the file";
      }
      if (found[k - first]) return "a chunk stored twice";
      found[k - first] = true;
      out.chunks[k - first] = {at, size, keys[i].mask};
    }
    return {};
  }
};

}  // namespace

std::string read_chunk_table(const RawFile& file, std::uint64_t header_address, const ChunkShape& shape,
                             std::uint64_t first, std::uint64_t end, ChunkTable& out) {
  out = ChunkTable();
  out.first = first;
  if (!file.is_open()) return "the file is not open";
  if (shape.chunk_elements == 0) return "the dataset is not chunked";
  if (shape.btree_k == 0 || shape.btree_k > 32768) return "a B-tree K of " + std::to_string(shape.btree_k);
  const std::uint64_t chunks = shape.length / shape.chunk_elements + (shape.length % shape.chunk_elements != 0);
  if (first > end || end > chunks) return "chunks asked beyond the dataset's";
  std::string why = check_superblock(file);
  if (!why.empty()) return why;

  HeaderFacts facts;
  why = read_header(file, header_address, facts);
  if (!why.empty()) return why;
  if (facts.external) return "the dataset's elements are in external files";
  if (facts.layouts != 1) return "an object header of " + std::to_string(facts.layouts) + " layout messages";
  if (facts.shared_layout) return "a shared layout message";
  const std::vector<unsigned char>& m = facts.layout;
  if (m.size() < 2) return "a short layout message";
  if (m[0] != 3) return "a layout message of version " + std::to_string(m[0]);
  if (m[1] != 2) return "the dataset is not chunked";
  // Version 3, chunked: dimensionality (the rank and one), the B-tree's address, the chunk's sizes
  // (the last one an element's bytes).
  if (m.size() < 3 + 8 + 2 * 4) return "a short layout message";
  if (m[2] != 2) return "a dataset of rank " + std::to_string(static_cast<int>(m[2]) - 1);
  const std::uint64_t root = le(&m[3], 8);
  if (le(&m[11], 4) != shape.chunk_elements || le(&m[15], 4) != shape.element_bytes) {
    return "a layout message of another chunk shape";
  }
  if (root == kUndefined) return "no chunk stored";

  out.chunks.assign(static_cast<std::size_t>(end - first), StoredChunk{});
  if (first == end) return {};
  unsigned char head[6];
  why = file.read(root, sizeof head, head);
  if (!why.empty()) return "the B-tree's root: " + why;
  const unsigned level = head[5];
  if (level > kMostLevels) return "a B-tree of " + std::to_string(level) + " levels";
  out.root_level = level;
  Walk walk{file, shape, first, end, out, std::vector<bool>(out.chunks.size(), false), {}};
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  why = walk.visit(root, level, {0, 0}, {kMost, kMost});
  if (!why.empty()) return why;
  for (std::size_t i = 0; i < walk.found.size(); ++i) {
    if (!walk.found[i]) return "chunk " + std::to_string(first + i) + " is not stored";
  }
  return {};
}

}  // namespace bead

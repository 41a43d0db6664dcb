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
#include "common/input/hdf5_format.h"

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

// The sizes of addresses and lengths the superblock gives (read_superblock takes only 8).
constexpr unsigned kOffsetBytes = 8;
constexpr unsigned kMostLevels = 32;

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
  std::uint64_t bound;  // every node and chunk lies below it
  const ChunkShape& shape;
  std::uint64_t first, end;  // chunks asked
  ChunkTable& out;
  std::vector<bool> found;
  std::unordered_set<std::uint64_t> visited;

  // The node at address of `level`, whose keys lie in [lo, hi].
  std::string visit(std::uint64_t address, unsigned level, Coordinate lo, Coordinate hi) {
    const std::size_t two_k = 2 * static_cast<std::size_t>(shape.btree_k);
    const std::size_t node_bytes = 24 + two_k * kOffsetBytes + (two_k + 1) * kKeyBytes;
    if (address == kHdf5Undefined) return "a B-tree child at an undefined address";
    if (!visited.insert(address).second) return "a B-tree node reached twice";
    out.nodes.push_back(address);
    // Each level's node is read into its own bytes: the recursion below keeps the parent's.
    std::vector<unsigned char> bytes(node_bytes);
    if (address > bound || node_bytes > bound - address) return "a B-tree node beyond the end of the file";
    std::string why = file.read(address, node_bytes, bytes.data());
    if (!why.empty()) return "a B-tree node: " + why;
    const unsigned char* p = bytes.data();
    if (std::memcmp(p, "TREE", 4) != 0) return "a B-tree node without its signature";
    if (p[4] != 1) return "a B-tree node not of raw-data chunks";
    if (p[5] != level) return "a B-tree node of the wrong level";
    const std::size_t entries = static_cast<std::size_t>(hdf5_le(p + 6, 2));
    if (entries == 0 || entries > two_k) return "a B-tree node of " + std::to_string(entries) + " entries";
    const std::uint64_t chunk = shape.chunk_elements;
    std::vector<Key> keys(entries + 1);
    std::vector<std::uint64_t> children(entries);
    const unsigned char* q = p + 24;
    for (std::size_t i = 0; i <= entries; ++i) {
      keys[i] = {static_cast<std::uint32_t>(hdf5_le(q, 4)), static_cast<std::uint32_t>(hdf5_le(q + 4, 4)),
                 hdf5_le(q + 8, 8), hdf5_le(q + 16, 8)};
      q += kKeyBytes;
      if (i < entries) {
        children[i] = hdf5_le(q, 8);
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
      if (at == kHdf5Undefined || at > bound || size > bound - at) {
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

std::string read_chunk_tree(const RawFile& file, std::uint64_t bound, std::uint64_t root, const ChunkShape& shape,
                            std::uint64_t first, std::uint64_t end, ChunkTable& out) {
  out = ChunkTable();
  out.first = first;
  if (!file.is_open()) return "the file is not open";
  if (shape.chunk_elements == 0) return "the dataset is not chunked";
  if (shape.btree_k == 0 || shape.btree_k > 32768) return "a B-tree K of " + std::to_string(shape.btree_k);
  const std::uint64_t chunks = shape.length / shape.chunk_elements + (shape.length % shape.chunk_elements != 0);
  if (first > end || end > chunks) return "chunks asked beyond the dataset's";
  if (root == kHdf5Undefined) return "no chunk stored";
  bound = std::min(bound, file.size());
  out.chunks.assign(static_cast<std::size_t>(end - first), StoredChunk{});
  if (first == end) return {};
  unsigned char head[6];
  if (root > bound || bound - root < sizeof head) return "the B-tree's root: beyond the end of the file";
  std::string why = file.read(root, sizeof head, head);
  if (!why.empty()) return "the B-tree's root: " + why;
  const unsigned level = head[5];
  if (level > kMostLevels) return "a B-tree of " + std::to_string(level) + " levels";
  out.root_level = level;
  Walk walk{file, bound, shape, first, end, out, std::vector<bool>(out.chunks.size(), false), {}};
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  why = walk.visit(root, level, {0, 0}, {kMost, kMost});
  if (!why.empty()) return why;
  for (std::size_t i = 0; i < walk.found.size(); ++i) {
    if (!walk.found[i]) return "chunk " + std::to_string(first + i) + " is not stored";
  }
  return {};
}

std::string read_chunk_table(const RawFile& file, std::uint64_t header_address, const ChunkShape& shape,
                             std::uint64_t first, std::uint64_t end, ChunkTable& out) {
  out = ChunkTable();
  out.first = first;
  if (!file.is_open()) return "the file is not open";
  if (shape.chunk_elements == 0) return "the dataset is not chunked";
  const std::uint64_t chunks = shape.length / shape.chunk_elements + (shape.length % shape.chunk_elements != 0);
  if (first > end || end > chunks) return "chunks asked beyond the dataset's";
  Hdf5Superblock sb;
  std::string why = read_superblock(file, sb);
  if (!why.empty()) return why;
  Hdf5ObjectHeader header;
  why = read_object_header(file, sb, header_address, header);
  if (!why.empty()) return why;
  int layouts = 0;
  const Hdf5Message* m = header.find(kMsgLayout, &layouts);
  if (layouts != 1) return "an object header of " + std::to_string(layouts) + " layout messages";
  Hdf5Layout layout;
  why = decode_layout(m->data, layout);
  if (!why.empty()) return why;
  if (layout.cls != Hdf5Layout::Class::kChunked) return "the dataset is not chunked";
  if (layout.chunk_elements != shape.chunk_elements || layout.chunk_element_bytes != shape.element_bytes) {
    return "a layout message of another chunk shape";
  }
  return read_chunk_tree(file, sb.eof, layout.address, shape, first, end, out);
}

}  // namespace bead

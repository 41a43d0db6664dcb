// An HDF5 file's groups, datasets and attributes read from its bytes.
#include "common/input/hdf5_metadata.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "common/input/chunk_decode.h"

namespace bead {

namespace {

constexpr std::size_t kEntryBytes = 40;       // a symbol table entry of 8-byte addresses
constexpr std::uint64_t kFreeNull = 1;        // the end of a local heap's free list
// Bounds the buffer read_heap allocates: the size comes from the file, so a damaged header could
// otherwise ask for any amount of memory. It is 64 MiB.
constexpr std::uint64_t kMostHeapBytes = std::uint64_t{1} << 26;
// Bounds the recursion of GroupWalk::node, whose depth is the level byte stored in the root node;
// that byte could say up to 255.
constexpr unsigned kMostGroupLevels = 32;
// The most element bytes one read converts through this reader at once.
constexpr std::uint64_t kMostReadBytes = std::uint64_t{1} << 31;

// A list of what a group may hold, not of what it may not: load refuses the whole object on any
// other type, so a message this reader does not know is never passed over in silence.
bool group_message(unsigned type) {
  switch (type) {
    case kMsgNil: case kMsgSymbolTable: case kMsgLinkInfo: case kMsgGroupInfo: case kMsgLink: case kMsgAttribute:
    case kMsgAttributeInfo: case kMsgContinuation: case kMsgModified: case kMsgModifiedOld: case kMsgComment:
      return true;
    default:
      return false;
  }
}

// The same rule for datasets. Link, link info and symbol table messages are left out, since an
// object holding them is no plain dataset.
bool dataset_message(unsigned type) {
  switch (type) {
    case kMsgNil: case kMsgDataspace: case kMsgDatatype: case kMsgFillOld: case kMsgFill: case kMsgLayout:
    case kMsgFilters: case kMsgAttribute: case kMsgAttributeInfo: case kMsgContinuation: case kMsgModified:
    case kMsgModifiedOld: case kMsgComment:
      return true;
    default:
      return false;
  }
}

// A group's local heap: the names of its links.
struct LocalHeap {
  // The heap's whole data segment. B-tree keys and symbol table entries hold offsets into it
  // instead of the names themselves.
  std::vector<unsigned char> data;
  // The NUL-terminated string at offset: false when it does not lie in the heap.
  bool name(std::uint64_t offset, std::string& out) const {
    // This test comes first so that the subtraction below cannot wrap, and so that memchr searches
    // at least one byte.
    if (offset >= data.size()) return false;
    const void* nul = std::memchr(data.data() + offset, 0, data.size() - static_cast<std::size_t>(offset));
    if (nul == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(data.data() + offset), static_cast<const unsigned char*>(nul) - (data.data() + offset));
    return true;
  }
};

// Reads the fixed header, then the data segment it points to, then follows the free list only to
// check it: names are looked up by offset and never need the list. On a refusal out may already be
// filled and is not to be used.
std::string read_heap(const RawFile& file, const Hdf5Superblock& sb, std::uint64_t address, LocalHeap& out) {
  unsigned char h[32];
  if (!sb.holds(address, sizeof h)) return "a local heap beyond the end of the file";
  std::string why = file.read(address, sizeof h, h);
  if (!why.empty()) return "a local heap: " + why;
  if (std::memcmp(h, "HEAP", 4) != 0 || h[4] != 0) return "a local heap without its signature or of another version";
  const std::uint64_t size = hdf5_le(h + 8, 8);
  std::uint64_t free = hdf5_le(h + 16, 8);
  const std::uint64_t data = hdf5_le(h + 24, 8);
  if (size > kMostHeapBytes || !sb.holds(data, size)) return "a local heap's data beyond the end of the file";
  out.data.resize(static_cast<std::size_t>(size));
  why = file.read(data, out.data.size(), out.data.data());
  if (!why.empty()) return "a local heap: " + why;
  // The free list, as HDF5 reads it with the heap.
  for (std::uint64_t blocks = 0; free != kFreeNull; ++blocks) {
    // A free block takes at least 16 bytes (next offset, then length), so a longer chain than the
    // heap has room for must be going round in a circle. With size 64, the pass at blocks 5 is
    // refused. free >= size is tested before size - free, which would wrap otherwise.
    if (blocks > size / 16 || free >= size || size - free < 16) return "a local heap's free list out of its heap";
    const std::uint64_t next = hdf5_le(&out.data[static_cast<std::size_t>(free)], 8);
    const std::uint64_t length = hdf5_le(&out.data[static_cast<std::size_t>(free) + 8], 8);
    if (length > size - free) return "a local heap's free block out of its heap";
    free = next;
  }
  return {};
}

// The walk of a group's B-tree: its symbol table nodes' entries in order, each name inside the
// keys of the nodes above it (so that HDF5's search by the keys finds every name it lists).
struct GroupWalk {
  const RawFile& file;
  const Hdf5Superblock& sb;
  const LocalHeap& heap;
  std::vector<std::pair<std::string, std::uint64_t>>& links;
  // Addresses of B-tree nodes and symbol table nodes together. A node met again is refused, which
  // ends a cycle and keeps one node from being listed under two parents.
  std::unordered_set<std::uint64_t> seen;

  // Visits one node and then its children in key order, appending to links through symbols(). lo
  // and hi are the bounds set by the nodes above; both are null at the root, where nothing bounds
  // the names yet.
  std::string node(std::uint64_t address, unsigned level, bool root, const std::string* lo, const std::string* hi) {
    if (!seen.insert(address).second) return "a group's B-tree node reached twice";
    const std::size_t two_k = 2 * static_cast<std::size_t>(sb.group_internal_k);
    // A node is read at its full capacity, whatever it uses: 24 bytes of header, 2k children and
    // 2k + 1 keys of 8 bytes. For k = 16 that is 24 + 256 + 264 = 544 bytes. As entries is held to
    // two_k below, every key and child then lies inside b.
    const std::size_t bytes = 24 + two_k * 8 + (two_k + 1) * 8;
    if (address == kHdf5Undefined || !sb.holds(address, bytes)) return "a group's B-tree node beyond the end of the file";
    std::vector<unsigned char> b(bytes);
    std::string why = file.read(address, bytes, b.data());
    if (!why.empty()) return "a group's B-tree node: " + why;
    if (std::memcmp(b.data(), "TREE", 4) != 0 || b[4] != 0) return "a group's B-tree node without its signature";
    if (b[5] != level) return "a group's B-tree node of the wrong level";
    const std::size_t entries = static_cast<std::size_t>(hdf5_le(&b[6], 2));
    // Only a root that is also a leaf may be empty: that is a group without links.
    if (entries > two_k || (entries == 0 && !(root && level == 0))) return "a group's B-tree node of " + std::to_string(entries) + " entries";
    std::vector<std::string> keys(entries + 1);
    std::vector<std::uint64_t> children(entries);
    for (std::size_t i = 0; i <= entries; ++i) {
      // Keys and children alternate, with one key more than children. For two entries the keys are
      // at bytes 24, 40 and 56 and the children at 32 and 48, so the last key must not be followed
      // by a child read.
      const unsigned char* at = &b[24 + i * 16];
      if (!heap.name(hdf5_le(at, 8), keys[i])) return "a group's B-tree key outside its heap";
      if (i < entries) children[i] = hdf5_le(at + 8, 8);
      // Equal neighbours pass here, but the child between them can then hold no name, because
      // symbols() wants lo < name <= hi.
      if (i > 0 && keys[i] < keys[i - 1]) return "a group's B-tree keys out of order";
    }
    for (std::size_t i = 0; i < entries; ++i) {
      // The child gets the narrower of its own keys and the bounds from above: under bounds "b"
      // and "m", a child between keys "a" and "f" is held to "b" and "f". The pointers refer to
      // keys in this frame, which outlives the call below.
      const std::string* l = lo != nullptr && *lo > keys[i] ? lo : &keys[i];
      const std::string* h = hi != nullptr && *hi < keys[i + 1] ? hi : &keys[i + 1];
      // Level 0 is the lowest B-tree level, and its children are symbol table nodes rather than
      // further B-tree nodes.
      why = level > 0 ? node(children[i], level - 1, false, l, h) : symbols(children[i], *l, *h);
      if (!why.empty()) return why;
    }
    return {};
  }

  std::string symbols(std::uint64_t address, const std::string& lo, const std::string& hi) {
    if (!seen.insert(address).second) return "a symbol table node reached twice";
    const std::size_t most = 2 * static_cast<std::size_t>(sb.group_leaf_k);
    // Full capacity again, so that each entry up to most lies in b: for group_leaf_k = 4, 8 + 8 *
    // 40 = 328 bytes.
    const std::size_t bytes = 8 + most * kEntryBytes;
    if (address == kHdf5Undefined || !sb.holds(address, bytes)) return "a symbol table node beyond the end of the file";
    std::vector<unsigned char> b(bytes);
    std::string why = file.read(address, bytes, b.data());
    if (!why.empty()) return "a symbol table node: " + why;
    if (std::memcmp(b.data(), "SNOD", 4) != 0 || b[4] != 1) return "a symbol table node without its signature";
    const std::size_t n = static_cast<std::size_t>(hdf5_le(&b[6], 2));
    if (n > most) return "a symbol table node of " + std::to_string(n) + " entries";
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char* e = &b[8 + i * kEntryBytes];
      std::string name;
      if (!heap.name(hdf5_le(e, 8), name)) return "a symbol's name outside its heap";
      const std::uint64_t header = hdf5_le(e + 8, 8);
      const std::uint64_t cache = hdf5_le(e + 16, 4);
      // links keeps a name and an object header address, which cannot express a link that stands
      // for a path, so such an entry refuses the group.
      if (cache > 1) return "a symbol caching a link";
      // The lower key is exclusive and the upper one inclusive: between "a" and "count", "count"
      // is accepted and "a" is not.
      if (name.empty() || !(lo < name) || hi < name) return "a symbol outside its B-tree keys";
      // links.back() may come from the previous symbol table node, so the order is strict over the
      // whole group. That rules out duplicates and gives find the sorted list its binary search
      // needs.
      if (!links.empty() && !(links.back().first < name)) return "symbols out of order";
      links.emplace_back(std::move(name), header);
    }
    return {};
  }
};

// The zlib stream's two-byte header as zlib takes it: deflate, a window of at most 32 KiB, no
// preset dictionary, its check bits right.
bool zlib_header(const unsigned char* p, std::size_t n) {
  // Six bytes are the header and the four of the Adler-32 at the end. The common header 0x78 0x9c
  // passes: method 8, window code 7, no dictionary bit, and 0x789c = 30876 = 31 * 996.
  return n >= 6 && (p[0] & 0x0fu) == 8 && (p[0] >> 4) <= 7 && (p[1] & 0x20u) == 0 && ((p[0] << 8) | p[1]) % 31 == 0;
}

// Element i of little-endian bytes of elements of type t, as HDF5 converts it (a C cast): an
// integer to Out, a float to double.  (Kept apart from the pixels' decoders, whose loops are hot.)
template <class Out>
Out element(const unsigned char* bytes, const Hdf5Type& t, std::size_t i) {
  const unsigned char* p = bytes + i * t.size;
  if (t.cls == Hdf5Type::Class::kFloat) {
    if (t.size == 4) {
      float f;
      std::memcpy(&f, p, 4);
      return static_cast<Out>(f);
    }
    double d;
    std::memcpy(&d, p, 8);
    return static_cast<Out>(d);
  }
  const std::uint64_t v = hdf5_le(p, t.size);
  if (!t.is_signed) return static_cast<Out>(v);
  // Moves the element's sign bit to bit 63, so that the signed shift back copies it downwards. The
  // two bytes 0xfffe give a shift of 48, then 0xfffe000000000000, then -2. For 8 bytes the shift
  // is 0.
  const unsigned shift = static_cast<unsigned>(64 - 8 * t.size);
  return static_cast<Out>(static_cast<std::int64_t>(v << shift) >> shift);
}

}  // namespace

// Must succeed before any other query: the others use sb_ for bounds and B-tree sizes, and find
// starts at root_.
std::string Hdf5Metadata::open() {
  std::string why = read_superblock(file_, sb_);
  if (!why.empty()) return why;
  root_ = sb_.root_header;
  const Hdf5Object* root = nullptr;
  why = load(root_, root);
  if (!why.empty()) return why;
  if (root->kind != Hdf5Object::Kind::kGroup) return "a root object that is not a group";
  return {};
}

// Returns the object at a header address, parsing it on first use. Only accepted objects enter
// objects_, so a refused one is parsed and refused again next time. Nothing is ever removed, so
// the pointers given out last as long as this Hdf5Metadata. The map changes without a lock: calls
// to find must not overlap.
std::string Hdf5Metadata::load(std::uint64_t address, const Hdf5Object*& out) {
  out = nullptr;
  if (auto it = objects_.find(address); it != objects_.end()) {
    out = it->second.get();
    return {};
  }
  auto object = std::make_unique<Hdf5Object>();
  object->address = address;
  std::string why = read_object_header(file_, sb_, address, object->header);
  if (!why.empty()) return why;
  const Hdf5ObjectHeader& h = object->header;
  int tables = 0, infos = 0, types = 0, spaces = 0;
  const Hdf5Message* table = h.find(kMsgSymbolTable, &tables);
  const Hdf5Message* info = h.find(kMsgLinkInfo, &infos);
  h.find(kMsgDatatype, &types);
  h.find(kMsgDataspace, &spaces);
  // The kind follows from the messages present: exactly one symbol table or link info and neither
  // type nor space is a group; one type, one space and a layout is a dataset. Any mixture is
  // refused. It also means info is not null whenever table is.
  if (tables + infos == 1 && types + spaces == 0) {
    object->kind = Hdf5Object::Kind::kGroup;
    for (const Hdf5Message& m : h.messages) {
      if (!group_message(m.type)) return "a group holding a message of type " + std::to_string(m.type);
    }
    if (table != nullptr) {
      if (h.find(kMsgLink) != nullptr) return "a symbol table group holding links";
      why = load_symbol_table(*object);
    } else {
      why = check_link_info(info->data);
      for (const Hdf5Message& m : h.messages) {
        if (!why.empty()) break;
        if (m.type == kMsgGroupInfo) why = check_group_info(m.data);
        if (m.type != kMsgLink) continue;
        std::pair<std::string, std::uint64_t> link;
        why = decode_link(m.data, link.first, link.second);
        object->links.push_back(std::move(link));
      }
      // Link messages come in header order, while find searches by name. Sorting also brings equal
      // names together, so comparing neighbours finds every duplicate.
      std::sort(object->links.begin(), object->links.end());
      for (std::size_t i = 1; why.empty() && i < object->links.size(); ++i) {
        if (object->links[i].first == object->links[i - 1].first) why = "a group of two links of one name";
      }
    }
    if (!why.empty()) return why;
  } else if (tables + infos == 0 && types == 1 && spaces == 1 && h.find(kMsgLayout) != nullptr) {
    object->kind = Hdf5Object::Kind::kDataset;
    for (const Hdf5Message& m : h.messages) {
      if (!dataset_message(m.type)) return "a dataset holding a message of type " + std::to_string(m.type);
    }
  } else {
    return "an object neither a group nor a dataset";
  }
  // The attributes: all of them, as HDF5 decodes each when it looks one up.
  for (const Hdf5Message& m : h.messages) {
    // A refusal here does not fail the object, whose links or data can still be used. All its
    // attributes are dropped and the reason kept, so that attribute() gives the reason instead of
    // reporting an existing attribute as absent.
    std::string refused;
    if (m.type == kMsgAttributeInfo) refused = check_attribute_info(m.data);
    if (m.type == kMsgAttribute) {
      Hdf5Attribute a;
      refused = decode_attribute(m.data, a);
      for (const Hdf5Attribute& b : object->attributes) {
        if (refused.empty() && b.name == a.name) refused = "two attributes of one name";
      }
      object->attributes.push_back(std::move(a));
    }
    if (!refused.empty()) {
      object->attributes_refused = refused;
      object->attributes.clear();
      break;
    }
  }
  // Taken before the move, which empties object; the pointee itself stays where it is.
  out = object.get();
  objects_.emplace(address, std::move(object));
  return {};
}

// Fills group.links. The heap is read before the tree because each key and symbol name is an
// offset into it. The caller has already found the symbol table message, so the lookup below is
// not null.
std::string Hdf5Metadata::load_symbol_table(Hdf5Object& group) {
  std::uint64_t btree = 0, heap_address = 0;
  std::string why = decode_symbol_table(group.header.find(kMsgSymbolTable)->data, btree, heap_address);
  if (!why.empty()) return why;
  LocalHeap heap;
  why = read_heap(file_, sb_, heap_address, heap);
  if (!why.empty()) return why;
  // Six bytes are enough to learn the root's level, which node() needs in advance to check each
  // level on the way down. node() then reads this node again in full and checks its signature.
  unsigned char head[6];
  if (btree == kHdf5Undefined || !sb_.holds(btree, sizeof head)) return "a group's B-tree beyond the end of the file";
  why = file_.read(btree, sizeof head, head);
  if (!why.empty()) return "a group's B-tree: " + why;
  if (head[5] > kMostGroupLevels) return "a group's B-tree of too many levels";
  GroupWalk walk{file_, sb_, heap, group.links, {}};
  return walk.node(btree, head[5], true, nullptr, nullptr);
}

std::string Hdf5Metadata::find(const std::string& path, const Hdf5Object*& out) {
  out = nullptr;
  // Skips leading slashes. For "" and "/" this gives npos, the loop does not run and the root is
  // the answer.
  std::size_t pos = path.find_first_not_of('/');
  const Hdf5Object* at = nullptr;
  std::string why = load(root_, at);
  if (!why.empty()) return why;
  while (pos != std::string::npos && pos < path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string name = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // Refuses "a//b", whose second component is empty, and "a/", whose last slash ends the path.
    if (name.empty() || name == "." || (slash != std::string::npos && slash + 1 == path.size())) {
      return "a path of an empty or '.' component";
    }
    // A path that goes on below a dataset names nothing: this is the answer "no such object", not
    // a refusal.
    if (at->kind != Hdf5Object::Kind::kGroup) return {};
    const auto it = std::lower_bound(at->links.begin(), at->links.end(), name,
                                     [](const auto& link, const std::string& n) { return link.first < n; });
    if (it == at->links.end() || it->first != name) return {};
    why = load(it->second, at);
    if (!why.empty()) return why;
    pos = slash == std::string::npos ? slash : slash + 1;
  }
  out = at;
  return {};
}

std::string Hdf5Metadata::dataset(const Hdf5Object& object, Hdf5DatasetFacts& out) const {
  out = Hdf5DatasetFacts();
  if (object.kind != Hdf5Object::Kind::kDataset) return "not a dataset";
  const Hdf5ObjectHeader& h = object.header;
  int layouts = 0, filters = 0, fills = 0, old_fills = 0;
  const Hdf5Message* layout = h.find(kMsgLayout, &layouts);
  const Hdf5Message* pipeline = h.find(kMsgFilters, &filters);
  const Hdf5Message* fill = h.find(kMsgFill, &fills);
  const Hdf5Message* old_fill = h.find(kMsgFillOld, &old_fills);
  if (layouts != 1 || filters > 1 || fills > 1 || old_fills > 1) return "a dataset of repeated messages";
  Hdf5Space space;
  // No null check is needed here or for the datatype: load makes an object a dataset only when it
  // has exactly one of each.
  const std::vector<unsigned char>& s = h.find(kMsgDataspace)->data;
  std::string why = decode_dataspace(s.data(), s.size(), space);
  if (!why.empty()) return why;
  if (space.scalar || space.rank != 1) return "a dataset not of one dimension";
  out.length = space.length;
  const std::vector<unsigned char>& t = h.find(kMsgDatatype)->data;
  why = decode_datatype(t.data(), t.size(), out.type);
  if (!why.empty()) return why;
  if (out.type.cls == Hdf5Type::Class::kVlen) return "a dataset of variable-length elements";
  if (fill != nullptr && !(why = check_fill_value(*fill)).empty()) return why;
  if (old_fill != nullptr && !(why = check_fill_value(*old_fill)).empty()) return why;
  why = decode_layout(layout->data, out.layout);
  if (!why.empty()) return why;
  const std::uint64_t size = out.type.size;
  // Tells whether length * size fits in 64 bits; for 8-byte elements the limit is 2^61 - 1. The
  // cases below test it before they multiply, so a wrapped product cannot match the stored size.
  const bool fits = out.length <= std::numeric_limits<std::uint64_t>::max() / size;
  switch (out.layout.cls) {
    case Hdf5Layout::Class::kCompact:
      if (pipeline != nullptr || !fits || out.layout.size != out.length * size) return "a compact dataset of another size";
      // Copied out of the header message, so that element_bytes can serve a compact dataset from
      // the facts alone.
      out.compact.assign(layout->data.begin() + static_cast<std::ptrdiff_t>(out.layout.compact_at),
                         layout->data.begin() + static_cast<std::ptrdiff_t>(out.layout.compact_at + out.layout.size));
      return {};
    case Hdf5Layout::Class::kContiguous:
      if (pipeline != nullptr || !fits || out.layout.size != out.length * size) return "a contiguous dataset of another size";
      if (out.layout.address == kHdf5Undefined || !sb_.holds(out.layout.address, out.layout.size)) {
        return "a contiguous dataset not stored in the file";
      }
      return {};
    case Hdf5Layout::Class::kChunked:
      // element_bytes works out chunk sizes from the datatype, so the layout's own element size
      // has to agree with it.
      if (out.layout.chunk_element_bytes != size) return "chunks of another element size";
      if (pipeline != nullptr) return decode_filters(pipeline->data, out.type.size, out.filters);
      return {};
  }
  return "an unknown layout";
}

std::string Hdf5Metadata::attribute(const Hdf5Object& object, const std::string& name, const Hdf5Attribute*& out) const {
  out = nullptr;
  // Comes before the search: the list is empty after a refusal, and searching it would wrongly
  // answer that there is no such attribute.
  if (!object.attributes_refused.empty()) return object.attributes_refused;
  for (const Hdf5Attribute& a : object.attributes) {
    if (a.name == name) out = &a;
  }
  return {};
}

// first and end count chunks, not elements; element_bytes makes that conversion.
std::string Hdf5Metadata::chunk_table(const Hdf5DatasetFacts& d, std::uint64_t first, std::uint64_t end,
                                      ChunkTable& out) const {
  out = ChunkTable();
  if (d.layout.cls != Hdf5Layout::Class::kChunked) return "the dataset is not chunked";
  const ChunkShape shape{d.length, d.layout.chunk_elements, d.type.size, sb_.chunk_k};
  return read_chunk_tree(file_, sb_.eof, d.layout.address, shape, first, end, out);
}

std::string Hdf5Metadata::element_bytes(const Hdf5DatasetFacts& d, std::uint64_t start, std::uint64_t count,
                                        std::vector<unsigned char>& out) const {
  const std::size_t size = d.type.size;
  // The order matters: start is checked before it is subtracted, and the last test divides instead
  // of multiplying, so nothing wraps. For 8-byte elements one read is limited to 2^28 elements.
  if (start > d.length || count > d.length - start || count > kMostReadBytes / size) return "a read too large";
  out.resize(static_cast<std::size_t>(count) * size);
  // Must return here: with start 0, start + count - 1 below would wrap.
  if (count == 0) return {};
  switch (d.layout.cls) {
    case Hdf5Layout::Class::kCompact:
      std::memcpy(out.data(), d.compact.data() + start * size, out.size());
      return {};
    case Hdf5Layout::Class::kContiguous:
      return file_.read(d.layout.address + start * size, out.size(), out.data());
    case Hdf5Layout::Class::kChunked:
      break;
  }
  const std::uint64_t c = d.layout.chunk_elements;
  const std::uint64_t first = start / c;
  // One past the chunk holding the last element. With 4 elements a chunk, start 5 and count 10
  // cover elements 5 to 14, so first is 1 and end is 14 / 4 + 1 = 4.
  const std::uint64_t end = (start + count - 1) / c + 1;
  // Each chunk takes a byte of the file at least.
  if (end - first > sb_.eof) return "more chunks than the file holds";
  ChunkTable table;
  std::string why = chunk_table(d, first, end, table);
  if (!why.empty()) return why;
  // This product may wrap for a huge c, but the next line then returns before whole is used for
  // any buffer.
  const std::size_t whole = static_cast<std::size_t>(c) * size;
  if (c > kMostReadBytes / size) return "chunks too large";
  std::vector<unsigned char> stored, inflated(whole + 1), plain(whole);
  const unsigned filters = d.filters.count();
  for (std::uint64_t k = first; k < end; ++k) {
    const StoredChunk& chunk = table.chunks[static_cast<std::size_t>(k - first)];
    // Each bit of the mask marks one filter of the pipeline as skipped for this chunk. With two
    // filters only bits 0 and 1 have a meaning, so a mask of 4 is refused.
    if ((chunk.filter_mask >> filters) != 0) return "a chunk skipping filters it does not have";
    const bool shuffled = d.filters.shuffle && (chunk.filter_mask & 1u) == 0;
    // Deflate's bit depends on its place: bit 1 after shuffle, bit 0 when it is alone. With both
    // filters, a mask of 2 means the chunk is shuffled but not deflated.
    const bool deflated = d.filters.deflate && (chunk.filter_mask & (d.filters.shuffle ? 2u : 1u)) == 0;
    stored.resize(chunk.size + kInflateSlack);
    why = file_.read(chunk.address, chunk.size, stored.data());
    if (!why.empty()) return why;
    const unsigned char* bytes = stored.data();
    if (deflated) {
      // The header as zlib checks it (ISA-L takes more); inflate_chunk checks the Adler-32.
      if (!zlib_header(stored.data(), chunk.size)) return "a chunk of another zlib header";
      why = inflate_chunk(stored.data(), chunk.size, true, whole, inflated.data());
      if (!why.empty()) return why;
      bytes = inflated.data();
    } else if (chunk.size != whole) {
      // Without deflate the stored bytes are used as they are, and the steps below read up to
      // whole bytes of them.
      return "a chunk of another size";
    }
    // Filters are undone in reverse: the data was shuffled and then deflated, so it is inflated
    // first.
    if (shuffled) {
      unshuffle(bytes, whole, size, plain.data());
      bytes = plain.data();
    }
    // The part of chunk k that was asked for. With start 5, count 10 and c = 4, chunk 1 gives
    // elements 5 to 7 from its position 1, chunk 2 all four, and chunk 3 elements 12 to 14 to
    // output position 7.
    const std::uint64_t lo = std::max(start, k * c);
    const std::uint64_t hi = std::min(start + count, (k + 1) * c);
    std::memcpy(out.data() + (lo - start) * size, bytes + (lo - k * c) * size, static_cast<std::size_t>(hi - lo) * size);
  }
  return {};
}

std::string Hdf5Metadata::read(const Hdf5DatasetFacts& d, std::uint64_t start, std::uint64_t count,
                               std::int64_t* out) const {
  // An enum's elements convert as its base integers do.
  if (d.type.cls != Hdf5Type::Class::kFixed && d.type.cls != Hdf5Type::Class::kEnum) return "elements not integers";
  std::vector<unsigned char> bytes;
  std::string why = element_bytes(d, start, count, bytes);
  if (!why.empty()) return why;
  if (!d.type.is_signed && d.type.size == 8) {
    // HDF5 clips what lies past int64: read through it.
    for (std::size_t i = 7; i < bytes.size(); i += 8) {
      // In little-endian order byte 7 is the highest, so its top bit marks a value of 2^63 or
      // more. One such element refuses the whole read, before anything is written to out.
      if (bytes[i] & 0x80u) return "an unsigned element past int64";
    }
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = element<std::int64_t>(bytes.data(), d.type, i);
  return {};
}

std::string Hdf5Metadata::read(const Hdf5DatasetFacts& d, std::uint64_t start, std::uint64_t count, double* out) const {
  if (d.type.cls == Hdf5Type::Class::kString) return "elements not numbers";
  std::vector<unsigned char> bytes;
  std::string why = element_bytes(d, start, count, bytes);
  if (!why.empty()) return why;
  // Nothing is refused for size here: integers beyond 2^53 are rounded to a double, so
  // 9007199254740993 becomes 9007199254740992.
  for (std::size_t i = 0; i < count; ++i) {
    // An unsigned 64-bit integer goes to double as itself (not through int64).
    out[i] = d.type.cls == Hdf5Type::Class::kFixed && !d.type.is_signed ? static_cast<double>(element<std::uint64_t>(bytes.data(), d.type, i))
                                                                          : element<double>(bytes.data(), d.type, i);
  }
  return {};
}

std::string Hdf5Metadata::read_strings(const Hdf5DatasetFacts& d, std::vector<std::string>& out) const {
  out.clear();
  if (d.type.cls != Hdf5Type::Class::kString) return "elements not strings";
  std::vector<unsigned char> bytes;
  // The dataset is read in one piece, so the limit in element_bytes applies to all of it: 2^26
  // strings of 32 bytes.
  std::string why = element_bytes(d, 0, d.length, bytes);
  if (!why.empty()) return why;
  const std::size_t width = d.type.size;
  out.reserve(static_cast<std::size_t>(d.length));
  for (std::size_t i = 0; i < d.length; ++i) {
    const char* p = reinterpret_cast<const char*>(bytes.data()) + i * width;
    // strnlen stops at the width, since a string that fills its element has no NUL: "abcd" of
    // width 4 is kept whole unless the type promises a terminator. After that refusal out still
    // holds the strings before it.
    const std::size_t n = strnlen(p, width);
    if (n == width && d.type.null_terminated) return "a null-terminated string without its NUL";
    out.emplace_back(p, n);
  }
  return {};
}

}  // namespace bead

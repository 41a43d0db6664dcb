// HDF5's structures read from a file's bytes: superblock, object headers, header messages.
#include "common/input/hdf5_format.h"

#include <cstring>
#include <unordered_set>

#include "common/input/hdf5_file.h"

namespace bead {

namespace {

// Rotates left. The count k must stay between 1 and 31, since 0 would shift right by 32, which is
// undefined for a 32-bit value; lookup3 passes only constants from 4 to 25.
constexpr std::uint32_t rot(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// Bounds on what a header may hold before it is taken for corrupt.
constexpr std::size_t kMostHeaderBlocks = 64;
// A block's length comes straight from the file and sizes a buffer, so it is capped at 1 MiB
// first. Together with the limit of 64 blocks, one header costs at most about 64 MiB of reading.
constexpr std::uint64_t kMostHeaderBlockBytes = std::uint64_t{1} << 20;
// decode_type calls itself for a base type; this depth stops bytes that describe base within base
// from using up the stack.
constexpr unsigned kMostNesting = 8;  // an enum's base, a sequence's base

// The flags of a message that this reader takes: constant, don't share, the "if unknown" flags of
// a writer; a shared message (its data elsewhere) is not taken.
constexpr unsigned kShared = 0x02u;
// Set when some writer met a message it did not know and changed the object anyway, so the message
// may no longer agree with the rest of the header.
constexpr unsigned kWasUnknown = 0x20u;
constexpr unsigned kShareable = 0x40u;

// The types on which scan_block accepts the shareable flag. The flag only says that a message
// could be shared; one that really is shared carries kShared and is refused whatever its type.
bool shareable_type(unsigned type) {
  return type == kMsgDataspace || type == kMsgDatatype || type == kMsgFill || type == kMsgFilters || type == kMsgAttribute;
}

// The types that scan_block lets through. One message of another type refuses the whole header,
// and that includes kMsgExternal and kMsgRefCount, which have names in the header but are left out
// here.
bool known_type(unsigned type) {
  switch (type) {
    case kMsgNil:
    case kMsgDataspace:
    case kMsgLinkInfo:
    case kMsgDatatype:
    case kMsgFillOld:
    case kMsgFill:
    case kMsgLink:
    case kMsgLayout:
    case kMsgGroupInfo:
    case kMsgFilters:
    case kMsgAttribute:
    case kMsgComment:
    case kMsgModifiedOld:
    case kMsgContinuation:
    case kMsgSymbolTable:
    case kMsgModified:
    case kMsgAttributeInfo:
      return true;
    default:
      return false;
  }
}

// Rounds up to a multiple of 8: 0 stays 0, 6 becomes 8, 8 stays 8 and 9 becomes 16.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A stretch of a header still to be read. For the first block it covers just the messages; for a
// version 2 continuation it also covers the "OCHK" signature and the closing checksum.
struct Block {
  std::uint64_t address;
  std::uint64_t length;
};

// The messages of one block [p, p + n) of a header; continuations queued.
std::string scan_block(const unsigned char* p, std::size_t n, unsigned version, bool creation_order,
                       Hdf5ObjectHeader& out, std::vector<Block>& blocks) {
  // Version 1 prefixes are type (2), size (2), flags (1) and 3 reserved bytes. Version 2 has type
  // (1), size (2) and flags (1), plus a creation order of 2 bytes when the header tracks it.
  const std::size_t prefix = version == 1 ? 8 : (creation_order ? 6 : 4);
  std::size_t pos = 0;
  // pos never exceeds n, because each size is checked against n - pos before pos moves past the
  // data; the unsigned subtraction therefore cannot wrap.
  while (n - pos >= prefix) {
    Hdf5Message m;
    std::size_t size;
    if (version == 1) {
      m.type = static_cast<unsigned>(hdf5_le(p + pos, 2));
      size = static_cast<std::size_t>(hdf5_le(p + pos + 2, 2));
      m.flags = p[pos + 4];
      // Version 1 pads message data to 8 bytes, so any other size means the walk has lost its
      // place or the header is damaged.
      if (size % 8 != 0) return "a header message not aligned";
    } else {
      m.type = p[pos];
      size = static_cast<std::size_t>(hdf5_le(p + pos + 1, 2));
      m.flags = p[pos + 3];
    }
    pos += prefix;
    if (size > n - pos) return "a header message runs past its block";
    if (!known_type(m.type)) return "a header message of type " + std::to_string(m.type);
    // A shared message holds a reference in place of its own data, and the decoders would take
    // those reference bytes for the structure itself.
    if ((m.flags & (kShared | kWasUnknown)) != 0) return "a shared header message";
    if ((m.flags & kShareable) != 0 && !shareable_type(m.type)) return "a header message wrongly flagged shareable";
    // The data is copied because read_object_header reuses its buffer for the next block.
    m.data.assign(p + pos, p + pos + size);
    pos += size;
    if (m.type == kMsgContinuation) {
      if (size < 16) return "a short continuation message";
      // The address and length of the next block go to the end of the queue that
      // read_object_header is walking, so continuations are read in the order they are met.
      blocks.push_back({hdf5_le(m.data.data(), 8), hdf5_le(m.data.data() + 8, 8)});
    }
    // Continuation and nil messages are kept too: the count stored in a version 1 header includes
    // them, and read_object_header compares it with the size of this list.
    out.messages.push_back(std::move(m));
  }
  // A version 2 block may end in a gap shorter than a message's prefix; version 1 blocks are whole.
  if (version == 1 && pos != n) return "an object header block of a partial message";
  return {};
}

}  // namespace

std::uint32_t lookup3(const unsigned char* k, std::size_t length, std::uint32_t initval) {
  std::uint32_t a, b, c;
  // The length is part of the starting state, so inputs that differ only in trailing zero bytes
  // still start from different values.
  a = b = c = 0xdeadbeefu + static_cast<std::uint32_t>(length) + initval;
  // Builds the word byte by byte, which gives the same hash on any host byte order and needs no
  // alignment of q.
  const auto word = [](const unsigned char* q) {
    return q[0] | (std::uint32_t{q[1]} << 8) | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[3]} << 24);
  };
  // The test is > 12 and not >= 12, so that a last full group of 12 bytes goes through the final
  // mixing below. With 44 bytes the loop runs three times and leaves 8.
  while (length > 12) {
    a += word(k);
    b += word(k + 4);
    c += word(k + 8);
    // The order of these steps and their rotation counts define the hash; any change makes every
    // stored checksum fail to match.
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
    length -= 12;
    k += 12;
  }
  if (length == 0) return c;
  // The last 1 to 12 bytes are copied into a zeroed buffer, so the missing ones add nothing and no
  // byte past the input is read.
  unsigned char tail[12] = {};
  std::memcpy(tail, k, length);
  a += word(tail);
  b += word(tail + 4);
  c += word(tail + 8);
  // The final mixing, which differs from the one in the loop, spreads the last words over c, the
  // value returned.
  c ^= b; c -= rot(b, 14);
  a ^= c; a -= rot(c, 11);
  b ^= a; b -= rot(a, 25);
  c ^= b; c -= rot(b, 16);
  a ^= c; a -= rot(c, 4);
  b ^= a; b -= rot(a, 14);
  c ^= b; c -= rot(b, 24);
  return c;
}

// Bytes 10 02 (hex) give 0x0210, or 528. With n above 8 the shift would reach 64 bits, which is
// undefined, so callers keep n at 8 or below; n of 0 gives 0.
std::uint64_t hdf5_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Reads up to 100 bytes once and decodes the fields by version. Values go into out as they are
// decoded, so after a refusal out may be partly filled and only an empty return makes it usable.
std::string read_superblock(const RawFile& file, Hdf5Superblock& out) {
  out = Hdf5Superblock();
  unsigned char sb[100] = {};
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sb, file.size()));
  std::string why = file.read(0, have, sb);
  if (!why.empty()) return "no superblock: " + why;
  // 48 bytes is the whole of a version 2 or 3 superblock: 44 bytes of fields and a 4-byte
  // checksum. Versions 0 and 1 are longer and check their own length below.
  if (have < 48 || !has_hdf5_signature(std::string_view(reinterpret_cast<const char*>(sb), have))) {
    return "no HDF5 signature at the file's start";
  }
  out.version = sb[8];
  std::uint64_t base, extension, eof;
  if (out.version == 0 || out.version == 1) {
    // Version 0 takes 24 bytes of fields, four 8-byte addresses and a 40-byte root entry: 24 + 32
    // + 40 = 96. Version 1 adds 4 bytes for the chunk K, giving 100.
    const std::size_t need = out.version == 0 ? 96 : 100;
    if (have < need) return "a short superblock";
    if (sb[9] != 0 || sb[10] != 0 || sb[11] != 0 || sb[12] != 0 || sb[15] != 0) return "a superblock of other versions";
    // Every later decoder reads addresses and lengths as 8 bytes at fixed offsets, so files with
    // other widths have to stop here.
    if (sb[13] != 8 || sb[14] != 8) return "addresses or lengths not of 8 bytes";
    out.group_leaf_k = static_cast<unsigned>(hdf5_le(sb + 16, 2));
    out.group_internal_k = static_cast<unsigned>(hdf5_le(sb + 18, 2));
    if (out.group_leaf_k == 0 || out.group_internal_k == 0) return "a group K of 0";
    if (hdf5_le(sb + 20, 4) != 0) return "file consistency flags set";
    // Where the four addresses start. They follow the consistency flags at once in version 0; in
    // version 1 the chunk K and 2 reserved bytes push them to 28.
    std::size_t at = 24;
    if (out.version == 1) {
      out.chunk_k = static_cast<unsigned>(hdf5_le(sb + 24, 2));
      if (out.chunk_k == 0 || hdf5_le(sb + 26, 2) != 0) return "a chunk K of 0";
      at = 28;
    }
    base = hdf5_le(sb + at, 8);
    extension = hdf5_le(sb + at + 8, 8);
    eof = hdf5_le(sb + at + 16, 8);
    if (hdf5_le(sb + at + 24, 8) != kHdf5Undefined) return "a driver information block";
    // The root group's symbol table entry: its name's offset, its object header, what it caches.
    const unsigned char* root = sb + at + 32;
    // In version 0 the entry starts at 24 + 32 = 56, so the header address is read from byte 64
    // and the cache type from byte 72.
    out.root_header = hdf5_le(root + 8, 8);
    const std::uint64_t cache = hdf5_le(root + 16, 4);
    // Type 0 caches nothing and type 1 caches the group's B-tree and heap addresses. Neither is
    // used from here, since the object header holds the same information.
    if (cache > 1) return "a root entry caching a link";
  } else if (out.version == 2 || out.version == 3) {
    if (sb[9] != 8 || sb[10] != 8) return "addresses or lengths not of 8 bytes";
    if (sb[11] != 0) return "file consistency flags set";
    // The checksum covers bytes 0 to 43 and is compared before any address is used. The group and
    // chunk K values are not stored in these versions and keep their defaults.
    if (lookup3(sb, 44) != hdf5_le(sb + 44, 4)) return "the superblock's checksum fails";
    base = hdf5_le(sb + 12, 8);
    extension = hdf5_le(sb + 20, 8);
    eof = hdf5_le(sb + 28, 8);
    out.root_header = hdf5_le(sb + 36, 8);
  } else {
    return "a superblock of version " + std::to_string(out.version);
  }
  if (base != 0) return "a base address other than 0";
  if (extension != kHdf5Undefined) return "a superblock extension";
  // A file may be longer than eof but not shorter. This makes a range accepted by holds() one that
  // also lies within the real file.
  if (eof > file.size()) return "a file shorter than its superblock says";
  out.eof = eof;
  // 16 bytes is the least that read_object_header asks for. An undefined address is refused here
  // as well, being far above eof.
  if (!out.holds(out.root_header, 16)) return "the root group's header beyond the end of the file";
  return {};
}

// The pointer refers into messages and is good only while that vector is unchanged. Callers that
// allow one message of a type use count to notice duplicates.
const Hdf5Message* Hdf5ObjectHeader::find(unsigned type, int* count) const {
  const Hdf5Message* first = nullptr;
  int n = 0;
  for (const Hdf5Message& m : messages) {
    if (m.type != type) continue;
    if (first == nullptr) first = &m;
    ++n;
  }
  if (count != nullptr) *count = n;
  return first;
}

// Takes the version and first block from the opening bytes, then works through a queue of blocks
// that scan_block extends with each continuation. out is usable only when the return is empty.
std::string read_object_header(const RawFile& file, const Hdf5Superblock& sb, std::uint64_t address,
                               Hdf5ObjectHeader& out) {
  out = Hdf5ObjectHeader();
  // 34 bytes is the longest version 2 prefix: 6 fixed, 16 of times, 4 of attribute bounds and a
  // length field of up to 8. The array is zeroed, so fields past a short read are 0 and not
  // garbage.
  unsigned char head[34] = {};
  if (address == kHdf5Undefined || !sb.holds(address, 16)) return "an object header beyond the end of the file";
  const std::size_t head_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, sb.eof - address));
  std::string why = file.read(address, head_bytes, head);
  if (!why.empty()) return "an object header: " + why;

  bool creation_order = false;
  std::uint64_t v1_messages = 0;
  std::vector<Block> blocks;
  std::size_t prefix = 0;
  // Version 1 has no signature and opens with its version byte, which cannot be confused with the
  // "O" of "OHDR".
  if (head[0] == 1) {
    out.version = 1;
    if (head[1] != 0) return "an object header of version 1 with its reserved byte set";
    v1_messages = hdf5_le(head + 2, 2);
    // The version 1 prefix is 12 bytes padded to 16, so the messages start at address + 16.
    blocks.push_back({address + 16, hdf5_le(head + 8, 4)});
  } else if (std::memcmp(head, "OHDR", 4) == 0) {
    if (head[4] != 2) return "an object header of version " + std::to_string(head[4]);
    out.version = 2;
    const unsigned flags = head[5];
    if ((flags & 0xc0u) != 0) return "an object header of unknown flags";
    creation_order = (flags & 0x04u) != 0;
    // An index over creation order needs that order to be tracked, so this pair of flags
    // contradicts itself.
    if ((flags & 0x08u) != 0 && !creation_order) return "an object header indexing an untracked creation order";
    prefix = 6;
    // Four 4-byte times are stored when this flag is set. They are skipped, but they move all that
    // follows.
    if (flags & 0x20u) prefix += 16;
    if (flags & 0x10u) {
      if (hdf5_le(head + prefix, 2) < hdf5_le(head + prefix + 2, 2)) return "an object header of bad attribute bounds";
      prefix += 4;
    }
    // The low two flag bits choose a length field of 1, 2, 4 or 8 bytes. With no optional fields
    // and a width of 1, the messages start at byte 7 of the header.
    const std::size_t width = std::size_t{1} << (flags & 3u);
    if (prefix + width > head_bytes) return "a short object header";
    blocks.push_back({address + prefix + width, hdf5_le(head + prefix, width)});
    prefix += width;
  } else {
    return "an object header of an unknown version";
  }

  std::unordered_set<std::uint64_t> seen;
  std::vector<unsigned char> bytes;
  // Walks by index because scan_block may append to blocks and move its storage, which would break
  // an iterator or a reference. For the same reason the address and length are copied out first.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (b >= kMostHeaderBlocks) return "an object header of too many blocks";
    const std::uint64_t start = blocks[b].address;
    const std::uint64_t length = blocks[b].length;
    // Without this a continuation that points back to an earlier block would be followed again and
    // again until the block limit.
    if (!seen.insert(start).second) return "an object header block read twice";
    // Must come before total is computed: with length capped, the sum below cannot overflow.
    if (length > kMostHeaderBlockBytes) return "an object header block too long";
    if (length == 0) return "an object header block of 0 bytes";
    // Version 2: the first block is read with the header's prefix, each continuation block
    // starts with "OCHK"; all end with a checksum of what comes before it.
    const std::uint64_t from = out.version == 2 && b == 0 ? address : start;
    // For a first block start - from is the prefix. A header at 1000 with a 7-byte prefix and 120
    // bytes of messages is read from 1000 for 7 + 120 + 4 = 131 bytes. A continuation's length
    // already includes its checksum.
    const std::uint64_t total = (start - from) + length + (out.version == 2 && b == 0 ? 4 : 0);
    if (start == kHdf5Undefined || !sb.holds(from, total)) return "an object header block beyond the end of the file";
    bytes.resize(static_cast<std::size_t>(total));
    why = file.read(from, bytes.size(), bytes.data());
    if (!why.empty()) return "an object header block: " + why;
    const unsigned char* p = bytes.data();
    std::size_t n = bytes.size();
    if (out.version == 2) {
      // The checksum is tested over the raw bytes, prefix or signature included, before any
      // message in the block is decoded.
      if (n < 4 || lookup3(p, n - 4) != hdf5_le(p + n - 4, 4)) return "an object header's checksum fails";
      n -= 4;
      if (b == 0) {
        p += prefix;
        n -= prefix;
      } else {
        if (n < 4 || std::memcmp(p, "OCHK", 4) != 0) return "a continuation block without its signature";
        p += 4;
        n -= 4;
      }
    }
    why = scan_block(p, n, out.version, creation_order, out, blocks);
    if (!why.empty()) return why;
  }
  // Only version 1 stores a count. It covers all blocks together, so it can be compared only after
  // the last one.
  if (out.version == 1 && out.messages.size() != v1_messages) return "an object header of another count of messages";
  return {};
}

namespace {

// Decodes the 8 bytes common to all classes, then the properties of the class. used is set only on
// success and tells the caller, or the enum and sequence cases, where the next structure starts.
std::string decode_type(const unsigned char* p, std::size_t n, Hdf5Type& out, std::size_t& used, unsigned depth) {
  if (depth > kMostNesting) return "a datatype nested too deep";
  if (n < 8) return "a short datatype";
  const unsigned cls = p[0] & 0x0fu;
  const unsigned version = p[0] >> 4;
  // The 24 class bits mean something different in each class. Each case refuses bits it does not
  // know, so an unfamiliar variant is not read as a plain one.
  const std::uint32_t bits = static_cast<std::uint32_t>(hdf5_le(p + 1, 3));
  out = Hdf5Type();
  out.size = static_cast<std::size_t>(hdf5_le(p + 4, 4));
  if (version < 1 || version > 3) return "a datatype of version " + std::to_string(version);
  switch (cls) {
    case 0: {  // fixed-point
      if (n < 12) return "a short datatype";
      if ((bits & ~0x0fu) != 0) return "a fixed-point type of unknown flags";
      out.cls = Hdf5Type::Class::kFixed;
      out.little_endian = (bits & 1u) == 0;
      out.is_signed = (bits & 8u) != 0;
      // The value must fill its bytes: bit offset 0 and a precision of 8 times the size, so 32 for
      // a 4-byte integer.
      if (hdf5_le(p + 8, 2) != 0 || hdf5_le(p + 10, 2) != 8 * out.size) return "a fixed-point type with padding";
      if (out.size != 1 && out.size != 2 && out.size != 4 && out.size != 8) return "a fixed-point type of odd size";
      if (!out.little_endian) return "a big-endian type";
      used = 12;
      return {};
    }
    case 1: {  // floating-point
      if (n < 20) return "a short datatype";
      out.cls = Hdf5Type::Class::kFloat;
      const bool single = out.size == 4;
      if (!single && out.size != 8) return "a floating-point type of odd size";
      // Expected class bits: little-endian, a mantissa with an implied leading 1, and the sign in
      // the top bit. That gives 0x1f20 for 4 bytes and 0x3f20 for 8.
      const std::uint32_t ieee = (2u << 4) | ((single ? 31u : 63u) << 8);
      // In order: bit offset and precision (2 bytes each), exponent position and size, mantissa
      // position and size. A double has precision 64, its exponent at bit 52 with 11 bits, and a
      // mantissa of 52 bits from 0. The exponent bias is compared separately.
      const unsigned char props[8] = {0, 0, static_cast<unsigned char>(single ? 32 : 64), 0,
                                      static_cast<unsigned char>(single ? 23 : 52), static_cast<unsigned char>(single ? 8 : 11),
                                      0, static_cast<unsigned char>(single ? 23 : 52)};
      if (bits != ieee || std::memcmp(p + 8, props, 8) != 0 || hdf5_le(p + 16, 4) != (single ? 127u : 1023u)) {
        return "a floating-point type other than IEEE little-endian";
      }
      used = 20;
      return {};
    }
    case 3: {  // string
      if ((bits & ~0xffu) != 0) return "a string type of unknown flags";
      // 0 is null-terminated, 1 null-padded and 2 space-padded. Only the first two are taken, so
      // null_terminated is enough to tell them apart.
      const unsigned pad = bits & 0x0fu;
      const unsigned cset = bits >> 4;
      if (pad > 1) return "a space-padded string type";
      if (cset != 0) return "a string type of another character set than ASCII";
      if (out.size == 0) return "a string type of 0 bytes";
      out.cls = Hdf5Type::Class::kString;
      out.null_terminated = pad == 0;
      used = 8;
      return {};
    }
    case 8: {  // enum
      const std::size_t members = bits & 0xffffu;
      if ((bits >> 16) != 0) return "an enum type of unknown flags";
      Hdf5Type base;
      std::size_t base_used = 0;
      std::string why = decode_type(p + 8, n - 8, base, base_used, depth + 1);
      if (!why.empty()) return why;
      // The values are stored in the base type, so both sizes must agree; the length of the value
      // table below relies on it.
      if (base.cls != Hdf5Type::Class::kFixed || base.size != out.size) return "an enum type of another base";
      std::size_t pos = 8 + base_used;
      for (std::size_t i = 0; i < members; ++i) {
        const void* nul = pos < n ? std::memchr(p + pos, 0, n - pos) : nullptr;
        if (nul == nullptr) return "an enum type's name runs past its message";
        const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (p + pos)) + 1;
        // Names include their NUL. Before version 3 they are padded to 8 bytes, so "FALSE" takes 6
        // bytes and advances pos by 8; in version 3 it advances by 6.
        pos += version < 3 ? align8(length) : length;
        if (pos > n) return "an enum type's name runs past its message";
      }
      // The names and values are only measured, to find where the type ends; neither is kept in
      // out.
      if (members * out.size > n - pos) return "an enum type's values run past its message";
      out.cls = Hdf5Type::Class::kEnum;
      out.is_signed = base.is_signed;
      out.little_endian = base.little_endian;
      used = pos + members * out.size;
      return {};
    }
    case 9: {  // variable-length: a sequence or a string, of a base type
      const unsigned kind = bits & 0x0fu;
      // The low four bits are 0 for a sequence and 1 for a string, the next four the padding,
      // which is let through, and the four after that the character set, ASCII or UTF-8.
      if (kind > 1 || (bits & ~0xfffu) != 0 || ((bits >> 8) & 0x0fu) > 1) return "a variable-length type of unknown flags";
      Hdf5Type base;
      std::size_t base_used = 0;
      std::string why = decode_type(p + 8, n - 8, base, base_used, depth + 1);
      if (!why.empty()) return why;
      // An element in the file is a 4-byte length, an 8-byte heap address and a 4-byte index, so
      // 16 bytes when addresses take 8.
      if (out.size != 16) return "a variable-length type of odd size";
      out.cls = Hdf5Type::Class::kVlen;
      out.vlen_string = kind == 1;
      used = 8 + base_used;
      return {};
    }
    default:
      return "a datatype of class " + std::to_string(cls);
  }
}

}  // namespace

std::string decode_datatype(const unsigned char* p, std::size_t n, Hdf5Type& out, std::size_t* used) {
  std::size_t got = 0;
  std::string why = decode_type(p, n, out, got, 0);
  // On failure *used keeps its old value.
  if (why.empty() && used != nullptr) *used = got;
  return why;
}

std::string decode_dataspace(const unsigned char* p, std::size_t n, Hdf5Space& out, std::size_t* used) {
  out = Hdf5Space();
  if (n < 4) return "a short dataspace";
  const unsigned version = p[0];
  out.rank = p[1];
  const unsigned flags = p[2];
  std::size_t pos;
  if (version == 1) {
    // Version 1 pads its header to 8 bytes and has no field for the kind, so rank 0 is what makes
    // it a scalar. Version 2 states the kind in its fourth byte.
    pos = 8;
    out.scalar = out.rank == 0;
  } else if (version == 2) {
    pos = 4;
    if (p[3] > 1) return "a null dataspace";
    out.scalar = p[3] == 0;
    if (out.scalar != (out.rank == 0)) return "a dataspace of a rank unlike its kind";
  } else {
    return "a dataspace of version " + std::to_string(version);
  }
  if ((flags & ~1u) != 0) return "a dataspace of unknown flags";
  if (out.rank > 1) return "a dataspace of rank " + std::to_string(out.rank);
  // Each dimension takes 8 bytes, and 8 more when maximum sizes are stored. Version 1 with rank 1
  // and a maximum needs 8 + 16 = 24 bytes.
  const std::size_t need = pos + out.rank * 8 * ((flags & 1u) ? 2 : 1);
  if (need > n) return "a short dataspace";
  out.length = 1;
  if (out.rank == 1) {
    out.length = hdf5_le(p + pos, 8);
    if ((flags & 1u) != 0) {
      const std::uint64_t most = hdf5_le(p + pos + 8, 8);
      // An undefined maximum means the dataset may grow without limit, so it is not compared.
      if (most != kHdf5Undefined && most < out.length) return "a dataspace larger than its maximum";
    }
  }
  if (used != nullptr) *used = need;
  return {};
}

std::string decode_layout(const std::vector<unsigned char>& m, Hdf5Layout& out) {
  out = Hdf5Layout();
  if (m.size() < 2) return "a short layout message";
  // Version 4 writes compact and contiguous layouts as version 3 does (its chunks' indexes are
  // others).
  if (m[0] != 3 && !(m[0] == 4 && m[1] <= 1)) return "a layout message of version " + std::to_string(m[0]);
  switch (m[1]) {
    case 0:
      if (m.size() < 4) return "a short layout message";
      out.cls = Hdf5Layout::Class::kCompact;
      out.size = hdf5_le(&m[2], 2);
      // compact_at is an offset and not a pointer, so the caller must keep the message to reach
      // the data.
      out.compact_at = 4;
      if (out.size > m.size() - 4) return "a compact layout's data runs past its message";
      return {};
    case 1:
      if (m.size() < 18) return "a short layout message";
      out.cls = Hdf5Layout::Class::kContiguous;
      // There is no superblock here to test the address against, so the caller has to check the
      // range before reading it.
      out.address = hdf5_le(&m[2], 8);
      out.size = hdf5_le(&m[10], 8);
      return {};
    case 2:
      if (m.size() < 3 + 8 + 2 * 4) return "a short layout message";
      // The stored number counts the element size as an extra dimension, so 2 means a dataset of
      // rank 1: one chunk length and one element size.
      if (m[2] != 2) return "a chunked layout of rank " + std::to_string(static_cast<int>(m[2]) - 1);
      out.cls = Hdf5Layout::Class::kChunked;
      out.address = hdf5_le(&m[3], 8);
      out.chunk_elements = hdf5_le(&m[11], 4);
      out.chunk_element_bytes = hdf5_le(&m[15], 4);
      // A chunk length of 0 would leave later divisions by it undefined.
      if (out.chunk_elements == 0) return "chunks of 0 elements";
      return {};
    default:
      return "a layout of class " + std::to_string(m[1]);
  }
}

std::string decode_filters(const std::vector<unsigned char>& m, std::size_t element_bytes, Hdf5Filters& out) {
  out = Hdf5Filters();
  if (m.size() < 2) return "a short filter pipeline";
  const unsigned version = m[0];
  const unsigned count = m[1];
  if (version != 1 && version != 2) return "a filter pipeline of version " + std::to_string(version);
  // Version 1 has 6 reserved bytes after the count; version 2 goes straight to the first filter.
  std::size_t pos = version == 1 ? 8 : 2;
  if (pos > m.size()) return "a short filter pipeline";
  std::vector<unsigned> ids;
  for (unsigned i = 0; i < count; ++i) {
    if (m.size() - pos < 2) return "a short filter pipeline";
    const unsigned id = static_cast<unsigned>(hdf5_le(&m[pos], 2));
    pos += 2;
    std::size_t name_length = 0;
    // Version 2 leaves out the name length for ids below 256, the filters defined by HDF5 itself.
    // Reading it regardless would shift every later field by 2 bytes.
    if (version == 1 || id >= 256) {
      if (m.size() - pos < 2) return "a short filter pipeline";
      name_length = static_cast<std::size_t>(hdf5_le(&m[pos], 2));
      pos += 2;
      if (version == 1 && name_length % 8 != 0) return "a filter's name not aligned";
    }
    if (m.size() - pos < 4) return "a short filter pipeline";
    const unsigned flags = static_cast<unsigned>(hdf5_le(&m[pos], 2));
    const std::size_t values = static_cast<std::size_t>(hdf5_le(&m[pos + 2], 2));
    pos += 4;
    // Bit 0 marks a filter as optional, which does not change how its parameters are read.
    if ((flags & ~1u) != 0) return "a filter of unknown flags";
    if (name_length > m.size() - pos) return "a short filter pipeline";
    pos += name_length;
    // Version 1 pads an odd number of 4-byte values to a multiple of 8: one value takes 8 bytes,
    // two take 8, three take 16.
    const std::size_t value_bytes = 4 * values + (version == 1 && values % 2 == 1 ? 4 : 0);
    if (value_bytes > m.size() - pos) return "a short filter pipeline";
    const std::uint64_t first = values > 0 ? hdf5_le(&m[pos], 4) : 0;
    pos += value_bytes;
    // Shuffle regroups bytes by element size, so its one parameter must equal the dataset's
    // element size or the bytes would be put back in the wrong places.
    if (id == 2) {
      if (values != 1 || first != element_bytes) return "a shuffle of another element size";
    } else if (id == 1) {
      if (values != 1 || first > 9) return "a deflate of odd parameters";
    } else {
      return "a filter " + std::to_string(id);
    }
    ids.push_back(id);
  }
  // ids keeps the order of writing, and only shuffle before deflate is accepted. The two flags
  // cannot express another order or a repeated filter. An empty pipeline passes with both flags
  // false.
  if (ids == std::vector<unsigned>{2, 1}) {
    out.shuffle = out.deflate = true;
  } else if (ids == std::vector<unsigned>{1}) {
    out.deflate = true;
  } else if (!ids.empty()) {
    return "a filter pipeline other than shuffle and deflate";
  }
  return {};
}

// Checks form and length only; the fill value itself is not handed back. The old message is just a
// 4-byte size and the value.
std::string check_fill_value(const Hdf5Message& m) {
  const std::vector<unsigned char>& d = m.data;
  if (m.type == kMsgFillOld) {
    if (d.size() < 4 || hdf5_le(d.data(), 4) > d.size() - 4) return "a short fill value message";
    return {};
  }
  if (d.size() < 2) return "a short fill value message";
  const unsigned version = d[0];
  if (version == 1 || version == 2) {
    if (d.size() < 4) return "a short fill value message";
    if (d[1] < 1 || d[1] > 3 || d[2] > 2 || d[3] > 1) return "a fill value message of unknown values";
    // Version 2 drops the size field when no value is defined, while version 1 always has one and
    // goes on to the check below.
    if (version == 2 && d[3] == 0) return {};
    if (d.size() < 8 || hdf5_le(&d[4], 4) > d.size() - 8) return "a short fill value message";
    return {};
  }
  if (version == 3) {
    const unsigned flags = d[1];
    // Bits 0 and 1 hold the allocation time (1 to 3) and bits 2 and 3 the time of writing the fill
    // value (0 to 2), the same ranges that versions 1 and 2 keep in whole bytes.
    if ((flags & 0xc0u) != 0 || (flags & 3u) == 0 || ((flags >> 2) & 3u) > 2) return "a fill value message of unknown flags";
    if ((flags & 0x30u) == 0x30u) return "a fill value message both defined and undefined";
    // Bit 5 says that a size and value follow; without it the message ends after its 2 bytes.
    if ((flags & 0x20u) == 0) return {};
    if (d.size() < 6 || hdf5_le(&d[2], 4) > d.size() - 6) return "a short fill value message";
    return {};
  }
  return "a fill value message of version " + std::to_string(version);
}

// Name, datatype, dataspace and data follow one another, so each stored size places the next part.
// Each is checked against the bytes left before it is read.
std::string decode_attribute(const std::vector<unsigned char>& m, Hdf5Attribute& out) {
  out = Hdf5Attribute();
  if (m.size() < 8) return "a short attribute message";
  const unsigned version = m[0];
  if (version < 1 || version > 3) return "an attribute message of version " + std::to_string(version);
  // Version 1: a reserved byte; 2 and 3: flags of a shared type or dataspace.
  if (m[1] != 0) return "an attribute of a shared type or space";
  const std::size_t name_size = static_cast<std::size_t>(hdf5_le(&m[2], 2));
  const std::size_t type_size = static_cast<std::size_t>(hdf5_le(&m[4], 2));
  const std::size_t space_size = static_cast<std::size_t>(hdf5_le(&m[6], 2));
  std::size_t pos = 8;
  if (version == 3) {
    if (m.size() < 9 || m[8] > 1) return "an attribute name of an unknown character set";
    pos = 9;
  }
  // Only version 1 pads the three parts to 8 bytes. The padding moves pos, while the decoders get
  // the unpadded size.
  const auto padded = [&](std::size_t n) { return version == 1 ? align8(n) : n; };
  if (name_size == 0 || padded(name_size) > m.size() - pos) return "an attribute's name runs past its message";
  const unsigned char* name = &m[pos];
  // The stored size must count exactly one NUL, at the end. An earlier one would make the name
  // differ from what a reader of C strings sees.
  if (name[name_size - 1] != 0 || std::memchr(name, 0, name_size - 1) != nullptr) return "an attribute's name of odd length";
  out.name.assign(reinterpret_cast<const char*>(name), name_size - 1);
  pos += padded(name_size);
  if (padded(type_size) > m.size() - pos) return "an attribute's type runs past its message";
  std::size_t used = 0;
  std::string why = decode_datatype(&m[pos], type_size, out.type, &used);
  if (!why.empty()) return why;
  // A variable-length attribute still decodes, but its data holds references into a heap and not
  // the values, so the caller must look at type_taken before using data.
  out.type_taken = out.type.cls != Hdf5Type::Class::kVlen;
  pos += padded(type_size);
  if (padded(space_size) > m.size() - pos) return "an attribute's dataspace runs past its message";
  why = decode_dataspace(&m[pos], space_size, out.space, &used);
  if (!why.empty()) return why;
  pos += padded(space_size);
  const std::uint64_t bytes = out.space.length * out.type.size;
  // The limit on length also guards the product above: a type's size is below 2^32, so with at
  // most 2^32 elements the product fits in 64 bits. A larger length is refused whatever the
  // product wrapped to.
  if (out.space.length > (std::uint64_t{1} << 32) || bytes > m.size() - pos) return "an attribute's data runs past its message";
  out.data.assign(m.begin() + static_cast<std::ptrdiff_t>(pos), m.begin() + static_cast<std::ptrdiff_t>(pos + bytes));
  return {};
}

std::string decode_symbol_table(const std::vector<unsigned char>& m, std::uint64_t& btree, std::uint64_t& heap) {
  if (m.size() < 16) return "a short symbol table message";
  btree = hdf5_le(m.data(), 8);
  heap = hdf5_le(m.data() + 8, 8);
  return {};
}

// Flags decide which optional fields come before the name, so they are stepped over in their
// stored order: type, creation order, character set, name length. name may be set even when a
// later check refuses the link.
std::string decode_link(const std::vector<unsigned char>& m, std::string& name, std::uint64_t& address) {
  if (m.size() < 2 || m[0] != 1) return "a link message of another version";
  const unsigned flags = m[1];
  if ((flags & 0xe0u) != 0) return "a link message of unknown flags";
  std::size_t pos = 2;
  unsigned type = 0;
  if (flags & 0x08u) {
    if (pos >= m.size()) return "a short link message";
    type = m[pos++];
  }
  // The 8-byte creation order is skipped without a check of its own; pos may pass the end here,
  // and the comparisons that follow catch it before any byte is read.
  if (flags & 0x04u) pos += 8;
  if (flags & 0x10u) {
    if (pos >= m.size() || m[pos] > 1) return "a link name of an unknown character set";
    ++pos;
  }
  const std::size_t width = std::size_t{1} << (flags & 3u);
  if (pos > m.size() || width > m.size() - pos) return "a short link message";
  const std::uint64_t length = hdf5_le(&m[pos], width);
  pos += width;
  if (length == 0 || length > m.size() - pos) return "a link name runs past its message";
  name.assign(reinterpret_cast<const char*>(&m[pos]), static_cast<std::size_t>(length));
  pos += static_cast<std::size_t>(length);
  if (name.find('\0') != std::string::npos) return "a link name holding a NUL";
  // Without the type field the type stays 0, a hard link. Other types store something other than
  // an object header address after the name, so the 8 bytes below would be misread.
  if (type != 0) return "a link other than a hard link";
  if (m.size() - pos < 8) return "a short link message";
  address = hdf5_le(&m[pos], 8);
  return {};
}

namespace {

// Link info and attribute info: version 0, flags of creation order, a fractal heap (undefined:
// everything held in the header), a name index, a creation order index when flagged.
std::string check_info(const std::vector<unsigned char>& m, std::size_t order_bytes, const char* what) {
  if (m.size() < 2 || m[0] != 0) return std::string("a ") + what + " message of another version";
  const unsigned flags = m[1];
  if ((flags & ~3u) != 0) return std::string("a ") + what + " message of unknown flags";
  // The largest creation order, when tracked, comes before the heap address. For link info that
  // puts the heap at 10 instead of 2, for attribute info at 4.
  const std::size_t heap_at = 2 + ((flags & 1u) ? order_bytes : 0);
  const std::size_t need = heap_at + 16 + ((flags & 2u) ? 8 : 0);
  if (m.size() < need) return std::string("a short ") + what + " message";
  // A defined heap address means the entries live outside the header, where a walk over the
  // header's messages would not find them.
  if (hdf5_le(&m[heap_at], 8) != kHdf5Undefined) return std::string("a ") + what + " message of dense storage";
  return {};
}

}  // namespace

// The two messages differ only in the width of that creation order: 8 bytes for links, 2 for
// attributes.
std::string check_link_info(const std::vector<unsigned char>& m) { return check_info(m, 8, "link info"); }
std::string check_attribute_info(const std::vector<unsigned char>& m) { return check_info(m, 2, "attribute info"); }

std::string check_group_info(const std::vector<unsigned char>& m) {
  if (m.size() < 2 || m[0] != 0) return "a group info message of another version";
  const unsigned flags = m[1];
  if ((flags & ~3u) != 0) return "a group info message of unknown flags";
  // Each flag adds a pair of 2-byte numbers, so the message needs 2, 6 or 10 bytes. They are
  // storage hints for writers, and their values are not read.
  const std::size_t need = 2 + ((flags & 1u) ? 4 : 0) + ((flags & 2u) ? 4 : 0);
  if (m.size() < need) return "a short group info message";
  return {};
}

}  // namespace bead

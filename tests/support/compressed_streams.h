// Compressed streams for the tests and fuzz targets of the decoders: gzip and BGZF members, zstd
// frames, cut where the test says, with the optional parts it asks for; a source that gives
// bytes in pieces, as a pipe does; and what a source gives when read to its end.
//   bgzf_member("1 2 0.5\n") -> 1f 8b 08 04 ... 06 00 'B' 'C' 02 00 <size-1> <deflate> <CRC-32> 08 00 00 00
//   bgzf_member("")          -> the 28-byte empty member bgzip ends a stream with
#pragma once

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/input/byte_source.h"

namespace bead::test_streams {

inline std::string le_bytes(std::uint64_t v, int k) {
  std::string s(static_cast<std::size_t>(k), '\0');
  for (int i = 0; i < k; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// Raw deflate of text at ISA-L's level 1 (level 0 with `fixed`: its fixed-code blocks).
inline std::string raw_deflate(std::string_view text, bool fixed = false) {
  isal_zstream z;
  isal_deflate_init(&z);
  std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  if (!fixed) {
    z.level = 1;
    z.level_buf = level_buf.data();
    z.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  }
  z.end_of_stream = 1;
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<std::uint32_t>(text.size());
  std::string out(text.size() + text.size() / 8 + 1024, '\0');
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = static_cast<std::uint32_t>(out.size());
  while (z.internal_state.state != ZSTATE_END && isal_deflate(&z) == COMP_OK && z.avail_out > 0) {
  }
  out.resize(z.total_out);
  return out;
}

// One BGZF member of text (at most 64 KiB).
inline std::string bgzf_member(std::string_view text, bool fixed = false) {
  const std::string deflated = raw_deflate(text, fixed);
  const std::size_t size = 18 + deflated.size() + 8;
  std::string m("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
  m += le_bytes(size - 1, 2);
  m += deflated;
  m += le_bytes(crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 4);
  m += le_bytes(text.size(), 4);
  return m;
}

// One zstd frame of text, with a content checksum and a content size as asked.
inline std::string zstd_frame(std::string_view text, bool checksum, bool content_size, int level = 3) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
  const std::size_t n = ZSTD_compress2(c, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

inline std::string zstd_skippable(std::string_view payload) {
  return std::string("\x53\x2a\x4d\x18", 4) + le_bytes(payload.size(), 4) + std::string(payload);
}

// Header flags of a gzip member: the optional fields a decoder has to pass over.
constexpr unsigned kName = 0x08, kExtra = 0x04, kComment = 0x10, kHeaderCrc = 0x02;

// One gzip member of text, with the optional header fields `flags` asks for.
inline std::string gzip_member(std::string_view text, unsigned flags = 0) {
  std::string m = "\x1f\x8b\x08";
  m += static_cast<char>(flags);
  m += std::string("\0\0\0\0\0\x03", 6);  // no time, no extra flags, Unix
  if (flags & kExtra) m += std::string("\x06\x00" "AB\x02\x00xy", 8);
  if (flags & kName) m += std::string("list.txt\0", 9);
  if (flags & kComment) m += std::string("a comment\0", 10);
  if (flags & kHeaderCrc) m += std::string("\x12\x34", 2);
  m += raw_deflate(text);
  m += le_bytes(crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 4);
  m += le_bytes(text.size() & 0xffffffffu, 4);
  return m;
}

// Gives bytes in pieces of at most `piece` bytes, as a pipe does, then kEnd, or kError ("broken")
// when `fails`.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string bytes, std::size_t piece, bool fails = false)
      : bytes_(std::move(bytes)), piece_(piece), fails_(fails) {}
  SourceRead read(char* buf, std::size_t n) override {
    const std::size_t take = std::min({n, piece_, bytes_.size() - pos_});
    if (take == 0) return {0, fails_ ? SourceStatus::kError : SourceStatus::kEnd};
    std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    return {take, SourceStatus::kOk};
  }
  std::string failure() const override { return fails_ && pos_ == bytes_.size() ? "broken" : ""; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t piece_;
  bool fails_;
};

// What a source gives when read to its end: its text, how it ended, and the reason and decoding
// filter it names then.
struct Decoded {
  std::string text;
  SourceStatus status = SourceStatus::kOk;
  std::string failure;
  std::string filter;
  bool operator==(const Decoded&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const Decoded& d) {
  return o << d.text.size() << " bytes, status " << static_cast<int>(d.status) << ", \"" << d.failure << "\" \""
           << d.filter << "\"";
}

// Reads the source to its end in reads of `chunk` bytes.
inline Decoded read_all(ByteSource& s, std::size_t chunk) {
  Decoded d;
  std::string buf(chunk, '\0');
  for (;;) {
    const SourceRead r = s.read(buf.data(), chunk);
    if (r.status != SourceStatus::kOk) {
      d.status = r.status;
      break;
    }
    d.text.append(buf, 0, r.bytes);
  }
  d.failure = s.failure();
  d.filter = s.decoding_filter();
  return d;
}

}  // namespace bead::test_streams

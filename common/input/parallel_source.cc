// The framing thread, the decoding threads and the in-order hand-over of a stream of units, and
// the codecs of BGZF members and zstd frames.
#include "common/input/parallel_source.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include "common/base/io.h"
#include "common/input/gzip_source.h"
#include "common/input/threaded_source.h"
#include "common/input/zstd_source.h"

namespace bead {

namespace {

constexpr std::size_t kReadBlock = std::size_t{256} << 10;

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::size_t le16(const unsigned char* p) { return static_cast<std::size_t>(p[0]) | static_cast<std::size_t>(p[1]) << 8; }

// ---- BGZF members ------------------------------------------------------------------------------

constexpr std::size_t kGzipFixedHeader = 10;
constexpr std::size_t kGzipTrailer = 8;
constexpr unsigned kGzipFlagExtra = 0x04;
// A BGZF member decodes to 64 KiB at most; a larger length is not one.
constexpr std::size_t kBgzfMaxOut = std::size_t{1} << 16;

// The member size the "BC" subfield of the extra field gives, or 0; p holds the whole header.
std::size_t bgzf_member_size(const unsigned char* p, std::size_t xlen) {
  const unsigned char* f = p + kGzipFixedHeader + 2;
  std::size_t at = 0;
  while (at + 4 <= xlen) {
    const std::size_t slen = le16(f + at + 2);
    if (f[at] == 'B' && f[at + 1] == 'C' && slen == 2 && at + 6 <= xlen) return le16(f + at + 4) + 1;
    at += 4 + slen;
  }
  return 0;
}

class BgzfCodec final : public UnitCodec {
 public:
  class InflateScratch final : public Scratch {
   public:
    inflate_state state;
    std::vector<unsigned char> input;  // a member read at offsets
  };

  std::size_t unit_size(const unsigned char* p, std::size_t have, bool at_end, std::size_t* out_bound) const override {
    *out_bound = 0;
    if (have < kGzipFixedHeader + 2) return at_end ? 0 : kMore;
    // Exactly the fields bgzip writes: the extra field and no name, comment or header CRC.
    if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || p[3] != kGzipFlagExtra) return 0;
    const std::size_t xlen = le16(p + kGzipFixedHeader);
    if (have < kGzipFixedHeader + 2 + xlen) return at_end ? 0 : kMore;
    const std::size_t size = bgzf_member_size(p, xlen);
    if (size < kGzipFixedHeader + 2 + xlen + kGzipTrailer) return 0;
    if (have < size) return at_end ? 0 : kMore;
    const std::size_t isize = le32(p + size - 4);
    if (isize > kBgzfMaxOut) return 0;
    *out_bound = isize;
    return size;
  }

  bool reads_at_offsets() const override { return true; }

  // The header, and the member's decoded size from its trailer: two reads of a few bytes.
  std::size_t unit_size_at(int fd, std::uint64_t at, std::size_t* out_bound) const override {
    *out_bound = 0;
    unsigned char h[kBgzfHeadBytes];
    const ssize_t got = pread_all(fd, reinterpret_cast<char*>(h), sizeof h, at);
    if (got <= 0) return got == 0 ? kNoByte : 0;
    if (static_cast<std::size_t>(got) < kGzipFixedHeader + 2) return 0;
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || h[3] != kGzipFlagExtra) return 0;
    const std::size_t xlen = le16(h + kGzipFixedHeader);
    std::vector<unsigned char> longer;  // a header with more than bgzip's one subfield
    const unsigned char* header = h;
    if (kGzipFixedHeader + 2 + xlen > static_cast<std::size_t>(got)) {
      longer.resize(kGzipFixedHeader + 2 + xlen);
      if (pread_all(fd, reinterpret_cast<char*>(longer.data()), longer.size(), at) != static_cast<ssize_t>(longer.size())) return 0;
      header = longer.data();
    }
    const std::size_t size = bgzf_member_size(header, xlen);
    if (size < kGzipFixedHeader + 2 + xlen + kGzipTrailer) return 0;
    unsigned char isize_bytes[4];
    if (pread_all(fd, reinterpret_cast<char*>(isize_bytes), 4, at + size - 4) != 4) return 0;
    const std::size_t isize = le32(isize_bytes);
    if (isize > kBgzfMaxOut) return 0;
    *out_bound = isize;
    return size;
  }

  std::unique_ptr<Scratch> scratch() const override { return std::make_unique<InflateScratch>(); }

  bool decode_at(int fd, std::uint64_t at, std::size_t size, std::size_t limit, Output& out, Scratch& scratch) const override {
    std::vector<unsigned char>& in = static_cast<InflateScratch&>(scratch).input;
    try {
      in.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (pread_all(fd, reinterpret_cast<char*>(in.data()), size, at) != static_cast<ssize_t>(size)) return false;
    return decode(in.data(), size, limit, out, scratch);
  }

  bool decode(const unsigned char* unit, std::size_t size, std::size_t limit, Output& out, Scratch& scratch) const override {
    const std::size_t xlen = le16(unit + kGzipFixedHeader);
    const std::size_t body = kGzipFixedHeader + 2 + xlen;
    const std::size_t isize = le32(unit + size - 4);
    if (isize > limit) return false;
    inflate_state& s = static_cast<InflateScratch&>(scratch).state;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP_NO_HDR;
    s.next_in = const_cast<unsigned char*>(unit + body);
    s.avail_in = static_cast<std::uint32_t>(size - body - kGzipTrailer);
    // The member's length in the rooms given, then a look past it: a member longer than its
    // length says gives a byte more there.
    std::size_t wrote = 0;
    unsigned char past[64];
    while (s.block_state != ISAL_BLOCK_FINISH) {
      std::size_t n = 0;
      unsigned char* to = past;
      if (wrote < isize) {
        to = reinterpret_cast<unsigned char*>(out.room(n));
        if (to == nullptr) return false;
        n = std::min(n, isize - wrote);
      } else {
        n = sizeof past;
      }
      s.next_out = to;
      s.avail_out = static_cast<std::uint32_t>(n);
      const std::uint32_t in_before = s.avail_in;
      const int ret = isal_inflate(&s);
      const std::size_t k = n - s.avail_out;
      if (ret != ISAL_DECOMP_OK) return false;
      if (to == past) {
        if (k > 0) return false;
      } else {
        out.wrote(k);
        wrote += k;
      }
      if (k == 0 && s.avail_in == in_before && s.block_state != ISAL_BLOCK_FINISH) return false;  // stuck: cut short
    }
    // Sound: the deflate data ends exactly at the trailer, which matches what it gave.
    return s.avail_in == 0 && s.read_in_length < 8 && wrote == isize && s.crc == le32(unit + size - 8);
  }

  std::unique_ptr<ByteSource> sequential(std::unique_ptr<ByteSource> rest, std::uint64_t units_before) const override {
    return std::make_unique<GzipSource>(std::move(rest), units_before);
  }
};

// ---- zstd frames -------------------------------------------------------------------------------

// Compressed bytes a frame read at offsets is read in at a time.
constexpr std::size_t kReadAtOnce = std::size_t{128} << 10;
// Block types (RFC 8878, 3.1.1.2.2) and the most a block decodes to.
constexpr std::uint32_t kBlockRle = 1;
constexpr std::uint32_t kBlockCompressed = 2;
constexpr std::uint32_t kBlockReserved = 3;
constexpr std::uint64_t kBlockMaxOut = std::uint64_t{128} << 10;
// The block headers of a frame read at offsets at most: 16 MiB in blocks of 256 bytes.
constexpr std::size_t kMaxBlocksAtOffsets = std::size_t{1} << 16;

bool is_skippable(const unsigned char* p) { return (le32(p) & 0xfffffff0u) == 0x184d2a50u; }

// The header of the frame whose first byte is p[0], from the `have` bytes there (all the stream
// has left when at_end): its size (8 for a skippable frame), 0 when the bytes there are not a frame
// decoded on its own, UnitCodec::kMore when more bytes are needed; *out_bound as unit_size's.
std::size_t frame_header(const unsigned char* p, std::size_t have, bool at_end, std::size_t* out_bound) {
  *out_bound = UnitCodec::kUntold;
  if (have < 8) return at_end ? 0 : UnitCodec::kMore;
  if (is_skippable(p)) {
    *out_bound = 0;
    return 8;
  }
  if (le32(p) != 0xfd2fb528u) return 0;
  // The frame header (RFC 8878, 3.1.1.1): descriptor, window, dictionary id, content size.
  const unsigned descriptor = p[4];
  const bool single = (descriptor & 0x20) != 0;
  constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  const std::size_t fcs_code = descriptor >> 6;
  const std::size_t fcs = fcs_code == 0 ? (single ? 1 : 0) : std::size_t{1} << fcs_code;
  const std::size_t dict_at = 5 + (single ? 0 : 1);
  const std::size_t header = dict_at + kDictionaryIdBytes[descriptor & 3] + fcs;
  if (have < header) return at_end ? 0 : UnitCodec::kMore;
  if ((descriptor & 3) != 0 || (descriptor & 0x08) != 0) return 0;  // a dictionary, a reserved bit: it says why
  std::uint64_t content = 0;
  for (std::size_t i = 0; i < fcs; ++i) content |= std::uint64_t{p[dict_at + i]} << (8 * i);
  if (fcs == 2) content += 256;
  std::uint64_t window = content;
  if (!single) {
    const std::uint64_t base = std::uint64_t{1} << (10 + (p[5] >> 3));
    window = base + base / 8 * (p[5] & 7);
  }
  // A frame whose window the one-thread decoder refuses: it says why, and how to read it.
  if (window > ZstdSource::kWindowLimit) return 0;
  if (fcs > 0) {
    if (content > ParallelSource::kMaxUnitOut) return 0;
    *out_bound = static_cast<std::size_t>(content);
  }
  return header;
}

class ZstdFrameCodec final : public UnitCodec {
 public:
  class ZstdScratch final : public Scratch {
   public:
    ZstdScratch() : dctx(ZSTD_createDCtx()) {
      if (dctx != nullptr) ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, ZstdSource::kWindowLogLimit);
    }
    ~ZstdScratch() override { ZSTD_freeDCtx(dctx); }
    ZstdScratch(const ZstdScratch&) = delete;
    ZstdScratch& operator=(const ZstdScratch&) = delete;
    ZSTD_DCtx* dctx;
    std::unique_ptr<unsigned char[]> input;  // kReadAtOnce bytes, for frames read at offsets
  };

  std::size_t unit_size(const unsigned char* p, std::size_t have, bool at_end, std::size_t* out_bound) const override {
    const std::size_t header = frame_header(p, have, at_end, out_bound);
    if (header == 0 || header == kMore) return header;
    const std::size_t size = ZSTD_findFrameCompressedSize(p, have);
    if (ZSTD_isError(size)) {
      // Cut short so far (the stream may hold the rest), or corrupt: the one-thread decoder says.
      return (!at_end && ZSTD_getErrorCode(size) == ZSTD_error_srcSize_wrong) ? kMore : 0;
    }
    return size;
  }

  bool reads_at_offsets() const override { return true; }

  std::size_t unit_size_at(int fd, std::uint64_t at, std::size_t* out_bound) const override {
    *out_bound = kUntold;
    unsigned char h[kZstdHeadBytes];
    const ssize_t got = pread_all(fd, reinterpret_cast<char*>(h), sizeof h, at);
    if (got <= 0) return got == 0 ? kNoByte : 0;
    const std::size_t have = static_cast<std::size_t>(got);
    const std::size_t header = frame_header(h, have, have < sizeof h, out_bound);
    if (header == 0 || header == kMore) return 0;
    std::uint64_t end = at + header;
    if (is_skippable(h)) {
      end += le32(h + 4);
    } else {
      // The blocks (RFC 8878, 3.1.1.2), from their 3-byte headers: the last one's flag ends them.
      std::uint64_t out = 0;  // the decoded bytes they hold at most
      for (std::size_t blocks = 1;; ++blocks) {
        // A frame of more blocks (empty ones, or of a few bytes each) than a large frame of
        // small blocks holds: the one-thread decoder reads it, rather than as many tiny reads.
        if (blocks > kMaxBlocksAtOffsets) return 0;
        unsigned char b[3];
        if (pread_all(fd, reinterpret_cast<char*>(b), sizeof b, end) != static_cast<ssize_t>(sizeof b)) return 0;
        const std::uint32_t v = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                static_cast<std::uint32_t>(b[2]) << 16;
        const std::uint32_t type = (v >> 1) & 3;
        const std::uint32_t size = v >> 3;
        if (type == kBlockReserved) return 0;
        end += sizeof b + (type == kBlockRle ? 1 : size);
        out += type == kBlockCompressed ? kBlockMaxOut : size;
        if (out > ParallelSource::kMaxUnitOut) return 0;  // too large to hold
        if ((v & 1) != 0) break;
      }
      if ((h[4] & 0x04) != 0) end += 4;  // the content checksum
    }
    // The file holds the unit's last byte.
    char last;
    if (pread_all(fd, &last, 1, end - 1) != 1) return 0;
    return static_cast<std::size_t>(end - at);
  }

  std::unique_ptr<Scratch> scratch() const override { return std::make_unique<ZstdScratch>(); }

  bool decode_at(int fd, std::uint64_t at, std::size_t size, std::size_t limit, Output& out, Scratch& scratch) const override {
    ZstdScratch& z = static_cast<ZstdScratch&>(scratch);
    if (z.dctx == nullptr) return false;
    if (z.input == nullptr) z.input.reset(new (std::nothrow) unsigned char[kReadAtOnce]);
    if (z.input == nullptr) return false;
    std::uint64_t pos = at;
    const std::uint64_t end = at + size;
    const auto fill = [&](ZSTD_inBuffer& in) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadAtOnce, end - pos));
      if (pread_all(fd, reinterpret_cast<char*>(z.input.get()), n, pos) != static_cast<ssize_t>(n)) return false;
      pos += n;
      in = {z.input.get(), n, 0};
      return true;
    };
    ZSTD_inBuffer in = {z.input.get(), 0, 0};
    if (!fill(in)) return false;
    if (size >= 4 && is_skippable(z.input.get())) return true;
    ZSTD_DCtx_reset(z.dctx, ZSTD_reset_session_only);
    std::size_t wrote = 0;
    for (;;) {
      if (in.pos == in.size && pos < end && !fill(in)) return false;
      std::size_t n = 0;
      char* const to = out.room(n);
      if (to == nullptr) return false;
      ZSTD_outBuffer o = {to, n, 0};
      const std::size_t ret = ZSTD_decompressStream(z.dctx, &o, &in);
      if (ZSTD_isError(ret)) return false;
      out.wrote(o.pos);
      wrote += o.pos;
      if (wrote > limit) return false;
      if (ret == 0) break;
      // The frame wants bytes it does not have.
      if (o.pos < o.size && in.pos == in.size && pos == end) return false;
    }
    return in.pos == in.size && pos == end;
  }

  bool decode(const unsigned char* unit, std::size_t size, std::size_t limit, Output& out, Scratch& scratch) const override {
    ZSTD_DCtx* d = static_cast<ZstdScratch&>(scratch).dctx;
    if (d == nullptr) return false;
    if ((le32(unit) & 0xfffffff0u) == 0x184d2a50u) return true;  // a skippable frame
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    ZSTD_inBuffer in = {unit, size, 0};
    std::size_t wrote = 0;
    for (;;) {
      std::size_t n = 0;
      char* const to = out.room(n);
      if (to == nullptr) return false;
      ZSTD_outBuffer o = {to, n, 0};
      const std::size_t ret = ZSTD_decompressStream(d, &o, &in);
      if (ZSTD_isError(ret)) return false;
      out.wrote(o.pos);
      wrote += o.pos;
      if (wrote > limit) return false;
      if (ret == 0) break;
      // The frame wants bytes it does not have.
      if (o.pos < o.size && in.pos == in.size) return false;
    }
    return in.pos == in.size;
  }

  std::unique_ptr<ByteSource> sequential(std::unique_ptr<ByteSource> rest, std::uint64_t) const override {
    return std::make_unique<ZstdSource>(std::move(rest));
  }
};

}  // namespace

bool zstd_starts_off_the_threads(const unsigned char* p, std::size_t have, bool at_end) {
  std::size_t bound = 0;
  return frame_header(p, have, at_end, &bound) == 0;
}

bool is_bgzf_header(const unsigned char* p, std::size_t have) {
  if (have < kBgzfHeadBytes || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || p[3] != kGzipFlagExtra) return false;
  const std::size_t xlen = le16(p + kGzipFixedHeader);
  return xlen >= 6 && p[12] == 'B' && p[13] == 'C' && le16(p + 14) == 2;
}

std::unique_ptr<UnitCodec> bgzf_codec() { return std::make_unique<BgzfCodec>(); }
std::unique_ptr<UnitCodec> zstd_frame_codec() { return std::make_unique<ZstdFrameCodec>(); }

// ---- the kept buffers --------------------------------------------------------------------------

namespace {

struct KeptBuffers {
  std::mutex mutex;
  std::vector<std::unique_ptr<char[]>> buffers;
};

// Never destroyed: what it holds goes with the process.
KeptBuffers& kept_buffers() {
  static KeptBuffers* const kept = new KeptBuffers;
  return *kept;
}

constexpr std::size_t kKeptCapacity = ParallelSource::kPieceBytes + ParallelSource::kPieceSlack;

}  // namespace

void keep_piece_buffer(std::unique_ptr<char[]> buf, std::size_t capacity) {
  if (buf == nullptr || capacity != kKeptCapacity) return;
  KeptBuffers& kept = kept_buffers();
  std::lock_guard lock(kept.mutex);
  if (kept.buffers.size() >= kKeptPieceBuffers) return;
  try {
    kept.buffers.push_back(std::move(buf));
  } catch (const std::bad_alloc&) {
  }
}

std::unique_ptr<char[]> kept_piece_buffer(std::size_t capacity) {
  if (capacity != kKeptCapacity) return nullptr;
  KeptBuffers& kept = kept_buffers();
  std::lock_guard lock(kept.mutex);
  if (kept.buffers.empty()) return nullptr;
  std::unique_ptr<char[]> buf = std::move(kept.buffers.back());
  kept.buffers.pop_back();
  return buf;
}

// ---- the threads -------------------------------------------------------------------------------

namespace {

// The bytes of a source after its first `skip`, which are dropped.
class SkipSource final : public ByteSource {
 public:
  SkipSource(std::unique_ptr<ByteSource> inner, std::size_t skip) : inner_(std::move(inner)), skip_(skip) {}
  SourceRead read(char* buf, std::size_t n) override {
    while (skip_ > 0) {
      const SourceRead got = inner_->read(buf, std::min(n, skip_));
      if (got.status != SourceStatus::kOk) return got;
      skip_ -= got.bytes;
    }
    return inner_->read(buf, n);
  }
  std::string failure() const override { return inner_->failure(); }
  std::string decoding_filter() const override { return inner_->decoding_filter(); }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::size_t skip_;
};

}  // namespace

// A batch's decoded bytes as the decoding thread writes them: the pieces it fills one after
// another, each made the reader's once full.
class ParallelSource::BatchOutput final : public UnitCodec::Output {
 public:
  BatchOutput(ParallelSource& source, Batch& b) : source_(source), b_(b) {}

  char* room(std::size_t& n) override {
    if (b_.pieces.empty() || b_.pieces.back().size == limit(b_.pieces.size() - 1)) {
      if (!b_.pieces.empty()) {
        {
          std::lock_guard lock(source_.mutex_);
          b_.ready = b_.pieces.size();
        }
        source_.reader_cv_.notify_one();
      }
      std::unique_ptr<char[]> data = source_.piece_buffer(b_);
      if (data == nullptr) return nullptr;
      b_.pieces.push_back({std::move(data), 0});
    }
    Piece& p = b_.pieces.back();
    n = limit(b_.pieces.size() - 1) - p.size;
    return p.data.get() + p.size;
  }
  void wrote(std::size_t k) override { b_.pieces.back().size += k; }

  // Where the next unit's bytes begin.
  void mark_unit() {
    if (b_.pieces.empty() || b_.pieces.back().size == limit(b_.pieces.size() - 1)) {
      unit_piece_ = b_.pieces.size();
      unit_at_ = 0;
    } else {
      unit_piece_ = b_.pieces.size() - 1;
      unit_at_ = b_.pieces.back().size;
    }
  }
  // Drops the bytes of the unit begun last that are not the reader's yet; the bytes of it that
  // are (in the pieces made ready) are the batch's skip.
  void drop_unit() {
    const std::size_t ready = b_.ready;  // this thread's own write
    std::size_t keep = ready;            // pieces kept
    b_.skip = 0;
    if (unit_piece_ >= ready) {
      if (unit_piece_ < b_.pieces.size()) {
        b_.pieces[unit_piece_].size = unit_at_;
        keep = unit_piece_ + 1;
      }
    } else {
      b_.skip = b_.pieces[unit_piece_].size - unit_at_;
      for (std::size_t i = unit_piece_ + 1; i < ready; ++i) b_.skip += b_.pieces[i].size;
    }
    {
      std::lock_guard lock(source_.mutex_);
      while (b_.pieces.size() > keep) {
        source_.spare_.push_back(std::move(b_.pieces.back().data));
        b_.pieces.pop_back();
      }
    }
    source_.space_cv_.notify_all();
  }

 private:
  // The bytes piece i of the batch holds when full: the stream's first piece is short, so that
  // its first bytes come out after a unit or two have decoded, not a whole piece's.
  std::size_t limit(std::size_t i) const {
    return b_.number == 0 && i == 0 ? std::min(source_.piece_bytes_, kFirstPieceBytes) : source_.piece_bytes_;
  }

  ParallelSource& source_;
  Batch& b_;
  std::size_t unit_piece_ = 0;
  std::size_t unit_at_ = 0;
};

ParallelSource::ParallelSource(std::unique_ptr<UnitCodec> codec, std::unique_ptr<ByteSource> compressed, int decoders,
                               std::size_t piece_bytes)
    : codec_(std::move(codec)), in_(std::move(compressed)), piece_bytes_(std::max<std::size_t>(piece_bytes, 1)), slots_(kSlots) {
  const int count = std::clamp(decoders, 1, kMaxDecoders);
  try {
    for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].number = i;
    std::uint64_t next = 0;
    std::uint64_t size = 0;
    const int fd = codec_->reads_at_offsets() ? in_->regular_file(&next, &size) : -1;
    if (fd >= 0) {
      file_ = fd;
      file_start_ = file_at_ = gathering_.at = next;
      file_size_ = size;
    }
    for (int i = 0; i < count; ++i) decoders_.emplace_back([this] { decode_batches(); });
    framer_ = std::thread([this] { file_ >= 0 ? frame_at_offsets() : frame(); });
  } catch (const std::exception&) {  // std::system_error, or std::bad_alloc for the stack
    // Too few threads to be had: the one-thread decoder reads the whole stream on the reader's.
    stop_threads();
    sequential_ = codec_->sequential(std::make_unique<ReplaySource>(std::string(), *in_), 0);
    sequential_mode_ = true;
  }
}

ParallelSource::~ParallelSource() {
  sequential_.reset();  // joins its thread, which reads in_
  stop_threads();
  keep_buffers();
}

void ParallelSource::keep_buffers() {
  for (Batch& c : slots_) {
    for (Piece& p : c.pieces) keep_piece_buffer(std::move(p.data), handover_capacity());
    c.pieces.clear();
  }
  for (std::unique_ptr<char[]>& data : spare_) keep_piece_buffer(std::move(data), handover_capacity());
  spare_.clear();
}

void ParallelSource::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_cv_.notify_all();
  space_cv_.notify_all();
  slot_cv_.notify_all();
  reader_cv_.notify_all();
  if (framer_.joinable()) framer_.join();
  for (std::thread& t : decoders_) t.join();
  decoders_.clear();
}

std::uint64_t ParallelSource::units_decoded() const {
  std::lock_guard lock(mutex_);
  return units_decoded_;
}

bool ParallelSource::read_more() {
  if (in_ended_) return false;
  if (pending_at_ > 0 && pending_at_ * 2 >= pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_));
    pending_at_ = 0;
  }
  const std::size_t at = pending_.size();
  pending_.resize(at + kReadBlock);
  const SourceRead got = in_->read(reinterpret_cast<char*>(pending_.data() + at), kReadBlock);
  pending_.resize(at + got.bytes);
  if (got.status != SourceStatus::kOk) in_ended_ = true;
  if (got.status == SourceStatus::kError) in_failed_ = true;  // it shows again to the one-thread decoder
  return got.status == SourceStatus::kOk;
}

bool ParallelSource::push(bool tail) {
  std::unique_lock lock(mutex_);
  slot_cv_.wait(lock, [this] {
    return stop_ || pushed_ == head_ ||
           (pushed_ - head_ < slots_.size() && in_flight_ + gathering_.in.size() <= kInFlightBytes);
  });
  if (stop_) return false;
  in_flight_ += gathering_.in.size();
  Batch& slot = slots_[pushed_ % slots_.size()];
  std::swap(slot.in, gathering_.in);
  std::swap(slot.ends, gathering_.ends);
  slot.first_unit = gathering_.first_unit;
  slot.at = gathering_.at;
  slot.number = pushed_;
  slot.tail = tail;
  slot.claimed = slot.decoded = false;
  slot.pieces.clear();  // their buffers went back as the reader took them
  slot.ready = slot.good = slot.skip = 0;
  ++pushed_;
  gathering_.in.clear();
  gathering_.ends.clear();
  gathering_.first_unit = units_;
  gathering_.at = file_at_;
  gathered_in_ = gathered_out_ = 0;
  lock.unlock();
  work_cv_.notify_one();
  return true;
}

bool ParallelSource::stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

void ParallelSource::finish_framing(bool tail) {
  // The units gathered, then with `tail` the rest of the stream (from pending_ on, or from file_at_
  // when read at offsets) for the one-thread decoder.  A stop leaves what was not pushed in
  // gathering_ and pending_.
  if (!gathering_.ends.empty() && !push(false)) return;
  if (tail) {
    gathering_.in.assign(pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_), pending_.end());
    pending_.clear();
    pending_at_ = 0;
    if (!push(true)) return;
  }
  {
    std::lock_guard lock(mutex_);
    framing_done_ = true;
  }
  work_cv_.notify_all();
  reader_cv_.notify_one();
}

bool ParallelSource::gather(const unsigned char* bytes, std::size_t size, std::size_t bound) {
  // A unit that tells no size, or more than a piece, is a batch of its own, with the units that
  // decode to nothing (a skippable frame, an empty member) just before it; the others fill
  // batches of up to a piece.
  const bool alone = bound == UnitCodec::kUntold || bound > piece_bytes_;
  if (!gathering_.ends.empty() && (alone ? gathered_out_ > 0 : gathered_out_ + bound > piece_bytes_)) {
    if (!push(false)) return false;
  }
  if (bytes != nullptr) gathering_.in.insert(gathering_.in.end(), bytes, bytes + size);
  if (file_ >= 0) file_at_ += size;
  gathered_in_ += size;
  gathering_.ends.push_back(gathered_in_);
  ++units_;
  if (!alone) gathered_out_ += bound;
  if (alone || gathered_out_ == piece_bytes_ || gathered_in_ >= kBatchInBytes) return push(false);
  return true;
}

void ParallelSource::frame() {
  for (;;) {
    if (stopping()) return;
    const std::size_t have = pending_.size() - pending_at_;
    if (have == 0) {
      // The stream's end after a whole unit, or a failure of the source for the one-thread decoder.
      if (!read_more()) return finish_framing(in_failed_);
      continue;
    }
    std::size_t bound = 0;
    const std::size_t size = codec_->unit_size(pending_.data() + pending_at_, have, in_ended_, &bound);
    if (size == UnitCodec::kMore && have < kMaxUnitIn) {
      read_more();
      continue;
    }
    // Not a unit that decodes on its own, or one too large to hold.
    if (size == UnitCodec::kMore || size == 0 || size > kMaxUnitIn) return finish_framing(true);
    if (!gather(pending_.data() + pending_at_, size, bound)) return;
    pending_at_ += size;
  }
}

void ParallelSource::frame_at_offsets() {
  for (;;) {
    if (stopping()) return;
    std::size_t bound = 0;
    const std::size_t size = codec_->unit_size_at(file_, file_at_, &bound);
    // The file's end after a whole unit, where it ended as it was opened (or later), is the
    // stream's; anywhere else the one-thread decoder goes on (and finds the file cut short).
    if (size == UnitCodec::kNoByte) return finish_framing(file_at_ < file_size_);
    if (size == 0) return finish_framing(true);
    if (!gather(nullptr, size, bound)) return;
  }
}

std::unique_ptr<char[]> ParallelSource::piece_buffer(const Batch& b) {
  {
    std::unique_lock lock(mutex_);
    const auto can = [&] {
      if (stop_ || b.number == head_) return true;
      // The pieces held by the batches (made, and not spare) stay within kPieces but for the
      // reader's batch.
      if (pieces_ - spare_.size() >= kPieces) return false;
      return std::none_of(piece_waiters_.begin(), piece_waiters_.end(), [&](std::uint64_t w) { return w < b.number; });
    };
    if (!can()) {
      piece_waiters_.push_back(b.number);
      space_cv_.wait(lock, can);
      piece_waiters_.erase(std::find(piece_waiters_.begin(), piece_waiters_.end(), b.number));
      // A later batch waiting may take what is left.
      if (!piece_waiters_.empty()) space_cv_.notify_all();
    }
    if (stop_) return nullptr;
    if (!spare_.empty()) {
      std::unique_ptr<char[]> data = std::move(spare_.back());
      spare_.pop_back();
      return data;
    }
    ++pieces_;
  }
  std::unique_ptr<char[]> data = kept_piece_buffer(handover_capacity());
  if (data == nullptr) data.reset(new (std::nothrow) char[handover_capacity()]);
  if (data == nullptr) {
    std::lock_guard lock(mutex_);
    --pieces_;
  }
  return data;
}

void ParallelSource::decode_batch(Batch& b, UnitCodec::Scratch& scratch) {
  // The pieces a batch can fill: one unit's bytes at most, or a piece's, and a piece to spare.
  const std::size_t most = std::max(kMaxUnitOut, piece_bytes_) / piece_bytes_ + 2;
  try {
    b.pieces.reserve(most);
  } catch (const std::bad_alloc&) {
  }
  std::size_t good = 0;
  if (!b.tail && b.pieces.capacity() >= most) {
    BatchOutput out(*this, b);
    std::size_t begin = 0;
    for (std::size_t k = 0; k < b.ends.size(); ++k) {
      out.mark_unit();
      const bool sound = file_ >= 0 ? codec_->decode_at(file_, b.at + begin, b.ends[k] - begin, kMaxUnitOut, out, scratch)
                                    : codec_->decode(b.in.data() + begin, b.ends[k] - begin, kMaxUnitOut, out, scratch);
      if (!sound) {
        out.drop_unit();  // the bytes of the sound units before it stay
        break;
      }
      ++good;
      begin = b.ends[k];
    }
  }
  {
    std::lock_guard lock(mutex_);
    b.good = good;
    b.ready = b.pieces.size();
    b.decoded = true;
    units_decoded_ += good;
  }
  reader_cv_.notify_one();
}

void ParallelSource::decode_batches() {
  const std::unique_ptr<UnitCodec::Scratch> scratch = codec_->scratch();
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_) return;
        for (std::uint64_t i = head_; i < pushed_; ++i) {
          Batch& c = slots_[i % slots_.size()];
          if (!c.claimed) {
            b = &c;
            break;
          }
        }
        if (b != nullptr) break;
        if (framing_done_) return;
        work_cv_.wait(lock);
      }
      b->claimed = true;
    }
    // The batch is this thread's until it is marked decoded, but for its ready pieces.
    decode_batch(*b, *scratch);
  }
}

void ParallelSource::go_sequential(Batch& b) {
  const std::size_t from = b.tail || b.good == 0 ? 0 : b.ends[b.good - 1];
  const std::uint64_t units_before = b.first_unit + b.good;
  const std::size_t skip = b.skip;
  stop_threads();
  std::unique_ptr<ByteSource> rest;
  if (file_ >= 0) {
    // The source, which nothing has read yet, from the unit that did not decode on.
    rest = std::make_unique<SkipSource>(std::make_unique<ReplaySource>(std::string(), *in_),
                                        static_cast<std::size_t>(b.at + from - file_start_));
  } else {
    // The compressed bytes from the unit that did not decode on: this batch's, the later
    // batches', what the framing thread gathered and read, then the rest of the source.
    std::string head(b.in.begin() + static_cast<std::ptrdiff_t>(from), b.in.end());
    for (std::uint64_t i = head_ + 1; i < pushed_; ++i) {
      const Batch& c = slots_[i % slots_.size()];
      head.append(c.in.begin(), c.in.end());
    }
    head.append(gathering_.in.begin(), gathering_.in.end());
    head.append(pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_), pending_.end());
    rest = std::make_unique<ReplaySource>(std::move(head), *in_);
  }
  rest = codec_->sequential(std::move(rest), units_before);
  if (skip > 0) rest = std::make_unique<SkipSource>(std::move(rest), skip);
  sequential_ = std::make_unique<ThreadedSource>(std::move(rest));
  sequential_mode_ = true;
  // The pieces' buffers are not needed any more.
  keep_buffers();
}

SourceRead ParallelSource::deliver(char* buf, std::size_t n, std::unique_ptr<char[]>* swap) {
  for (;;) {
    if (sequential_mode_) return swap != nullptr ? sequential_->take(*swap, n) : sequential_->read(buf, n);
    Batch* b;
    std::size_t ready;
    {
      std::unique_lock lock(mutex_);
      reader_cv_.wait(lock, [this] {
        if (framing_done_ && head_ == pushed_) return true;
        if (head_ == pushed_) return false;
        const Batch& h = slots_[head_ % slots_.size()];
        return h.decoded || h.ready > piece_;
      });
      if (head_ == pushed_) return {0, SourceStatus::kEnd};
      b = &slots_[head_ % slots_.size()];
      ready = b->ready;
    }
    if (piece_ < ready) {
      Piece& p = b->pieces[piece_];
      std::size_t k = 0;
      if (taken_ < p.size) {
        if (swap != nullptr && taken_ == 0 && p.size <= n) {
          // The whole piece, handed over: the reader's buffer takes its place.
          std::swap(*swap, p.data);
          k = p.size;
          ++handed_over_;
        } else {
          k = std::min(n, p.size - taken_);
          std::memcpy(swap != nullptr ? swap->get() : buf, p.data.get() + taken_, k);
        }
        taken_ += k;
      }
      if (taken_ == p.size) {
        // The piece is delivered: its buffer is spare.
        {
          std::lock_guard lock(mutex_);
          if (p.data != nullptr) {
            spare_.push_back(std::move(p.data));
          } else {
            --pieces_;
          }
        }
        space_cv_.notify_all();
        ++piece_;
        taken_ = 0;
      }
      if (k > 0) return {k, SourceStatus::kOk};
      continue;
    }
    if (b->tail || b->good < b->ends.size()) {
      go_sequential(*b);
      continue;
    }
    const std::size_t done = b->in.size();
    // A batch of a large unit gives its memory back: only the batches in flight hold any.
    if (b->in.capacity() > kBatchInBytes) std::vector<unsigned char>().swap(b->in);
    {
      std::lock_guard lock(mutex_);
      ++head_;
      in_flight_ -= done;
    }
    slot_cv_.notify_one();
    space_cv_.notify_all();
    piece_ = 0;
    taken_ = 0;
  }
}

SourceRead ParallelSource::read(char* buf, std::size_t n) { return deliver(buf, n, nullptr); }

SourceRead ParallelSource::take(std::unique_ptr<char[]>& buf, std::size_t most) { return deliver(nullptr, most, &buf); }

std::string ParallelSource::failure() const { return sequential_mode_ ? sequential_->failure() : std::string(); }

std::string ParallelSource::decoding_filter() const {
  return sequential_mode_ ? sequential_->decoding_filter() : std::string();
}

}  // namespace bead

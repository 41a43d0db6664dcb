// The framing thread, the decoding threads and the in-order hand-over of a stream of units, and
// the codecs of BGZF members and zstd frames.
#include "common/input/parallel_source.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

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

  std::unique_ptr<Scratch> scratch() const override { return std::make_unique<InflateScratch>(); }

  bool decode(const unsigned char* unit, std::size_t size, std::size_t limit, DecodedBytes& out, Scratch& scratch) const override {
    const std::size_t xlen = le16(unit + kGzipFixedHeader);
    const std::size_t body = kGzipFixedHeader + 2 + xlen;
    const std::size_t isize = le32(unit + size - 4);
    if (isize > limit) return false;
    inflate_state& s = static_cast<InflateScratch&>(scratch).state;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP_NO_HDR;
    const std::size_t at = out.size();
    out.resize(at + isize + 1);  // one byte more shows a member longer than its length says
    s.next_in = const_cast<unsigned char*>(unit + body);
    s.avail_in = static_cast<std::uint32_t>(size - body - kGzipTrailer);
    s.next_out = reinterpret_cast<unsigned char*>(out.data() + at);
    s.avail_out = static_cast<std::uint32_t>(isize + 1);
    const int ret = isal_inflate(&s);
    const std::size_t wrote = isize + 1 - s.avail_out;
    out.resize(at + wrote);
    // Sound: the deflate data ends exactly at the trailer, which matches what it gave.
    return ret == ISAL_DECOMP_OK && s.block_state == ISAL_BLOCK_FINISH && s.avail_in == 0 && s.read_in_length < 8 &&
           wrote == isize && s.crc == le32(unit + size - 8);
  }

  std::unique_ptr<ByteSource> sequential(std::unique_ptr<ByteSource> rest, std::uint64_t units_before) const override {
    return std::make_unique<GzipSource>(std::move(rest), units_before);
  }
};

// ---- zstd frames -------------------------------------------------------------------------------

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
    std::size_t last_size = 0;  // decoded bytes of the last frame
  };

  std::size_t unit_size(const unsigned char* p, std::size_t have, bool at_end, std::size_t* out_bound) const override {
    *out_bound = 0;
    if (have < 8) return at_end ? 0 : kMore;
    const std::uint32_t magic = le32(p);
    const bool skippable = (magic & 0xfffffff0u) == 0x184d2a50u;
    if (!skippable) {
      if (magic != 0xfd2fb528u) return 0;
      // The frame header (RFC 8878, 3.1.1.1): descriptor, window, dictionary id, content size.
      const unsigned descriptor = p[4];
      const bool single = (descriptor & 0x20) != 0;
      constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
      const std::size_t fcs_code = descriptor >> 6;
      const std::size_t fcs = fcs_code == 0 ? (single ? 1 : 0) : std::size_t{1} << fcs_code;
      const std::size_t dict_at = 5 + (single ? 0 : 1);
      const std::size_t header = dict_at + kDictionaryIdBytes[descriptor & 3] + fcs;
      if (have < header) return at_end ? 0 : kMore;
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
    }
    const std::size_t size = ZSTD_findFrameCompressedSize(p, have);
    if (ZSTD_isError(size)) {
      // Cut short so far (the stream may hold the rest), or corrupt: the one-thread decoder says.
      return (!at_end && ZSTD_getErrorCode(size) == ZSTD_error_srcSize_wrong) ? kMore : 0;
    }
    return size;
  }

  std::unique_ptr<Scratch> scratch() const override { return std::make_unique<ZstdScratch>(); }

  bool decode(const unsigned char* unit, std::size_t size, std::size_t limit, DecodedBytes& out, Scratch& scratch) const override {
    ZSTD_DCtx* d = static_cast<ZstdScratch&>(scratch).dctx;
    if (d == nullptr) return false;
    if ((le32(unit) & 0xfffffff0u) == 0x184d2a50u) return true;  // a skippable frame
    ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
    // Room for the size the frame tells, else for the size of the frame before it (the frames of
    // one writer are much alike), grown by half as needed: no more memory than the frame takes.
    std::size_t& last = static_cast<ZstdScratch&>(scratch).last_size;
    const std::size_t at = out.size();
    const unsigned long long told = ZSTD_getFrameContentSize(unit, size);
    std::size_t room = told <= limit ? static_cast<std::size_t>(told) + 1 : std::min(std::max(last, std::size_t{1} << 16), limit) + 1;
    out.resize(at + room);
    ZSTD_inBuffer in = {unit, size, 0};
    ZSTD_outBuffer o = {out.data() + at, room, 0};
    for (;;) {
      const std::size_t ret = ZSTD_decompressStream(d, &o, &in);
      if (ZSTD_isError(ret)) return false;
      if (ret == 0) break;
      if (o.pos < o.size) {
        if (in.pos == in.size) return false;  // the frame wants bytes it does not have
        continue;
      }
      if (room > limit) return false;
      room = std::min(room + room / 2, limit + 1);
        out.resize(at + room);
      o = {out.data() + at, room, o.pos};
    }
    out.resize(at + o.pos);
    last = o.pos;
    return in.pos == in.size && o.pos <= limit;
  }

  std::unique_ptr<ByteSource> sequential(std::unique_ptr<ByteSource> rest, std::uint64_t) const override {
    return std::make_unique<ZstdSource>(std::move(rest));
  }
};

}  // namespace

void DecodedBytes::resize(std::size_t n) {
  if (n > capacity_) {
    std::unique_ptr<char[]> grown(new char[n]);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = n;
  }
  size_ = n;
}

bool is_bgzf_header(const unsigned char* p, std::size_t have) {
  if (have < kBgzfHeadBytes || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || p[3] != kGzipFlagExtra) return false;
  const std::size_t xlen = le16(p + kGzipFixedHeader);
  return xlen >= 6 && p[12] == 'B' && p[13] == 'C' && le16(p + 14) == 2;
}

std::unique_ptr<UnitCodec> bgzf_codec() { return std::make_unique<BgzfCodec>(); }
std::unique_ptr<UnitCodec> zstd_frame_codec() { return std::make_unique<ZstdFrameCodec>(); }

// ---- the threads -------------------------------------------------------------------------------

ParallelSource::ParallelSource(std::unique_ptr<UnitCodec> codec, std::unique_ptr<ByteSource> compressed, int decoders)
    : codec_(std::move(codec)), in_(std::move(compressed)), slots_(kSlots) {
  const int count = std::clamp(decoders, 1, kMaxDecoders);
  try {
    for (int i = 0; i < count; ++i) decoders_.emplace_back([this] { decode_batches(); });
    framer_ = std::thread([this] { frame(); });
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
}

void ParallelSource::stop_threads() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (framer_.joinable()) framer_.join();
  for (std::thread& t : decoders_) t.join();
  decoders_.clear();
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
  changed_.wait(lock, [this] {
    return stop_ || pushed_ == head_ ||
           (pushed_ - head_ < slots_.size() && in_flight_ + gathering_.in.size() <= kInFlightBytes);
  });
  if (stop_) return false;
  in_flight_ += gathering_.in.size();
  Batch& slot = slots_[pushed_ % slots_.size()];
  std::swap(slot, gathering_);
  slot.tail = tail;
  slot.claimed = slot.decoded = false;
  slot.good = 0;
  ++pushed_;
  gathering_.in.clear();
  gathering_.ends.clear();
  gathering_.bounds.clear();
  gathering_.out.clear();
  gathering_.tail = false;
  gathering_.first_unit = units_;
  lock.unlock();
  changed_.notify_all();
  return true;
}

void ParallelSource::frame() {
  std::size_t gathered_out = 0;
  const auto stopping = [this] {
    std::lock_guard lock(mutex_);
    return stop_;
  };
  // The last batches: the units gathered, then with `tail` the rest of the stream from pending_
  // on, for the one-thread decoder.  A stop leaves what was not pushed in gathering_ and pending_.
  const auto finish = [this](bool tail) {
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
    changed_.notify_all();
  };
  for (;;) {
    if (stopping()) return;
    const std::size_t have = pending_.size() - pending_at_;
    if (have == 0) {
      // The stream's end after a whole unit, or a failure of the source for the one-thread decoder.
      if (!read_more()) return finish(in_failed_);
      continue;
    }
    std::size_t bound = 0;
    const std::size_t size = codec_->unit_size(pending_.data() + pending_at_, have, in_ended_, &bound);
    if (size == UnitCodec::kMore && have < kMaxUnitIn) {
      read_more();
      continue;
    }
    // Not a unit that decodes on its own, or one too large to hold.
    if (size == UnitCodec::kMore || size == 0 || size > kMaxUnitIn) return finish(true);
    const unsigned char* unit = pending_.data() + pending_at_;
    gathering_.in.insert(gathering_.in.end(), unit, unit + size);
    gathering_.ends.push_back(gathering_.in.size());
    gathering_.bounds.push_back(bound);
    pending_at_ += size;
    ++units_;
    gathered_out += bound;
    if (gathered_out >= kBatchBytes || gathering_.in.size() >= kBatchBytes / 4) {
      if (!push(false)) return;
      gathered_out = 0;
    }
  }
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
        changed_.wait(lock);
      }
      b->claimed = true;
    }
    // The batch is this thread's until it is marked decoded.
    b->out.clear();
    std::size_t good = 0;
    if (!b->tail) {
      std::size_t begin = 0;
      for (std::size_t k = 0; k < b->ends.size(); ++k) {
        const std::size_t before = b->out.size();
        if (!codec_->decode(b->in.data() + begin, b->ends[k] - begin, kMaxUnitOut, b->out, *scratch)) {
          b->out.resize(before);  // the bytes of the sound units before it stay
          break;
        }
        ++good;
        begin = b->ends[k];
      }
    }
    {
      std::lock_guard lock(mutex_);
      b->good = good;
      b->decoded = true;
      units_decoded_ += good;
    }
    changed_.notify_all();
  }
}

void ParallelSource::go_sequential(Batch& b) {
  const std::size_t from = b.tail || b.good == 0 ? 0 : b.ends[b.good - 1];
  const std::uint64_t units_before = b.first_unit + b.good;
  stop_threads();
  // The compressed bytes from the unit that did not decode on: this batch's, the later batches',
  // what the framing thread gathered and read, then the rest of the source.
  std::string head(b.in.begin() + static_cast<std::ptrdiff_t>(from), b.in.end());
  for (std::uint64_t i = head_ + 1; i < pushed_; ++i) {
    const Batch& c = slots_[i % slots_.size()];
    head.append(c.in.begin(), c.in.end());
  }
  head.append(gathering_.in.begin(), gathering_.in.end());
  head.append(pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_), pending_.end());
  sequential_ = std::make_unique<ThreadedSource>(codec_->sequential(std::make_unique<ReplaySource>(std::move(head), *in_), units_before));
  sequential_mode_ = true;
}

SourceRead ParallelSource::read(char* buf, std::size_t n) {
  for (;;) {
    if (sequential_mode_) return sequential_->read(buf, n);
    Batch* b;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] {
        return (head_ < pushed_ && slots_[head_ % slots_.size()].decoded) || (framing_done_ && head_ == pushed_);
      });
      if (head_ == pushed_) return {0, SourceStatus::kEnd};
      b = &slots_[head_ % slots_.size()];
    }
    if (taken_ < b->out.size()) {
      const std::size_t take = std::min(n, b->out.size() - taken_);
      std::memcpy(buf, b->out.data() + taken_, take);
      taken_ += take;
      return {take, SourceStatus::kOk};
    }
    if (b->tail || b->good < b->ends.size()) {
      go_sequential(*b);
      continue;
    }
    const std::size_t done = b->in.size();
    // A batch of a large unit gives its memory back: only the batches in flight hold any.
    if (b->out.capacity() > 2 * kBatchBytes) b->out.release();
    if (b->in.capacity() > kBatchBytes) std::vector<unsigned char>().swap(b->in);
    {
      std::lock_guard lock(mutex_);
      ++head_;
      in_flight_ -= done;
      taken_ = 0;
    }
    changed_.notify_all();
  }
}

std::string ParallelSource::failure() const { return sequential_mode_ ? sequential_->failure() : std::string(); }

std::string ParallelSource::decoding_filter() const {
  return sequential_mode_ ? sequential_->decoding_filter() : std::string();
}

}  // namespace bead

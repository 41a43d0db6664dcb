// zstd frames read one after another through libzstd's streaming decoder.
#include "common/input/zstd_source.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace bead {

namespace {

// The largest window any zstd decoder takes on a 64-bit system (`zstd -d --long=31`).
constexpr int kZstdWindowLogMax = 31;
// A frame header is 18 bytes at most: magic, descriptor, window, dictionary id, content size.
constexpr std::size_t kFrameHeaderMax = 18;
constexpr std::uint32_t kFrameMagic = 0xfd2fb528u;

std::uint64_t le(std::string_view b, std::size_t at, std::size_t k) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < k; ++i) v |= std::uint64_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// The window the frame header at the start of h declares (RFC 8878, 3.1.1.1): from its window
// descriptor, or for a single-segment frame its content size; 0 when h holds no whole header of a
// frame that is not skippable.
//   28 b5 2f fd 00 a8 ... -> 2^31 (descriptor a8: exponent 21, mantissa 0)
//   28 b5 2f fd 00 8c ... -> 2^27 + 4 x 2^24 (exponent 17, mantissa 4)
std::uint64_t declared_window(std::string_view h) {
  if (h.size() < 6 || le(h, 0, 4) != kFrameMagic) return 0;
  const unsigned descriptor = static_cast<unsigned char>(h[4]);
  if ((descriptor & 0x20) == 0) {
    const unsigned w = static_cast<unsigned char>(h[5]);
    const std::uint64_t base = std::uint64_t{1} << (10 + (w >> 3));
    return base + base / 8 * (w & 7);
  }
  constexpr std::size_t kDictionaryIdBytes[] = {0, 1, 2, 4};
  constexpr std::size_t kContentSizeBytes[] = {1, 2, 4, 8};
  const std::size_t at = 5 + kDictionaryIdBytes[descriptor & 3];
  const std::size_t k = kContentSizeBytes[descriptor >> 6];
  if (h.size() < at + k) return 0;
  return le(h, at, k) + (k == 2 ? 256 : 0);
}

}  // namespace

void ZstdSource::FreeContext::operator()(ZSTD_DCtx_s* d) const { ZSTD_freeDCtx(d); }

ZstdSource::ZstdSource(std::unique_ptr<ByteSource> compressed)
    : in_(std::move(compressed)), dctx_(ZSTD_createDCtx()), block_(ZSTD_DStreamInSize()), input_(new char[block_]) {
  frame_head_.reserve(kFrameHeaderMax);
  if (dctx_ != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, kWindowLogLimit))) {
    dctx_.reset();
  }
}

ZstdSource::~ZstdSource() = default;

void ZstdSource::keep_frame_head() {
  const std::uint64_t next = frame_at_ + frame_head_.size();  // the first byte not kept
  if (frame_head_.size() >= kFrameHeaderMax || next < block_at_ + in_pos_ || next >= block_at_ + in_end_) return;
  const std::size_t from = static_cast<std::size_t>(next - block_at_);
  const std::size_t take = std::min(in_end_ - from, kFrameHeaderMax - frame_head_.size());
  frame_head_.append(input_.get() + from, take);
}

void ZstdSource::fail_window() {
  failed_ = true;
  const std::uint64_t window = declared_window(frame_head_);
  if (window <= kWindowLimit) {
    failure_ = "corrupt zstd data (" + std::string(ZSTD_getErrorName(ZSTD_error_frameParameter_windowTooLarge)) + ")";
    return;
  }
  const std::uint64_t mib = (window >> 20) + ((window & ((std::uint64_t{1} << 20) - 1)) != 0);  // rounded up
  failure_ = "the zstd frame needs a window of " + std::to_string(mib) + " MiB, ";
  int log = kWindowLogLimit;
  while (log <= kZstdWindowLogMax && (std::uint64_t{1} << log) < window) ++log;
  if (log > kZstdWindowLogMax) {
    failure_ += "above the " + std::to_string(std::uint64_t{1} << (kZstdWindowLogMax - 20)) + " MiB zstd decodes";
    return;
  }
  failure_ += "above this tool's limit of " + std::to_string(kWindowLimit >> 20) + " MiB";
  filter_ = "zstd -dc --long=" + std::to_string(log);
}

SourceRead ZstdSource::read(char* buf, std::size_t n) {
  if (failed_) return {0, SourceStatus::kError};
  if (ended_) return {0, SourceStatus::kEnd};
  if (dctx_ == nullptr) {
    failed_ = true;
    failure_ = "cannot set up the zstd decoder";
    return {0, SourceStatus::kError};
  }
  ZSTD_outBuffer out = {buf, n, 0};
  while (out.pos < out.size) {
    if (in_pos_ == in_end_ && !may_hold_) {
      const SourceRead got = in_->read(input_.get(), block_);
      if (got.status != SourceStatus::kOk) {
        if (got.status == SourceStatus::kError) {
          failed_ = true;
          failure_ = in_->failure();
        } else if (in_frame_) {
          failed_ = true;
          failure_ = "truncated zstd stream";
        } else {
          ended_ = true;
        }
        break;
      }
      block_at_ += in_end_;
      in_pos_ = 0;
      in_end_ = got.bytes;
    }
    keep_frame_head();
    ZSTD_inBuffer in = {input_.get(), in_end_, in_pos_};
    const std::size_t ret = ZSTD_decompressStream(dctx_.get(), &out, &in);
    in_pos_ = in.pos;
    if (ZSTD_isError(ret)) {
      if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
        fail_window();
      } else {
        failed_ = true;
        // Which fault zstd names in a corrupt frame (a wrong content checksum, a block that
        // decodes to more or fewer bytes than the header tells, a frame ending too soon before
        // bytes that start none) depends on how much input and output room each call had: one
        // reason, whatever the reads.  Only a failure to get memory is named as it is.
        const std::size_t code = ZSTD_getErrorCode(ret) == ZSTD_error_memory_allocation
                                     ? ret
                                     : static_cast<std::size_t>(-ZSTD_error_corruption_detected);
        failure_ = std::string("corrupt zstd data (") + ZSTD_getErrorName(code) + ")";
      }
      break;
    }
    // 0: a frame is complete and flushed, so the decoder holds nothing more; the next byte, if
    // any, starts another.
    if (ret == 0) {
      frame_at_ = block_at_ + in_pos_;
      frame_head_.clear();
    }
    in_frame_ = ret != 0 || in_pos_ < in_end_;
    may_hold_ = ret != 0 && out.pos == out.size;
  }
  // Bytes decoded before an end or a failure are delivered first; the next read reports it.
  if (out.pos > 0) return {out.pos, SourceStatus::kOk};
  return {0, failed_ ? SourceStatus::kError : SourceStatus::kEnd};
}

}  // namespace bead

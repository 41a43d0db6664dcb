// zstd frames read one after another through libzstd's streaming decoder.
#include "common/input/zstd_source.h"

#include <zstd.h>

#include <utility>

namespace bead {

void ZstdSource::FreeContext::operator()(ZSTD_DCtx_s* d) const { ZSTD_freeDCtx(d); }

ZstdSource::ZstdSource(std::unique_ptr<ByteSource> compressed)
    : in_(std::move(compressed)), dctx_(ZSTD_createDCtx()), block_(ZSTD_DStreamInSize()), input_(new char[block_]) {}

ZstdSource::~ZstdSource() = default;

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
      in_pos_ = 0;
      in_end_ = got.bytes;
    }
    ZSTD_inBuffer in = {input_.get(), in_end_, in_pos_};
    const std::size_t ret = ZSTD_decompressStream(dctx_.get(), &out, &in);
    in_pos_ = in.pos;
    if (ZSTD_isError(ret)) {
      failed_ = true;
      failure_ = std::string("corrupt zstd data (") + ZSTD_getErrorName(ret) + ")";
      break;
    }
    // 0: a frame is complete and flushed; the next byte, if any, starts another.
    in_frame_ = ret != 0 || in_pos_ < in_end_;
    may_hold_ = out.pos == out.size;
  }
  // Bytes decoded before an end or a failure are delivered first; the next read reports it.
  if (out.pos > 0) return {out.pos, SourceStatus::kOk};
  return {0, failed_ ? SourceStatus::kError : SourceStatus::kEnd};
}

}  // namespace bead

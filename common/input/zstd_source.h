// The bytes of a zstd stream, decoded with libzstd's streaming decoder.
//
// The stream is one frame or several one after another (`cat a.zst b.zst`); skippable frames are
// passed over.  A stream that ends inside a frame, or holds anything the decoder refuses (a
// corrupt block, a wrong content checksum, bytes after the last frame that start no frame), is a
// failure, with failure() naming it:
//   "truncated zstd stream", "corrupt zstd data (Restored data doesn't match checksum)"
// A frame holding no bytes (`zstd < /dev/null`) gives the end at once; a failure of the inner
// source is passed on with its own reason.  Each read fills as much of the caller's buffer as the
// stream holds.  Memory: the decoder's window (as the stream was written, at most 128 MiB by
// libzstd's default limit; 8 MiB or less at the usual levels) and an input block.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/input/byte_source.h"

struct ZSTD_DCtx_s;

namespace bead {

class ZstdSource final : public ByteSource {
 public:
  // Decodes the bytes of `compressed`, which starts at the first byte of a frame.
  explicit ZstdSource(std::unique_ptr<ByteSource> compressed);
  ~ZstdSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override { return failure_; }

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* d) const;
  };

  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> dctx_;
  std::size_t block_;  // input block
  std::unique_ptr<char[]> input_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  bool in_frame_ = true;       // inside a frame: the stream may not end here
  bool may_hold_ = false;      // the last call filled the output; the decoder may hold more
  bool ended_ = false;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace bead

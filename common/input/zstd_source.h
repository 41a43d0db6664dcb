// The bytes of a zstd stream, decoded with libzstd's streaming decoder.
//
// The stream is one frame or several one after another (`cat a.zst b.zst`); skippable frames are
// passed over.  A stream that ends inside a frame, or holds anything the decoder refuses (a
// corrupt block, a wrong content checksum, bytes after the last frame that start no frame), is a
// failure, with failure() naming it:
//   "truncated zstd stream", "corrupt zstd data (Data corruption detected)"
// (one reason for every corrupt frame: which fault libzstd finds first depends on the sizes of
// the reads).
// A frame holding no bytes (`zstd < /dev/null`) gives the end at once; a frame may end anywhere,
// also exactly where a read's buffer is full.  A failure of the inner source is passed on with its
// own reason.  Each read fills as much of the caller's buffer as the stream holds.
//
// Memory: the decoder's window, as the stream was written (8 MiB or less at the usual levels), at
// most kWindowLimit, and an input block.  A frame written with a larger window (`zstd --long=31`)
// is valid but refused, with what it needs and, in decoding_filter(), how to read it:
//   window 2 GiB -> failure() "the zstd frame needs a window of 2048 MiB, above this tool's limit
//                   of 128 MiB", decoding_filter() "zstd -dc --long=31"
//   window 4 GiB -> "the zstd frame needs a window of 4096 MiB, above the 2048 MiB zstd decodes"
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/input/byte_source.h"

struct ZSTD_DCtx_s;

namespace bead {

class ZstdSource final : public ByteSource {
 public:
  // The largest window decoded, as a power of two: 2^27 = 128 MiB.
  static constexpr int kWindowLogLimit = 27;
  static constexpr std::uint64_t kWindowLimit = std::uint64_t{1} << kWindowLogLimit;

  // Decodes the bytes of `compressed`, which starts at the first byte of a frame.
  explicit ZstdSource(std::unique_ptr<ByteSource> compressed);
  ~ZstdSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override { return failure_; }
  std::string decoding_filter() const override { return filter_; }

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* d) const;
  };

  // Keeps the first bytes of the current frame among input_[in_pos_, in_end_), before they are
  // offered to the decoder.
  void keep_frame_head();
  // The failure of a frame refused for its window.
  void fail_window();

  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> dctx_;
  std::size_t block_;  // input block
  std::unique_ptr<char[]> input_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  std::uint64_t block_at_ = 0;  // offset in the stream of input_[0]
  std::uint64_t frame_at_ = 0;  // offset in the stream of the current frame's first byte
  std::string frame_head_;      // the current frame's first bytes, its header among them
  bool in_frame_ = true;        // inside a frame: the stream may not end here
  bool may_hold_ = false;       // the last call filled the output; the decoder may hold more
  bool ended_ = false;
  bool failed_ = false;
  std::string failure_;
  std::string filter_;
};

}  // namespace bead

// The bytes of a gzip stream (RFC 1952), decoded with ISA-L's inflate.
//
// The stream is one member or several one after another, as `cat a.gz b.gz` and bgzip write; the
// bytes of every member come out in order.  Each member's header is checked (deflate method, no
// reserved flags; the optional extra field, name, comment and header CRC are skipped) and its
// trailer must match the member: CRC-32 and length modulo 2^32 of its bytes.  Anything that is
// not a whole gzip member is a failure, but for zero bytes from the last member to the end of the
// stream (the padding of tapes and some transfer tools), passed over as `gzip -t` does:
//   member, 512 zero bytes      -> the member's bytes, then the end
//   member, zero bytes, then "x" -> "corrupt gzip data (trailing bytes are not a gzip member)"
// Failures are named by failure():
//   "corrupt gzip data (invalid deflate block)", "corrupt gzip data (CRC-32 mismatch in member 2)",
//   "corrupt gzip data (trailing bytes are not a gzip member)", "truncated gzip stream"
// Before a failure at a back-reference that reaches before the member's first byte, the bytes of
// the inflate call that found it are not delivered (inflate may have copied them from outside the
// member), so how many come out before it depends on the reads.
// A member holding no bytes (`gzip < /dev/null`) gives the end at once; a failure of the inner
// source is passed on with its own reason.  Each read fills as much of the caller's buffer as the
// stream holds.  Memory: the inflate state and an input block, whatever the size of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/input/byte_source.h"

struct inflate_state;

namespace bead {

// Where the decoding of a member takes up again at a deflate block boundary: what the decoding
// before that point left.
struct GzipResume {
  unsigned bit = 0;            // bits of the first compressed byte that belong to the blocks before
  std::string window;          // the member's last bytes before the point, 32 KiB at most
  std::uint32_t crc = 0;       // CRC-32 of the member's bytes before the point
  std::uint32_t bytes = 0;     // their count modulo 2^32
  std::uint64_t member = 1;    // the member's number in the stream, from 1
};

class GzipSource final : public ByteSource {
 public:
  static constexpr std::size_t kInputBlock = std::size_t{256} << 10;

  // Decodes the bytes of `compressed`, which starts at the first byte of a member; members_before
  // members of the stream came before it (decoded elsewhere), which counts in the failures' member
  // numbers and lets the stream end, or go on with zero padding, where `compressed` starts.
  explicit GzipSource(std::unique_ptr<ByteSource> compressed, std::uint64_t members_before = 0);
  // Decodes the rest of a member from a block boundary on, then the rest of the stream, exactly as
  // a GzipSource of the whole stream goes on from that point: `compressed` starts at the byte that
  // holds the boundary's bit.
  GzipSource(std::unique_ptr<ByteSource> compressed, const GzipResume& at);
  ~GzipSource() override;

  SourceRead read(char* buf, std::size_t n) override;
  std::string failure() const override { return failure_; }

 private:
  enum class Stage { kHeader, kBody, kTrailer, kEnd, kFailed };

  // Makes at least k <= kInputBlock bytes available from in_pos_; false when the stream ends first
  // (or the inner source fails: then stage_ is kFailed).
  bool want(std::size_t k);
  // Reads the member header at in_pos_; false on a failure or a stream that ends first.
  bool read_header();
  // Passes over the zero bytes from in_pos_ to the end of the stream; false, the stage kEnd, or
  // kFailed when another byte comes.
  bool skip_zero_padding();
  // Puts the whole bytes left in inflate's bit buffer at the end of a member back before in_pos_.
  void give_back_bits();
  bool read_trailer();
  // Sets the failure; always false.
  bool fail(std::string reason);

  std::unique_ptr<ByteSource> in_;
  std::unique_ptr<inflate_state> state_;
  // Room for the bytes given back: a 64-bit buffer holds 8 at most.
  static constexpr std::size_t kGiveBack = 8;
  std::unique_ptr<unsigned char[]> input_;  // kInputBlock + kGiveBack bytes
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  bool in_done_ = false;  // the inner source gave its end
  Stage stage_ = Stage::kHeader;
  std::uint64_t members_ = 0;       // members begun
  std::uint32_t member_bytes_ = 0;  // bytes of the current member, modulo 2^32
  std::string failure_;
  unsigned resume_bit_ = 0;  // bits of the next input byte to pass over before inflating
  bool primed_ = false;      // inflate holds the resumption's bits and has not run since
};

}  // namespace bead

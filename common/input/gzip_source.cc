// gzip members read one after another: the header and trailer checked here, the deflate data
// decoded by ISA-L straight into the caller's buffer.
#include "common/input/gzip_source.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace bead {

namespace {

// Header flag bits (RFC 1952, 2.3.1).
constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
// The top three bits must be zero; a set one could mean a header field this reader can't skip.
constexpr unsigned kFlagsReserved = 0xe0;
constexpr std::size_t kFixedHeader = 10;  // ID1 ID2 CM FLG MTIME(4) XFL OS
constexpr std::size_t kTrailer = 8;       // CRC32 ISIZE, both little-endian
// ISA-L counts its buffers in 32 bits.
constexpr std::size_t kMaxOut = std::size_t{1} << 30;

const char kTruncated[] = "truncated gzip stream";

// Building the value from bytes works at any alignment and on any host: 78 56 34 12 gives
// 0x12345678. The casts come before the shifts so that a high top byte isn't shifted into the sign
// of an int.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string inflate_reason(int ret) {
  switch (ret) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK:
      return "invalid back-reference distance";
    case ISAL_NEED_DICT:
      return "a preset dictionary is needed";
    default:
      return "inflate error " + std::to_string(ret);
  }
}

}  // namespace

// members_before tells the reader how many members precede this input. When it is above 0, an
// empty rest is a normal end, zero bytes count as padding, and error messages number the members
// from there.
GzipSource::GzipSource(std::unique_ptr<ByteSource> compressed, std::uint64_t members_before)
    : in_(std::move(compressed)),
      state_(std::make_unique<inflate_state>()),
      input_(new unsigned char[kInputBlock + kGiveBack]),
      members_(members_before) {}

GzipSource::GzipSource(std::unique_ptr<ByteSource> compressed, const GzipResume& at)
    : in_(std::move(compressed)),
      state_(std::make_unique<inflate_state>()),
      input_(new unsigned char[kInputBlock + kGiveBack]),
      stage_(Stage::kBody),
      members_(at.member),
      member_bytes_(at.bytes),
      resume_bit_(at.bit) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP_NO_HDR;
  if (!at.window.empty()) {
    isal_inflate_set_dict(state_.get(), reinterpret_cast<std::uint8_t*>(const_cast<char*>(at.window.data())),
                          static_cast<std::uint32_t>(at.window.size()));
  }
  state_->crc = at.crc;
}

GzipSource::~GzipSource() = default;

// Returning false lets callers write "return fail(...)". The failed stage is final: read() does no
// more work once it is set.
bool GzipSource::fail(std::string reason) {
  stage_ = Stage::kFailed;
  failure_ = std::move(reason);
  return false;
}

// Makes at least k unread bytes available in input_. False means either that the input ended
// early, with the remaining bytes still there, or that the source failed; callers tell the two
// apart by stage_. Unread bytes may move to the front, so pointers into input_ must be taken again
// after a call.
bool GzipSource::want(std::size_t k) {
  if (in_end_ - in_pos_ >= k) return true;
  std::memmove(input_.get(), input_.get() + in_pos_, in_end_ - in_pos_);
  in_end_ -= in_pos_;
  in_pos_ = 0;
  while (in_end_ < k && !in_done_) {
    const SourceRead got = in_->read(reinterpret_cast<char*>(input_.get()) + in_end_, kInputBlock + kGiveBack - in_end_);
    if (got.status == SourceStatus::kOk) {
      in_end_ += got.bytes;
    } else if (got.status == SourceStatus::kEnd) {
      in_done_ = true;
    } else {
      return fail(in_->failure());
    }
  }
  return in_end_ >= k;
}

bool GzipSource::read_header() {
  const bool whole = want(kFixedHeader);
  if (stage_ == Stage::kFailed) return false;
  const std::size_t have = in_end_ - in_pos_;
  // Running out exactly between members is the normal end. With no member seen yet, empty input
  // goes on to the truncation failure below.
  if (have == 0 && members_ > 0) {
    stage_ = Stage::kEnd;
    return false;
  }
  const unsigned char* h = input_.get() + in_pos_;
  if (members_ > 0 && h[0] == 0) return skip_zero_padding();
  // Only the bytes present are judged: a lone 0x1f is reported as truncated, a lone 'x' as not
  // gzip.
  if ((have >= 1 && h[0] != 0x1f) || (have >= 2 && h[1] != 0x8b)) {
    return fail(members_ == 0 ? "corrupt gzip data (no gzip header)"
                              : "corrupt gzip data (trailing bytes are not a gzip member)");
  }
  if (!whole) return fail(kTruncated);
  ++members_;
  if (h[2] != 8) return fail("corrupt gzip data (unknown compression method " + std::to_string(h[2]) + ")");
  const unsigned flags = h[3];
  if ((flags & kFlagsReserved) != 0) return fail("corrupt gzip data (reserved header flags set)");
  in_pos_ += kFixedHeader;

  // skip(k): passes over k bytes; skip_string(): over a zero-terminated field.
  const auto skip = [this](std::size_t k) {
    while (k > 0) {
      // Both cases give false: a source failure keeps its own reason, while a plain end of input
      // is recorded as truncation.
      if (!want(1)) return stage_ != Stage::kFailed && fail(kTruncated);
      const std::size_t take = std::min(k, in_end_ - in_pos_);
      in_pos_ += take;
      k -= take;
    }
    return true;
  };
  const auto skip_string = [this]() {
    for (;;) {
      if (!want(1)) return stage_ != Stage::kFailed && fail(kTruncated);
      const unsigned char* p = input_.get() + in_pos_;
      const void* zero = std::memchr(p, 0, in_end_ - in_pos_);
      if (zero != nullptr) {
        in_pos_ += static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
        return true;
      }
      // No terminator yet: the buffered bytes are dropped and more are loaded, so the field may be
      // longer than the buffer.
      in_pos_ = in_end_;
    }
  };
  // The optional fields lie in this order in the header, and none gives its position, so each has
  // to be passed before the next can be found.
  if ((flags & kFlagExtra) != 0) {
    if (!want(2)) return stage_ != Stage::kFailed && fail(kTruncated);
    // The length is little-endian: the bytes 05 01 mean 261.
    const std::size_t xlen = input_[in_pos_] | static_cast<std::size_t>(input_[in_pos_ + 1]) << 8;
    in_pos_ += 2;
    if (!skip(xlen)) return false;
  }
  if ((flags & kFlagName) != 0 && !skip_string()) return false;
  if ((flags & kFlagComment) != 0 && !skip_string()) return false;
  if ((flags & kFlagHeaderCrc) != 0 && !skip(2)) return false;

  // Each member is a separate deflate stream, so the state starts afresh; crc_flag is set
  // afterwards because the initialisation resets it.
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 of the output, checked against the trailer here
  member_bytes_ = 0;
  stage_ = Stage::kBody;
  return true;
}

// Reads the rest of the input and accepts it only if it is all zeros. The result is false either
// way, since no member follows; stage_ tells the end from a failure.
bool GzipSource::skip_zero_padding() {
  for (;;) {
    const unsigned char* const begin = input_.get() + in_pos_;
    const unsigned char* const end = input_.get() + in_end_;
    if (std::find_if(begin, end, [](unsigned char c) { return c != 0; }) != end) {
      return fail("corrupt gzip data (trailing bytes are not a gzip member)");
    }
    in_pos_ = in_end_;
    if (!want(1)) break;
  }
  if (stage_ != Stage::kFailed) stage_ = Stage::kEnd;
  return false;
}

void GzipSource::give_back_bits() {
  // Inflate loads its input a word at a time, so the trailer's first bytes may sit in its bit
  // buffer: below them, the padding bits of the last deflate byte.
  inflate_state& s = *state_;
  // With 35 bits left, k is 4 whole bytes, and the shift below drops the 3 padding bits under
  // them.
  const std::size_t k = static_cast<std::size_t>(s.read_in_length) / 8;
  const std::uint64_t bits = s.read_in >> (s.read_in_length % 8);
  if (in_pos_ < k) {
    std::memmove(input_.get() + k, input_.get() + in_pos_, in_end_ - in_pos_);
    in_end_ += k - in_pos_;
    in_pos_ = k;
  }
  in_pos_ -= k;
  // The lowest bits came first in the input, so the lowest byte goes back first.
  for (std::size_t i = 0; i < k; ++i) input_[in_pos_ + i] = static_cast<unsigned char>(bits >> (8 * i));
  s.read_in = 0;
  s.read_in_length = 0;
}

bool GzipSource::read_trailer() {
  if (!want(kTrailer)) return stage_ != Stage::kFailed && fail(kTruncated);
  const unsigned char* t = input_.get() + in_pos_;
  const std::string member = std::to_string(members_);
  // state_->crc covers the output of this member alone, as read_header starts it anew.
  if (le32(t) != state_->crc) return fail("corrupt gzip data (CRC-32 mismatch in member " + member + ")");
  if (le32(t + 4) != member_bytes_) return fail("corrupt gzip data (length mismatch in member " + member + ")");
  in_pos_ += kTrailer;
  // Whether another member, padding or the end follows is decided by read_header.
  stage_ = Stage::kHeader;
  return true;
}

SourceRead GzipSource::read(char* buf, std::size_t n) {
  std::size_t produced = 0;
  while (produced < n) {
    if (stage_ == Stage::kHeader) {
      if (!read_header()) break;
    } else if (stage_ == Stage::kBody) {
      // Bits given to inflate by the resumption may hold a block's header by themselves: inflate
      // reads them before input is asked for.
      if (in_pos_ == in_end_ && !primed_ && !want(1)) {
        if (stage_ != Stage::kFailed) fail(kTruncated);
        break;
      }
      inflate_state& s = *state_;
      if (resume_bit_ > 0) {
        // The boundary's byte: its bits from resume_bit_ on go to inflate's bit buffer.
        s.read_in = static_cast<std::uint64_t>(input_[in_pos_] >> resume_bit_);
        s.read_in_length = static_cast<std::int32_t>(8 - resume_bit_);
        resume_bit_ = 0;
        ++in_pos_;
        primed_ = true;
        continue;
      }
      const bool primed = std::exchange(primed_, false);
      unsigned char* const out = reinterpret_cast<unsigned char*>(buf) + produced;
      s.next_in = input_.get() + in_pos_;
      s.avail_in = static_cast<std::uint32_t>(in_end_ - in_pos_);
      s.next_out = out;
      s.avail_out = static_cast<std::uint32_t>(std::min(n - produced, kMaxOut));
      const int ret = isal_inflate(&s);
      const std::size_t before = in_pos_;
      in_pos_ = static_cast<std::size_t>(s.next_in - input_.get());
      const std::size_t wrote = static_cast<std::size_t>(s.next_out - out);
      if (ret == ISAL_INVALID_LOOKBACK) {
        // What the failing call wrote is not delivered: before the back-reference it finds invalid,
        // inflate may have copied bytes from outside the member's history.
        fail("corrupt gzip data (" + inflate_reason(ret) + ")");
        break;
      }
      produced += wrote;
      member_bytes_ += static_cast<std::uint32_t>(wrote);
      if (ret < 0 || ret == ISAL_NEED_DICT) {
        fail("corrupt gzip data (" + inflate_reason(ret) + ")");
        break;
      }
      if (s.block_state == ISAL_BLOCK_FINISH) {
        give_back_bits();
        stage_ = Stage::kTrailer;
      } else if (wrote == 0 && in_pos_ == before) {
        // The resumption's bits alone: the check at the loop's top asks for more input, or finds
        // the stream cut short, as inflate holding those bits at the end of the whole stream is.
        if (primed) continue;
        // Neither input taken nor output given with room for both: a stream inflate cannot go on with.
        fail("corrupt gzip data (" + inflate_reason(ret) + ")");
        break;
      }
    } else if (stage_ == Stage::kTrailer) {
      if (!read_trailer()) break;
    } else {
      break;
    }
  }
  // Bytes decoded before an end or a failure are delivered first; the next read reports it.
  if (produced > 0) return {produced, SourceStatus::kOk};
  return {0, stage_ == Stage::kFailed ? SourceStatus::kError : SourceStatus::kEnd};
}

}  // namespace bead

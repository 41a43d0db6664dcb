// Choosing the path of an input's bytes from its first bytes, and replaying what was read to look.
#include "common/input/input_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sched.h>

#include "common/input/gzip_source.h"
#include "common/input/parallel_gzip.h"
#include "common/input/parallel_source.h"
#include "common/input/threaded_source.h"
#include "common/input/zstd_source.h"

namespace bead {

namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

// Reads up to `want` bytes into out, as many reads as it takes; the status of the read that
// stopped short, kOk when all came.
SourceStatus read_ahead(ByteSource& source, std::size_t want, std::string& out) {
  out.resize(want);
  std::size_t got = 0;
  while (got < want) {
    const SourceRead r = source.read(out.data() + got, want - got);
    if (r.status != SourceStatus::kOk) {
      out.resize(got);
      return r.status;
    }
    got += r.bytes;
  }
  return SourceStatus::kOk;
}

// The threads that decode zstd frames at most.
constexpr int kZstdDecoders = 4;
// The threads that decode BGZF members at most: 8 decode faster than a contact tool parses, and
// more would only take cores from its parse.
constexpr int kBgzfDecoders = 8;

// A single gzip member is decoded on several threads from this many cores on (below, its
// decoding threads and the list's parse share too few cores to gain), by up to this many threads
// (each holds about 2.5 MB in flight: with 10, a contact tool's peak memory stays below 64 MB;
// 10 decoders and 4 parsing threads read the 1.09 GB bench list in 0.94 of the time of 9 and 5).
constexpr int kGzipParallelCores = 8;
constexpr int kGzipDecoders = 10;

// The cores this process may run on, at least 1: the decoding threads of a stream of units.
int cores_for_decoding() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace

InputFormat sniff_format(std::string_view b) {
  const auto byte = [&b](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b) return InputFormat::kGzip;
  if (b.size() >= 4) {
    const std::uint32_t magic = static_cast<std::uint32_t>(byte(0)) | static_cast<std::uint32_t>(byte(1)) << 8 |
                                static_cast<std::uint32_t>(byte(2)) << 16 | static_cast<std::uint32_t>(byte(3)) << 24;
    // A frame, or a skippable frame (magic 0x184d2a50 to 0x184d2a5f).
    if (magic == 0xfd2fb528u || (magic & 0xfffffff0u) == 0x184d2a50u) return InputFormat::kZstd;
  }
  return InputFormat::kPlain;
}

InputSource::InputSource(std::unique_ptr<ByteSource> plain, int thread_limit)
    : plain_(std::move(plain)), thread_limit_(thread_limit) {
  open();
}

InputSource::~InputSource() { close(); }

void InputSource::open() {
  std::string first;
  read_ahead(*plain_, kSniffBytes, first);  // a failure shows again at the next read
  format_ = sniff_format(first);
  if (format_ == InputFormat::kPlain) {
    text_ = plain_.get();
    ahead_ = std::move(first);
  } else {
    // The member's or the frame's header tells the decoder.
    bool bgzf = false;
    bool one_zstd_decoder = false;
    if (first.size() == kSniffBytes) {
      const bool gzip = format_ == InputFormat::kGzip;
      std::string more;
      const bool at_end =
          read_ahead(*plain_, (gzip ? kBgzfHeadBytes : kZstdHeadBytes) - kSniffBytes, more) != SourceStatus::kOk;
      first += more;
      const auto* head = reinterpret_cast<const unsigned char*>(first.data());
      if (gzip) bgzf = is_bgzf_header(head, first.size());
      else one_zstd_decoder = zstd_starts_off_the_threads(head, first.size(), at_end);
    }
    auto replay = std::make_unique<ReplaySource>(std::move(first), *plain_);
    const int cores = thread_limit_ > 0 ? std::min(thread_limit_, cores_for_decoding()) : cores_for_decoding();
    if (cores == 1 || one_zstd_decoder) {
      std::unique_ptr<ByteSource> one;
      if (format_ == InputFormat::kGzip) one = std::make_unique<GzipSource>(std::move(replay));
      else one = std::make_unique<ZstdSource>(std::move(replay));
      decoder_ = std::make_unique<ThreadedSource>(std::move(one));
    } else if (bgzf) {
      decoder_ = std::make_unique<ParallelSource>(bgzf_codec(), std::move(replay), std::min(cores, kBgzfDecoders));
    } else if (format_ == InputFormat::kZstd) {
      // zstd frames are large (pzstd's decode to 8 MiB): a few decoded at a time keep the memory low.
      decoder_ = std::make_unique<ParallelSource>(zstd_frame_codec(), std::move(replay), std::min(cores, kZstdDecoders));
    } else if (cores >= kGzipParallelCores) {
      // One large member decodes on several threads; anything else there goes to GzipSource.
      decoder_ = std::make_unique<ParallelGzipSource>(std::move(replay), std::min(cores - 1, kGzipDecoders));
    } else {
      decoder_ = std::make_unique<ThreadedSource>(std::make_unique<GzipSource>(std::move(replay)));
    }
    text_ = decoder_.get();
    read_ahead(*text_, kByteOrderMark.size(), ahead_);
  }
  text_start_ = std::string_view(ahead_).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  ahead_pos_ = text_start_;
}

SourceRead InputSource::read(char* buf, std::size_t n) {
  if (closed_) return {0, closed_status_};
  if (ahead_pos_ == ahead_.size()) return text_->read(buf, n);
  const std::size_t take = std::min(n, ahead_.size() - ahead_pos_);
  std::memcpy(buf, ahead_.data() + ahead_pos_, take);
  ahead_pos_ += take;
  return {take, SourceStatus::kOk};
}

std::size_t InputSource::handover_capacity() const {
  return closed_ || decoder_ == nullptr ? 0 : decoder_->handover_capacity();
}

SourceRead InputSource::take(std::unique_ptr<char[]>& buf, std::size_t most) {
  if (closed_ || ahead_pos_ < ahead_.size()) return read(buf.get(), most);
  return text_->take(buf, most);
}

std::string InputSource::failure() const { return closed_ ? closed_failure_ : text_->failure(); }

std::string InputSource::decoding_filter() const { return closed_ ? closed_filter_ : text_->decoding_filter(); }

SourceStatus InputSource::check_to_end() {
  if (closed_) return closed_status_;
  if (format_ == InputFormat::kPlain) return SourceStatus::kEnd;
  constexpr std::size_t kDropBlock = std::size_t{256} << 10;
  const std::unique_ptr<char[]> drop(new char[kDropBlock]);
  for (;;) {
    const SourceRead r = read(drop.get(), kDropBlock);
    if (r.status != SourceStatus::kOk) return r.status;
  }
}

void InputSource::close() {
  if (closed_) return;
  closed_failure_ = text_->failure();
  closed_filter_ = text_->decoding_filter();
  closed_status_ = closed_failure_.empty() ? SourceStatus::kEnd : SourceStatus::kError;
  decoder_.reset();
  closed_ = true;
}

std::unique_ptr<InputSource> open_byte_source(int fd, int thread_limit) {
  return std::make_unique<InputSource>(std::make_unique<FdSource>(fd), thread_limit);
}

}  // namespace bead

// Fuzzes the parallel decoder of one gzip member against GzipSource over the whole stream: the
// same status and reason whatever the stream; the same bytes after a sound one, and before a
// failure, the same bytes as far as the parallel path decoded them itself.  (Beyond that both
// give what GzipSource gives, but a corrupt stream may hold a back-reference before the member's
// start that ISA-L copies from whatever its buffers hold, and fails only later or not at all: the
// bytes there are not the stream's.)
//
// Input: byte 0 picks the stream: bit 0 the fuzz bytes after byte 5 as the member's deflate data
// themselves (else ISA-L's deflate of a text: them, repeated 1 + (byte 0 >> 4) times, in fixed
// blocks when bit 1 is set), bit 2 a second member after the first (not after fuzz bytes), bit 3
// trailing zero bytes;
// byte 1 the chunk size (64 + 32 x byte 1 bytes) and the pieces the source gives; bytes 2-3 a
// position to overwrite (0: none), byte 4 the value written there, or with its top bit, a cut
// there instead; byte 5 the decoding threads (1 + byte 5 % 3), with bit 6 a min_bytes above the
// stream's size (the one-thread decoder reads it, started ahead when the first block is long),
// and with its top bit, the parallel decoder read by takes (a reader's blocks, whole buffers
// handed over and some copied).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/input/gzip_source.h"
#include "common/input/parallel_gzip.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/unit_fuzz.h"
#include "tests/support/compressed_streams.h"

namespace {

// Drains the source by takes: of whole buffers, and every third of a few bytes only (a copy).
unit_fuzz::Outcome drain_by_takes(bead::ByteSource& s) {
  unit_fuzz::Outcome d;
  const std::size_t capacity = s.handover_capacity();
  std::unique_ptr<char[]> buf(new char[capacity]);
  for (unsigned i = 0;; ++i) {
    const bead::SourceRead r = s.take(buf, i % 3 == 2 ? 1000 : capacity - 64);
    if (r.status != bead::SourceStatus::kOk) {
      d.status = r.status;
      break;
    }
    d.text.append(buf.get(), r.bytes);
  }
  d.failure = s.failure();
  d.filter = s.decoding_filter();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bead::test_streams;
  if (size < 6) return 0;
  const unsigned options = data[0];
  const std::size_t chunk = 64 + std::size_t{32} * data[1];
  const std::size_t at = static_cast<std::size_t>(data[2]) | static_cast<std::size_t>(data[3]) << 8;
  const std::string_view fuzz(reinterpret_cast<const char*>(data) + 6, size - 6);
  std::string stream("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  std::size_t first = ~std::size_t{0};  // the first member's bytes, when known
  if ((options & 1) != 0) {
    stream += fuzz;
  } else {
    std::string text;
    for (unsigned r = 0; r <= options >> 4; ++r) text += fuzz;
    stream += raw_deflate(text, (options & 2) != 0);
    stream += le_bytes(crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 4);
    stream += le_bytes(text.size(), 4);
    first = text.size();
    if ((options & 4) != 0) stream += gzip_member("after\n");
  }
  if ((options & 8) != 0) stream += std::string(8, '\0');
  if (at > 0 && at < stream.size()) {
    if ((data[4] & 0x80) != 0) stream.resize(at);
    else stream[at] = static_cast<char>(data[4]);
  }
  bead::GzipSource one(std::make_unique<PieceSource>(stream, 1 << 16));
  bead::ParallelGzipSource many(std::make_unique<PieceSource>(stream, 1 + (data[1] & 63) * 97), 1 + data[5] % 3,
                                chunk, (data[5] & 0x40) != 0 ? std::size_t{1} << 20 : 0);
  const unit_fuzz::Outcome want = unit_fuzz::drain(one);
  const unit_fuzz::Outcome got = (data[5] & 0x80) != 0 ? drain_by_takes(many) : unit_fuzz::drain(many);
  FUZZ_CHECK(got.status == want.status, "status differs: %d, %d", static_cast<int>(got.status), static_cast<int>(want.status));
  FUZZ_CHECK(got.failure == want.failure, "reason differs: \"%s\", \"%s\"", got.failure.c_str(), want.failure.c_str());
  if (want.status == bead::SourceStatus::kEnd) {
    FUZZ_CHECK(got.text == want.text, "text differs: %zu bytes, %zu bytes", got.text.size(), want.text.size());
  } else {
    const std::size_t own = static_cast<std::size_t>(many.stats().bytes);
    const std::size_t common = std::min({got.text.size(), want.text.size(), first, own});
    FUZZ_CHECK(got.text.compare(0, common, want.text, 0, common) == 0, "text differs before the failure");
  }
  return 0;
}

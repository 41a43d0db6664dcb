// Fuzzes the input source: the format told by the first bytes, the gzip and zstd decoders and the
// byte-order mark, over hostile streams.
//
// Input: the first byte picks a read size of 1 to 256 bytes and how many bytes the plain source
// gives at a time (1 to 16), the rest is the file.  Checked: every read delivers 1 to n bytes or
// ends with kEnd or kError, which then stays; a failure has a reason and an end has none; the
// text, status and reason are the same when the file comes whole and read in one large read; a
// plain file's text is the file less a leading byte-order mark.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "common/input/byte_source.h"
#include "common/input/input_source.h"
#include "fuzz/fuzz_check.h"
#include "tests/support/compressed_streams.h"

namespace {

using bead::SourceRead;
using bead::SourceStatus;

struct Outcome {
  bead::InputFormat format;
  std::string text;
  SourceStatus status;
  std::string failure;
};

Outcome drain(std::string_view bytes, std::size_t piece, std::size_t chunk) {
  bead::InputSource source(std::make_unique<bead::test_streams::PieceSource>(std::string(bytes), piece));
  Outcome o{source.format(), {}, SourceStatus::kOk, {}};
  std::string buf(chunk, '\0');
  for (;;) {
    const SourceRead r = source.read(buf.data(), chunk);
    if (r.status != SourceStatus::kOk) {
      FUZZ_CHECK(r.bytes == 0, "%zu bytes with the end", r.bytes);
      o.status = r.status;
      break;
    }
    FUZZ_CHECK(r.bytes >= 1 && r.bytes <= chunk, "%zu bytes for a read of %zu", r.bytes, chunk);
    o.text.append(buf, 0, r.bytes);
    // Bounded: a decoded stream of more than 8 MiB from a fuzz input is cut off here.
    if (o.text.size() > (std::size_t{8} << 20)) return o;
  }
  o.failure = source.failure();
  FUZZ_CHECK(source.read(buf.data(), chunk).status == o.status, "the end does not stay");
  FUZZ_CHECK((o.status == SourceStatus::kError) == !o.failure.empty(), "status and reason \"%s\" disagree",
             o.failure.c_str());
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{1} + data[0];
  const std::size_t piece = std::size_t{1} + (data[0] & 15);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome small = drain(bytes, piece, chunk);
  const Outcome whole = drain(bytes, bytes.size() + 1, std::size_t{1} << 20);
  FUZZ_CHECK(small.format == whole.format, "format differs");
  FUZZ_CHECK(small.status == whole.status, "status differs: %d, %d", static_cast<int>(small.status),
             static_cast<int>(whole.status));
  FUZZ_CHECK(small.failure == whole.failure, "reason differs: \"%s\", \"%s\"", small.failure.c_str(),
             whole.failure.c_str());
  const std::size_t common = std::min(small.text.size(), whole.text.size());
  FUZZ_CHECK(small.text.compare(0, common, whole.text, 0, common) == 0, "text differs");
  if (small.status == SourceStatus::kEnd && whole.status == SourceStatus::kEnd) {
    FUZZ_CHECK(small.text.size() == whole.text.size(), "length differs");
  }
  if (whole.format == bead::InputFormat::kPlain) {
    const std::string_view expected = bytes.starts_with("\xef\xbb\xbf") ? bytes.substr(3) : bytes;
    FUZZ_CHECK(whole.text == expected && whole.status == SourceStatus::kEnd, "plain text changed");
  }
  return 0;
}

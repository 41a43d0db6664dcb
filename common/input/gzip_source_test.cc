// Tests of the gzip decoder's end of stream: zero padding after the last member is passed over,
// any other trailing byte is refused.
#include "common/input/gzip_source.h"

#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "tests/support/compressed_streams.h"

namespace bead {
namespace {

using test_streams::gzip_member;
using test_streams::PieceSource;

// Builds gzip streams with different tails and drains each through a fresh GzipSource, then
// compares the bytes, the last status and the failure text. Text decoded before a bad tail is
// still expected to come out, so a refused tail does not withdraw earlier members.
TEST(GzipSourceTest, ZeroPaddingAfterTheLastMemberIsPassedOver) {
  const std::string text = "1 2 0.5\n3 4 0.25\n";
  const std::string member = gzip_member(text);
  const std::string zeros(512, '\0');
  // 2 x 262144 + 100 = 524388 zeros outlast two full input blocks, so skipping them has to refill
  // the buffer and still remember that only padding has been seen.
  const std::string many_zeros(GzipSource::kInputBlock * 2 + 100, '\0');  // over several input blocks
  const std::string trailing = "corrupt gzip data (trailing bytes are not a gzip member)";
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    std::string failure;  // "" for the end
  };
  // Zeros alone fail on the header because padding counts only after a member.
  const std::vector<Case> cases = {
      {"512 zero bytes", member + zeros, text, ""},
      {"one zero byte", member + std::string(1, '\0'), text, ""},
      {"two members, then zeros over several blocks", member + member + many_zeros, text + text, ""},
      {"zeros, then another byte", member + zeros + "x", text, trailing},
      {"zeros over several blocks, then a byte 01", member + many_zeros + "\x01", text, trailing},
      {"zeros, then a member", member + zeros + member, text, trailing},
      {"another byte", member + "x", text, trailing},
      {"a byte, then zeros", member + "x" + zeros, text, trailing},
      {"zeros alone", zeros, "", "corrupt gzip data (no gzip header)"},
  };
  for (const Case& c : cases) {
    // Pieces of 1 byte put a boundary inside every header and trailer, 7 shifts the boundaries,
    // and 1 << 20 exceeds the longest run of zeros.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      GzipSource source(std::make_unique<PieceSource>(c.bytes, piece));
      std::string got;
      char buf[4096];
      SourceRead r;
      while ((r = source.read(buf, sizeof buf)).status == SourceStatus::kOk) got.append(buf, r.bytes);
      EXPECT_EQ(r.status, c.failure.empty() ? SourceStatus::kEnd : SourceStatus::kError);
      EXPECT_EQ(source.failure(), c.failure);
      EXPECT_EQ(got, c.text);
      EXPECT_EQ(source.read(buf, 1).status, r.status);  // the end or the failure stays
    }
  }
}

}  // namespace
}  // namespace bead

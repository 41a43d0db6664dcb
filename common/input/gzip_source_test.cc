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

namespace bead {
namespace {

// One gzip member of text, as ISA-L writes it.
std::string gzip_member(std::string_view text) {
  isal_zstream z;
  isal_deflate_init(&z);
  z.gzip_flag = IGZIP_GZIP;
  z.end_of_stream = 1;
  z.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<std::uint32_t>(text.size());
  std::string out(text.size() + text.size() / 8 + 1024, '\0');
  z.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  z.avail_out = static_cast<std::uint32_t>(out.size());
  EXPECT_EQ(isal_deflate_stateless(&z), COMP_OK);
  out.resize(z.total_out);
  return out;
}

// Gives bytes in pieces of at most `piece` bytes, as a pipe does, then kEnd.
class PieceSource final : public ByteSource {
 public:
  PieceSource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
  SourceRead read(char* buf, std::size_t n) override {
    const std::size_t take = std::min({n, piece_, bytes_.size() - pos_});
    if (take == 0) return {0, SourceStatus::kEnd};
    std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    return {take, SourceStatus::kOk};
  }
  std::string failure() const override { return {}; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t piece_;
};

TEST(GzipSourceTest, ZeroPaddingAfterTheLastMemberIsPassedOver) {
  const std::string text = "1 2 0.5\n3 4 0.25\n";
  const std::string member = gzip_member(text);
  const std::string zeros(512, '\0');
  const std::string many_zeros(GzipSource::kInputBlock * 2 + 100, '\0');  // over several input blocks
  const std::string trailing = "corrupt gzip data (trailing bytes are not a gzip member)";
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    std::string failure;  // "" for the end
  };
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

// Tests of the raw-chunk decoding: the header's example, a chunk of several element sizes against
// its elements, corrupt, cut and wrongly sized chunks.
#include "common/input/chunk_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/zlib_streams.h"

namespace bead {
namespace {

// The zlib stream of bytes, as HDF5's deflate filter writes one.
std::vector<unsigned char> zlib_of(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> out = test_streams::isal_zlib(bytes);
  EXPECT_FALSE(out.empty());
  return out;
}

// The shuffle of HDF5's filter: byte b of every element together, b = 0 first.
std::vector<unsigned char> shuffled(const std::vector<unsigned char>& bytes, std::size_t width) {
  // With width 2 the bytes 01 00 02 00 give n = 2: the low bytes 01 02 land at out[0] and out[1],
  // the high bytes 00 00 at out[2] and out[3]. The size must be a multiple of width, or the
  // leftover bytes stay zero.
  std::vector<unsigned char> out(bytes.size());
  const std::size_t n = bytes.size() / width;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t b = 0; b < width; ++b) out[b * n + i] = bytes[i * width + b];
  return out;
}

TEST(ChunkDecodeTest, HeaderExample) {
  // These bytes are already in shuffled order, so the case doesn't depend on the helper above.
  const std::vector<unsigned char> stored = zlib_of({0x01, 0x02, 0x00, 0x00});
  std::vector<unsigned char> scratch, out;
  ASSERT_EQ(inflate_unshuffle(stored.data(), stored.size(), 2, 4, scratch, out), "");
  EXPECT_EQ(out, (std::vector<unsigned char>{0x01, 0x00, 0x02, 0x00}));
  std::int64_t values[2];
  decode_elements(out.data(), {Hdf5Storage::Kind::kSignedInt, 2, true, true, 2}, 0, 2, values);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 2);
}

TEST(ChunkDecodeTest, ElementsOfEveryKind) {
  // 70000 needs more than 16 bits, 1LL << 40 more than 32, and -3 has its sign in the top byte, so
  // a byte put in the wrong place changes a value.
  const std::vector<std::int64_t> ids = {0, 1, 70000, -3, 1LL << 40};
  std::vector<unsigned char> bytes(ids.size() * 8);
  std::memcpy(bytes.data(), ids.data(), bytes.size());
  const std::vector<unsigned char> stored = zlib_of(shuffled(bytes, 8));
  std::vector<unsigned char> scratch, out;
  ASSERT_EQ(inflate_unshuffle(stored.data(), stored.size(), 8, bytes.size(), scratch, out), "");
  std::int64_t got[3];
  // Starting at element 2 skips 0 and 1, so got[0] is ids[2].
  decode_elements(out.data(), {Hdf5Storage::Kind::kSignedInt, 8, true, true, 5}, 2, 3, got);
  EXPECT_EQ(got[0], 70000);
  EXPECT_EQ(got[1], -3);
  EXPECT_EQ(got[2], 1LL << 40);

  const std::vector<float> counts = {0.5f, 3.25f, -1e30f};
  std::vector<unsigned char> fbytes(counts.size() * 4);
  std::memcpy(fbytes.data(), counts.data(), fbytes.size());
  std::vector<unsigned char> plain(fbytes.size());
  // The temporary from shuffled() lives until the end of this full expression, so its data() stays
  // valid during the call.
  unshuffle(shuffled(fbytes, 4).data(), fbytes.size(), 4, plain.data());
  EXPECT_EQ(plain, fbytes);
  double values[3];
  decode_elements(plain.data(), {Hdf5Storage::Kind::kFloat, 4, true, true, 3}, 0, 3, values);
  EXPECT_EQ(values[1], 3.25);
  // The nearest float to -1e30 isn't the nearest double, so the expected value is widened from the
  // float too.
  EXPECT_EQ(values[2], static_cast<double>(-1e30f));
  EXPECT_FALSE(decodable({Hdf5Storage::Kind::kSignedInt, 8, false, true, 3}));  // big-endian
  EXPECT_FALSE(decodable({Hdf5Storage::Kind::kFloat, 2, true, true, 3}));
}

TEST(ChunkDecodeTest, BadChunksSayWhy) {
  std::vector<unsigned char> bytes(64, 7);
  std::vector<unsigned char> stored = zlib_of(bytes);
  std::vector<unsigned char> scratch, out;
  EXPECT_EQ(inflate_unshuffle(stored.data(), stored.size(), 8, 128, scratch, out), "the chunk inflates to 64 bytes, not 128");
  EXPECT_EQ(inflate_unshuffle(stored.data(), stored.size(), 8, 32, scratch, out), "the chunk inflates to more than 32 bytes");
  // The expected size is the right one here, so the missing half of the stream is the only thing
  // wrong.
  EXPECT_EQ(inflate_unshuffle(stored.data(), stored.size() / 2, 8, 64, scratch, out), "the deflated chunk is cut short");
  // The deflate blocks overwritten after the zlib header.
  std::vector<unsigned char> garbage = stored;
  // The zlib header is two bytes long, so the damage starts at index 2, the first deflate byte.
  for (std::size_t i = 2; i < garbage.size() && i < 8; ++i) garbage[i] = 0xff;
  const std::string why = inflate_unshuffle(garbage.data(), garbage.size(), 8, 64, scratch, out);
  EXPECT_TRUE(why == "the deflated chunk is corrupt" || why == "the deflated chunk is cut short") << why;
}

// The inflate given slack bytes after the stream: the same bytes and the same failures as without
// them, whatever the slack holds (a stream cut short must not be completed by it).
TEST(ChunkDecodeTest, SlackAfterTheStreamChangesNothing) {
  std::vector<unsigned char> bytes(20000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>((i / 300) % 7);
  const std::vector<unsigned char> whole = zlib_of(bytes);
  struct Case {
    std::size_t n;      // the stream's bytes given
    std::size_t bytes;  // the chunk's size
  };
  const Case cases[] = {{whole.size(), bytes.size()}, {whole.size(), bytes.size() * 2}, {whole.size(), 100},
                        {whole.size() - 4, bytes.size()}, {whole.size() / 2, bytes.size()}, {0, bytes.size()}};
  for (const Case& k : cases) {
    for (const int fill : {0x00, 0xff, 0x5a}) {
      // The stream's first n bytes, then the slack: the rest of the real stream, or filler.
      std::vector<unsigned char> in(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(k.n));
      std::vector<unsigned char> rest(whole.begin() + static_cast<std::ptrdiff_t>(k.n), whole.end());
      rest.resize(kInflateSlack, static_cast<unsigned char>(fill));
      in.insert(in.end(), rest.begin(), rest.begin() + kInflateSlack);
      std::vector<unsigned char> plain(k.bytes + 1), padded(k.bytes + 1);
      const std::string expected = inflate_chunk(in.data(), k.n, false, k.bytes, plain.data());
      EXPECT_EQ(inflate_chunk(in.data(), k.n, true, k.bytes, padded.data()), expected) << k.n << " " << fill;
      if (expected.empty()) {
        EXPECT_EQ(padded, plain);
      }
    }
  }
  std::vector<unsigned char> out(bytes.size() + 1);
  std::vector<unsigned char> in = whole;
  in.resize(whole.size() + kInflateSlack);
  ASSERT_EQ(inflate_chunk(in.data(), whole.size(), true, bytes.size(), out.data()), "");
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), out.begin()));
}

// decode_shuffled against the unshuffle and decode_elements, for every width and kind, from an
// element inside the chunk; whole counts to double through int64.
TEST(ChunkDecodeTest, ShuffledElementsOfEveryKind) {
  const std::uint64_t values[] = {0, 1, 255, 256, 70000, 0x8000000000000001ull, 0xfffffffffffffffeull, 1ull << 40, 3};
  constexpr std::size_t n = std::size(values);
  for (const std::size_t width : {1, 2, 4, 8}) {
    std::vector<unsigned char> bytes(n * width);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t b = 0; b < width; ++b) bytes[i * width + b] = static_cast<unsigned char>(values[i] >> (8 * b));
    const std::vector<unsigned char> planes = shuffled(bytes, width);
    std::vector<Hdf5Storage> kinds = {{Hdf5Storage::Kind::kSignedInt, width, true, true, n},
                                      {Hdf5Storage::Kind::kUnsignedInt, width, true, true, n}};
    if (width >= 4) kinds.push_back({Hdf5Storage::Kind::kFloat, width, true, true, n});
    for (const Hdf5Storage& s : kinds) {
      std::int64_t ids[n - 2], expected_ids[n - 2];
      double reals[n - 2], expected_reals[n - 2];
      decode_shuffled(planes.data(), n, s, 2, n - 2, ids);
      decode_elements(bytes.data(), s, 2, n - 2, expected_ids);
      decode_shuffled(planes.data(), n, s, 2, n - 2, reals);
      if (s.kind == Hdf5Storage::Kind::kFloat) {
        decode_elements(bytes.data(), s, 2, n - 2, expected_reals);
      } else {
        for (std::size_t i = 0; i < n - 2; ++i) expected_reals[i] = static_cast<double>(expected_ids[i]);
      }
      for (std::size_t i = 0; i < n - 2; ++i) {
        EXPECT_EQ(ids[i], expected_ids[i]) << width << " " << i;
        EXPECT_EQ(std::memcmp(&reals[i], &expected_reals[i], sizeof(double)), 0) << width << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace bead

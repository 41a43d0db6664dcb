// Tests of the chunk inflater against ISA-L's inflate: python3's zlib at every level and strategy
// over random and cooler-like data, ISA-L's own streams, hand-made blocks it must refuse, every
// cut and many overwritten bytes (refused, or the bytes ISA-L gives), the tables it keeps, and
// the Adler-32 against a plain sum.
#include "common/input/chunk_inflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/input/chunk_decode.h"
#include "tests/support/zlib_streams.h"

namespace bead {
namespace {

using Bytes = std::vector<unsigned char>;

// ISA-L's inflate of the stream [in, in + n) into exactly bytes: true and out, or false.
bool isal_inflates(const Bytes& in, std::size_t n, std::size_t bytes, Bytes& out) {
  out.assign(bytes + 1, 0);
  const bool ok = inflate_chunk_isal(in.data(), n, false, bytes, out.data()).empty();
  out.resize(bytes);
  return ok;
}

// The inflater's result for the first n bytes of in, with slack bytes readable after them.
bool own_inflates(ChunkInflater& z, const Bytes& in, std::size_t n, std::size_t bytes, Bytes& out,
                  std::size_t slack = 0, unsigned char fill = 0) {
  Bytes padded(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
  padded.resize(n + slack, fill);
  out.assign(bytes, 0);
  return z.inflate(padded.data(), n, n + slack, bytes, out.data());
}

Bytes isal_deflate(const Bytes& data, unsigned level) {
  Bytes out = test_streams::isal_zlib(data, level);
  EXPECT_FALSE(out.empty());
  return out;
}

struct Stream {
  std::string name;
  Bytes data, stream;
};

// The streams of chunk_inflate_streams.py, or none when python3 cannot make them.
std::vector<Stream> python_streams() {
  const std::string out = testing::TempDir() + "/chunk_inflate_streams.bin";
  const std::string command = "/usr/bin/python3 " BEADTOOLS_SOURCE_DIR "/common/input/chunk_inflate_streams.py " + out;
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<Stream> streams;
  std::size_t at = 0;
  const auto take = [&](Bytes& to) {
    std::uint32_t n;
    std::memcpy(&n, all.data() + at, 4);
    to.assign(all.begin() + static_cast<std::ptrdiff_t>(at + 4), all.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  };
  while (at + 12 <= all.size()) {
    Stream s;
    Bytes label;
    take(s.data);
    take(s.stream);
    take(label);
    s.name.assign(label.begin(), label.end());
    streams.push_back(std::move(s));
  }
  return streams;
}

// Every stream python3's zlib writes is taken, its bytes those of the data (and of ISA-L), with or
// without slack after it, and refused at one byte more or less.
TEST(ChunkInflateTest, ZlibStreamsOfEveryLevelAndStrategy) {
  const std::vector<Stream> streams = python_streams();
  if (streams.empty()) GTEST_SKIP() << "python3's zlib is missing";
  ChunkInflater z;
  Bytes out, reference;
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(isal_inflates(s.stream, s.stream.size(), s.data.size(), reference));
    ASSERT_EQ(reference, s.data);
    ASSERT_TRUE(own_inflates(z, s.stream, s.stream.size(), s.data.size(), out));
    EXPECT_EQ(out, s.data);
    EXPECT_TRUE(own_inflates(z, s.stream, s.stream.size(), s.data.size(), out, kInflateSlack, 0xff));
    EXPECT_EQ(out, s.data);
    EXPECT_FALSE(own_inflates(z, s.stream, s.stream.size(), s.data.size() + 1, out));
    if (!s.data.empty()) {
      EXPECT_FALSE(own_inflates(z, s.stream, s.stream.size(), s.data.size() - 1, out));
    }
  }
  const ChunkInflateCounts& c = z.counts();
  EXPECT_GT(c.stored, 0u);
  EXPECT_GT(c.fixed, 0u);
  EXPECT_GT(c.dynamic, c.tables_built);  // the same stream again holds its tables
}

// Cooler-like data and random data through ISA-L's compressor at each of its levels.
TEST(ChunkInflateTest, IsalStreams) {
  std::mt19937 rng(5);
  Bytes ids(2149 * 8), counts(4297 * 4), noise(50000);
  std::uint64_t id = 77;
  for (std::size_t i = 0; i < 2149; ++i) {
    id += rng() % 5 == 0;
    for (std::size_t b = 0; b < 8; ++b) ids[b * 2149 + i] = static_cast<unsigned char>(id >> (8 * b));
  }
  for (std::size_t i = 0; i < 4297; ++i) counts[i] = static_cast<unsigned char>(1 + rng() % 9);
  for (unsigned char& x : noise) x = static_cast<unsigned char>(rng());
  ChunkInflater z;
  Bytes out;
  for (const Bytes* data : {&ids, &counts, &noise}) {
    for (unsigned level = 0; level <= 3; ++level) {
      const Bytes stream = isal_deflate(*data, level);
      ASSERT_TRUE(own_inflates(z, stream, stream.size(), data->size(), out)) << level;
      EXPECT_EQ(out, *data) << level;
    }
  }
}

// Streams written bit by bit: what the inflater must refuse though the format (or a lax reader)
// might allow it, and a fixed block it must take.
class BitWriter {
 public:
  void put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1u);
  }
  // A Huffman code, its first bit first.
  void code(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1u);
  }
  // The zlib stream: header, the bits, then the Adler-32 of data.
  Bytes zlib(const Bytes& data, std::uint8_t cmf = 0x78, std::uint8_t flg = 0x9c) const {
    Bytes out(bytes_.size() + 2);
    out[0] = cmf;
    out[1] = flg;
    std::copy(bytes_.begin(), bytes_.end(), out.begin() + 2);
    const std::uint32_t a = adler32_of(1, data.data(), data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<unsigned char>(a >> s));
    return out;
  }

 private:
  void bit(unsigned b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<unsigned char>(bytes_.back() | (b << (used_ % 8)));
    ++used_;
  }
  Bytes bytes_;
  unsigned used_ = 0;
};

// A final fixed block of "ab" then a match (length 4, distance d), its end code.
BitWriter fixed_block(unsigned distance_code, unsigned extra_bits = 0, unsigned extra = 0) {
  BitWriter w;
  w.put(1, 1);
  w.put(1, 2);
  w.code(0x30 + 'a', 8);
  w.code(0x30 + 'b', 8);
  w.code(2, 7);  // length symbol 258: 4
  w.code(distance_code, 5);
  w.put(extra, extra_bits);
  w.code(0, 7);  // end of block
  return w;
}

TEST(ChunkInflateTest, HandMadeBlocks) {
  ChunkInflater z;
  Bytes out;
  const Bytes abab = {'a', 'b', 'a', 'b', 'a', 'b'};
  const Bytes good = fixed_block(1).zlib(abab);  // distance 2
  ASSERT_TRUE(own_inflates(z, good, good.size(), 6, out));
  EXPECT_EQ(out, abab);
  struct Case {
    const char* what;
    Bytes stream;
    std::size_t bytes;
  };
  BitWriter stored_bad;  // a stored block whose NLEN is not LEN's complement
  stored_bad.put(1, 1);
  stored_bad.put(0, 2);
  stored_bad.put(0, 5);
  stored_bad.put(2, 16);
  stored_bad.put(0xfffe, 16);
  stored_bad.put('x', 8);
  stored_bad.put('y', 8);
  BitWriter reserved;  // block type 3
  reserved.put(1, 1);
  reserved.put(3, 2);
  BitWriter incomplete;  // a dynamic block whose literal/length code is incomplete
  incomplete.put(1, 1);
  incomplete.put(2, 2);
  incomplete.put(0, 5);   // 257 literal/length codes
  incomplete.put(0, 5);   // 1 distance code
  incomplete.put(14, 4);  // 18 code-length codes: 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  for (unsigned l : {0u, 2u, 2u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 2u, 0u, 2u}) incomplete.put(l, 3);
  // Code-length codes of 2 bits: 1 -> 00, 2 -> 01, 17 -> 10, 18 -> 11.  Lengths: 'a' and 256 of
  // length 1 is complete; give 'a' 1 and 256 2 (incomplete), one distance code of 1.
  incomplete.code(3, 2);
  incomplete.put(97 - 11, 7);  // 97 zeros
  incomplete.code(0, 2);       // 'a': 1
  incomplete.code(3, 2);
  incomplete.put(138 - 11, 7);  // zeros 98..235
  incomplete.code(2, 2);
  incomplete.put(10 - 3, 3);  // zeros 236..245
  incomplete.code(2, 2);
  incomplete.put(10 - 3, 3);  // zeros 246..255
  incomplete.code(1, 2);      // 256: 2
  incomplete.code(0, 2);      // the distance code: 1
  incomplete.code(0, 1);      // 'a'
  incomplete.code(2, 2);      // end
  const Case cases[] = {
      {"distance before the output's start", fixed_block(2).zlib({'a', 'b', 'b', 'a', 'b', 'b'}), 6},  // distance 3
      {"reserved distance code 30", fixed_block(30).zlib(abab), 6},
      {"a preset dictionary", fixed_block(1).zlib(abab, 0x78, 0xbb), 6},
      {"a header check that fails", fixed_block(1).zlib(abab, 0x78, 0x9d), 6},
      {"a window of 16 KiB", fixed_block(1).zlib(abab, 0x68, 0x81), 6},
      {"a stored block's NLEN", stored_bad.zlib({'x', 'y'}), 2},
      {"block type 3", reserved.zlib({}), 0},
      {"an incomplete code", incomplete.zlib({'a'}), 1},
  };
  for (const Case& k : cases) {
    EXPECT_FALSE(own_inflates(z, k.stream, k.stream.size(), k.bytes, out)) << k.what;
  }
  // A byte after the Adler-32: not the stream's end.
  Bytes longer = good;
  longer.push_back(0);
  EXPECT_FALSE(own_inflates(z, longer, longer.size(), 6, out));
  // The Adler-32 wrong.
  Bytes wrong = good;
  wrong.back() ^= 1;
  EXPECT_FALSE(own_inflates(z, wrong, wrong.size(), 6, out));
}

// Every cut of a few streams is refused, and so is every stream with one byte overwritten unless
// ISA-L takes it too and gives the same bytes.
TEST(ChunkInflateTest, CutAndOverwrittenStreamsAreRefusedOrAsIsal) {
  std::mt19937 rng(11);
  Bytes planes(2149 * 8);
  for (std::size_t i = 0; i < 2149; ++i) planes[i] = static_cast<unsigned char>(i / 300 + (rng() % 3 == 0));
  Bytes text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<unsigned char>("abcabd"[rng() % 6]));
  ChunkInflater z;
  Bytes out, reference;
  for (const Bytes* data : {&planes, &text}) {
    for (const unsigned level : {0u, 1u, 3u}) {
      const Bytes stream = isal_deflate(*data, level);
      for (std::size_t n = 0; n < stream.size(); ++n) {
        EXPECT_FALSE(own_inflates(z, stream, n, data->size(), out, kInflateSlack, 0)) << n;
        // The rest of the stream readable after the cut changes nothing.
        Bytes rest = stream;
        out.assign(data->size(), 0);
        EXPECT_FALSE(z.inflate(rest.data(), n, stream.size(), data->size(), out.data())) << n;
      }
      for (std::size_t at = 0; at < stream.size(); ++at) {
        for (const unsigned x : {0x01u, 0x10u, 0x80u, 0xffu}) {
          Bytes bad = stream;
          bad[at] = static_cast<unsigned char>(bad[at] ^ x);
          if (own_inflates(z, bad, bad.size(), data->size(), out)) {
            ASSERT_TRUE(isal_inflates(bad, bad.size(), data->size(), reference)) << at << " " << x;
            EXPECT_EQ(out, reference) << at;
          }
        }
      }
    }
  }
}

// The tables of a block's codes are built once and held while few others come between.
TEST(ChunkInflateTest, TablesHeldByTheirCodeLengths) {
  Bytes a(5000), b(5000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<unsigned char>("hello, world"[i % 12] + (i % 97 == 0));
    b[i] = static_cast<unsigned char>((i * 7) % 13);
  }
  const Bytes sa = isal_deflate(a, 1), sb = isal_deflate(b, 1);
  ChunkInflater z;
  Bytes out;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(own_inflates(z, sa, sa.size(), a.size(), out));
    EXPECT_EQ(out, a);
    ASSERT_TRUE(own_inflates(z, sb, sb.size(), b.size(), out));
    EXPECT_EQ(out, b);
  }
  EXPECT_EQ(z.counts().dynamic, 6u);
  EXPECT_EQ(z.counts().tables_built, 2u);
  EXPECT_EQ(z.counts().same_as_last, 0u);
  ASSERT_TRUE(own_inflates(z, sb, sb.size(), b.size(), out));
  EXPECT_EQ(z.counts().same_as_last, 1u);
}

TEST(ChunkInflateTest, Adler32AgainstItsDefinition) {
  std::mt19937 rng(3);
  Bytes data(70000);
  for (unsigned char& x : data) x = static_cast<unsigned char>(rng() % 4 == 0 ? 0xff : rng());
  for (const std::size_t n : {0ul, 1ul, 15ul, 31ul, 32ul, 33ul, 5535ul, 5536ul, 5537ul, 70000ul}) {
    std::uint64_t a = 1, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
      a = (a + data[i]) % 65521;
      b = (b + a) % 65521;
    }
    EXPECT_EQ(adler32_of(1, data.data(), n), (b << 16) | a) << n;
  }
  // Continued over two pieces.
  EXPECT_EQ(adler32_of(adler32_of(1, data.data(), 1000), data.data() + 1000, 69000), adler32_of(1, data.data(), 70000));
}

// Threads inflating at once through inflate_chunk, each with its own inflater and held tables
// (run under ThreadSanitizer).
TEST(ChunkInflateThreadsTest, EachThreadItsOwnInflater) {
  std::vector<Bytes> data(4), streams(4);
  for (std::size_t k = 0; k < data.size(); ++k) {
    data[k].resize(17192);
    for (std::size_t i = 0; i < data[k].size(); ++i) data[k][i] = static_cast<unsigned char>((i / (50 + k * 40)) % 6);
    streams[k] = isal_deflate(data[k], 1);
    streams[k].resize(streams[k].size() + kInflateSlack);
  }
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < 4; ++w) {
    threads.emplace_back([&, w] {
      Bytes out(17193);
      for (int round = 0; round < 200; ++round) {
        const std::size_t k = (w + static_cast<std::size_t>(round)) % 4;
        const std::string why =
            inflate_chunk(streams[k].data(), streams[k].size() - kInflateSlack, true, data[k].size(), out.data());
        wrong[w] += !why.empty() || !std::equal(data[k].begin(), data[k].end(), out.begin());
      }
      wrong[w] += ChunkInflater::for_this_thread().counts().streams != 200;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace bead

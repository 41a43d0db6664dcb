// Tests of the parallel decoder of one gzip member against the one-thread decoder: streams of
// stored, fixed and dynamic blocks from several compressors, cut into small chunks so that chunk
// starts fall everywhere (inside stored blocks, inside long matches, 32 KiB from the back-reference
// they need); corrupt, cut short, several members.  And the pieces: the marked inflate, the block
// scan, the CRC-32 combination.
#include "common/input/parallel_gzip.h"

#include <gtest/gtest.h>

#include <isa-l/crc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/input/deflate_marked.h"
#include "common/input/deflate_scan.h"
#include "common/input/gzip_source.h"
#include "common/input/input_source.h"
#include "tests/support/compressed_streams.h"

namespace bead {
namespace {

using namespace test_streams;

// A contact list's text: lines of three numbers, with repeats near and 32 KiB far, and runs.
std::string list_text(std::size_t bytes, unsigned seed) {
  std::minstd_rand rng(seed);
  std::string t;
  while (t.size() < bytes) {
    const auto pick = rng() % 100;
    if (pick < 3 && t.size() > 40000) {
      // A line again from just under 32 KiB back.
      const std::size_t from = t.size() - 32768 + rng() % 64;
      t.append(t, from, 200 + rng() % 300);
    } else if (pick < 5) {
      t.append(100 + rng() % 600, static_cast<char>('a' + rng() % 3));  // a long run
    } else {
      t += std::to_string(rng() % 5000) + ' ' + std::to_string(rng() % 5000) + ' ' + std::to_string(rng() % 100) +
           ".5\n";
    }
  }
  t.resize(bytes);
  return t;
}

// The text through a shell command's stdin and stdout (a compressor); empty when it fails.
std::string filter(const std::string& text, const std::string& command) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string in = (dir / ("pgz_in_" + std::to_string(::getpid()))).string();
  const std::string out = (dir / ("pgz_out_" + std::to_string(::getpid()))).string();
  std::ofstream(in, std::ios::binary) << text;
  const int rc = std::system((command + " <" + in + " >" + out + " 2>/dev/null").c_str());
  std::ifstream f(out, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return rc == 0 ? s.str() : std::string();
}

// A gzip member from python3's zlib: level, strategy (0 default, 4 Z_FIXED); with `flush`, a sync
// flush (the block ends, an empty stored block follows) after every `flush` bytes of text.
std::string python_gzip(const std::string& text, int level, int strategy = 0, std::size_t flush = 0) {
  const std::string step = std::to_string(flush > 0 ? flush : text.size() + 1);
  return filter(text, "/usr/bin/python3 -c 'import sys, zlib; t = sys.stdin.buffer.read(); c = zlib.compressobj(" +
                          std::to_string(level) + ", zlib.DEFLATED, 31, 8, " + std::to_string(strategy) +
                          "); sys.stdout.buffer.write(b\"\".join(c.compress(t[i:i + " + step + "]) + c.flush(2) for i in range(0, len(t), " +
                          step + ")) + c.flush())'");
}

Decoded one_thread(const std::string& stream) {
  GzipSource g(std::make_unique<PieceSource>(stream, 1 << 20));
  return read_all(g, 1 << 16);
}

// Reads the source to its end as a reader's blocks do: takes of whole buffers (the source's
// handed over, the caller's kept by it) and, every third, a take of fewer bytes, which copies.
Decoded take_all(ByteSource& s) {
  Decoded d;
  const std::size_t capacity = s.handover_capacity();
  std::unique_ptr<char[]> buf(new char[capacity]);
  for (unsigned i = 0;; ++i) {
    const std::size_t most = i % 3 == 2 ? 4093 : ParallelGzipSource::kOutBytes;
    const SourceRead r = s.take(buf, most);
    if (r.status != SourceStatus::kOk) {
      d.status = r.status;
      break;
    }
    EXPECT_LE(r.bytes, most);
    d.text.append(buf.get(), r.bytes);
    buf[capacity - 1] = 0;  // the buffer is the caller's to write, to its whole capacity
  }
  d.failure = s.failure();
  d.filter = s.decoding_filter();
  return d;
}

// The parallel decoder on `threads` threads, chunks of chunk_bytes, against GzipSource: read,
// from two sizes of input pieces, and taken.
void expect_same(const std::string& stream, std::size_t chunk_bytes, int threads = 3,
                 ParallelGzipSource::Stats* stats = nullptr) {
  const Decoded want = one_thread(stream);
  for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{1000}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunk_bytes) + ", pieces of " + std::to_string(piece));
    ParallelGzipSource p(std::make_unique<PieceSource>(stream, piece), threads, chunk_bytes, 0);
    EXPECT_EQ(read_all(p, 4093), want);
    if (stats != nullptr) *stats = p.stats();
  }
  SCOPED_TRACE("chunks of " + std::to_string(chunk_bytes) + ", taken");
  ParallelGzipSource p(std::make_unique<PieceSource>(stream, 1 << 16), threads, chunk_bytes, 0);
  EXPECT_EQ(take_all(p), want);
}

TEST(ParallelGzipTest, Crc32CombineMatchesTheWholeText) {
  const std::string t = list_text(100000, 1);
  const auto crc = [](std::string_view s) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{777}, t.size()}) {
    const std::string_view a(t.data(), cut), b(t.data() + cut, t.size() - cut);
    EXPECT_EQ(crc32_combine(crc(a), crc(b), b.size()), crc(t)) << cut;
  }
}

TEST(ParallelGzipTest, MarkedInflateGivesMarkersForTheUnknownWindow) {
  // From the stream's start no symbol names the window: the symbols are the text's bytes.
  const std::string text = list_text(200000, 2);
  const std::string raw = raw_deflate(text);
  std::vector<std::uint8_t> in(raw.begin(), raw.end());
  in.resize(in.size() + deflate::kInputPad);
  deflate::MarkedInflater inflater;
  deflate::SymbolBuffer out;
  out.reserve(deflate::kWindow + text.size() + 4096);  // no slide: all the symbols stay
  out.reset_to_window();
  const deflate::Outcome o = inflater.run(in.data(), raw.size(), 0, ~std::uint64_t{0}, out, true);
  ASSERT_EQ(o.stop, deflate::Stop::kFinal);
  EXPECT_EQ((o.end_bit + 7) / 8, raw.size());
  ASSERT_EQ(out.size() - deflate::kWindow, text.size());
  std::string got;
  for (std::size_t i = deflate::kWindow; i < out.size(); ++i) got += static_cast<char>(out.data()[i]);
  EXPECT_EQ(got, text);
  // Corrupt: any byte overwritten in the middle fails or gives other symbols, never the same text.
  std::vector<std::uint8_t> bad = in;
  bad[raw.size() / 2] ^= 0x5a;
  out.reset_to_window();
  const deflate::Outcome b = inflater.run(bad.data(), raw.size(), 0, ~std::uint64_t{0}, out, true);
  if (b.stop != deflate::Stop::kError) {
    std::string again;
    for (std::size_t i = deflate::kWindow; i < out.size(); ++i) again += static_cast<char>(out.data()[i]);
    EXPECT_NE(again, text);
  }
}

TEST(ParallelGzipTest, MarkedInflateDecodesLiteralsOfShortCodesTwoALookup) {
  // Alphabets of 2 to 20 letters in Huffman-only blocks (codes of 1 to 5 bits: two literals fit
  // one lookup, or a literal and the end code, or a literal and the first bits of a length), and
  // the same with matches; decoded from the member's first block, the symbols are the text.
  std::minstd_rand rng(11);
  for (const unsigned letters : {2u, 3u, 5u, 20u}) {
    for (const int strategy : {2, 0}) {  // Z_HUFFMAN_ONLY, default
      SCOPED_TRACE(std::to_string(letters) + " letters, strategy " + std::to_string(strategy));
      std::string text;
      while (text.size() < 300000) {
        // Skewed: the first letter most often, its code shortest.
        const unsigned r = static_cast<unsigned>(rng() % (2 * letters));
        text += static_cast<char>('a' + (r < letters ? 0 : r - letters));
        if (rng() % 50 == 0) text += '\n';
      }
      const std::string stream = python_gzip(text, 9, strategy, 70000);
      if (stream.empty()) GTEST_SKIP() << "python3 is missing";
      std::vector<std::uint8_t> in(stream.begin(), stream.end());
      in.resize(in.size() + deflate::kInputPad);
      deflate::MarkedInflater inflater;
      deflate::SymbolBuffer out;
      out.reserve(deflate::kWindow + text.size() + 4096);
      out.reset_to_window();
      const deflate::Outcome o = inflater.run(in.data(), stream.size(), 80, ~std::uint64_t{0}, out, true);
      ASSERT_EQ(o.stop, deflate::Stop::kFinal);
      ASSERT_EQ(out.size() - deflate::kWindow, text.size());
      EXPECT_TRUE(std::equal(text.begin(), text.end(), out.data() + deflate::kWindow,
                             [](char c, std::uint16_t sym) { return sym == static_cast<unsigned char>(c); }));
      expect_same(stream, 4096);
    }
  }
}

TEST(ParallelGzipTest, ScanFindsTheBlockStartsOfAStream) {
  // The blocks of python3's zlib at level 6 over 1 MB, with a sync flush (an empty stored block)
  // every 100 kB: each start found from a little before it.
  const std::string stream = python_gzip(list_text(1000000, 3), 6, 0, 100000);
  if (stream.empty()) GTEST_SKIP() << "python3 is missing";
  std::vector<std::uint8_t> in(stream.begin(), stream.end());
  in.resize(in.size() + deflate::kInputPad);
  deflate::MarkedInflater inflater;
  deflate::SymbolBuffer out;
  out.reset_to_window();
  // The boundaries, from decoding block by block.
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 80;  // after the 10-byte header
  for (;;) {
    starts.push_back(at);
    const deflate::Outcome o = inflater.run(in.data(), stream.size(), at, at + 1, out, true);
    ASSERT_NE(o.stop, deflate::Stop::kError);
    if (o.stop == deflate::Stop::kFinal) break;
    at = o.end_bit;
  }
  ASSERT_GT(starts.size(), 5u);
  const auto bit = [&in](std::uint64_t b) { return (in[b / 8] >> (b % 8)) & 1; };
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const unsigned type = bit(starts[i] + 1) | bit(starts[i] + 2) << 1;
    if (type == 1 || i + 1 == starts.size()) continue;  // fixed blocks and the final one are not looked for
    const auto found = deflate::next_block_start(inflater, in.data(), stream.size(), starts[i - 1] + 1, starts[i] + 11);
    ASSERT_TRUE(found.has_value()) << i;
    // A candidate before the true start is possible, one after it only for a stored block whose
    // LEN is where the start's header leads.
    EXPECT_TRUE(found->bit <= starts[i] || deflate::same_block_start(in.data(), stream.size(), starts[i], *found)) << i;
  }
}

// The scan's tests read bit by bit, as the format says: BFINAL 0, BTYPE 2, HLIT and HDIST at most
// 29, and a complete code length code of 4 + HCLEN lengths.
bool header_fits_plainly(const std::vector<std::uint8_t>& in, std::uint64_t at) {
  const auto bits = [&in](std::uint64_t from, unsigned n) {
    unsigned v = 0;
    for (unsigned k = 0; k < n; ++k) v |= ((in[(from + k) / 8] >> ((from + k) % 8)) & 1u) << k;
    return v;
  };
  if (bits(at, 1) != 0 || bits(at + 1, 2) != 2 || bits(at + 3, 5) > 29 || bits(at + 8, 5) > 29) return false;
  const unsigned hclen = bits(at + 13, 4) + 4;
  unsigned kraft = 0;  // units of 2^-7
  for (unsigned j = 0; j < hclen; ++j) {
    const unsigned l = bits(at + 17 + 3 * j, 3);
    if (l != 0) kraft += 128u >> l;
  }
  return kraft == 128;
}

TEST(ParallelGzipTest, ScanFiltersAndFindsAsAPlainReading) {
  // Random bytes with LEN and NLEN pairs planted (some after three zero bits, some at the end),
  // and a stream of real headers: the first filter for every offset, and the first candidate
  // from many bits, against reading the bits one by one.
  std::minstd_rand rng(11);
  std::vector<std::vector<std::uint8_t>> inputs;
  std::vector<std::uint8_t> noise(300000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  for (std::size_t at = 100; at + 8 < noise.size(); at += 997 + rng() % 2000) {
    const unsigned len = rng() % 65536;
    if (rng() % 2 == 0) noise[at - 1] &= 0x1f;  // header bits "stored, non-final" just before
    noise[at] = static_cast<std::uint8_t>(len);
    noise[at + 1] = static_cast<std::uint8_t>(len >> 8);
    noise[at + 2] = static_cast<std::uint8_t>(~len);
    noise[at + 3] = static_cast<std::uint8_t>(~len >> 8);
  }
  noise.resize(noise.size() + 4);  // a pair whose NLEN is cut off, then one that ends the input
  noise.insert(noise.end(), {0x34, 0x12, 0xcb, 0xed});
  inputs.push_back(noise);
  const std::string stream = python_gzip(list_text(400000, 6), 6, 0, 50000);
  if (!stream.empty()) inputs.emplace_back(stream.begin(), stream.end());
  deflate::MarkedInflater inflater;
  for (std::vector<std::uint8_t> in : inputs) {
    const std::size_t size = in.size();
    in.resize(size + deflate::kInputPad, 0);
    for (std::uint64_t p = 0; p + 100 < size * 8; p += 29) {  // 29: offsets overlap, and all 8 bit phases
      const std::uint32_t got = deflate::dynamic_header_offsets(in.data(), p);
      for (unsigned i = 0; i < 32; ++i) ASSERT_EQ((got >> i) & 1, header_fits_plainly(in, p + i) ? 1u : 0u) << p + i;
    }
    // The first candidate: a header that reads whole, or a LEN and NLEN that agree (whole before
    // the end) after the latest three zero bits that fit.
    const auto plain_next = [&](std::uint64_t from, std::uint64_t to) -> std::optional<deflate::BlockStart> {
      for (std::uint64_t at = from; at < std::min<std::uint64_t>(to, size * 8); ++at) {
        const std::uint64_t b = (at + 3) / 8;
        if (at % 8 == 5 && b + 4 <= size && (in[b] ^ in[b + 2]) == 0xff && (in[b + 1] ^ in[b + 3]) == 0xff) {
          for (std::uint64_t q = at; q + 10 >= 8 * b && q >= from; --q) {
            if (((in[q / 8] | in[q / 8 + 1] << 8) >> (q % 8) & 7) == 0) return deflate::BlockStart{q, b};
            if (q == 0) break;
          }
        }
        if (inflater.dynamic_header_at(in.data(), size, at)) return deflate::BlockStart{at, 0};
      }
      return std::nullopt;
    };
    unsigned found = 0, stored = 0;
    for (std::uint64_t from = 0; from < size * 8;) {
      const std::uint64_t to = from + 1 + rng() % 60000;
      const auto want = plain_next(from, to);
      const auto got = deflate::next_block_start(inflater, in.data(), size, from, to);
      ASSERT_EQ(got.has_value(), want.has_value()) << from;
      if (!want) {
        from = to;
        continue;
      }
      ASSERT_EQ(got->bit, want->bit) << from;
      ASSERT_EQ(got->stored_byte, want->stored_byte) << from;
      ++found;
      stored += want->stored_byte != 0 ? 1 : 0;
      from = want->bit + 1;
    }
    EXPECT_GT(found, 10u);
    EXPECT_GT(stored, 2u);
  }
}

struct Compressor {
  std::string name;
  std::string stream;
};

std::vector<Compressor> compressors(const std::string& text) {
  std::vector<Compressor> all;
  all.push_back({"ISA-L level 1", gzip_member(text)});
  for (const auto& [name, level, strategy] : std::vector<std::tuple<std::string, int, int>>{
           {"zlib level 0 (stored blocks)", 0, 0}, {"zlib Z_FIXED", 6, 4}, {"zlib level 1", 1, 0}, {"zlib level 6", 6, 0},
           {"zlib level 9", 9, 0}}) {
    const std::string s = python_gzip(text, level, strategy);
    if (!s.empty()) all.push_back({name, s});
  }
  for (const std::string command : {"gzip -1 -c", "gzip -9 -c", "igzip -0 -c", "igzip -1 -c", "igzip -2 -c", "igzip -3 -c"}) {
    const std::string s = filter(text, command);
    if (!s.empty()) all.push_back({command, s});
  }
  return all;
}

TEST(ParallelGzipTest, EveryCompressorsStreamDecodesAsOnOneThread) {
  const std::string text = list_text(600000, 4);
  for (const Compressor& c : compressors(text)) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(one_thread(c.stream).text, text);
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{33333}}) {
      ParallelGzipSource::Stats stats;
      expect_same(c.stream, chunk, 3, &stats);
      // Decoded on the threads to the end: no chunk went to the one-thread decoder.
      EXPECT_FALSE(stats.sequential) << chunk;
    }
  }
}

TEST(ParallelGzipTest, ChunksAreDecodedInParallelAndFewAreRedone) {
  const std::string stream = python_gzip(list_text(3000000, 5), 6);
  if (stream.empty()) GTEST_SKIP() << "python3 is missing";
  ParallelGzipSource::Stats stats;
  expect_same(stream, 64 << 10, 4, &stats);
  EXPECT_FALSE(stats.sequential);
  EXPECT_GT(stats.chunks, 8u);
  EXPECT_LT(stats.redone, stats.chunks / 2);
  // Its reader parses on about 2/5 as many threads as decode it, rounded, at least one.
  for (const auto& [threads, parse] : {std::pair{2, 1}, std::pair{4, 2}, std::pair{10, 4}}) {
    ParallelGzipSource p(std::make_unique<PieceSource>(stream, 1 << 20), threads, 64 << 10, 0);
    EXPECT_EQ(p.decoding_threads(), threads);
    EXPECT_EQ(p.parse_threads_at_pace(), parse) << threads;
  }
}

TEST(ParallelGzipTest, ChunksOfManyBytesAPieceAreDecodedAgainByIsal) {
  // Lines repeated: over 6 bytes a compressed byte, so a chunk keeps its last symbols only, and its
  // bytes come from ISA-L once its window is known; with one thread and with several.
  std::string text;
  for (unsigned i = 0; text.size() < 2000000; ++i) {
    text += i % 7 == 0 ? std::to_string(i % 9973) + " 2 3.5\n" : "1 2 3.5\n";
  }
  const std::string stream = python_gzip(text, 6, 0, 100000);
  if (stream.empty()) GTEST_SKIP() << "python3 is missing";
  ASSERT_GT(text.size() / stream.size(), ParallelGzipSource::kMaxRatio);
  for (const int threads : {1, 4}) {
    ParallelGzipSource::Stats stats;
    expect_same(stream, 1024, threads, &stats);
    EXPECT_FALSE(stats.sequential);
    EXPECT_GT(stats.chunks, 4u) << stream.size() << " bytes";
  }
  // A byte overwritten in such a chunk: the failure, from the one-thread decoder.
  std::string bad = stream;
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x10);
  expect_same(bad, 1024);
}

TEST(ParallelGzipTest, AChunkOfTooManyBytesGoesToTheOneThreadDecoder) {
  // A list with a stretch of one line repeated in its middle: a chunk there decodes to more than
  // kMaxResolvedBytes, which are not held at once; the one-thread decoder goes on from that chunk.
  std::string text = list_text(3000000, 5);
  std::string same;
  while (same.size() < ParallelGzipSource::kMaxResolvedBytes * 2) same += "7 8 1.5\n";
  text.insert(text.find('\n', text.size() / 2) + 1, same);
  const std::string stream = python_gzip(text, 6);
  if (stream.empty()) GTEST_SKIP() << "python3 is missing";
  ParallelGzipSource::Stats stats;
  expect_same(stream, 64 << 10, 4, &stats);
  EXPECT_TRUE(stats.sequential);
  EXPECT_GT(stats.chunks, 0u);
  EXPECT_LT(stats.bytes, text.size() / 2 + ParallelGzipSource::kMaxResolvedBytes);
}

TEST(ParallelGzipTest, ChunksOfMoreBytesThanABufferFillSeveral) {
  // A chunk's bytes go to buffers of kOutBytes: chunks of a few buffers each, from their symbols
  // (a contact list, 3 to 4 bytes a compressed byte) and from ISA-L (lines repeated).
  std::string repeated;
  for (unsigned i = 0; repeated.size() < 6000000; ++i) repeated += i % 50 == 0 ? std::to_string(i) + " 2 3.5\n" : "1 2 3.5\n";
  for (const auto& [name, text, chunk] : std::vector<std::tuple<std::string, std::string, std::size_t>>{
           {"symbols", list_text(5000000, 13), std::size_t{1} << 20}, {"ISA-L", repeated, std::size_t{128} << 10}}) {
    SCOPED_TRACE(name);
    const std::string stream = python_gzip(text, 6);
    if (stream.empty()) GTEST_SKIP() << "python3 is missing";
    ASSERT_GT(text.size() / stream.size() * chunk, 2 * ParallelGzipSource::kOutBytes);
    ParallelGzipSource::Stats stats;
    expect_same(stream, chunk, 3, &stats);
    EXPECT_FALSE(stats.sequential);
  }
}

TEST(ParallelGzipTest, CorruptAndCutStreamsFailAsOnOneThread) {
  const std::string text = list_text(400000, 6);
  const std::string stream = python_gzip(text, 6);
  if (stream.empty()) GTEST_SKIP() << "python3 is missing";
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::size_t at : {stream.size() / 3, stream.size() / 2, stream.size() - 20}) {
    std::string bad = stream;
    bad[at] = static_cast<char>(bad[at] ^ 0x21);
    cases.push_back({"byte " + std::to_string(at) + " overwritten", bad});
    std::string zeros = stream;
    for (std::size_t i = at; i < at + 16 && i < stream.size(); ++i) zeros[i] = 0;
    cases.push_back({"16 bytes zeroed at " + std::to_string(at), zeros});
  }
  for (const std::size_t keep : {stream.size() / 2, stream.size() - 8, stream.size() - 3, std::size_t{15}}) {
    cases.push_back({"cut to " + std::to_string(keep), stream.substr(0, keep)});
  }
  std::string crc = stream;
  crc[stream.size() - 8] = static_cast<char>(crc[stream.size() - 8] ^ 1);
  cases.push_back({"CRC-32 off by a bit", crc});
  std::string length = stream;
  length[stream.size() - 4] = static_cast<char>(length[stream.size() - 4] ^ 1);
  cases.push_back({"length off by one", length});
  for (const auto& [name, s] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(one_thread(s).status, SourceStatus::kError);
    expect_same(s, 8192);
  }
}

TEST(ParallelGzipTest, ABlockLongerThanTheReachGoesToTheOneThreadDecoder) {
  // igzip -0 writes one block for the whole text.  As the member's first block, it sends the
  // stream to the one-thread decoder before any chunk is decoded; after blocks of the usual size
  // (zlib's, up to a sync flush), from the chunk where it starts, the chunks before it delivered.
  const std::string late_text = list_text(5000000, 11);
  const std::string late = filter(late_text, "igzip -0 -c");
  if (late.empty()) GTEST_SKIP() << "igzip is missing";
  ASSERT_GT(late.size(), ParallelGzipSource::kLeastReach);
  ASSERT_EQ(late[3], 0) << "a header of 10 bytes";
  const std::string early_text = list_text(300000, 12);
  const std::string early = filter(early_text,
                                   "/usr/bin/python3 -c 'import sys, zlib; c = zlib.compressobj(6, zlib.DEFLATED, -15); "
                                   "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + c.flush(zlib.Z_SYNC_FLUSH))'");
  if (early.empty()) GTEST_SKIP() << "python3 is missing";
  const std::string text = early_text + late_text;
  const std::string both = late.substr(0, 10) + early + late.substr(10, late.size() - 18) +
                           le_bytes(crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 4) +
                           le_bytes(text.size(), 4);
  ASSERT_EQ(one_thread(both).text, text);
  // The one-thread decoder starts on the bytes held while the first block is looked at: its
  // failures too are those of GzipSource over the whole stream.
  std::string bad = late;
  bad[late.size() * 3 / 4] = static_cast<char>(bad[late.size() * 3 / 4] ^ 0x40);
  const std::string cut = late.substr(0, late.size() * 3 / 4);
  ASSERT_FALSE(one_thread(bad).failure.empty());
  ASSERT_FALSE(one_thread(cut).failure.empty());
  for (const auto& [name, stream, chunks] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"one block", late, false},
           {"one block, a byte overwritten", bad, false},
           {"one block, cut short", cut, false},
           {"usual blocks, then one", both, true}}) {
    SCOPED_TRACE(name);
    ParallelGzipSource::Stats stats;
    expect_same(stream, 8192, 3, &stats);
    EXPECT_TRUE(stats.sequential);
    EXPECT_EQ(stats.chunks > 0, chunks) << stats.chunks;
  }
}

TEST(ParallelGzipTest, TheDecoderStartedAheadGivesWhatTheOneThreadDecoderGives) {
  // A first block longer than a quarter chunk starts the one-thread decoder at once, on the pieces
  // the look reads; it goes on (a block past the reach, a stream below min_bytes) or is dropped
  // (the block ends before the reach, the stream ends or fails before it).
  const std::string text = list_text(3500000, 13);
  const std::string block = filter(text, "igzip -0 -c");
  if (block.empty()) GTEST_SKIP() << "igzip is missing";
  const std::string short_text = list_text(200000, 14);
  const std::string short_block = filter(short_text, "igzip -0 -c");
  ASSERT_GT(block.size() * 3 / 4, ParallelGzipSource::kLeastReach);
  ASSERT_LT(short_block.size(), ParallelGzipSource::kLeastReach);
  struct Case {
    std::string name;
    std::string stream;
    std::size_t min_bytes;
    bool fails;  // the source fails after the stream's bytes
    bool sequential;
  };
  for (const Case& c : std::vector<Case>{
           {"past the reach", block, 0, false, true},
           {"past the reach, the source failing", block.substr(0, block.size() * 3 / 4), 0, true, true},
           {"below min_bytes", short_block, 1 << 20, false, true},
           {"below min_bytes, cut short", short_block.substr(0, 30000), 1 << 20, false, true},
           {"ending before the reach", short_block, 0, false, false},
           {"cut short before the reach", short_block.substr(0, short_block.size() / 2), 0, false, true},
           {"failing before the reach", short_block.substr(0, short_block.size() / 2), 0, true, true}}) {
    SCOPED_TRACE(c.name);
    GzipSource g(std::make_unique<PieceSource>(c.stream, 1 << 16, c.fails));
    const Decoded want = read_all(g, 1 << 16);
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{999}}) {
      ParallelGzipSource p(std::make_unique<PieceSource>(c.stream, piece, c.fails), 3, 8192, c.min_bytes);
      EXPECT_EQ(read_all(p, 4093), want) << piece;
      EXPECT_EQ(p.stats().sequential, c.sequential) << piece;
    }
  }
}

TEST(ParallelGzipTest, AFailedReadIsPassedOnAsByTheOneThreadDecoder) {
  // The source fails after part of the stream: the bytes before, then its failure.
  const std::string stream = gzip_member(list_text(400000, 10));
  for (const std::size_t keep : {std::size_t{5000}, stream.size() / 2, stream.size()}) {
    SCOPED_TRACE(keep);
    GzipSource g(std::make_unique<PieceSource>(stream.substr(0, keep), 1 << 16, true));
    const Decoded want = read_all(g, 1 << 16);
    ASSERT_EQ(want.failure, "broken");
    ParallelGzipSource p(std::make_unique<PieceSource>(stream.substr(0, keep), 777, true), 3, 8192, 0);
    EXPECT_EQ(read_all(p, 4093), want);
  }
}

TEST(ParallelGzipTest, WhatFollowsTheMemberGoesOnAsLaterMembers) {
  const std::string text = list_text(300000, 7);
  const std::string stream = python_gzip(text, 6);
  if (stream.empty()) GTEST_SKIP() << "python3 is missing";
  for (const std::string& rest : {gzip_member("second member\n"), std::string(512, '\0'), std::string("junk"),
                                  gzip_member("x").substr(0, 12), std::string(10, '\0') + "x"}) {
    expect_same(stream + rest, 16384);
  }
}

TEST(ParallelGzipTest, AnInputSourceReadsALargeMemberAsOnOneThread) {
  // Past the size where the input's decoder may take every core (on a machine with enough of
  // them): the text, and for a corrupt copy the failure, are GzipSource's.
  const std::string stream = gzip_member(list_text(5 * ParallelGzipSource::kMinBytes, 9));
  ASSERT_GT(stream.size(), ParallelGzipSource::kMinBytes);
  std::string bad = stream;
  bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x40);
  for (const std::string* s : {&stream, static_cast<const std::string*>(&bad)}) {
    InputSource in(std::make_unique<PieceSource>(*s, 1 << 16));
    EXPECT_EQ(read_all(in, 1 << 20), one_thread(*s));
  }
}

TEST(ParallelGzipTest, SmallStreamsAndOddHeadersGoToTheOneThreadDecoder) {
  const std::string text = list_text(50000, 8);
  ParallelGzipSource small(std::make_unique<PieceSource>(gzip_member(text), 1 << 20), 3);
  EXPECT_EQ(read_all(small, 4096), one_thread(gzip_member(text)));
  EXPECT_TRUE(small.stats().sequential);
  // A header with a name and a comment: taken; reserved flags: one thread, its message.
  std::string named = gzip_member(text);
  named[3] = 0x18;
  named.insert(10, std::string("name\0comment\0", 13));
  expect_same(named, 4096);
  std::string reserved = gzip_member(text);
  reserved[3] = 0x20;
  expect_same(reserved, 4096);
  expect_same("", 4096);
  expect_same(gzip_member(""), 4096);
}

}  // namespace
}  // namespace bead

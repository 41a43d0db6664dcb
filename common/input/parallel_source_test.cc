// Tests of the parallel decoders of BGZF members and zstd frames against the one-thread decoders:
// the same bytes, end and failure on streams cut every way, sound, corrupt and cut short.
#include "common/input/parallel_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/input/gzip_source.h"
#include "common/input/input_source.h"
#include "tests/support/compressed_streams.h"
#include "common/input/zstd_source.h"

#include <zstd.h>

namespace bead {
namespace {

using namespace test_streams;

// The source read as the block pool reads it: take() into a buffer of its handover capacity, at
// most `most` bytes at a time, with a read() of `most` bytes after every seventh take.
Decoded take_all(ByteSource& s, std::size_t most) {
  Decoded d;
  const std::size_t capacity = s.handover_capacity();
  EXPECT_GE(capacity, most);
  auto buf = std::make_unique<char[]>(capacity);
  for (int k = 1;; ++k) {
    const SourceRead r = k % 7 == 0 ? s.read(buf.get(), most) : s.take(buf, most);
    if (r.status != SourceStatus::kOk) {
      d.status = r.status;
      break;
    }
    EXPECT_LE(r.bytes, most);
    d.text.append(buf.get(), r.bytes);
  }
  d.failure = s.failure();
  d.filter = s.decoding_filter();
  return d;
}

enum class Kind { kBgzf, kZstd };

// A regular file holding `bytes`, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    static int count = 0;
    path_ = (std::filesystem::temp_directory_path() /
             ("parallel_source_" + std::to_string(::getpid()) + "_" + std::to_string(++count)))
                .string();
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The file's bytes through a ParallelSource, as the input source gives them: its first `looked`
// bytes read to look at them, then replayed before the rest of the file.
struct FileParallelSource {
  // `then` runs before the decoding starts (after the file is opened and looked at).
  FileParallelSource(const std::string& path, Kind kind, int decoders, std::size_t out, const std::function<void()>& then = {},
                     std::size_t looked = 4)
      : fd(::open(path.c_str(), O_RDONLY)), plain(fd) {
    std::string head(looked, '\0');
    std::size_t got = 0;
    while (got < looked) {
      const SourceRead r = plain.read(head.data() + got, looked - got);
      if (r.status != SourceStatus::kOk) break;
      got += r.bytes;
    }
    head.resize(got);
    if (then) then();
    many = std::make_unique<ParallelSource>(kind == Kind::kBgzf ? bgzf_codec() : zstd_frame_codec(),
                                            std::make_unique<ReplaySource>(std::move(head), plain), decoders, out);
  }
  ~FileParallelSource() {
    many.reset();
    ::close(fd);
  }
  FileParallelSource(const FileParallelSource&) = delete;
  FileParallelSource& operator=(const FileParallelSource&) = delete;

  int fd;
  FdSource plain;
  std::unique_ptr<ParallelSource> many;
};

// The units of a sound stream, counted from their own size fields (BGZF's BSIZE, libzstd's frame
// sizes).
std::uint64_t units_in(Kind kind, std::string_view stream) {
  std::uint64_t units = 0;
  for (std::size_t at = 0; at < stream.size(); ++units) {
    if (kind == Kind::kBgzf) {
      at += (static_cast<unsigned char>(stream[at + 16]) | static_cast<unsigned char>(stream[at + 17]) << 8) + 1;
    } else {
      at += ZSTD_findFrameCompressedSize(stream.data() + at, stream.size() - at);
    }
  }
  return units;
}

// got against the one-thread decoder's want: equal for a sound stream; before a failure, the
// failing unit's bytes come out in part, as many as the one-thread decoder's own read sizes let
// out, so that the texts agree as far as both go.  With `plain`, the stream's text but for a wrong
// checksum, the text before the failure is the start of it: no byte comes out twice.
void expect_agree(const Decoded& got, const Decoded& want, const std::string* plain) {
  if (want.status == SourceStatus::kEnd) {
    EXPECT_EQ(got, want);
    return;
  }
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.failure, want.failure);
  EXPECT_EQ(got.filter, want.filter);
  const std::size_t common = std::min(got.text.size(), want.text.size());
  EXPECT_EQ(got.text.substr(0, common), want.text.substr(0, common));
  EXPECT_GE(common + (1 << 17), want.text.size()) << "most of the sound units' text";
  if (plain != nullptr) {
    EXPECT_TRUE(plain->starts_with(got.text));
  }
}

// The stream decoded by the parallel decoder (on `decoders` threads) and by the one-thread one,
// the compressed bytes coming in pieces of `in` bytes, decoded into pieces of `out` bytes and read
// in reads (or takes) of `chunk` bytes.  With `plain`, the stream's text but for a wrong checksum,
// the text before the failure is the start of it: no byte comes out twice.  With `by_units`, a
// stream of units only, every one of them decoded by the threads, none by the one-thread decoder.
void expect_same(Kind kind, const std::string& stream, int decoders = 3, const std::string* plain = nullptr,
                 bool by_units = false) {
  struct Way {
    std::size_t in, out, chunk;
    bool takes;
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr Way kWays[] = {
      {kMiB, ParallelSource::kPieceBytes, kMiB, false},
      {777, ParallelSource::kPieceBytes, 4093, false},
      {kMiB, 4099, 4099, true},    // every piece handed over whole, but after a read
      {kMiB, 4099, 1000, true},    // pieces larger than the takes
      {777, 65536, 65536, true},
  };
  for (const Way& way : kWays) {
    SCOPED_TRACE("compressed pieces of " + std::to_string(way.in) + ", decoded pieces of " + std::to_string(way.out) +
                 (way.takes ? ", takes of " : ", reads of ") + std::to_string(way.chunk));
    std::unique_ptr<ByteSource> one;
    if (kind == Kind::kBgzf) one = std::make_unique<GzipSource>(std::make_unique<PieceSource>(stream, way.in));
    else one = std::make_unique<ZstdSource>(std::make_unique<PieceSource>(stream, way.in));
    ParallelSource many(kind == Kind::kBgzf ? bgzf_codec() : zstd_frame_codec(), std::make_unique<PieceSource>(stream, way.in),
                        decoders, way.out);
    const Decoded want = read_all(*one, way.chunk);
    const Decoded got = way.takes ? take_all(many, way.chunk) : read_all(many, way.chunk);
    expect_agree(got, want, plain);
    if (by_units) {
      EXPECT_EQ(many.units_decoded(), units_in(kind, stream));
    }
  }
  // A regular file: the units are read at its offsets, by the threads that decode them.
  const TempFile file(stream);
  for (const std::size_t out : {ParallelSource::kPieceBytes, std::size_t{4099}}) {
    SCOPED_TRACE("a regular file, decoded pieces of " + std::to_string(out));
    ZstdSource zstd(std::make_unique<PieceSource>(stream, kMiB));
    GzipSource gzip(std::make_unique<PieceSource>(stream, kMiB));
    ByteSource& one = kind == Kind::kBgzf ? static_cast<ByteSource&>(gzip) : zstd;
    FileParallelSource many(file.path(), kind, decoders, out);
    EXPECT_TRUE(many.many->reads_at_offsets());
    const Decoded want = read_all(one, 65536);
    expect_agree(out < 65536 ? take_all(*many.many, out) : read_all(*many.many, 65536), want, plain);
    if (by_units) {
      EXPECT_EQ(many.many->units_decoded(), units_in(kind, stream));
    }
  }
}

// A contact list with lines of every length, some records spread over lines.
std::string list_text(std::size_t bytes) {
  std::string s;
  for (int k = 0; s.size() < bytes; ++k) {
    s += std::to_string(1 + k % 97) + " " + std::to_string(k % 1301) + (k % 23 == 0 ? "\n" : " ") +
         std::to_string(k % 1000) + "." + std::to_string(k % 7) + "\n";
  }
  s.resize(bytes);
  return s;
}

// text cut into members (frames) of the sizes `sizes` gives in turn, each written by `one`.
template <class One>
std::string cut(std::string_view text, const std::vector<std::size_t>& sizes, One one) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t k = 0; at < text.size(); ++k) {
    const std::size_t n = std::min(sizes[k % sizes.size()], text.size() - at);
    out += one(text.substr(at, n), k);
    at += n;
  }
  return out;
}

std::vector<std::size_t> every_size(std::size_t up_to) {
  std::vector<std::size_t> v;
  for (std::size_t n = 1; n <= up_to; ++n) v.push_back(n);
  return v;
}

TEST(ParallelSourceTest, BgzfMembersOfEverySize) {
  const std::string text = list_text(3 << 20);
  const auto member = [](std::string_view t, std::size_t k) { return bgzf_member(t, k % 3 == 1); };
  // Members of 1 to 300 bytes (every cut inside a line, a record over lines, a number), of 64 KiB,
  // and empty members between them and at the end.
  const std::string small = cut(std::string_view(text).substr(0, 200000), every_size(300), member);
  const std::string large = cut(text, {65536, 65280, 1, 40000}, member);
  const std::string with_empty = cut(std::string_view(text).substr(0, 300000), {5000}, [](std::string_view t, std::size_t k) {
    return (k % 4 == 0 ? bgzf_member("") : std::string()) + bgzf_member(t);
  });
  for (const auto& [what, stream] : {std::pair<const char*, std::string>{"small", small + bgzf_member("")},
                                     {"large", large + bgzf_member("")},
                                     {"empty members", with_empty + bgzf_member("")},
                                     {"the empty member alone", bgzf_member("")}}) {
    SCOPED_TRACE(what);
    expect_same(Kind::kBgzf, stream, 3, nullptr, true);
    ParallelSource many(bgzf_codec(), std::make_unique<PieceSource>(stream, 1 << 20), 4);
    EXPECT_EQ(read_all(many, 1 << 16).status, SourceStatus::kEnd);
    EXPECT_GT(many.units_decoded(), 0u);  // decoded by the threads, not by the one-thread decoder
  }
}

TEST(ParallelSourceTest, BgzfFaultsAreTheOneThreadDecodersFaults) {
  const std::string text = list_text(1 << 20);
  std::vector<std::string> members;
  for (std::size_t at = 0; at < text.size(); at += 30000) members.push_back(bgzf_member(std::string_view(text).substr(at, 30000)));
  const auto joined = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) s += members[k];
    return s;
  };
  const std::size_t mid = members.size() / 2;
  const std::string sound = joined(0, members.size()) + bgzf_member("");
  const auto flipped = [](std::string m, std::size_t at) {
    m[at] = static_cast<char>(m[at] ^ 0x40);
    return m;
  };
  std::string plain_gzip = members[mid];
  plain_gzip[3] = 0;  // the same deflate data in a member with no extra field
  plain_gzip.erase(10, 8);
  const std::pair<const char*, std::string> cases[] = {
      {"a CRC-32 wrong in the middle", joined(0, mid) + flipped(members[mid], members[mid].size() - 6) + joined(mid + 1, members.size())},
      {"deflate data overwritten in the middle", joined(0, mid) + flipped(members[mid], 200) + joined(mid + 1, members.size())},
      {"a length wrong at the end", joined(0, members.size() - 1) + flipped(members.back(), members.back().size() - 2)},
      {"a member size too small", joined(0, mid) + flipped(members[mid], 16) + joined(mid + 1, members.size())},
      {"a plain gzip member in the middle", joined(0, mid) + plain_gzip + joined(mid + 1, members.size())},
      {"zero padding", sound + std::string(1000, '\0')},
      {"zero padding, then a byte", sound + std::string(1000, '\0') + "x"},
      {"trailing bytes", sound + "trailing"},
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    expect_same(Kind::kBgzf, stream, 3, std::string_view(what).starts_with("a CRC-32") ? &text : nullptr);
  }
  for (const std::size_t keep : {sound.size() - 1, sound.size() - 30, sound.size() / 2, std::size_t{20}, std::size_t{5}}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
    expect_same(Kind::kBgzf, sound.substr(0, keep));
  }
}

TEST(ParallelSourceTest, ZstdFramesOfEveryKind) {
  const std::string text = list_text(3 << 20);
  std::string noise(400000, '\0');
  std::uint64_t x = 88172645463325252u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  // Frames with and without checksum and content size, skippable frames between them.
  const auto frame = [](std::string_view t, std::size_t k) {
    return (k % 5 == 2 ? zstd_skippable(std::string(k % 7, 'x')) : std::string()) + zstd_frame(t, k % 2 == 0, k % 3 != 0);
  };
  const std::pair<const char*, std::string> streams[] = {
      {"small frames", cut(std::string_view(text).substr(0, 100000), every_size(200), frame)},
      {"large frames", cut(text, {1 << 20, 300000, 7}, frame)},
      {"a skippable frame first and last", zstd_skippable("abc") + cut(text, {500000}, frame) + zstd_skippable("")},
      {"empty frames", zstd_frame("", true, true) + cut(std::string_view(text).substr(0, 50000), {999}, frame) + zstd_frame("", false, false)},
      // Blocks of one byte repeated (RLE blocks) and of bytes that do not compress (raw blocks).
      {"RLE and raw blocks", zstd_frame(std::string(300000, 'x') + noise, true, false) + zstd_frame(noise + std::string(200000, '\n'), false, false)},
  };
  for (const auto& [what, stream] : streams) {
    SCOPED_TRACE(what);
    expect_same(Kind::kZstd, stream, 3, nullptr, true);
  }
}

TEST(ParallelSourceTest, ZstdFaultsAreTheOneThreadDecodersFaults) {
  const std::string text = list_text(1 << 20);
  std::vector<std::string> frames;
  for (std::size_t at = 0; at < text.size(); at += 100000) frames.push_back(zstd_frame(std::string_view(text).substr(at, 100000), true, at % 200000 == 0));
  const auto joined = [&](std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t k = from; k < to; ++k) s += frames[k];
    return s;
  };
  const std::size_t mid = frames.size() / 2;
  const std::string sound = joined(0, frames.size());
  const auto flipped = [](std::string f, std::size_t at) {
    f[at] = static_cast<char>(f[at] ^ 0x21);
    return f;
  };
  // A frame whose window is above the limit: refused with its decoding filter.
  std::string wide("\x28\xb5\x2f\xfd\x00\xa8", 6);
  wide += std::string("\x01\x00\x00", 3);  // an empty last raw block
  const std::pair<const char*, std::string> cases[] = {
      {"a checksum wrong in the middle", joined(0, mid) + flipped(frames[mid], frames[mid].size() - 2) + joined(mid + 1, frames.size())},
      {"block data overwritten in the middle", joined(0, mid) + flipped(frames[mid], frames[mid].size() / 2) + joined(mid + 1, frames.size())},
      {"a checksum wrong at the end", joined(0, frames.size() - 1) + flipped(frames.back(), frames.back().size() - 1)},
      {"a wide window in the middle", joined(0, mid) + wide + joined(mid, frames.size())},
      {"trailing bytes", sound + "trailing bytes"},
  };
  for (const auto& [what, stream] : cases) {
    SCOPED_TRACE(what);
    expect_same(Kind::kZstd, stream, 3, std::string_view(what).starts_with("a checksum") ? &text : nullptr);
  }
  for (const std::size_t keep : {sound.size() - 1, sound.size() / 2, std::size_t{7}}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
    expect_same(Kind::kZstd, sound.substr(0, keep));
  }
}

// Frames read at offsets from a file that changes size as it is read: one cut short fails as
// FdSource does, after the frames it still holds; one that grows is read to its end.
TEST(ParallelSourceTest, AFileThatChangesSizeWhileFramesAreReadAtOffsets) {
  const std::string text = list_text(600000);
  std::vector<std::string> frames;
  for (std::size_t at = 0; at < text.size(); at += 100000) frames.push_back(zstd_frame(std::string_view(text).substr(at, 100000), true, false));
  std::string stream;
  for (const std::string& f : frames) stream += f;
  const std::size_t three = frames[0].size() + frames[1].size() + frames[2].size();
  for (const std::size_t keep : {three, three + frames[3].size() / 2}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
    const TempFile file(stream);
    FileParallelSource many(file.path(), Kind::kZstd, 3, ParallelSource::kPieceBytes,
                            [&] { std::filesystem::resize_file(file.path(), keep); });
    ASSERT_TRUE(many.many->reads_at_offsets());
    const Decoded d = read_all(*many.many, 65536);
    EXPECT_EQ(d.status, SourceStatus::kError);
    EXPECT_EQ(d.failure, "the file shrank while it was read");
    EXPECT_GE(d.text.size(), 300000u);
    EXPECT_TRUE(text.starts_with(d.text));
  }
  const std::string more = zstd_frame("1 2 3\n", true, true);
  const TempFile file(stream);
  FileParallelSource many(file.path(), Kind::kZstd, 3, ParallelSource::kPieceBytes,
                          [&] { std::ofstream(file.path(), std::ios::binary | std::ios::app) << more; });
  const Decoded d = read_all(*many.many, 65536);
  EXPECT_EQ(d.status, SourceStatus::kEnd);
  EXPECT_EQ(d.text, text + "1 2 3\n");
}

// take() hands the decoded pieces over whole, swapping buffers; after a read that took part of a
// piece, it gives the rest of that piece alone, so that the takes after it are whole pieces again.
TEST(ParallelSourceTest, TakeHandsWholePiecesOver) {
  const std::string text = list_text(100 * 50);
  const std::string bgzf = cut(text, {100}, [](std::string_view t, std::size_t) { return bgzf_member(t); }) + bgzf_member("");
  ParallelSource many(bgzf_codec(), std::make_unique<PieceSource>(bgzf, 333), 3, 100);
  ASSERT_EQ(many.handover_capacity(), 100 + ParallelSource::kPieceSlack);
  auto buf = std::make_unique<char[]>(many.handover_capacity());
  const char* const mine = buf.get();
  std::string got(30, '\0');
  ASSERT_EQ(many.read(got.data(), 30).bytes, 30u);
  SourceRead r = many.take(buf, 1000);
  ASSERT_EQ(r.bytes, 70u) << "the rest of the first piece, copied";
  EXPECT_EQ(buf.get(), mine);
  got.append(buf.get(), r.bytes);
  r = many.take(buf, 1000);
  ASSERT_EQ(r.bytes, 100u) << "the second piece, handed over";
  EXPECT_NE(buf.get(), mine);
  EXPECT_EQ(many.pieces_handed_over(), 1u);
  got.append(buf.get(), r.bytes);
  r = many.take(buf, 40);
  ASSERT_EQ(r.bytes, 40u) << "a piece larger than the take, copied";
  got.append(buf.get(), r.bytes);
  for (;;) {
    r = many.take(buf, 1000);
    if (r.status != SourceStatus::kOk) break;
    got.append(buf.get(), r.bytes);
  }
  EXPECT_EQ(r.status, SourceStatus::kEnd);
  EXPECT_EQ(got, text);
  EXPECT_EQ(many.pieces_handed_over(), 48u);
}

// The pieces' buffers of a source that ends are kept for the next sources (a count of them, of
// the pieces' capacity only), and its reader's takes leave it whole.
TEST(ParallelSourceTest, PiecesBuffersAreKeptForLaterSources) {
  constexpr std::size_t kCapacity = ParallelSource::kPieceBytes + ParallelSource::kPieceSlack;
  while (kept_piece_buffer(kCapacity) != nullptr) {
  }
  keep_piece_buffer(std::make_unique<char[]>(100), 100);
  EXPECT_EQ(kept_piece_buffer(100), nullptr) << "another capacity is freed";
  for (std::size_t i = 0; i < kKeptPieceBuffers + 3; ++i) keep_piece_buffer(std::make_unique<char[]>(kCapacity), kCapacity);
  std::size_t kept = 0;
  while (kept_piece_buffer(kCapacity) != nullptr) ++kept;
  EXPECT_EQ(kept, kKeptPieceBuffers);

  const std::string text = list_text(3 * ParallelSource::kPieceBytes / 10);
  const std::string bgzf = cut(text, {60000}, [](std::string_view t, std::size_t) { return bgzf_member(t); }) + bgzf_member("");
  {
    ParallelSource source(bgzf_codec(), std::make_unique<TextSource>(bgzf), 3);
    const Decoded d = take_all(source, ParallelSource::kPieceBytes);
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.status, SourceStatus::kEnd);
    EXPECT_GE(source.pieces_handed_over(), 1u);
  }
  kept = 0;
  while (kept_piece_buffer(kCapacity) != nullptr) ++kept;
  EXPECT_GE(kept, 1u);
  // A later source decodes as well into kept buffers.
  for (std::size_t i = 0; i < 4; ++i) keep_piece_buffer(std::make_unique<char[]>(kCapacity), kCapacity);
  ParallelSource again(bgzf_codec(), std::make_unique<TextSource>(bgzf), 3);
  EXPECT_EQ(take_all(again, ParallelSource::kPieceBytes).text, text);
}

// A source that decodes into no buffers of its own: take() is read().
TEST(ParallelSourceTest, TakeFromOtherSourcesReads) {
  TextSource plain("1 2 0.5\n");
  auto buf = std::make_unique<char[]>(16);
  const char* const mine = buf.get();
  EXPECT_EQ(plain.handover_capacity(), 0u);
  const SourceRead r = plain.take(buf, 16);
  EXPECT_EQ(std::string(buf.get(), r.bytes), "1 2 0.5\n");
  EXPECT_EQ(buf.get(), mine);
  const std::string zst = zstd_frame("abc", true, true);
  InputSource decoded(std::make_unique<TextSource>(zst));
  EXPECT_EQ(decoded.handover_capacity(), ParallelSource::kPieceBytes + ParallelSource::kPieceSlack);
}

// A failure of the compressed source, between units or inside one, is passed on with its reason.
TEST(ParallelSourceTest, AFailedReadIsPassedOn) {
  class Failing final : public ByteSource {
   public:
    explicit Failing(std::string bytes) : bytes_(std::move(bytes)) {}
    SourceRead read(char* buf, std::size_t n) override {
      const std::size_t take = std::min(n, bytes_.size() - pos_);
      if (take == 0) return {0, SourceStatus::kError};
      std::memcpy(buf, bytes_.data() + pos_, take);
      pos_ += take;
      return {take, SourceStatus::kOk};
    }
    std::string failure() const override { return pos_ == bytes_.size() ? "Input/output error" : ""; }

   private:
    std::string bytes_;
    std::size_t pos_ = 0;
  };
  const std::string text = list_text(100000);
  const std::string bgzf = cut(text, {10000}, [](std::string_view t, std::size_t) { return bgzf_member(t); });
  const std::string zst = cut(text, {10000}, [](std::string_view t, std::size_t) { return zstd_frame(t, true, true); });
  for (const auto& [stream, codec] : {std::pair{&bgzf, 0}, std::pair{&zst, 1}}) {
    for (const std::size_t keep : {stream->size(), stream->size() / 2}) {
      ParallelSource many(codec == 0 ? bgzf_codec() : zstd_frame_codec(), std::make_unique<Failing>(stream->substr(0, keep)), 2);
      const Decoded d = read_all(many, 65536);
      EXPECT_EQ(d.status, SourceStatus::kError);
      EXPECT_EQ(d.failure, "Input/output error");
    }
  }
}

// The input source sends BGZF and zstd streams to the parallel decoder, a one-member gzip stream to
// the one-thread one; the text is the same.
TEST(ParallelSourceTest, InputSourceChoosesTheDecoder) {
  const std::string text = "\xef\xbb\xbf" + list_text(200000);
  const std::string bgzf = cut(text, {65536}, [](std::string_view t, std::size_t) { return bgzf_member(t); }) + bgzf_member("");
  const std::string zst = cut(text, {70000}, [](std::string_view t, std::size_t) { return zstd_frame(t, true, false); });
  for (const std::string* stream : {&bgzf, &zst}) {
    InputSource source(std::make_unique<PieceSource>(*stream, 1000));
    const Decoded d = read_all(source, 65536);
    EXPECT_EQ(d.status, SourceStatus::kEnd);
    EXPECT_EQ(d.text, text.substr(3));
  }
}

// The threads of this process.
std::size_t threads_now() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// With a limit of one thread (--threads 1) every compressed stream decodes on one thread beside
// the reader's, whatever the cores, with the same text; a gzip member of the same text too.
TEST(ParallelSourceTest, InputSourceOfOneThreadDecodesOnOne) {
  const std::string text = list_text(1 << 20);
  const std::string bgzf = cut(text, {65536}, [](std::string_view t, std::size_t) { return bgzf_member(t); }) + bgzf_member("");
  const std::string zst = cut(text, {70000}, [](std::string_view t, std::size_t) { return zstd_frame(t, true, false); });
  const std::string gz = test_streams::gzip_member(text);
  std::thread([] {}).join();  // a sanitizer's own thread, started with the first thread, counted before
  for (const std::string* stream : {&bgzf, &zst, &gz}) {
    const std::size_t before = threads_now();
    InputSource source(std::make_unique<PieceSource>(*stream, 1000), 1);
    char buf[4096];
    const SourceRead first = source.read(buf, sizeof buf);
    ASSERT_EQ(first.status, SourceStatus::kOk);
    EXPECT_LE(threads_now(), before + 1);
    const Decoded d = read_all(source, 65536);
    EXPECT_EQ(d.status, SourceStatus::kEnd);
    EXPECT_TRUE(std::string(buf, first.bytes) + d.text == text);
  }
}

// A reader that leaves early: destroying the source stops its threads at once.
TEST(ParallelSourceTest, StopsWhenTheReaderLeaves) {
  const std::string text = list_text(8 << 20);
  const std::string bgzf = cut(text, {65536}, [](std::string_view t, std::size_t) { return bgzf_member(t); });
  for (int k = 0; k < 20; ++k) {
    ParallelSource many(bgzf_codec(), std::make_unique<PieceSource>(bgzf, 4096), 4);
    char buf[100];
    if (k % 2 == 0) {
      ASSERT_EQ(many.read(buf, sizeof buf).status, SourceStatus::kOk);
    }
  }
}

}  // namespace
}  // namespace bead

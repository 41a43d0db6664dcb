// Tests of the zstd decoder: frames that end exactly where a read's buffer is full, and frames
// refused for their window, with what they need and how to read them.
#include "common/input/zstd_source.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "tests/support/compressed_streams.h"

namespace bead {
namespace {

using test_streams::PieceSource;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A zstd frame of text (level 1), with or without its content checksum.
std::string zstd_frame(std::string_view text, bool checksum = true) {
  return test_streams::zstd_frame(text, checksum, true, 1);
}

std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  return s;
}

std::string skippable_frame(std::string_view payload) {
  return le(0x184d2a53, 4) + le(payload.size(), 4) + std::string(payload);
}

// A frame that declares `header` after the magic number (descriptor, window or content size),
// its text in one raw block.
std::string frame_with_header(std::string_view header, std::string_view text) {
  return le(0xfd2fb528u, 4) + std::string(header) + le(text.size() << 3 | 1, 3) + std::string(text);
}

using Drained = test_streams::Decoded;

// Reads the source to its end in reads of `chunk` bytes; the end or the failure stays.
Drained drain(ByteSource& source, std::size_t chunk) {
  const Drained d = test_streams::read_all(source, chunk);
  char b;
  EXPECT_EQ(source.read(&b, 1).status, d.status);
  return d;
}

Drained decode(const std::string& bytes, std::size_t chunk, std::size_t piece = 0) {
  std::unique_ptr<ByteSource> in;
  if (piece == 0) {
    in = std::make_unique<TextSource>(bytes);
  } else {
    in = std::make_unique<PieceSource>(bytes, piece);
  }
  ZstdSource source(std::move(in));
  return drain(source, chunk);
}

// A text of `size` bytes, lines of a contact list.
std::string text_of(std::size_t size) {
  std::string s;
  for (int k = 0; s.size() < size; ++k) s += std::to_string(1 + k % 89) + " " + std::to_string(2 + k % 97) + " 0.5\n";
  s.resize(size);
  return s;
}

// Frames that end as a read's buffer fills (every multiple of 1 MiB, in reads of 1 MiB or of a
// size that divides it) are ended frames: the stream ends there, the text whole.
TEST(ZstdSourceTest, FrameEndingAsTheBufferFillsEndsTheStream) {
  for (const std::size_t mib : {1, 2, 4}) {
    for (const std::size_t size : {mib * kMiB - 1, mib * kMiB, mib * kMiB + 1}) {
      const std::string text = text_of(size);
      const std::string third = text.substr(0, size / 3), rest = text.substr(size / 3);
      const std::pair<const char*, std::string> streams[] = {
          {"one frame", zstd_frame(text)},
          {"one frame, no checksum", zstd_frame(text, false)},
          {"a skippable frame, then the frame", skippable_frame("meta") + zstd_frame(text)},
          {"three frames", zstd_frame(third.substr(0, 1000)) + zstd_frame(third.substr(1000)) + zstd_frame(rest)},
      };
      for (const auto& [what, bytes] : streams) {
        for (const std::size_t chunk : {kMiB, std::size_t{64} << 10, kMiB + 3}) {
          SCOPED_TRACE(std::string(what) + ", " + std::to_string(size) + " bytes, reads of " + std::to_string(chunk));
          const Drained d = decode(bytes, chunk);
          EXPECT_EQ(d.status, SourceStatus::kEnd);
          EXPECT_EQ(d.failure, "");
          EXPECT_TRUE(d.text == text) << "decoded " << d.text.size() << " bytes of " << size;
        }
      }
    }
  }
  // A frame cut short is still one, whatever the read size.
  const std::string whole = zstd_frame(text_of(kMiB));
  for (const std::size_t cut : {std::size_t{1}, std::size_t{4}, whole.size() / 2}) {
    SCOPED_TRACE("cut by " + std::to_string(cut));
    const Drained d = decode(whole.substr(0, whole.size() - cut), kMiB);
    EXPECT_EQ(d.status, SourceStatus::kError);
    EXPECT_EQ(d.failure, "truncated zstd stream");
  }
}

// A window descriptor byte: window 2^(10 + exponent) + mantissa eighths of it.
std::string window(unsigned exponent, unsigned mantissa) {
  return std::string(1, '\0') + static_cast<char>(exponent << 3 | mantissa);
}

// A frame whose window is above the limit is valid but refused: the failure says what it needs,
// the filter how to read it; a window at the limit is decoded.
TEST(ZstdSourceTest, FrameAboveTheWindowLimitSaysWhatItNeeds) {
  const std::string text = "1 2 0.5\n3 4 0.25\n";
  const std::string above = "MiB, above this tool's limit of 128 MiB";
  struct Case {
    const char* what;
    std::string bytes;
    std::string failure;
    std::string filter;
  };
  const std::string single_segment_200_mib = std::string(1, '\xe0') + le(200 * kMiB, 8);  // the content size
  const std::string single_segment_300_mib = std::string(1, '\xa0') + le(300 * kMiB, 4);
  const std::vector<Case> cases = {
      {"window 2 GiB (zstd --long=31)", frame_with_header(window(21, 0), text),
       "the zstd frame needs a window of 2048 " + above, "zstd -dc --long=31"},
      {"window 192 MiB", frame_with_header(window(17, 4), text), "the zstd frame needs a window of 192 " + above,
       "zstd -dc --long=28"},
      {"window 144 MiB", frame_with_header(window(17, 1), text), "the zstd frame needs a window of 144 " + above,
       "zstd -dc --long=28"},
      {"window 1 GiB + 7/8", frame_with_header(window(20, 7), text),
       "the zstd frame needs a window of 1920 " + above, "zstd -dc --long=31"},
      {"a single segment of 200 MiB", frame_with_header(single_segment_200_mib, text),
       "the zstd frame needs a window of 200 " + above, "zstd -dc --long=28"},
      {"a single segment of 300 MiB, in four bytes", frame_with_header(single_segment_300_mib, text),
       "the zstd frame needs a window of 300 " + above, "zstd -dc --long=29"},
      {"window 4 GiB", frame_with_header(window(22, 0), text),
       "the zstd frame needs a window of 4096 MiB, above the 2048 MiB zstd decodes", ""},
      // The largest content size a header can give: no window size or rounding wraps.
      {"a single segment of 2^64 - 1 bytes", frame_with_header(std::string(1, '\xe0') + le(~std::uint64_t{0}, 8), text),
       "the zstd frame needs a window of 17592186044416 MiB, above the 2048 MiB zstd decodes", ""},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.what) + (piece == 0 ? "" : ", byte by byte"));
      const Drained d = decode(c.bytes, 4096, piece);
      EXPECT_EQ(d.status, SourceStatus::kError);
      EXPECT_EQ(d.text, "");
      EXPECT_EQ(d.failure, c.failure);
      EXPECT_EQ(d.filter, c.filter);
    }
  }

  // After other frames, the refused one is told by its own header, wherever the reads cut it.
  const std::string before = text_of(300000);
  const std::string stream =
      zstd_frame(before) + zstd_frame("") + skippable_frame("meta") + frame_with_header(window(21, 0), text);
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4093}}) {
    SCOPED_TRACE("after three frames, pieces of " + std::to_string(piece));
    const Drained d = decode(stream, 65536, piece);
    EXPECT_EQ(d.status, SourceStatus::kError);
    EXPECT_TRUE(d.text == before);
    EXPECT_EQ(d.failure, "the zstd frame needs a window of 2048 " + above);
    EXPECT_EQ(d.filter, "zstd -dc --long=31");
  }

  // At the limit the frame is read; other failures have no filter.
  const Drained at_limit = decode(frame_with_header(window(17, 0), text), 4096);
  EXPECT_EQ(at_limit.status, SourceStatus::kEnd);
  EXPECT_EQ(at_limit.text, text);
  EXPECT_EQ(at_limit.filter, "");
  const Drained corrupt = decode(zstd_frame(text) + "x", 4096);
  EXPECT_EQ(corrupt.status, SourceStatus::kError);
  EXPECT_EQ(corrupt.failure.substr(0, 19), "corrupt zstd data (");
  EXPECT_EQ(corrupt.filter, "");
}

// A frame made corrupt by one overwritten byte anywhere after its header fails with one reason,
// whatever the sizes of the reads and of the pieces the compressed bytes come in (zstd itself
// names a block that decodes to more or fewer bytes than the frame tells by where its output
// went: a full output buffer, a wrong source size or corruption).
TEST(ZstdSourceTest, CorruptFrameHasOneReasonWhateverTheReads) {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += std::to_string(i) + " " + std::to_string(i + 3) + " 0." + std::to_string(i) + "\n";
  const std::string sound = zstd_frame(text, false);
  for (std::size_t at = 6; at < sound.size(); ++at) {
    for (const char value : {'\x41', '\x00', '\xff'}) {
      std::string frame = sound;
      if (frame[at] == value) continue;
      frame[at] = value;
      SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(static_cast<unsigned char>(value)));
      ZstdSource small(std::make_unique<PieceSource>(frame, 1));
      ZstdSource whole(std::make_unique<PieceSource>(frame, frame.size()));
      const Drained a = drain(small, 1);
      const Drained b = drain(whole, 65536);
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.failure, b.failure);
    }
  }
}

}  // namespace
}  // namespace bead

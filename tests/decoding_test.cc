// Tests of compressed input: the format told by the first bytes, gzip members and zstd frames
// decoded to the plain text's bytes, corrupt and truncated streams as failures naming the format,
// the byte-order mark, and the three tools reading compressed files and pipes.
#include "common/input/input_source.h"
#include "common/input/parallel_source.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/compressed_streams.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::ScratchDir;

// ---- compressed test inputs, made with the libraries ------------------------------------------

using test_streams::gzip_member;
using test_streams::kComment;
using test_streams::kExtra;
using test_streams::kHeaderCrc;
using test_streams::kName;
using test_streams::zstd_skippable;

std::string le32(std::uint32_t v) { return test_streams::le_bytes(v, 4); }

// One zstd frame of text, with its content size and checksum.
std::string zstd_frame(std::string_view text) { return test_streams::zstd_frame(text, true, true); }

// gzip and zstd streams that keep the text as it stands (deflate's stored blocks, zstd's raw
// blocks), so that bytes overwritten in the stream are the same bytes overwritten in the text.
std::string gzip_stored(std::string_view text) {
  std::string m("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  std::size_t at = 0;
  // The body runs before the test so that an empty text still gets one block, marked as the last;
  // a deflate stream without a final block would be incomplete.
  do {
    // A stored block keeps its length in 16 bits, so 65535 bytes is the most it can hold.
    const std::size_t n = std::min<std::size_t>(65535, text.size() - at);
    // Bit 0 marks the last block, the two type bits are 0 for stored, and the rest pads to the
    // byte border on which the length has to start.
    m += static_cast<char>(at + n == text.size() ? 1 : 0);
    // The length and its ones' complement, 16 bits each. For n = 5 the value is 0xfffa0005,
    // written as 05 00 fa ff.
    m += le32(static_cast<std::uint32_t>(n | (~n & 0xffff) << 16));
    m += text.substr(at, n);
    at += n;
  } while (at < text.size());
  m += le32(crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  m += le32(static_cast<std::uint32_t>(text.size()));
  return m;
}

std::string zstd_raw(std::string_view text) {
  std::string f("\x28\xb5\x2f\xfd\x04\x50", 6);  // a content checksum, a window of 1 MiB
  std::size_t at = 0;
  do {
    // 128 KiB is the largest block zstd allows; the 1 MiB window declared above does not raise
    // that.
    const std::size_t n = std::min<std::size_t>(std::size_t{1} << 17, text.size() - at);
    // Bit 0 marks the last block, bits 1 and 2 are 0 for a raw block, and the size starts at bit
    // 3. A last block of 5 bytes gives 5 * 8 + 1 = 41, stored as 29 00 00. The largest block gives
    // 2^20, which still fits the three bytes kept below.
    const std::uint32_t header = static_cast<std::uint32_t>(n << 3 | (at + n == text.size() ? 1 : 0));
    f += le32(header).substr(0, 3);
    f += text.substr(at, n);
    at += n;
  } while (at < text.size());
  // Compressed just to borrow its checksum: zstd_frame turns the checksum flag on, so the frame's
  // last four bytes are the check of the uncompressed text.
  const std::string packed = zstd_frame(text);
  return f + packed.substr(packed.size() - 4);  // the checksum does not depend on the blocks
}

// text cut in `parts` pieces at uneven places, each compressed by `one`.
template <class One>
std::string in_parts(std::string_view text, int parts, One one) {
  std::string out;
  std::size_t at = 0;
  for (int k = 1; k <= parts; ++k) {
    // Cuts fall at size * k² / parts², so the pieces grow. 17 bytes in 3 parts are cut at 1, 7 and
    // 17, giving pieces of 1, 6 and 10 bytes. Records are split across members this way, which
    // shows that decoding joins them without a seam.
    const std::size_t next = k == parts ? text.size() : text.size() * static_cast<std::size_t>(k * k) / static_cast<std::size_t>(parts * parts);
    out += one(text.substr(at, next - at));
    at = next;
  }
  return out;
}

// A contact list of `lines` records.
std::string contact_list(int lines) {
  std::string s;
  for (int k = 0; k < lines; ++k) {
    // The records depend on k alone, so two calls with the same count give the same text. For k =
    // 100, i is 1 + 3 = 4, j is 4 + 9 = 13 and the line reads "4 13 100.2".
    const int i = 1 + k % 97, j = i + k % 13;
    s += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(k % 1000) + "." + std::to_string(k % 7) + "\n";
  }
  return s;
}

// ---- reading through the input source -----------------------------------------------------------

// Gives bytes in pieces of at most `piece` bytes, as a pipe does; then kEnd, or kError
// "Input/output error" when `fails`.  Counts the bytes it gave.
class PipeLike final : public ByteSource {
 public:
  PipeLike(std::string bytes, std::size_t piece, bool fails = false, std::atomic<std::size_t>* given = nullptr)
      : bytes_(std::move(bytes)), piece_(piece), fails_(fails), given_(given) {}
  SourceRead read(char* buf, std::size_t n) override {
    // The smallest of what was asked for, the piece size and what is left. It is 0 at the end of
    // the bytes, but also for a request of 0 bytes, so a caller has to ask for at least one.
    const std::size_t take = std::min({n, piece_, bytes_.size() - pos_});
    // The end or the error comes in a read of its own with no bytes; the last real bytes are still
    // handed over with kOk.
    if (take == 0) return {0, fails_ ? SourceStatus::kError : SourceStatus::kEnd};
    std::memcpy(buf, bytes_.data() + pos_, take);
    pos_ += take;
    if (given_ != nullptr) *given_ += take;
    return {take, SourceStatus::kOk};
  }
  // Stays empty until the bytes have run out, so a failure text goes with the kError that read
  // gives at that point.
  std::string failure() const override { return fails_ && pos_ == bytes_.size() ? "Input/output error" : ""; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t piece_;
  bool fails_;
  // Not owned, and may be null. It is atomic because the decoder's thread may be adding to it
  // while the test looks at it, and it has to outlive the source.
  std::atomic<std::size_t>* given_;
};

struct Drained {
  InputFormat format;
  std::string text;
  SourceStatus status;
  std::string failure;
};

Drained drain(std::string bytes, std::size_t piece, std::size_t chunk, bool fails = false) {
  InputSource source(std::make_unique<PipeLike>(std::move(bytes), piece, fails));
  const test_streams::Decoded all = test_streams::read_all(source, chunk);
  char b;
  EXPECT_EQ(source.read(&b, 1).status, all.status);  // the end or the failure stays
  return {source.format(), all.text, all.status, all.failure};
}

const char* format_name(InputFormat f) {
  // Names instead of enum values make a failed comparison readable; any value other than the two
  // compressed ones counts as plain.
  return f == InputFormat::kGzip ? "gzip" : f == InputFormat::kZstd ? "zstd" : "plain";
}

TEST(InputSourceTest, DecodesToThePlainText) {
  const std::string small = "1 2 0.5\n3 4 0.25\n";
  const std::string big = contact_list(150000);  // about 2 MB: several blocks everywhere
  struct Case {
    const char* what;
    std::string text;
    std::string bytes;
    InputFormat format;
  };
  // in_parts calls its function with one argument. A pointer to gzip_member would lose the default
  // for `flags`, so a lambda supplies it.
  const auto gz = [](std::string_view t) { return gzip_member(t); };
  const auto zs = [](std::string_view t) { return zstd_frame(t); };
  const std::vector<Case> cases = {
      {"plain", small, small, InputFormat::kPlain},
      {"gzip, one member", small, gzip_member(small), InputFormat::kGzip},
      {"gzip, every header field", small, gzip_member(small, kName | kExtra | kComment | kHeaderCrc),
       InputFormat::kGzip},
      {"gzip, three members and an empty one", small, in_parts(small, 3, gz) + gzip_member(""), InputFormat::kGzip},
      {"zstd, one frame", small, zstd_frame(small), InputFormat::kZstd},
      {"zstd, a skippable frame and three frames", small, zstd_skippable("meta") + in_parts(small, 3, zs),
       InputFormat::kZstd},
      {"big plain", big, big, InputFormat::kPlain},
      {"big gzip, one member", big, gzip_member(big, kName), InputFormat::kGzip},
      {"big gzip, five members", big, in_parts(big, 5, gz), InputFormat::kGzip},
      {"big zstd, one frame", big, zstd_frame(big), InputFormat::kZstd},
      {"big zstd, five frames", big, in_parts(big, 5, zs), InputFormat::kZstd},
  };
  for (const Case& c : cases) {
    // Byte by byte from a trickling pipe, and in large reads from large pieces.
    const bool is_big = c.text.size() > 1000;
    // Small texts go through one byte at a time, which splits magic numbers, headers and trailers
    // at each possible place. Big ones use pieces of 4093 and reads of 100 to keep the run short.
    // The second pair, with reads of 1 MiB + 3, asks for more than a piece holds.
    for (const auto& [piece, chunk] : {std::pair<std::size_t, std::size_t>{is_big ? 4093 : 1, is_big ? 100 : 1},
                                       {65536, (1 << 20) + 3}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece) + ", reads of " + std::to_string(chunk));
      const Drained d = drain(c.bytes, piece, chunk);
      // One side is made a std::string so that the characters are compared and not two pointers.
      EXPECT_EQ(format_name(d.format), std::string(format_name(c.format)));
      EXPECT_EQ(d.status, SourceStatus::kEnd) << d.failure;
      // Compared inside EXPECT_TRUE so that a mismatch reports two sizes and does not print
      // megabytes of text.
      EXPECT_TRUE(d.text == c.text) << "decoded " << d.text.size() << " bytes of " << c.text.size();
      EXPECT_EQ(d.failure, "");
    }
  }
}

TEST(InputSourceTest, AZstdFrameOfMoreThanTheThreadsTakeGoesToOneThread) {
  // A frame that says it holds more than a unit of the threads (zstd writes a file's size in its
  // frame) is read by the one-thread decoder from the start; frames of a few MiB, by the threads
  // (where there are cores for them).
  const std::string big = contact_list(1500000);  // about 20 MB
  ASSERT_GT(big.size(), ParallelSource::kMaxUnitOut);
  struct Case {
    const char* what;
    std::string bytes;
    bool one_thread;
  };
  const Case cases[] = {{"one frame, its size told", zstd_frame(big), true},
                        {"one frame, its size not told", test_streams::zstd_frame(big, true, false), false},
                        {"frames of a few MiB", in_parts(big, 8, [](std::string_view t) { return zstd_frame(t); }), false}};
  cpu_set_t set;
  CPU_ZERO(&set);
  const bool cores = ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InputSource source(std::make_unique<PipeLike>(c.bytes, 65536), 4);
    if (c.one_thread || cores) {
      EXPECT_EQ(source.decoding_threads() == 1, c.one_thread);
      if (!c.one_thread) {
        EXPECT_GT(source.decoding_threads(), 1);
        EXPECT_EQ(source.parse_threads_at_pace(), source.decoding_threads() + 1);
      }
    }
    const test_streams::Decoded all = test_streams::read_all(source, 1 << 20);
    EXPECT_EQ(all.status, SourceStatus::kEnd) << all.failure;
    EXPECT_TRUE(all.text == big);
  }
}

// The border between plain and compressed: input that ends before the magic is complete is plain
// text and comes back as it is, while a complete magic commits to the format, so nothing after it
// means a truncated stream and not an empty one.
TEST(InputSourceTest, ShortAndEmptyInputs) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
    SourceStatus status;
    std::string failure;
  };
  const Case cases[] = {
      {"empty file", "", "", SourceStatus::kEnd, ""},
      {"shorter than the gzip magic", "\x1f", "\x1f", SourceStatus::kEnd, ""},
      {"shorter than the zstd magic", "\x28\xb5\x2f", "\x28\xb5\x2f", SourceStatus::kEnd, ""},
      {"gzip of nothing", gzip_member(""), "", SourceStatus::kEnd, ""},
      {"zstd of nothing", zstd_frame(""), "", SourceStatus::kEnd, ""},
      {"the gzip magic alone", "\x1f\x8b", "", SourceStatus::kError, "truncated gzip stream"},
      {"the zstd magic alone", "\x28\xb5\x2f\xfd", "", SourceStatus::kError, "truncated zstd stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With pieces of one byte the magic arrives over several reads, so the source has to gather it
    // before deciding on the format.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      const Drained d = drain(c.bytes, piece, 4096);
      EXPECT_EQ(d.text, c.text);
      EXPECT_EQ(d.status, c.status);
      EXPECT_EQ(d.failure, c.failure);
    }
  }
}

TEST(InputSourceTest, CorruptAndTruncatedStreamsFailNamingTheFormat) {
  const std::string text = contact_list(20000);
  const std::string gz = gzip_member(text, kName);
  const std::string gz2 = gzip_member(text) + gzip_member(text);
  const std::string twice = text + text;
  const std::string zs = zstd_frame(text);
  const auto with = [](std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
  };
  const auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string failure;  // exact, or the start of it when it ends with "("
    bool fails = false;   // the plain source fails after the bytes
  };
  const std::vector<Case> cases = {
      {"gzip cut in the header", gz.substr(0, 7), "truncated gzip stream"},
      {"gzip cut in the file name", gz.substr(0, 14), "truncated gzip stream"},
      {"gzip cut in the data", gz.substr(0, gz.size() / 2), "truncated gzip stream"},
      {"gzip cut in the trailer", gz.substr(0, gz.size() - 3), "truncated gzip stream"},
      {"gzip, second member cut", gz2.substr(0, gz2.size() - 1), "truncated gzip stream"},
      {"gzip, CRC-32 wrong", flip(gz, gz.size() - 8), "corrupt gzip data (CRC-32 mismatch in member 1)"},
      {"gzip, length wrong", flip(gz, gz.size() - 1), "corrupt gzip data (length mismatch in member 1)"},
      {"gzip, second member's CRC-32 wrong", flip(gz2, gz2.size() - 6), "corrupt gzip data (CRC-32 mismatch in member 2)"},
      {"gzip, deflate data broken", gz.substr(0, 19) + std::string(64, '\xff') + gz.substr(83),
       "corrupt gzip data ("},
      {"gzip, another method", with(gz, 2, 7), "corrupt gzip data (unknown compression method 7)"},
      {"gzip, reserved flag", with(gz, 3, '\x28'), "corrupt gzip data (reserved header flags set)"},
      {"gzip, trailing garbage", gz + "x", "corrupt gzip data (trailing bytes are not a gzip member)"},
      {"gzip, the plain source fails", gz.substr(0, gz.size() / 2), "Input/output error", true},
      {"zstd cut", zs.substr(0, zs.size() - 1), "truncated zstd stream"},
      {"zstd cut in the header", zs.substr(0, 5), "truncated zstd stream"},
      {"zstd, data broken", flip(zs, zs.size() / 2), "corrupt zstd data ("},
      {"zstd, checksum wrong", flip(zs, zs.size() - 2), "corrupt zstd data (Data corruption detected)"},
      {"zstd, trailing garbage", zs + "x", "corrupt zstd data ("},
      {"zstd, the plain source fails", zs.substr(0, zs.size() / 2), "Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t piece : {std::size_t{7}, std::size_t{65536}}) {
      const Drained d = drain(c.bytes, piece, 65536, c.fails);
      EXPECT_EQ(d.status, SourceStatus::kError);
      if (c.failure.back() == '(') {
        EXPECT_EQ(d.failure.substr(0, c.failure.size()), c.failure) << d.failure;
      } else {
        EXPECT_EQ(d.failure, c.failure);
      }
      // What came before the failure is the text's start (of the two members' text for gz2).
      EXPECT_TRUE(twice.starts_with(d.text));
    }
  }
}

TEST(InputSourceTest, ByteOrderMarkAtTheVeryStartIsDropped) {
  const std::string bom = "\xef\xbb\xbf";
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  // The mark belongs to the decoded text, not to the file: inside a gzip or zstd stream it is
  // dropped after decoding, and just once for the whole input. Two of its three bytes are not a
  // mark and stay in the text.
  const Case cases[] = {
      {"plain", bom + "1 2 0.5\n", "1 2 0.5\n"},
      {"plain, the mark alone", bom, ""},
      {"gzip", gzip_member(bom + "1 2 0.5\n"), "1 2 0.5\n"},
      {"zstd", zstd_frame(bom + "1 2 0.5\n"), "1 2 0.5\n"},
      {"only the first: a second member's mark stays", gzip_member(bom + "1\n") + gzip_member(bom + "2\n"),
       "1\n" + bom + "2\n"},
      {"not at the start", "1 2" + bom + "\n", "1 2" + bom + "\n"},
      {"a mark cut short", "\xef\xbb", "\xef\xbb"},
      {"a mark cut short, gzip", gzip_member("\xef\xbb" "1"), "\xef\xbb" "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      // Reads of one byte: the source has to look at three bytes before it can give the first, and
      // then must not lose any it looked at.
      const Drained d = drain(c.bytes, piece, 1);
      EXPECT_EQ(d.status, SourceStatus::kEnd);
      EXPECT_EQ(d.text, c.text);
    }
  }
  // Where a plain file's text starts: after the mark.
  const std::string plain = bom + "7 8 9\n";
  InputSource source(std::make_unique<TextSource>(plain));
  const auto read_all = [&source] {
    std::string text;
    char buf[16];
    for (SourceRead r; (r = source.read(buf, sizeof buf)).status == SourceStatus::kOk;) text.append(buf, r.bytes);
    return text;
  };
  EXPECT_EQ(read_all(), "7 8 9\n");
  // The mark is three bytes long, so the text starts at offset 3, and this still holds after the
  // source was read to its end. The two lines below ask before any read and get 0, as a mark
  // elsewhere or cut short shifts nothing.
  EXPECT_EQ(source.text_start(), 3u);
  EXPECT_EQ(InputSource(std::make_unique<TextSource>("1 2" + bom)).text_start(), 0u);
  EXPECT_EQ(InputSource(std::make_unique<TextSource>("\xef\xbb")).text_start(), 0u);
}

// A reader that stops early closes the source: the decoder thread stops without reading the rest
// of a long stream, and later reads give the end.
TEST(InputSourceTest, CloseStopsTheDecoderEarly) {
  std::string text;
  // The unsigned product wraps modulo 2^32, so neighbouring lines have unrelated digits: k = 1
  // gives 2654435761, k = 2 gives 1013904226. Repetitive text would pack so small that the decoder
  // could have read it whole before close.
  for (int k = 0; text.size() < (std::size_t{40} << 20); ++k) text += std::to_string(k * 2654435761u) + "\n";
  for (const auto& [what, packed] : {std::pair<const char*, std::string>{"gzip", gzip_member(text)}, {"zstd", zstd_frame(text)}}) {
    SCOPED_TRACE(what);
    // Declared before the source so that it is destroyed after it; the source's PipeLike writes
    // through this pointer.
    std::atomic<std::size_t> given{0};
    InputSource source(std::make_unique<PipeLike>(packed, 65536, false, &given));
    char buf[100];
    // A successful read shows that decoding is under way before the source is closed.
    ASSERT_EQ(source.read(buf, sizeof buf).status, SourceStatus::kOk);
    source.close();
    // The decoder may have run ahead of the 100 bytes taken, by an amount that depends on timing,
    // so the bound is a loose half of the stream and not an exact count.
    EXPECT_LT(given.load(), packed.size() / 2) << packed.size() << " bytes in all";
    EXPECT_EQ(source.read(buf, sizeof buf).status, SourceStatus::kEnd);
  }
}

// ---- the tools -----------------------------------------------------------------------------------

struct Tool {
  // Used both to start the program and as the prefix expected in its error messages.
  const char* name;
  const char* output;
  std::vector<std::string> extra_args;  // after the file name
};

// The order matters: MalformedRecordInASoundStreamKeepsTheWarning picks Falloff as kTools[1].
const Tool kTools[] = {{"Skewmap", "Skewmap.dat", {"120"}}, {"Falloff", "Falloff.dat", {"120"}}, {"Outerprod", "fdata.bin", {}}};

std::string list_for(const Tool& tool) {
  if (std::string(tool.name) != "Outerprod") return contact_list(3000);
  std::string values;
  // Outerprod gets one number to a line: k = 20 gives "3.2e-1". The other two tools get contact
  // records.
  for (int k = 0; k < 300; ++k) values += std::to_string(k % 17) + "." + std::to_string(k % 9) + "e-1\n";
  return values;
}

struct Outcome {
  int status;
  std::string err;
  // Comparing two optionals also holds when both are empty, so runs that leave no output file
  // count as equal.
  std::optional<std::string> output;
};

// Runs the tool on `bytes`, as the file `name` or, with name "/dev/stdin", through a pipe; the
// file's name in standard error is replaced by LIST.
Outcome run_on(const Tool& tool, const std::string& name, const std::string& bytes) {
  ScratchDir dir;
  RunOptions options;
  if (name == "/dev/stdin") {
    options.stdin_text = bytes;
  } else {
    dir.write(name, bytes);
  }
  std::vector<std::string> args = {name};
  args.insert(args.end(), tool.extra_args.begin(), tool.extra_args.end());
  const auto r = dir.run_tool(tool.name, args, options);
  std::string err = r.err;
  // Makes messages comparable between runs on different names. The loop ends because "LIST"
  // contains none of the names used here; a name found inside the replacement would keep it going
  // forever.
  for (std::size_t at; (at = err.find(name)) != std::string::npos;) err.replace(at, name.size(), "LIST");
  return {r.status, err, dir.read(tool.output)};
}

TEST(DecodingToolsTest, CompressedFilesAndPipesGiveThePlainOutput) {
  for (const Tool& tool : kTools) {
    const std::string list = list_for(tool);
    const Outcome plain = run_on(tool, "list.txt", list);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_TRUE(plain.output.has_value());
    const auto gz = [](std::string_view t) { return gzip_member(t, kName); };
    const auto zs = [](std::string_view t) { return zstd_frame(t); };
    // The inputs carry the same list, so the plain run above is the reference for status, messages
    // and output alike.
    const std::pair<const char*, std::string> inputs[] = {
        {"gzip, one member", gz(list)},  {"gzip, three members", in_parts(list, 3, gz)},
        {"zstd, one frame", zs(list)},   {"zstd, three frames", in_parts(list, 3, zs)},
        {"BGZF", in_parts(list, 9, [](std::string_view t) { return test_streams::bgzf_member(t); }) + test_streams::bgzf_member("")},
        {"byte-order mark", "\xef\xbb\xbf" + list},
    };
    for (const auto& [what, bytes] : inputs) {
      // The zstd and plain inputs are called list.gz as well, so the tools have to go by the first
      // bytes and not by the file's name.
      for (const char* name : {"list.gz", "/dev/stdin"}) {
        SCOPED_TRACE(std::string(tool.name) + ", " + what + ", " + name);
        const Outcome o = run_on(tool, name, bytes);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, plain.err);
        EXPECT_TRUE(o.output == plain.output);
      }
    }
  }
}

TEST(DecodingToolsTest, EmptyCompressedListIsAnEmptyList) {
  for (const Tool& tool : kTools) {
    const Outcome plain = run_on(tool, "list.txt", "");
    for (const std::string& bytes : {gzip_member(""), zstd_frame("")}) {
      SCOPED_TRACE(tool.name);
      const Outcome o = run_on(tool, "list.gz", bytes);
      // Compared with the plain run on an empty file rather than with a fixed status, so the test
      // asks for the same treatment whatever that is for each tool.
      EXPECT_EQ(o.status, plain.status);
      EXPECT_EQ(o.err, plain.err);
      EXPECT_TRUE(o.output == plain.output);
    }
  }
}

// A stream that fails is an unreadable input: status 2, the reason, and the earlier output kept.
TEST(DecodingToolsTest, CorruptOrTruncatedStreamStopsTheRun) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  for (const Tool& tool : kTools) {
    const std::string list = list_for(tool);
    std::string bad_crc = gzip_member(list);
    // The first byte of the CRC-32; the data and the length stay right, so the CRC check alone can
    // catch it.
    bad_crc[bad_crc.size() - 8] ^= 1;
    const std::string zs = zstd_frame(list);
    std::string bgzf;
    for (int k = 0; k < 8; ++k) {
      std::string m = test_streams::bgzf_member(std::string_view(list).substr(list.size() * k / 8, list.size() / 8));
      // Members are numbered from 1 in the messages, so k = 4 is member 5. The byte at size - 6 is
      // the third of its CRC-32.
      if (k == 4) m[m.size() - 6] ^= 1;
      bgzf += m;
    }
    const Case cases[] = {
        {"BGZF, a member's CRC-32 wrong in the middle", bgzf, "corrupt gzip data (CRC-32 mismatch in member 5)"},
        {"BGZF, cut", bgzf.substr(0, bgzf.size() / 3), "truncated gzip stream"},
        {"gzip, CRC-32 wrong", bad_crc, "corrupt gzip data (CRC-32 mismatch in member 1)"},
        {"gzip, cut", gzip_member(list).substr(0, 200), "truncated gzip stream"},
        {"zstd, cut", zs.substr(0, zs.size() - 10), "truncated zstd stream"},
        {"the gzip magic alone", "\x1f\x8b", "truncated gzip stream"},
    };
    for (const Case& c : cases) {
      for (const std::string name : {"list.gz", "/dev/stdin"}) {
        SCOPED_TRACE(std::string(tool.name) + ", " + c.what + ", " + name);
        ScratchDir dir;
        RunOptions options;
        if (name == "/dev/stdin") options.stdin_text = c.bytes;
        else dir.write(name, c.bytes);
        // An output from before the run. Finding it unchanged afterwards shows that a failing run
        // does not replace or empty the file, even when part of the list was decoded.
        dir.write(tool.output, "earlier");
        std::vector<std::string> args = {name};
        args.insert(args.end(), tool.extra_args.begin(), tool.extra_args.end());
        const auto r = dir.run_tool(tool.name, args, options);
        EXPECT_EQ(r.status, 2);
        // run_on is not used here, so the message has the real name and not LIST.
        EXPECT_EQ(r.err, std::string(tool.name) + ": cannot read " + name + ": " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.read(tool.output), "earlier");
      }
    }
  }
}

// Bytes overwritten in the middle of a stream decode to text that ends the reading at an unreadable
// record; the rest of the stream is still checked, and its CRC-32 or checksum fails the run.  The
// same bytes with the stream's own check matching them are a sound list with its warning.
TEST(DecodingToolsTest, CorruptStreamAfterAnUnreadableRecordStopsTheRun) {
  for (const Tool& tool : kTools) {
    const std::string list = list_for(tool);
    std::string garbled = list;
    const std::size_t at = list.find('\n', list.size() / 2) + 1;
    garbled.replace(at, 6, "\x01oops ");
    const Outcome plain = run_on(tool, "list.txt", garbled);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.err.find("unreadable"), std::string::npos) << plain.err;
    struct Case {
      const char* what;
      std::string overwritten;  // the stream of list with bytes overwritten
      std::string sound;        // the stream of garbled
      std::string reason;
    };
    const auto with_tail_of = [](std::string head, const std::string& tail, std::size_t k) {
      return head.replace(head.size() - k, k, tail.substr(tail.size() - k));
    };
    const Case cases[] = {
        {"gzip", with_tail_of(gzip_stored(garbled), gzip_stored(list), 8), gzip_stored(garbled),
         "corrupt gzip data (CRC-32 mismatch in member 1)"},
        {"zstd", with_tail_of(zstd_raw(garbled), zstd_raw(list), 4), zstd_raw(garbled),
         "corrupt zstd data (Data corruption detected)"},
    };
    for (const Case& c : cases) {
      for (const std::string name : {"bad.gz", "/dev/stdin"}) {
        SCOPED_TRACE(std::string(tool.name) + ", " + c.what + ", " + name);
        const Outcome sound = run_on(tool, name, c.sound);
        EXPECT_EQ(sound.status, 0);
        EXPECT_EQ(sound.err, plain.err);
        EXPECT_TRUE(sound.output == plain.output);
        ScratchDir dir;
        RunOptions options;
        if (name == "/dev/stdin") options.stdin_text = c.overwritten;
        else dir.write(name, c.overwritten);
        dir.write(tool.output, "earlier");
        std::vector<std::string> args = {name};
        args.insert(args.end(), tool.extra_args.begin(), tool.extra_args.end());
        const auto r = dir.run_tool(tool.name, args, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(tool.name) + ": cannot read " + name + ": " + c.reason + "\n");
        EXPECT_EQ(dir.read(tool.output), "earlier");
      }
    }
  }
}

// A malformed record early in a long compressed list ends the reading there, with the plain
// list's output and warning once the rest of the stream is found sound.
TEST(DecodingToolsTest, MalformedRecordInASoundStreamKeepsTheWarning) {
  std::string list = contact_list(1000) + "5 6 oops\n" + contact_list(1500000);  // about 20 MB
  const Tool& falloff = kTools[1];
  const Outcome plain = run_on(falloff, "list.txt", list);
  ASSERT_EQ(plain.status, 0);
  // Makes sure the reference run really stopped at that record; otherwise the comparisons below
  // could agree without testing the early end.
  ASSERT_NE(plain.err.find("LIST:1001: unreadable record"), std::string::npos) << plain.err;
  for (const auto& [what, bytes] : {std::pair<const char*, std::string>{"gzip", gzip_member(list)}, {"zstd", zstd_frame(list)}}) {
    for (const char* name : {"list.gz", "/dev/stdin"}) {
      SCOPED_TRACE(std::string(what) + ", " + name);
      const Outcome o = run_on(falloff, name, bytes);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, plain.err);
      EXPECT_TRUE(o.output == plain.output);
    }
  }
}

}  // namespace
}  // namespace bead

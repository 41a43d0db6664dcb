// End-to-end tests of the decoders' edge cases in the tools: a zstd list whose text is an exact
// number of MiB, a zstd frame above the window limit, and a gzip list padded with zero bytes.
#include <gtest/gtest.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/compressed_streams.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

using test_streams::gzip_member;
using testing::RunOptions;
using testing::ScratchDir;

std::string zstd_frame(std::string_view text) { return test_streams::zstd_frame(text, true, true); }

// A contact list of exactly `size` bytes: records "i j v" with j > i, the last one padded with
// blanks.
std::string contact_list_of(std::size_t size) {
  std::string s;
  for (int k = 0;; ++k) {
    const int i = 1 + k % 40, j = i + 1 + k % 9;
    const std::string line = std::to_string(i) + " " + std::to_string(j) + " " + std::to_string(k % 100) + ".25\n";
    if (s.size() + line.size() + 40 > size) break;
    s += line;
  }
  return s + "1 3 0.5" + std::string(size - s.size() - 8, ' ') + "\n";
}

struct Outcome {
  int status;
  std::string err;
  std::optional<std::string> output;
};

// Runs Falloff on `bytes`, as the file "list" or through a pipe ("-"), with Nres 50 and `threads`
// (0: the default), the output file holding "earlier" before.
Outcome falloff(const std::string& name, const std::string& bytes, int threads = 0) {
  ScratchDir dir;
  RunOptions options;
  if (name == "-") {
    options.stdin_text = bytes;
  } else {
    dir.write(name, bytes);
  }
  dir.write("Falloff.dat", "earlier");
  std::vector<std::string> args;
  if (threads > 0) args = {"--threads", std::to_string(threads)};
  args.push_back(name);
  args.push_back("50");
  const testing::RunResult r = dir.run_tool("Falloff", args, options);
  EXPECT_EQ(r.out, "");
  return {r.status, r.err, dir.read("Falloff.dat")};
}

// A zstd list whose text ends exactly where the decoder's buffer is full is read whole.
TEST(DecoderFaultsTest, ZstdListOfAnExactNumberOfMiB) {
  const std::string list = contact_list_of(std::size_t{1} << 20);
  ASSERT_EQ(list.size(), std::size_t{1} << 20);
  const Outcome plain = falloff("list", list, 1);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.err, "");
  const std::string packed = zstd_frame(list);
  for (const char* name : {"list", "-"}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
      const Outcome o = falloff(name, packed, threads);
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(o.output == plain.output);
    }
  }
}

// The frame header `zstd --long=31` writes for a stream of unknown size (window 2 GiB, content
// checksum), then one raw block: a valid frame above the decoder's limit.
std::string long_window_frame(std::string_view text) {
  std::string f("\x28\xb5\x2f\xfd\x04\xa8", 6);
  const std::uint32_t block = static_cast<std::uint32_t>(text.size()) << 3 | 1;  // last, raw
  for (int i = 0; i < 3; ++i) f += static_cast<char>(block >> (8 * i));
  f += text;
  return f + std::string(4, '\0');  // checksum, never reached
}

// Status 2, the earlier output kept, and one line saying what the frame needs and how to read it.
TEST(DecoderFaultsTest, ZstdWindowAboveTheLimitSaysHowToReadIt) {
  const std::string frame = long_window_frame("1 2 0.5\n");
  const std::string needs = "the zstd frame needs a window of 2048 MiB, above this tool's limit of 128 MiB";
  const struct {
    const char* name;
    std::string said;
  } cases[] = {
      {"list", "Falloff: cannot read list: " + needs + "; decode it with zstd -dc --long=31 list | Falloff - 50\n"},
      {"-", "Falloff: cannot read -: " + needs + "; decode it with ... | zstd -dc --long=31 | Falloff - 50\n"},
  };
  for (const auto& c : cases) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      const Outcome o = falloff(c.name, frame, threads);
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, c.said);
      EXPECT_EQ(o.output, "earlier");
    }
  }
  // The value tool's command, and a name that needs quoting.
  ScratchDir dir;
  dir.write("my values.zst", frame);
  const testing::RunResult r = dir.run_tool("Outerprod", {"my values.zst"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Outerprod: cannot read my values.zst: " + needs +
                       "; decode it with zstd -dc --long=31 'my values.zst' | Outerprod -\n");
  EXPECT_FALSE(dir.exists("fdata.bin"));
}

// Zero bytes after the last gzip member, as tapes and some transfer tools pad, are passed over;
// any other trailing byte stops the run.
TEST(DecoderFaultsTest, GzipListPaddedWithZeroBytes) {
  const std::string list = contact_list_of(20000);
  const Outcome plain = falloff("list", list);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.err, "");
  const std::string member = gzip_member(list);
  const std::string zeros(512, '\0');
  for (const char* name : {"list", "-"}) {
    SCOPED_TRACE(name);
    const Outcome padded = falloff(name, member + zeros);
    EXPECT_EQ(padded.status, 0);
    EXPECT_EQ(padded.err, plain.err);
    EXPECT_TRUE(padded.output == plain.output);
    for (const std::string& tail : {zeros + "x", std::string("x")}) {
      const Outcome o = falloff(name, member + tail);
      EXPECT_EQ(o.status, 2);
      EXPECT_EQ(o.err, "Falloff: cannot read " + std::string(name) +
                           ": corrupt gzip data (trailing bytes are not a gzip member)\n");
      EXPECT_EQ(o.output, "earlier");
    }
  }
}

}  // namespace
}  // namespace bead

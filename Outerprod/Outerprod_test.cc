// End-to-end tests of Outerprod: the bytes of "fdata.bin" for value lists, and its failures.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::ScratchDir;

// Copies the bytes with memcpy because a string's buffer holds chars and can't be read as floats
// directly. The size division drops a tail shorter than 4 bytes, so 37 bytes would compare as 9
// values.
std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> v(bytes.size() / 4);
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

// The n x n products of values, row by row.
std::vector<float> outer(const std::vector<float>& values) {
  std::vector<float> m;
  for (float a : values) {
    // The same single binary32 multiplication as in product_blocks, with the row value on the
    // left, so results can be compared exactly, without a tolerance.
    for (float b : values) m.push_back(a * b);
  }
  return m;
}

TEST(OuterprodTest, BytesOfTheExample) {
  ScratchDir dir;
  dir.write("values.txt", "1\n2\n0.5\n");
  const auto r = dir.run_tool("Outerprod", {"values.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The rows are 1 2 0.5, then 2 4 1, then 0.5 1 0.25. For example 1.0 is 0x3f800000, stored from
  // its lowest byte as 00 00 80 3f.
  const unsigned char want[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x3f,
                                0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0x80, 0x3f,
                                0x00, 0x00, 0x00, 0x3f, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x80, 0x3e};
  // The length is passed explicitly: the bytes contain zeros, where a plain C string would end.
  EXPECT_EQ(dir.read("fdata.bin"), std::string(reinterpret_cast<const char*>(want), sizeof want));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(OuterprodTest, ValueLists) {
  struct Case {
    std::string text;
    std::vector<float> values;
    std::string warning;
  };
  // Only the first value of a line counts and blank lines are skipped, but a repeat such as 2*1.5
  // yields two values. An unreadable value keeps those before it and still exits with 0.
  const Case cases[] = {
      {"", {}, ""},
      {"3 4 5\n\n7\n", {3, 7}, ""},
      {"2\n,\n3\n", {2, 2, 3}, ""},       // the null value repeats the value before it
      {",\n5\n", {0, 5}, ""},              // ... and before the first value the holder is 0
      {"/\n5\n", {0, 5}, ""},
      {"1\n2\nxyz\n4\n", {1, 2}, "values.txt:3: unreadable value; the rest of the list is ignored (2 values read): \"xyz\""},
      {"abc\n1\n", {}, "values.txt:1: unreadable value; the rest of the list is ignored (0 values read): \"abc\"; a header "
       "line: drop it with tail -n +2 values.txt | Outerprod -"},
      {"2*1.5\n1.5d0 9\n-2.5E-1\r\n", {1.5f, 1.5f, -0.25f}, ""},
      {"1\n2", {1, 2}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new directory for each case, so no fdata.bin left by an earlier case can be read.
    ScratchDir dir;
    dir.write("values.txt", c.text);
    const auto r = dir.run_tool("Outerprod", {"values.txt", "ignored", "arguments"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(floats_of(*dir.read("fdata.bin")), outer(c.values));
    EXPECT_EQ(r.err, c.warning.empty() ? "" : "Outerprod: warning: " + c.warning + "\n");
  }
}

TEST(OuterprodTest, InfinityAndZeroGiveNaN) {
  ScratchDir dir;
  dir.write("values.txt", "inf\n0\n");
  ASSERT_EQ(dir.run_tool("Outerprod", {"values.txt"}).status, 0);
  // Checked one by one, since NaN is unequal to itself and a vector comparison would fail: inf x
  // inf is inf, both mixed products are NaN, 0 x 0 is 0.
  const auto m = floats_of(*dir.read("fdata.bin"));
  ASSERT_EQ(m.size(), 4u);
  EXPECT_TRUE(std::isinf(m[0]));
  EXPECT_TRUE(std::isnan(m[1]));
  EXPECT_TRUE(std::isnan(m[2]));
  EXPECT_EQ(m[3], 0.0f);
}

TEST(OuterprodTest, LargeListCrossesWriteBlocks) {
  // 1500 values: 2.25 million products, more than one write block, rows split across blocks.
  ScratchDir dir;
  std::string text;
  std::vector<float> values;
  for (int i = 1; i <= 1500; ++i) {
    // Multiples of 0.5 up to 750 are exact in binary32 and in the six decimals of to_string, so
    // the parsed list equals these values.
    values.push_back(static_cast<float>(i) * 0.5f);
    text += std::to_string(i * 0.5) + "\n";
  }
  dir.write("values.txt", text);
  // With blocks of 262144 products, the first ends 1144 values into row 175; eight full blocks
  // leave a last one of 152848.
  ASSERT_EQ(dir.run_tool("Outerprod", {"values.txt"}).status, 0);
  EXPECT_EQ(floats_of(*dir.read("fdata.bin")), outer(values));
}

TEST(OuterprodTest, InputFromAPipe) {
  ScratchDir dir;
  RunOptions options;
  options.stdin_text = "1\n2\n0.5\n";
  const auto r = dir.run_tool("Outerprod", {"/dev/stdin"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(floats_of(*dir.read("fdata.bin")), outer({1, 2, 0.5f}));
}

TEST(OuterprodTest, EarlierLongerOutputIsTruncated) {
  ScratchDir dir;
  // Without truncation the old 1000 bytes would read back as 250 values instead of one.
  dir.write("fdata.bin", std::string(1000, 'x'));
  dir.write("values.txt", "3\n");
  ASSERT_EQ(dir.run_tool("Outerprod", {"values.txt"}).status, 0);
  EXPECT_EQ(floats_of(*dir.read("fdata.bin")), std::vector<float>{9.0f});
}

TEST(OuterprodTest, WriteFailureIsFatal) {
  ScratchDir dir;
  dir.write("values.txt", "1\n2\n");
  // On Linux, writes to /dev/full fail with ENOSPC, so following the link makes the output fail
  // without filling a disk.
  std::filesystem::create_symlink("/dev/full", dir / "fdata.bin");
  const auto r = dir.run_tool("Outerprod", {"values.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Outerprod: cannot write fdata.bin: No space left on device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bead

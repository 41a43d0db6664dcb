// Hostile input and injected faults, end to end through the three built tools: every run ends
// with status 0, 1 or 2 as its case says (never a crash or a hang), a determined outcome is the
// right one, and a run that fails before its output step leaves an earlier output as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sanitizers.h"
#include "tests/support/tool_run.h"

namespace bead {
namespace {

using namespace std::string_literals;
using testing::RunOptions;
using testing::RunResult;
using testing::ScratchDir;

// Generous: a hang is what this catches, not slowness.
constexpr int kTimeout = 300;
// An address space far too small for the arrays below and ample for the tools themselves.
constexpr std::uint64_t kAddressLimit = std::uint64_t{256} << 20;

#ifdef BEADTOOLS_ASAN
// A sanitizer report ends a tool with status 1 by default, the memory stop's status; 86 matches
// no expected status.  The tools inherit this from the test.
[[maybe_unused]] const bool kSanitizerExitCode = [] {
  ::setenv("ASAN_OPTIONS", "exitcode=86", 0);
  ::setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1", 0);
  return true;
}();
#endif

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string floats_as_bytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// The outer product of the values, as Outerprod writes it.
std::string outer_product(const std::vector<float>& f) {
  std::vector<float> m;
  for (float a : f) {
    for (float b : f) m.push_back(a * b);
  }
  return floats_as_bytes(m);
}

// binary32 1 + 2^-23, the neighbour above 1, and the text of the midpoint between them.
const float kAboveOne = std::bit_cast<float>(0x3F800001u);
const std::string kMidpointAboveOne = "1.000000059604644775390625";

// A test name from a case's description: "a 100,000-digit value" -> "a_100_000_digit_value".
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return name;
}

// --- Hostile contact lists -------------------------------------------------------------------
//
// Most cases wrap their hostility around the three records "1 2 1", "2 3 4" and "1 3 0.5", read
// with Nres 3: Skewmap gives bead 2 the value log2(4 / 1) = 2, Falloff the mean 0.5 at separation
// 2.  A case whose reading must stop before "1 3 0.5" shows NaN at separation 2 instead.

// Record lines built from literal 16-character fields.
std::string skewmap_line(const char* bead, const char* value) { return std::string(" ") + bead + " " + value + "\n"; }
std::string falloff_line(const char* x, const char* value) { return std::string(" ") + x + " " + value + "\n"; }

const std::string kSkewmapTwo = skewmap_line("          2", "  2.00000000    ");
const std::string kFalloffFirst = falloff_line(" 0.100000001    ", "  1.00000000    ");
const std::string kFalloffThirdNaN = falloff_line(" 0.300000012    ", "             NaN");
std::string falloff_second(const char* value) {
  return kFalloffFirst + falloff_line(" 0.200000003    ", value) + kFalloffThirdNaN;
}
const std::string kFalloffFull = falloff_second(" 0.500000000    ");
const std::string kFalloffCut = falloff_second("             NaN");

struct ContactCase {
  const char* name;
  std::string list;
  std::string skewmap;  // expected "Skewmap.dat"
  std::string falloff;  // expected "Falloff.dat"
};
// Cases print as their description (test listings and CTest names stay readable).
void PrintTo(const ContactCase& c, std::ostream* os) { *os << c.name; }

std::vector<ContactCase> contact_cases() {
  const std::string ten_mb = std::string(10u << 20, 'x');
  const std::string digits_4 = "3." + std::string(99998, '9');  // 100,000 digits, rounds to 4
  const std::string payload(100000, 'a');
  return {
      {"ten-megabyte tail ignored after the third value", "1 2 1 " + ten_mb + "\n2 3 4\n1 3 0.5\n",
       kSkewmapTwo, kFalloffFull},
      {"ten megabytes of blanks inside a record", "1 2" + std::string(10u << 20, ' ') + "1\n2 3 4\n1 3 0.5\n",
       kSkewmapTwo, kFalloffFull},
      {"ten-megabyte malformed token stops the list", "1 2 1\n2 3 4\n" + ten_mb + "\n1 3 0.5\n", kSkewmapTwo,
       kFalloffCut},
      {"ten-megabyte number of ones is infinite", "1 2 1\n2 3 4\n1 3 " + std::string(10u << 20, '1') + "\n",
       kSkewmapTwo, falloff_second("        Infinity")},
      {"NUL bytes as a value stop the list", "1 2 1\n2 3 4\n\0\0\0\n1 3 0.5\n"s, kSkewmapTwo,
       kFalloffCut},
      {"NUL bytes after the third value are ignored", "1 2 1 \0\0\n2 3 4 \0\n1 3 0.5\n"s, kSkewmapTwo,
       kFalloffFull},
      {"a 100,000-digit value", "1 2 1\n2 3 " + digits_4 + "\n1 3 0.5\n", kSkewmapTwo, kFalloffFull},
      {"100,000 digits decide a halfway case upwards",
       "1 2 1\n2 3 4\n1 3 " + kMidpointAboveOne + std::string(99974, '0') + "1\n", kSkewmapTwo,
       falloff_second("  1.00000012    ")},
      {"100,000 digits across the reader's block boundaries decide a halfway case",
       "1 2 1\n2 3 4\n" + std::string(200000, '\n') + "1 3 " + kMidpointAboveOne + std::string(99974, '0') + "1\n",
       kSkewmapTwo, falloff_second("  1.00000012    ")},
      {"100,000 digits of an exact halfway case round to even",
       "1 2 1\n2 3 4\n1 3 " + kMidpointAboveOne + std::string(99975, '0') + "\n", kSkewmapTwo,
       falloff_second("  1.00000000    ")},
      {"100,000 leading zeros and an exponent", "1 2 1\n2 3 0." + std::string(100000, '0') + "4e100001\n1 3 0.5\n",
       kSkewmapTwo, kFalloffFull},
      {"an exponent of 20 digits is infinite", "1 2 1\n2 3 4\n1 3 1e99999999999999999999\n", kSkewmapTwo,
       falloff_second("        Infinity")},
      // The sum starts at +0, and +0 + -0 is +0.
      {"a negative exponent of 20 digits is zero", "1 2 1\n2 3 4\n1 3 -1e-99999999999999999999\n", kSkewmapTwo,
       falloff_second("  0.00000000    ")},
      {"an exponent of 100,000 digits", "1 2 1\n2 3 4\n1 3 5e-" + std::string(100000, '9') + "\n", kSkewmapTwo,
       falloff_second("  0.00000000    ")},
      {"a NaN payload of 100,000 characters", "1 2 1\n2 3 nan(" + payload + ")\n1 3 0.5\n",
       skewmap_line("          2", "             NaN"), kFalloffFull},
      {"an unclosed NaN payload stops the list", "1 2 1\n2 3 4\n1 3 nan(" + payload + "\n1 3 0.5\n", kSkewmapTwo,
       kFalloffCut},
      {"repeat count 2147483647", "2147483647*1\n1 2 1\n2 3 4\n1 3 0.5\n", kSkewmapTwo, kFalloffFull},
      {"null repeat count 2147483647", "1 2 1\n2147483647*\n2 3 4\n1 3 0.5\n", kSkewmapTwo, kFalloffFull},
      {"repeat count 2147483648 is malformed", "1 2 1\n2 3 4\n2147483648*1 3 0.5\n", kSkewmapTwo, kFalloffCut},
      {"repeat count 4294967297 is malformed, not 1", "1 2 1\n2 3 4\n4294967297*1 3 0.5\n", kSkewmapTwo,
       kFalloffCut},
      {"a repeat count of 30 digits is malformed", "1 2 1\n2 3 4\n" + std::string(30, '9') + "*1 3 0.5\n",
       kSkewmapTwo, kFalloffCut},
      {"a million commas are null values", "1 2 1\n" + std::string(1000000, ',') + "\n2 3 4\n1 3 0.5\n",
       kSkewmapTwo, kFalloffFull},
      {"a million blank-separated commas", "1 2 1\n" + repeat(" ,", 1000000) + "\n2 3 4\n1 3 0.5\n", kSkewmapTwo,
       kFalloffFull},
      {"five million empty lines", "1 2 1\n" + std::string(5000000, '\n') + "2 3 4\n1 3 0.5\n", kSkewmapTwo,
       kFalloffFull},
      {"a record spread over a million lines", "1 2 1\n2\n" + std::string(1000000, '\n') + "3\n4\n1 3 0.5\n",
       kSkewmapTwo, kFalloffFull},
      {"indices beyond the 32-bit range are skipped", "1 2 1\n2 3 4\n1e30 3 9\n3 -1e30 9\nnan inf 9\n1 3 0.5\n",
       kSkewmapTwo, kFalloffFull},
  };
}

class HostileContactList : public ::testing::TestWithParam<ContactCase> {};

TEST_P(HostileContactList, BothToolsEndNormallyWithTheDeterminedResult) {
  const ContactCase& c = GetParam();
  ScratchDir dir;
  dir.write("list.txt", c.list);
  RunOptions options;
  options.timeout_seconds = kTimeout;
  const RunResult skew = dir.run_tool("Skewmap", {"list.txt", "3"}, options);
  EXPECT_EQ(skew.status, 0) << skew.err.substr(0, 2000);
  EXPECT_EQ(dir.read("Skewmap.dat").value_or("<missing>"), c.skewmap);
  const RunResult fall = dir.run_tool("Falloff", {"list.txt", "3"}, options);
  EXPECT_EQ(fall.status, 0) << fall.err.substr(0, 2000);
  EXPECT_EQ(dir.read("Falloff.dat").value_or("<missing>"), c.falloff);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileContactList, ::testing::ValuesIn(contact_cases()),
                         case_name<ContactCase>);

// --- Hostile value lists ---------------------------------------------------------------------

struct ValueCase {
  const char* name;
  std::string list;
  std::vector<float> values;  // what Outerprod must have read
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

std::vector<ValueCase> value_cases() {
  const std::string payload(100000, '7');
  return {
      {"ten-megabyte tail ignored after the value", "1 " + std::string(10u << 20, 'x') + "\n2\n0.5\n", {1, 2, 0.5}},
      {"ten-megabyte malformed line stops the list", "1\n2\n" + std::string(10u << 20, 'x') + "\n0.5\n", {1, 2}},
      {"NUL bytes stop the list", "1\n2\n\0\n0.5\n"s, {1, 2}},
      {"a 100,000-digit value", "1\n3." + std::string(99998, '9') + "\n0.5\n", {1, 4, 0.5}},
      {"100,000 digits decide a halfway case", kMidpointAboveOne + std::string(99974, '0') + "1\n2\n",
       {kAboveOne, 2}},
      {"a NaN payload of 100,000 characters, then a value", "nan(" + payload + ")\n2\n",
       {std::nanf(""), 2}},
      {"repeat count 2147483647", "2147483647*1\n2\n", {1, 2}},
      {"repeat count 2147483648 is malformed", "3\n2147483648*1\n5\n", {3}},
      {"a million commas repeat the value before", "5\n" + std::string(1000000, ',') + "\n7\n", {5, 5, 7}},
      {"five million empty lines", "1\n" + std::string(5000000, '\n') + "2\n", {1, 2}},
  };
}

class HostileValueList : public ::testing::TestWithParam<ValueCase> {};

TEST_P(HostileValueList, OuterprodEndsNormallyWithTheDeterminedMatrix) {
  const ValueCase& c = GetParam();
  ScratchDir dir;
  dir.write("values.txt", c.list);
  RunOptions options;
  options.timeout_seconds = kTimeout;
  const RunResult r = dir.run_tool("Outerprod", {"values.txt"}, options);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  const std::string got = dir.read("fdata.bin").value_or("<missing>");
  const std::string want = outer_product(c.values);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); i += 4) {
    float g, w;
    std::memcpy(&g, got.data() + i, 4);
    std::memcpy(&w, want.data() + i, 4);
    if (std::isnan(w)) {
      EXPECT_TRUE(std::isnan(g)) << "element " << i / 4 << ": " << g;
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(g), std::bit_cast<std::uint32_t>(w)) << "element " << i / 4;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileValueList, ::testing::ValuesIn(value_cases()),
                         case_name<ValueCase>);

// An endless stream of NUL bytes: the first value is malformed, so reading stops at once.
TEST(EndlessInput, OfNulBytesEndsAtTheFirstValue) {
  ScratchDir dir;
  RunOptions options;
  options.timeout_seconds = kTimeout;
  EXPECT_EQ(dir.run_tool("Skewmap", {"/dev/zero", "3"}, options).status, 0);
  EXPECT_EQ(dir.read("Skewmap.dat").value_or("<missing>"), "");
  EXPECT_EQ(dir.run_tool("Falloff", {"/dev/zero", "2"}, options).status, 0);
  EXPECT_EQ(dir.read("Falloff.dat").value_or("<missing>"), kFalloffFirst + falloff_line(" 0.200000003    ", "             NaN"));
  EXPECT_EQ(dir.run_tool("Outerprod", {"/dev/zero"}, options).status, 0);
  EXPECT_EQ(dir.read("fdata.bin").value_or("<missing>"), "");
}

// --- Random bytes ------------------------------------------------------------------------------

// Whatever the bytes, the run ends normally and the output keeps its layout.
TEST(RandomBytes, EveryToolEndsNormallyWithAWellFormedOutput) {
  RunOptions options;
  options.timeout_seconds = kTimeout;
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ScratchDir dir;
    // Mostly digits and separators now and then, so that some records are read.
    std::string bytes = random_bytes(1u << 20, seed);
    if (seed % 2 == 0) {
      for (char& c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        c = u < 150 ? static_cast<char>('0' + u % 10) : u < 200 ? " \n,.-e*/"[u % 8] : c;
      }
    }
    dir.write("bytes", bytes);

    const RunResult skew = dir.run_tool("Skewmap", {"bytes", "50"}, options);
    EXPECT_EQ(skew.status, 0) << skew.err.substr(0, 2000);
    const std::string s = dir.read("Skewmap.dat").value_or("<missing>");
    EXPECT_EQ(s.size() % 30, 0u);
    for (std::size_t i = 29; i < s.size(); i += 30) EXPECT_EQ(s[i], '\n');

    const RunResult fall = dir.run_tool("Falloff", {"bytes", "50"}, options);
    EXPECT_EQ(fall.status, 0) << fall.err.substr(0, 2000);
    EXPECT_EQ(dir.read("Falloff.dat").value_or("").size(), 50u * 35u);

    // Outerprod's output grows with the square of the values read: 64 KiB of bytes keep it small.
    const std::string head = bytes.substr(0, 1u << 16);
    dir.write("head", head);
    const RunResult outer = dir.run_tool("Outerprod", {"head"}, options);
    EXPECT_EQ(outer.status, 0) << outer.err.substr(0, 2000);
    const auto size = dir.read("fdata.bin").value_or("x").size();
    const auto n = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(size / 4))));
    EXPECT_EQ(size, 4 * n * n);

    // The same bytes through a pipe, which cannot be rewound.
    RunOptions piped = options;
    piped.stdin_text = head;
    const RunResult outer_pipe = dir.run_tool("Outerprod", {"/dev/stdin"}, piped);
    EXPECT_EQ(outer_pipe.status, 0) << outer_pipe.err.substr(0, 2000);
    EXPECT_EQ(dir.read("fdata.bin").value_or("").size(), size);
  }
}

// --- Injected faults ---------------------------------------------------------------------------

const std::string kEarlier = "an earlier output, to be left as it is\n";

struct Fault {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  const char* output;
  int status;
  bool address_limit = false;  // run under kAddressLimit
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }

// Failures before the output step: the status, and an earlier output left byte for byte.
std::vector<Fault> early_faults() {
  return {
      {"Skewmap missing list", "Skewmap", {"missing.txt", "3"}, "Skewmap.dat", 2},
      {"Falloff missing list", "Falloff", {"missing.txt", "3"}, "Falloff.dat", 2},
      {"Outerprod missing list", "Outerprod", {"missing.txt"}, "fdata.bin", 2},
      {"Skewmap list is a folder", "Skewmap", {"folder", "3"}, "Skewmap.dat", 2},
      {"Falloff list is a folder", "Falloff", {"folder", "3"}, "Falloff.dat", 2},
      {"Outerprod list is a folder", "Outerprod", {"folder"}, "fdata.bin", 2},
      {"Skewmap Nres malformed", "Skewmap", {"list.txt", "12abc"}, "Skewmap.dat", 2},
      {"Falloff Nres beyond 32 bits", "Falloff", {"list.txt", "2147483648"}, "Falloff.dat", 2},
      {"Falloff Nres null value", "Falloff", {"list.txt", ","}, "Falloff.dat", 2},
      {"Skewmap Nres empty", "Skewmap", {"list.txt", ""}, "Skewmap.dat", 2},
      {"Skewmap wrong argument count", "Skewmap", {"list.txt"}, "Skewmap.dat", 2},
      // read(2) fails on the first block.
      {"Skewmap list read fails", "Skewmap", {"/proc/self/mem", "3"}, "Skewmap.dat", 2},
      {"Falloff list read fails", "Falloff", {"/proc/self/mem", "3"}, "Falloff.dat", 2},
      {"Outerprod list read fails", "Outerprod", {"/proc/self/mem"}, "fdata.bin", 2},
      {"Falloff Nres of 100,000 digits", "Falloff", {"list.txt", std::string(100000, '7')}, "Falloff.dat", 2},
      {"Skewmap list name of 100,000 characters", "Skewmap", {std::string(100000, 'a'), "3"}, "Skewmap.dat", 2},
      // Skewmap keeps 84 bytes per bead: 2147483647 beads need 8.6 GB for the profile and 180 GB
      // for the band, 20,000,000 beads 1.68 GB for the band, 4,000,000 beads 336 MB for the band
      // beside a profile of 16 MB that fits the limit.
      {"Skewmap band of 2147483647 beads under a limit", "Skewmap", {"list.txt", "2147483647"}, "Skewmap.dat", 1,
       true},
      {"Skewmap band of 2147483647 beads, missing list", "Skewmap", {"missing.txt", "2147483647"}, "Skewmap.dat",
       1, true},
      // 2 x 8 GiB.
      {"Falloff arrays of 2147483647 under a limit", "Falloff", {"list.txt", "2147483647"}, "Falloff.dat", 1, true},
      {"Skewmap band of 20000000 beads under a limit", "Skewmap", {"list.txt", "20000000"}, "Skewmap.dat", 1, true},
      {"Skewmap band of 4000000 beads under a limit", "Skewmap", {"list.txt", "4000000"}, "Skewmap.dat", 1, true},
      // The memory stop comes before the list is opened.
      {"Skewmap band under a limit, missing list", "Skewmap", {"missing.txt", "20000000"}, "Skewmap.dat", 1, true},
      {"Falloff arrays under a limit, missing list", "Falloff", {"missing.txt", "2147483647"}, "Falloff.dat", 1,
       true},
  };
}

class EarlyFault : public ::testing::TestWithParam<Fault> {};

TEST_P(EarlyFault, StopsWithItsStatusAndLeavesTheEarlierOutput) {
  const Fault& f = GetParam();
#ifdef BEADTOOLS_ASAN
  if (f.address_limit) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
  ScratchDir dir;
  dir.write("list.txt", "1 2 1\n2 3 4\n1 3 0.5\n");
  std::filesystem::create_directory(dir / "folder");
  dir.write(f.output, kEarlier);
  RunOptions options;
  options.timeout_seconds = kTimeout;
  if (f.address_limit) options.address_limit = kAddressLimit;
  const RunResult r = dir.run_tool(f.tool, f.args, options);
  EXPECT_EQ(r.status, f.status) << r.err;
  EXPECT_EQ(dir.read(f.output).value_or("<missing>"), kEarlier);
  if (f.status == 1) {
    // A line naming the system error, then exactly the memory message.
    const auto at = r.err.find("\nAllocation would exceed memory limit\n");
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nAllocation would exceed memory limit\n")) << r.err;
  }
}

// The memory stop creates no output at all.
TEST_P(EarlyFault, CreatesNoOutputWhenThereWasNone) {
  const Fault& f = GetParam();
#ifdef BEADTOOLS_ASAN
  if (f.address_limit) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
  ScratchDir dir;
  dir.write("list.txt", "1 2 1\n2 3 4\n1 3 0.5\n");
  std::filesystem::create_directory(dir / "folder");
  RunOptions options;
  options.timeout_seconds = kTimeout;
  if (f.address_limit) options.address_limit = kAddressLimit;
  const RunResult r = dir.run_tool(f.tool, f.args, options);
  EXPECT_EQ(r.status, f.status) << r.err;
  EXPECT_FALSE(dir.exists(f.output));
}

INSTANTIATE_TEST_SUITE_P(Cases, EarlyFault, ::testing::ValuesIn(early_faults()),
                         case_name<Fault>);

// A list cut short while it is read, on one thread and in blocks at offsets: "the file shrank
// while it was read", status 2.  A cut that comes after the list was read leaves the output of the
// whole list, one that comes before the tool opened it the output of an empty list; never the
// output of a part of it with status 0.  (The cut lands wherever the machine's load puts it, so
// a try may miss; a miss is an accepted outcome, not a pass of the cut.)
TEST(ListCutShortWhileRead, IsStatusTwoOnEveryPath) {
  ScratchDir dir;
  std::string list;
  list.reserve(std::size_t{64} << 20);
  for (int i = 0; list.size() < (std::size_t{60} << 20); ++i) {
    // Values that change along the list, so that every separation's mean tells how far it went.
    list += std::to_string(1 + i % 20000) + ' ' + std::to_string(2 + i % 20000 + i % 300) + ' ' +
            std::to_string(i / 1000) + '\n';
  }
  dir.write("list.txt", list);
  dir.write("empty.txt", "");
  RunOptions options;
  options.timeout_seconds = kTimeout;
  const RunResult whole = dir.run_tool("Falloff", {"--threads", "1", "list.txt", "20000", "-o", "whole.dat"}, options);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(dir.run_tool("Falloff", {"empty.txt", "20000", "-o", "empty.dat"}, options).status, 0);
  const std::string path = (dir / "list.txt").string();
  for (const char* threads : {"1", "4"}) {
    int cut = 0;
    for (int delay_ms : {2, 5, 10, 20, 60, 150}) {
      SCOPED_TRACE(std::string("--threads ") + threads + ", cut after " + std::to_string(delay_ms) + " ms");
      dir.write("list.txt", list);
      std::thread cutter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        EXPECT_EQ(::truncate(path.c_str(), 0), 0);
      });
      const RunResult r =
          dir.run_tool("Falloff", {"--threads", threads, "list.txt", "20000", "-o", "out.dat"}, options);
      cutter.join();
      if (r.status == 2) {
        EXPECT_EQ(r.err, "Falloff: cannot read list.txt: the file shrank while it was read\n");
        ++cut;
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      const std::optional<std::string> out = dir.read("out.dat");
      EXPECT_TRUE(out == dir.read("whole.dat") || out == dir.read("empty.dat")) << "the output of a part of the list";
    }
    std::cout << "note: --threads " << threads << ": " << cut << " of 6 runs cut while reading\n";
  }
}

// A list of 36 MB, read in blocks on several threads, under address-space limits from a little
// above what one thread needs to what the threads' stacks and heaps want at 64 workers: fewer
// workers, down to one thread, give the output of one thread (status 0); a limit that one thread
// cannot run under either is the memory stop (status 1).  Never an abort.
TEST(ThreadsUnderAddressLimit, GiveTheOutputOfOneThreadOrTheMemoryStop) {
#if defined(BEADTOOLS_ASAN) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
  ScratchDir dir;
  {
    std::mt19937 rng(7);
    std::string list;
    list.reserve(std::size_t{40} << 20);
    for (int i = 0; i < 2000000; ++i) {
      const std::uint32_t first = 1 + static_cast<std::uint32_t>(rng() % 20000);
      list += std::to_string(first) + ' ' + std::to_string(first + 1 + rng() % 500) + " 0." +
              std::to_string(rng() % 10000) + '\n';
    }
    dir.write("list.txt", list);
  }
  RunOptions options;
  options.timeout_seconds = kTimeout;
  for (const char* tool : {"Falloff", "Skewmap"}) {
    const RunResult one = dir.run_tool(tool, {"--threads", "1", "list.txt", "20000", "-o", "one.dat"}, options);
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string expected = dir.read("one.dat").value_or("<missing>");
    for (const std::uint64_t mib : {48, 96, 192, 384, 640, 1024}) {
      for (const char* threads : {"2", "10", "32", "64"}) {
        SCOPED_TRACE(std::string(tool) + " --threads " + threads + " under " + std::to_string(mib) + " MiB");
        RunOptions limited = options;
        limited.address_limit = mib << 20;
        const RunResult r = dir.run_tool(tool, {"--threads", threads, "list.txt", "20000", "-o", "out.dat"}, limited);
        if (r.status == 1) {
          EXPECT_TRUE(r.err.ends_with("\nAllocation would exceed memory limit\n")) << r.err;
          continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("out.dat").value_or("<missing>"), expected);
        EXPECT_EQ(r.err, one.err);
      }
    }
  }
}

// Output that cannot be written: a full device behind the name, or a folder in its place.
TEST(UnwritableOutput, IsStatusTwoForEveryTool) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* output;
  } tools[] = {
      {"Skewmap", {"list.txt", "3"}, "Skewmap.dat"},
      {"Falloff", {"list.txt", "3"}, "Falloff.dat"},
      {"Outerprod", {"values.txt"}, "fdata.bin"},
  };
  for (const auto& t : tools) {
    for (const bool full_device : {true, false}) {
      SCOPED_TRACE(std::string(t.tool) + (full_device ? " into /dev/full" : " onto a folder"));
      ScratchDir dir;
      dir.write("list.txt", "1 2 1\n2 3 4\n1 3 0.5\n");
      dir.write("values.txt", "1\n2\n0.5\n");
      if (full_device) {
        std::filesystem::create_symlink("/dev/full", dir / t.output);
      } else {
        std::filesystem::create_directory(dir / t.output);
      }
      RunOptions options;
      options.timeout_seconds = kTimeout;
      const RunResult r = dir.run_tool(t.tool, t.args, options);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(t.output), std::string::npos) << "the diagnostic names the file: " << r.err;
      if (!full_device) {
        EXPECT_TRUE(std::filesystem::is_directory(dir / t.output));
      }
    }
  }
}

// A large output into a full device fails too, not only the first write.
TEST(UnwritableOutput, LargeOutputIntoAFullDeviceIsStatusTwo) {
  ScratchDir dir;
  dir.write("values.txt", repeat("1.5\n", 3000));
  std::filesystem::create_symlink("/dev/full", dir / "fdata.bin");
  dir.write("list.txt", "");
  std::filesystem::create_symlink("/dev/full", dir / "Falloff.dat");
  RunOptions options;
  options.timeout_seconds = kTimeout;
  EXPECT_EQ(dir.run_tool("Outerprod", {"values.txt"}, options).status, 2);
  EXPECT_EQ(dir.run_tool("Falloff", {"list.txt", "100000"}, options).status, 2);
}

// A writer that stays open after a malformed record, sending nothing more: the run ends at that
// record, read in blocks as on one thread, and does not wait for the writer.
TEST(ListReadPlanTest, AWriterThatStaysOpenDoesNotHoldARunThatStopped) {
  testing::ScratchDir dir;
  std::string list;
  for (int i = 1; i <= 3000; ++i) list += std::to_string(i) + " " + std::to_string(i + 2) + " 0.5\n";
  list += "bad line\n";
  RunOptions options;
  options.stdin_text = list;
  options.stdin_stays_open = true;
  options.timeout_seconds = 300;  // a run that waits for the writer is killed then: status 137
  const std::string falloff = testing::tool_path("Falloff");
  std::string expected;
  for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"BEADTOOLS_TEST_BLOCK_BYTES=4096"}}) {
    SCOPED_TRACE(env.empty() ? "one thread" : env[0]);
    std::vector<std::string> args = env;
    args.insert(args.end(), {falloff, "-", "5"});
    const testing::RunResult r = dir.run("/usr/bin/env", args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(":3001: unreadable record; the rest of the list is ignored"), std::string::npos) << r.err;
    const std::string dat = dir.read("Falloff.dat").value_or("<missing>");
    if (expected.empty()) expected = dat;
    EXPECT_EQ(dat, expected);
  }
}

// Standard input redirected from a file that a command before the tool has partly read: the tool
// reads on from there, in blocks as on one thread.
TEST(ListReadPlanTest, StandardInputIsReadFromWhereItStands) {
  testing::ScratchDir dir;
  std::string rest;
  for (int i = 1; i <= 300; ++i) rest += std::to_string(i) + " " + std::to_string(i + 2) + " 0.5\n";
  dir.write("list.txt", "1 3 9\n" + rest);  // six bytes that the tool must not see
  dir.write("rest.txt", rest);
  const std::string falloff = testing::tool_path("Falloff");
  ASSERT_EQ(dir.run(falloff, {"rest.txt", "5"}).status, 0);
  const std::string expected = dir.read("Falloff.dat").value_or("<missing>");
  for (const std::string env : {"", "BEADTOOLS_TEST_BLOCK_BYTES=64 "}) {
    SCOPED_TRACE(env);
    const std::string command = "(dd bs=1 count=6 of=/dev/null 2>/dev/null; " + env + "'" + falloff + "' - 5) < list.txt";
    EXPECT_EQ(dir.run("/bin/sh", {"-c", command}).status, 0);
    EXPECT_EQ(dir.read("Falloff.dat").value_or("<missing>"), expected);
  }
}

}  // namespace
}  // namespace bead

// End-to-end tests of the tools' arguments and start: usage, Nres, file names, missing and
// unreadable files, and the memory stop.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::ScratchDir;

// Runs the tools as separate programs inside scratch folders and judges them only from outside:
// exit status, standard output or standard error, and the output file left behind. Status 2 stands
// for arguments or inputs that are refused, status 1 for the memory stop and 0 for success. A
// refused run must also leave the output as it was, so tests either check that no file appeared or
// plant one beforehand and compare it afterwards.
const char kUsage[] = " Wrong Input!\n Program ContactPfile Nres\n";

TEST(FrameTest, WrongArgumentCountPrintsUsageAndFails) {
  const std::vector<std::vector<std::string>> counts = {{}, {"list.txt"}, {"list.txt", "3", "extra"}};
  for (const char* tool : {"Skewmap", "Falloff"}) {
    for (const auto& args : counts) {
      SCOPED_TRACE(std::string(tool) + " with " + std::to_string(args.size()) + " arguments");
      ScratchDir dir;
      dir.write("list.txt", "1 2 1\n");
      const auto r = dir.run_tool(tool, args);
      EXPECT_EQ(r.status, 2);
      // The usage text is expected on standard output, and exact equality means nothing else may
      // be printed there.
      EXPECT_EQ(r.out, kUsage);
      EXPECT_FALSE(dir.exists(std::string(tool) + ".dat"));
    }
  }
}

// Nres read by the free-form rules: Falloff writes max(1, Nres) lines, so the file tells Nres.
TEST(FrameTest, NresArgument) {
  // For a case with status 2 no output is expected, so its lines value is not looked at.
  struct Case {
    std::string arg;
    int status;
    int lines;
  };
  // A blank, comma or slash ends the value, so "12,5" and "12/" both give 12, while "3*4" is a
  // repeat count with the value 4 and gives 4 lines. A lone ",", "/" or "5*" supplies no value and
  // is refused. 2147483648 is one more than a signed 32-bit integer holds. With 150 blanks the 9
  // is character 151, still inside the field; with 200 it is character 201.
  const Case cases[] = {
      {"12", 0, 12},   {"12 34", 0, 12}, {"12,5", 0, 12},   {"12/", 0, 12},    {"+7", 0, 7},
      {"  0012", 0, 12}, {"3*4", 0, 4},  {"-3", 0, 1},      {"0", 0, 1},
      {std::string(150, ' ') + "9", 0, 9},
      {std::string(200, ' ') + "9", 2, 0},  // beyond the 200-character field: no value
      {"", 2, 0},      {"   ", 2, 0},     {"12abc", 2, 0},   {"abc", 2, 0},     {"0x10", 2, 0},
      {"1.5", 2, 0},   {"1e3", 2, 0},     {"1d2", 2, 0},     {"2147483648", 2, 0},
      {",", 2, 0},     {"/", 2, 0},       {"5*", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Nres \"" + c.arg + "\"");
    ScratchDir dir;
    // An empty list is valid input, so the number of lines depends on Nres alone.
    dir.write("list.txt", "");
    const auto r = dir.run_tool("Falloff", {"list.txt", c.arg});
    EXPECT_EQ(r.status, c.status) << r.err;
    const auto out = dir.read("Falloff.dat");
    if (c.status == 0) {
      // ASSERT rather than EXPECT, because the next check dereferences the optional.
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(std::count(out->begin(), out->end(), '\n'), c.lines);
    } else {
      EXPECT_FALSE(out.has_value());
      EXPECT_NE(r.err.find("Falloff: Nres argument"), std::string::npos) << r.err;
    }
  }
}

TEST(FrameTest, FileNameIsTheWholeArgumentLessTrailingBlanks) {
  ScratchDir dir;
  const std::string long_name(230, 'c');  // longer than a field: not cut
  dir.write(long_name, "1 2 0.5\n");
  dir.write(" lead.txt", "1 2 0.5\n");
  // Only trailing blanks are dropped: the last argument must open " lead.txt" with its leading
  // blank kept.
  for (const std::string& arg : {long_name, long_name + "   ", std::string(" lead.txt  ")}) {
    const auto r = dir.run_tool("Falloff", {arg, "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each field follows one separating blank. Fixed-form numbers are right-aligned in 12
    // characters with 4 blanks after them, hence the blanks before the first line's end, while NaN
    // is right-aligned in all 16.
    EXPECT_EQ(dir.read("Falloff.dat"), "  0.100000001       1.00000000    \n  0.200000003                  NaN\n");
  }
  // The same name cut at 200 characters names no file.
  dir.write("Falloff.dat", "earlier");
  const auto cut = dir.run_tool("Falloff", {long_name.substr(0, 200), "2"});
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(dir.read("Falloff.dat"), "earlier");
}

TEST(FrameTest, UnreadableInputsAreFatalAndLeaveEarlierOutputs) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* output;
    const char* reason;
  };
  const Case cases[] = {
      {"Skewmap", {"missing.txt", "5"}, "Skewmap.dat", "missing.txt: No such file or directory"},
      {"Falloff", {"missing.txt", "5"}, "Falloff.dat", "missing.txt: No such file or directory"},
      {"Outerprod", {"missing.txt"}, "fdata.bin", "missing.txt: No such file or directory"},
      {"Outerprod", {""}, "fdata.bin", ": No such file or directory"},
      {"Falloff", {"", "5"}, "Falloff.dat", ": No such file or directory"},
      {"Skewmap", {"folder", "5"}, "Skewmap.dat", "folder: Is a directory"},
      {"Outerprod", {"folder"}, "fdata.bin", "folder: Is a directory"},
      {"Falloff", {"locked.txt", "5"}, "Falloff.dat", "locked.txt: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + (c.args.empty() ? "" : c.args[0]));
    ScratchDir dir;
    ::mkdir((dir / "folder").c_str(), 0755);
    dir.write("locked.txt", "1 2 3\n");
    ::chmod((dir / "locked.txt").c_str(), 0);
    if (std::string(c.reason).find("Permission") != std::string::npos && ::geteuid() == 0) continue;  // root reads anything
    // Planted before the run, so a tool that truncated or removed its output before opening the
    // input would be caught.
    dir.write(c.output, "earlier output");
    const auto r = dir.run_tool(c.tool, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::string(c.tool) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(dir.read(c.output), "earlier output");
  }
}

#if defined(__SANITIZE_ADDRESS__)
// A constant instead of an #if around the test keeps the test compiled in both builds and reported
// as skipped.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(FrameTest, MemoryStopUnderAnAddressLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address limit";
  struct Case {
    const char* tool;
    const char* nres;
  };
  // Skewmap keeps 84 bytes per bead for its band: 20,000,000 beads need 1.68 GB, 2147483647
  // beads more than the profile's 8.6 GB.
  for (const Case& c : {Case{"Falloff", "2147483647"}, Case{"Skewmap", "20000000"}, Case{"Skewmap", "2147483647"}}) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.nres);
    ScratchDir dir;
    dir.write("list.txt", "1 2 1\n");
    RunOptions options;
    // 1,073,741,824 bytes, less than the 1.68 GB that the smaller Skewmap case needs.
    options.address_limit = std::uint64_t{1} << 30;
    const auto r = dir.run_tool(c.tool, {"list.txt", c.nres}, options);
    EXPECT_EQ(r.status, 1);
    // A line naming the system error, then exactly the message.
    EXPECT_NE(r.err.find("Cannot allocate memory\n"), std::string::npos) << r.err;
    // The leading newline in the pattern makes the message a line of its own, and ends_with makes
    // it the last one.
    EXPECT_TRUE(r.err.ends_with("\nAllocation would exceed memory limit\n")) << r.err;
    EXPECT_FALSE(dir.exists(std::string(c.tool) + ".dat"));
  }
}

}  // namespace
}  // namespace bead

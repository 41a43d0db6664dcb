// End-to-end tests of the tools' options: help, version, -o, --threads, standard input, unknown
// options and the failures of the start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using testing::RunOptions;
using testing::ScratchDir;

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) s += "[" + a + "]";
  return s;
}

const char kList[] = "1 2 1\n2 3 4\n";
const char kSkewmapOut[] = "           2   2.00000000    \n";
const char kFalloffOut[] = "  0.100000001       1.00000000    \n  0.200000003                  NaN\n";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ToolOptionsTest, HelpAndVersionOfEveryTool) {
  for (const std::string tool : {"Skewmap", "Falloff", "Outerprod"}) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"list.txt", "-h", "3"}, {"--bogus"}}) {
      SCOPED_TRACE(tool + " " + joined(args));
      ScratchDir dir;
      const auto r = dir.run_tool(tool, args);
      if (args[0] == "--bogus") {
        // An unknown option: one line naming it, nothing on standard output.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, tool + ": unknown option \"--bogus\"; try --help\n");
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.starts_with("Usage: " + tool + " [OPTION]... ")) << r.out;
      EXPECT_NE(r.out.find("man " + tool), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\nExample:\n  " + tool + " "), std::string::npos) << r.out;
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // nothing opened or created
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;  // fits a terminal
    }
    for (const char* v : {"-V", "--version"}) {
      ScratchDir dir;
      const auto r = dir.run_tool(tool, {"x", v});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, tool + " (beadtools) " BEADTOOLS_VERSION "\n");
    }
    // The man page tells the same version.
    const std::string page = read_file(std::string(BEADTOOLS_SOURCE_DIR) + "/man/" + tool + ".1");
    EXPECT_NE(page.find("\"beadtools " BEADTOOLS_VERSION "\""), std::string::npos) << tool << ".1";
  }
}

TEST(ToolOptionsTest, HelpToAFullDeviceFails) {
  ScratchDir dir;
  const auto r = dir.run("/bin/sh", {"-c", testing::tool_path("Falloff") + " --help > /dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
}

// Options among the positional arguments in any order; the output goes where -o says.
TEST(ToolOptionsTest, OptionsInAnyOrder) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string output;  // the file that must hold the result
    std::string expected;
  };
  const Case cases[] = {
      {"Skewmap", {"-o", "a.dat", "list.txt", "3"}, "a.dat", kSkewmapOut},
      {"Skewmap", {"list.txt", "--output", "sub/a.dat", "3"}, "sub/a.dat", kSkewmapOut},
      {"Skewmap", {"list.txt", "3", "--output=a.dat", "--threads", "2"}, "a.dat", kSkewmapOut},
      {"Skewmap", {"--threads=1", "list.txt", "3"}, "Skewmap.dat", kSkewmapOut},
      {"Falloff", {"list.txt", "-oa.dat", "2"}, "a.dat", kFalloffOut},
      {"Falloff", {"--threads", "3", "list.txt", "2", "-o", "a.dat"}, "a.dat", kFalloffOut},
      {"Falloff", {"-o", "x.dat", "--", "list.txt", "2"}, "x.dat", kFalloffOut},
      {"Falloff", {"-o", "x.dat", "-o", "y.dat", "list.txt", "2"}, "y.dat", kFalloffOut},
      {"Outerprod", {"-o", "m.bin", "values.txt", "ignored"}, "m.bin", std::string("\x00\x00\x80\x40", 4)},
      {"Outerprod", {"values.txt", "--threads", "4"}, "fdata.bin", std::string("\x00\x00\x80\x40", 4)},
      {"Outerprod", {"--", "-o"}, "fdata.bin", std::string("\x00\x00\x10\x41", 4)},  // a file named -o
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + joined(c.args));
    ScratchDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    dir.write("list.txt", kList);
    dir.write("values.txt", "2\n");
    dir.write("-o", "3\n");
    const auto r = dir.run_tool(c.tool, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read(c.output), c.expected);
    if (c.output != "Skewmap.dat" && c.output != "fdata.bin") {
      EXPECT_FALSE(dir.exists(c.tool == "Outerprod" ? "fdata.bin" : c.tool + ".dat"));
    }
  }
}

TEST(ToolOptionsTest, StandardInput) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string output;
    std::string expected;
    std::string err;
  };
  const Case cases[] = {
      {"Skewmap", {"-", "3"}, kList, "Skewmap.dat", kSkewmapOut, ""},
      {"Falloff", {"-o", "f.dat", "-", "2"}, kList, "f.dat", kFalloffOut, ""},
      {"Outerprod", {"-"}, "2\n", "fdata.bin", std::string("\x00\x00\x80\x40", 4), ""},
      // Diagnostics call standard input "-".
      {"Skewmap", {"-", "3"}, "1 2 1\n2 3 4\n3 x 1\n", "Skewmap.dat", kSkewmapOut,
       "Skewmap: warning: -:3: unreadable record; the rest of the list is ignored (2 records read): \"3 x 1\"\n"},
      {"Outerprod", {"-"}, "2\nx\n", "fdata.bin", std::string("\x00\x00\x80\x40", 4),
       "Outerprod: warning: -:2: unreadable value; the rest of the list is ignored (1 value read): \"x\"\n"},
      // A file named "-" is given as ./-; standard input is then not read.
      {"Falloff", {"./-", "2"}, "not a list", "Falloff.dat", kFalloffOut, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + joined(c.args));
    ScratchDir dir;
    dir.write("-", kList);
    RunOptions options;
    options.stdin_text = c.stdin_text;
    const auto r = dir.run_tool(c.tool, c.args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read(c.output), c.expected);
  }
  // A closed standard input cannot be read: status 2 naming it.
  ScratchDir dir;
  const auto r = dir.run("/bin/sh", {"-c", testing::tool_path("Skewmap") + " - 3 <&-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Skewmap: cannot open -: Bad file descriptor\n");
}

// Failures of the start-up: status 2, nothing read, nothing written, earlier outputs untouched.
TEST(ToolOptionsTest, StartUpFailures) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string err;  // the whole of standard error
  };
  const Case cases[] = {
      // The output's folder is checked before the input is opened (missing.txt is never named).
      {"Skewmap", {"missing.txt", "3", "-o", "nodir/a.dat"},
       "Skewmap: cannot create nodir/a.dat: folder nodir: No such file or directory\n"},
      {"Falloff", {"--output=sub/deeper/a.dat", "missing.txt", "3"},
       "Falloff: cannot create sub/deeper/a.dat: folder sub/deeper: No such file or directory\n"},
      {"Outerprod", {"missing.txt", "-o", "list.txt/a.bin"},
       "Outerprod: cannot create list.txt/a.bin: folder list.txt: Not a directory\n"},
      {"Skewmap", {"missing.txt", "3", "-o", "sub"}, "Skewmap: cannot create sub: Is a directory\n"},
      {"Falloff", {"missing.txt", "3", "-o", "sub/"}, "Falloff: cannot create sub/: Is a directory\n"},
      // An output named with -o is replaced only at the output step, like the fixed name.
      {"Falloff", {"list.txt", "12abc", "-o", "kept.dat"},
       "Falloff: Nres argument \"12abc\" is not a signed 32-bit integer\n"},
      {"Falloff", {"list.txt", "3", "--threads", "0"},
       "Falloff: --threads needs a whole number from 1 to 1024, not \"0\"; try --help\n"},
      {"Skewmap", {"list.txt", "-q", "3"}, "Skewmap: unknown option \"-q\"; try --help\n"},
      // Outerprod with no positional argument: a usage line, not an attempt to open "".
      {"Outerprod", {}, "Outerprod: no argument given. Usage: Outerprod [OPTION]... valuelist; try --help\n"},
      {"Outerprod", {"-o", "m.bin", "--threads=2"},
       "Outerprod: no argument given. Usage: Outerprod [OPTION]... valuelist; try --help\n"},
      {"Outerprod", {"--"}, "Outerprod: no argument given. Usage: Outerprod [OPTION]... valuelist; try --help\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + joined(c.args));
    ScratchDir dir;
    ::mkdir((dir / "sub").c_str(), 0755);
    dir.write("list.txt", kList);
    const std::string fixed = c.tool == "Outerprod" ? "fdata.bin" : c.tool + ".dat";
    dir.write(fixed, "earlier");
    dir.write("kept.dat", "earlier");
    const auto r = dir.run_tool(c.tool, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.read(fixed), "earlier");
    EXPECT_EQ(dir.read("kept.dat"), "earlier");
    EXPECT_FALSE(dir.exists("m.bin"));
  }
}

// The usage check counts only the positional arguments; "-5" is one of them and reaches the
// reading of Nres, as does a negative Nres after "--".
TEST(ToolOptionsTest, PositionalCountAndNegativeNres) {
  const char kUsage[] = " Wrong Input!\n Program ContactPfile Nres\n";
  for (const std::string tool : {"Skewmap", "Falloff"}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-o", "a.dat", "list.txt"}, {"list.txt", "--threads", "2"}, {"--", "list.txt", "3", "-o"}}) {
      SCOPED_TRACE(tool + " " + joined(args));
      ScratchDir dir;
      dir.write("list.txt", kList);
      const auto r = dir.run_tool(tool, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, kUsage);
      EXPECT_FALSE(dir.exists("a.dat"));
    }
  }
  ScratchDir dir;
  dir.write("list.txt", kList);
  auto r = dir.run_tool("Falloff", {"list.txt", "-5", "-o", "f.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("f.dat"), "  0.100000001       1.00000000    \n");  // Nres <= 1: the first line only
  r = dir.run_tool("Skewmap", {"--", "list.txt", "-5"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Skewmap: warning: list.txt: 2 records skipped (an index outside 1 to -5; their indices run from 1 to 3)\n");
  EXPECT_EQ(dir.read("Skewmap.dat"), "");
}

}  // namespace
}  // namespace bead

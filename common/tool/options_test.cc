// Tests of the command line: the reading of options and positional arguments, and the options of
// the built tools (help, version, -o, --threads, standard input, unknown options).
#include "common/tool/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace bead {
namespace {

using Action = CommandLine::Action;
using testing::RunOptions;
using testing::ScratchDir;

CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "Tool");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& a : v) s += "[" + a + "]";
  return s;
}

TEST(CommandLineTest, OptionsAndPositionalArguments) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string positional;  // joined
    std::string output;
    int threads;
  };
  const Case cases[] = {
      {{"list.txt", "300"}, Action::kRun, "[list.txt][300]", "", 0},
      {{"-o", "out.dat", "list.txt", "300"}, Action::kRun, "[list.txt][300]", "out.dat", 0},
      {{"list.txt", "-o", "out.dat", "300"}, Action::kRun, "[list.txt][300]", "out.dat", 0},
      {{"list.txt", "300", "--output", "out.dat"}, Action::kRun, "[list.txt][300]", "out.dat", 0},
      {{"--output=out.dat", "list.txt", "300"}, Action::kRun, "[list.txt][300]", "out.dat", 0},
      {{"-oout.dat", "list.txt"}, Action::kRun, "[list.txt]", "out.dat", 0},
      {{"--output=a=b", "-o", "c", "x"}, Action::kRun, "[x]", "c", 0},  // the last one counts
      {{"-o", "--help", "x"}, Action::kRun, "[x]", "--help", 0},        // a value is taken as it is
      {{"--threads", "8", "list.txt", "--threads=0012", "3"}, Action::kRun, "[list.txt][3]", "", 12},
      {{"--threads=1024"}, Action::kRun, "", "", 1024},
      // Not options: "-" alone, "-" and a non-letter, anything after "--".
      {{"-", "-5"}, Action::kRun, "[-][-5]", "", 0},
      {{"-.5", "-", "-@"}, Action::kRun, "[-.5][-][-@]", "", 0},
      {{"--", "-o", "--help", "--"}, Action::kRun, "[-o][--help][--]", "", 0},
      {{"a", "--", "-h"}, Action::kRun, "[a][-h]", "", 0},
      {{"", " -h"}, Action::kRun, "[][ -h]", "", 0},
      // Help and version: the first of them, or the first error, ends the reading.
      {{"list.txt", "--help", "--bogus"}, Action::kHelp, "", "", 0},
      {{"-h"}, Action::kHelp, "", "", 0},
      {{"-V", "-h"}, Action::kVersion, "", "", 0},
      {{"--version", "x", "y", "z"}, Action::kVersion, "", "", 0},
      {{"-hV"}, Action::kHelp, "", "", 0},
      {{"-Vo"}, Action::kVersion, "", "", 0},
      {{"--bogus", "--help"}, Action::kError, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const CommandLine line = parse(c.args);
    EXPECT_EQ(line.action, c.action) << line.error;
    EXPECT_EQ(joined(line.positional), c.positional);
    if (c.action == Action::kRun) {
      EXPECT_EQ(line.output, c.output);
      EXPECT_EQ(line.threads, c.threads);
    }
  }
}

TEST(CommandLineTest, ErrorsNameTheOptionAndPointToHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"list.txt", "--bogus", "3"}, "unknown option \"--bogus\"; try --help"},
      {{"--bogus=1"}, "unknown option \"--bogus=1\"; try --help"},
      {{"-x"}, "unknown option \"-x\"; try --help"},
      {{"-hx"}, ""},  // help came first
      {{"-Xh"}, "unknown option \"-X\"; try --help"},
      {{"--out", "a"}, "unknown option \"--out\"; try --help"},  // no abbreviations
      {{"--HELP"}, "unknown option \"--HELP\"; try --help"},
      {{"--help=yes"}, "option --help takes no value; try --help"},
      {{"--version="}, "option --version takes no value; try --help"},
      {{"a", "3", "-o"}, "option -o needs a value; try --help"},
      {{"--output"}, "option --output needs a value; try --help"},
      {{"--threads"}, "option --threads needs a value; try --help"},
      {{"-o", ""}, "option -o needs a file name, not an empty one; try --help"},
      {{"--output="}, "option --output needs a file name, not an empty one; try --help"},
      {{"-o", "-"}, "the output cannot go to standard output; give ./- for a file named \"-\"; try --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const CommandLine line = parse(c.args);
    if (c.error.empty()) {
      EXPECT_EQ(line.action, Action::kHelp);
      continue;
    }
    EXPECT_EQ(line.action, Action::kError);
    EXPECT_EQ(line.error, c.error);
    EXPECT_TRUE(line.positional.empty());
  }
  for (const char* n : {"0", "1025", "-1", "+4", " 4", "4 ", "4x", "", "99999999999999999999", "2.0"}) {
    SCOPED_TRACE(std::string("--threads \"") + n + "\"");
    const CommandLine line = parse({"--threads", n});
    EXPECT_EQ(line.action, Action::kError);
    EXPECT_EQ(line.error,
              std::string("--threads needs a whole number from 1 to 1024, not \"") + n + "\"; try --help");
  }
}

TEST(CommandLineTest, HelpAndVersionTexts) {
  ToolInfo info;
  info.name = "Tool";
  info.arguments = "ContactPfile Nres";
  info.summary = "Computes it.\n";
  info.input = "  ContactPfile  the list\n  Nres          the count\n";
  info.output = "  Tool.dat, the result\n";
  info.fixed_output = "Tool.dat";
  info.threads = "read with N threads";
  info.example = "Tool list.txt 3";
  const std::string help = help_text(info);
  EXPECT_TRUE(help.starts_with("Usage: Tool [OPTION]... ContactPfile Nres\nComputes it.\n")) << help;
  for (const char* part : {"\nInput:\n  ContactPfile  the list\n  Nres          the count\n",
                           "\nOutput:\n  Tool.dat, the result\n", "write FILE instead of Tool.dat",
                           "--threads=N    read with N threads\n", "\nExample:\n  Tool list.txt 3\n"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(help.ends_with("See \"man Tool\" for more.\n")) << help;
  EXPECT_EQ(version_text("Tool"), "Tool (beadtools) " BEADTOOLS_VERSION "\n");
}

// ---------------------------------------------------------------------------------------------
// Through the built tools.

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

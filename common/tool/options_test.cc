// Tests of the command line: the reading of options and positional arguments, and the help and
// version texts.
#include "common/tool/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bead {
namespace {

using Action = CommandLine::Action;

// Runs the parser as main() would, with no list options accepted. The arguments are taken by
// value, so the strings behind the pointers live until the call returns.
CommandLine parse(std::vector<std::string> args) {
  // The parser skips argv[0], so a name has to stand there. It must be inserted before the
  // pointers are collected, because inserting can move the strings.
  args.insert(args.begin(), "Tool");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  // A null pointer closes the array as in main()'s argv; the count passed below comes from args
  // and leaves it out.
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data());
}

// The brackets make empty strings and spaces visible: {"", " -h"} becomes "[][ -h]", while an
// empty list becomes "".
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
  // Each row holds the arguments after the program name and the expected outcome. An output of ""
  // and a thread count of 0 stand for options not given, and "--threads=0012" shows both that
  // leading zeros are accepted and that the later value replaces the 8.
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
    // A failure inside the loop then shows the arguments of its row.
    SCOPED_TRACE(joined(c.args));
    const CommandLine line = parse(c.args);
    EXPECT_EQ(line.action, c.action) << line.error;
    // Compared for every action, so the rows for help, version and errors also check that
    // positional arguments read earlier, such as "list.txt", are dropped.
    EXPECT_EQ(joined(line.positional), c.positional);
    // Output and threads are compared only for a run; the rows for the other actions carry
    // placeholders there.
    if (c.action == Action::kRun) {
      EXPECT_EQ(line.output, c.output);
      EXPECT_EQ(line.threads, c.threads);
    }
  }
}

// Compares whole messages, so a change of wording in the parser has to be made here as well. An
// empty expected error marks a row that should end as help.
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
    // For "-hx" the h ends the group before the unknown x is reached.
    if (c.error.empty()) {
      EXPECT_EQ(line.action, Action::kHelp);
      continue;
    }
    EXPECT_EQ(line.action, Action::kError);
    EXPECT_EQ(line.error, c.error);
    // In the first row "list.txt" is read before the error, so this also checks that it is
    // cleared.
    EXPECT_TRUE(line.positional.empty());
  }
  // These are the values just outside the range, signs, spaces, trailing characters and an empty
  // value. The twenty digits are more than 64 bits can hold, so they check that the reading stops
  // before the number overflows.
  for (const char* n : {"0", "1025", "-1", "+4", " 4", "4 ", "4x", "", "99999999999999999999", "2.0"}) {
    SCOPED_TRACE(std::string("--threads \"") + n + "\"");
    // The value is a separate argument, so "-1" also shows that take_value does not mind a leading
    // dash, and "" that an empty value differs from a missing one.
    const CommandLine line = parse({"--threads", n});
    EXPECT_EQ(line.action, Action::kError);
    EXPECT_EQ(line.error,
              std::string("--threads needs a whole number from 1 to 1024, not \"") + n + "\"; try --help");
  }
}

TEST(CommandLineTest, HelpAndVersionTexts) {
  // The options field keeps its default of 0, so the text checked here is that of a tool without
  // list options.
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
  // The parts are searched for one by one, so their order is not checked. The leading newline in
  // the headings makes sure that each starts a line.
  for (const char* part : {"\nInput:\n  ContactPfile  the list\n  Nres          the count\n",
                           "\nOutput:\n  Tool.dat, the result\n", "write FILE instead of Tool.dat",
                           "--threads=N    read with N threads\n", "\nExample:\n  Tool list.txt 3\n"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(help.ends_with("See \"man Tool\" for more.\n")) << help;
  // The expected text uses the same macro as the code, so a new version number needs no change
  // here.
  EXPECT_EQ(version_text("Tool"), "Tool (beadtools) " BEADTOOLS_VERSION "\n");
}

}  // namespace
}  // namespace bead

namespace bead {
namespace {

// The options of a cooler input: the header's examples and their refusals.
TEST(CommandLineTest, CoolerOptions) {
  // In the error rows only the action and the message are compared. The balance column is "weight"
  // wherever no name was given, even without --balance, because that is the field's default.
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string region, balance_column, column;
    bool balance;
    std::string error;
  };
  const Case cases[] = {
      {{"a.cool", "--region=chr2:1,000-9_000"}, Action::kRun, "chr2:1,000-9_000", "weight", "", false, ""},
      {{"--balance", "a.cool"}, Action::kRun, "", "weight", "", true, ""},
      {{"--balance=KR", "--region", "chrX", "a.cool"}, Action::kRun, "chrX", "KR", "", true, ""},
      {{"--column", "weight", "a.cool"}, Action::kRun, "", "weight", "weight", false, ""},
      {{"--region", "chr2:9"}, Action::kError, "", "weight", "", false,
       "--region needs NAME or NAME:START-END (base pairs), not \"chr2:9\"; try --help"},
      {{"--region"}, Action::kError, "", "weight", "", false, "option --region needs a value; try --help"},
      {{"--balance="}, Action::kError, "", "weight", "", true, "option --balance= needs a column name; try --help"},
      {{"--column="}, Action::kError, "", "weight", "", false, "option --column needs a column name; try --help"},
  };
  for (const Case& c : cases) {
    // The first argument is enough to tell most rows apart in a failure message.
    SCOPED_TRACE(c.args[0]);
    const CommandLine line = parse(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.error, c.error);
    // After an error the cooler fields may be partly set, as with "--balance=", which turns
    // balance on before it refuses the empty name.
    if (c.action != Action::kRun) continue;
    EXPECT_EQ(line.cooler.region, c.region);
    EXPECT_EQ(line.cooler.balance, c.balance);
    EXPECT_EQ(line.cooler.balance_column, c.balance_column);
    EXPECT_EQ(line.cooler.column, c.column);
    // Each row that runs gives at least one cooler option, so any() has to be true.
    EXPECT_TRUE(line.cooler.any());
  }
}

// Does the same as parse() but passes on the set of accepted options, which decides whether a list
// option is read or refused as unknown.
CommandLine parse_list_tool(std::vector<std::string> args, unsigned accepted) {
  args.insert(args.begin(), "Tool");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data(), accepted);
}

TEST(CommandLineTest, TheListToolsOptions) {
  const unsigned both = kListOptions | kWindowOption;
  // Both forms of giving a value are mixed with positional arguments, so "9" after "--window=3"
  // must stay positional. --zero-based is left out because it cannot be combined with --bin-size.
  const CommandLine c = parse_list_tool(
      {"l.txt", "--table", "t.tsv", "--window=3", "9", "--bin-size", "20000", "--strict"}, both);
  // A fatal check, since the comparisons below mean nothing if the reading failed; the parser's
  // message is printed with it.
  ASSERT_EQ(c.action, CommandLine::Action::kRun) << c.error;
  EXPECT_EQ(c.positional, (std::vector<std::string>{"l.txt", "9"}));
  EXPECT_EQ(c.list.table, "t.tsv");
  EXPECT_EQ(c.list.window, 3);
  EXPECT_EQ(c.list.bin_size, 20000);
  EXPECT_TRUE(c.list.strict);
  EXPECT_FALSE(c.list.zero_based);
  // "-" is standard output for the table, not an argument; 1000 and 2^31 - 1 are the largest.
  const CommandLine d = parse_list_tool({"--table", "-", "--zero-based", "--window", "1000"}, both);
  EXPECT_EQ(d.list.table, "-");
  EXPECT_TRUE(d.list.zero_based);
  EXPECT_EQ(d.list.window, 1000);
  // The upper limit itself must be accepted and must survive the conversion to 32 bits.
  EXPECT_EQ(parse_list_tool({"--bin-size=2147483647"}, kListOptions).list.bin_size, 2147483647);
  // A tool that does not take them refuses them as unknown.
  EXPECT_EQ(parse_list_tool({"--window=3"}, kListOptions).error, "unknown option \"--window=3\"; try --help");
  // With no bits set, list options are refused with the same message as a misspelt name.
  EXPECT_EQ(parse_list_tool({"--strict"}, 0).error, "unknown option \"--strict\"; try --help");
  // The two bits are independent: accepting --window does not bring --table with it.
  EXPECT_EQ(parse_list_tool({"--table", "t"}, kWindowOption).action, CommandLine::Action::kError);
}

}  // namespace
}  // namespace bead

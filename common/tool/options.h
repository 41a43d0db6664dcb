// The command line of every tool: GNU-style options mixed with the positional arguments, and the
// texts of --help and --version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/parse/column_line.h"

namespace bead {

// What a tool tells about itself for --help and --version.
struct ToolInfo {
  std::string_view name;       // "Skewmap"
  std::string_view arguments;  // the positional arguments of the synopsis: "ContactPfile Nres"
  std::string_view summary;    // what the tool computes, lines ending in '\n'
  std::string_view input;      // the input, two lines ending in '\n'
  std::string_view output;     // the output, lines ending in '\n'
  std::string_view fixed_output;  // the output's fixed name: "Skewmap.dat"
  std::string_view threads;    // what --threads does for this tool, one line without '\n'
  std::string_view example;    // one command line
  unsigned options = 0;        // the options of the list tools it takes (kListOptions, kWindowOption)
};

// The options a tool may take beyond -o, --threads, --help and --version (ToolInfo::options); any
// other tool refuses them as unknown.
inline constexpr unsigned kListOptions = 1u << 0;   // --table, --bin-size, --zero-based, --strict, --columns
inline constexpr unsigned kWindowOption = 1u << 1;  // --window

// Largest W of --window W.
inline constexpr int kMaxWindow = 1000;

// Largest field number of --columns I,J,V.
inline constexpr int kMaxColumn = 1000;

// Largest N of --threads N.
inline constexpr int kMaxThreads = 1024;

// What the command line asks of a cooler input (input/cooler_file.h); refused for a text list.
struct CoolerOptions {
  std::string region;            // --region NAME or NAME:START-END; "" when not given
  bool balance = false;          // --balance or --balance=NAME
  std::string balance_column = "weight";  // NAME of --balance=NAME
  std::string column;            // --column NAME (Outerprod); "" when not given
  // True when any of them was given.
  bool any() const { return !region.empty() || balance || !column.empty(); }
};

// The options of the list tools (kListOptions, kWindowOption).
struct ListOptions {
  std::string table;          // --table FILE, "-" for standard output; "" when not given
  int window = 0;             // --window W, 1 to kMaxWindow; 0 when not given
  std::int32_t bin_size = 0;  // --bin-size BP, 1 to 2^31 - 1; 0 when not given
  bool zero_based = false;    // --zero-based
  bool strict = false;        // --strict
  Columns columns;            // --columns I,J,V, each 1 to kMaxColumn; all 0 when not given
};

// The outcome of reading the command line.
struct CommandLine {
  enum class Action {
    kRun,      // run the tool with the positional arguments
    kHelp,     // -h or --help came first: print the help, status 0
    kVersion,  // -V or --version came first: print the version, status 0
    kError,    // an unknown or misused option: print `error`, status 2
  };
  Action action = Action::kRun;
  std::string error;      // kError: one line, no tool name and no '\n'
  std::string output;     // -o FILE; "" when not given
  int threads = 0;        // --threads N, 1 to kMaxThreads; 0 when not given
  CoolerOptions cooler;   // --region, --balance, --column
  std::vector<std::string> positional;  // the other arguments, in their order

  ListOptions list;       // the list tools' options
};

// Reads argv[1] .. argv[argc - 1] from left to right.  An argument is an option when it starts
// with "--" or with "-" and an ASCII letter; "--" alone ends the options, and every argument
// after it is positional, as is "-" alone and "-5".  Options:
//   -h, --help           help       -V, --version          version
//   -o FILE, -oFILE, --output FILE, --output=FILE          the output's name (the last one given)
//   --threads N, --threads=N                              N a whole number from 1 to kMaxThreads
// and for a cooler input:
//   --region REGION, --region=REGION   NAME or NAME:START-END (',' and '_' between digits)
//   --balance, --balance=NAME          balanced values, by the bins column NAME (weight)
//   --column NAME, --column=NAME       Outerprod's values: the bins column NAME (weight)
// and, for a tool that takes them (`accepted`, a set of ToolInfo::options bits):
//   --table FILE, --table=FILE                            the table's name, "-" standard output
//   --window W, --window=W                                W a whole number from 1 to kMaxWindow
//   --bin-size BP, --bin-size=BP                          BP a whole number from 1 to 2^31 - 1
//   --columns I,J,V, --columns=I,J,V                      three field numbers from 1 to kMaxColumn
//   --zero-based, --strict                                no value; not with --bin-size
// Short options may be grouped ("-ho" is -h then -o).  A value given as the next argument is
// taken whatever it looks like ("-o --help" names the output "--help").  The first help, version
// or error ends the reading:
//   {"Skewmap", "list.txt", "-o", "out.dat", "300"} -> kRun, output "out.dat", {"list.txt", "300"}
//   {"Falloff", "--", "-o", "-5"}                   -> kRun, {"-o", "-5"}
//   {"Skewmap", "-", "-5"}                          -> kRun, {"-", "-5"}
//   {"Skewmap", "--help", "--bogus"}                -> kHelp
//   {"Skewmap", "--bogus", "--help"}                -> kError "unknown option \"--bogus\"; try --help"
//   {"Skewmap", "--threads=0"}                      -> kError
//   {"Outerprod", "-o", ""}                         -> kError (an empty name)
//   {"Falloff", "a.cool", "--region=chr2:1,000-9_000"} -> kRun, region "chr2:1,000-9_000"
//   {"Falloff", "--region", "chr2:9"}               -> kError (not NAME or NAME:START-END)
//   {"Falloff", "--balance", "a.cool"}              -> kRun, balance by "weight", {"a.cool"}
//   {"Skewmap", "--window=3", "l", "9"}, kWindowOption -> kRun, window 3, {"l", "9"}
//   {"Outerprod", "--window=3"}, kListOptions        -> kError "unknown option \"--window=3\"; try --help"
//   {"Falloff", "--bin-size=0"}, kListOptions        -> kError
//   {"Falloff", "--columns=2,5,7"}, kListOptions     -> kRun, columns {2, 5, 7}
//   {"Falloff", "--columns=1,2"}, kListOptions       -> kError
CommandLine parse_command_line(int argc, const char* const* argv, unsigned accepted = 0);

// The text of --help: what the tool computes, the synopsis with the options, the input, the
// output, one example and where to read more.
std::string help_text(const ToolInfo& info);
// The text of --version: "Skewmap (beadtools) 1.1.0\n", the project's version.
std::string version_text(std::string_view tool);

}  // namespace bead

// The command line of every tool: options, positional arguments, and the help and version texts.
#include "common/tool/options.h"

#include <string>
#include <utility>

#include "common/base/text.h"
#include "common/input/cooler_file.h"

#ifndef BEADTOOLS_VERSION
#error "BEADTOOLS_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace bead {

namespace {

using Action = CommandLine::Action;


// The ranges are compared directly, so the answer does not depend on the locale and a byte outside
// ASCII is simply not a letter.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "--x" or "-x" with x a letter; "-", "--" and "-5" are not options.
bool looks_like_option(std::string_view arg) {
  // The length test keeps "--" alone out of this branch; the next line then refuses it too,
  // because its second character is not a letter.
  if (arg.size() > 2 && arg.starts_with("--")) return true;
  return arg.size() >= 2 && arg[0] == '-' && is_ascii_letter(arg[1]);
}

// N of --threads: plain decimal digits, 1 to kMaxThreads ("8" -> 8, "08" -> 8; "0", "-1", "2x",
// " 8" and "1025" -> 0).
int thread_count(std::string_view text) {
  if (text.empty()) return 0;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    // Testing inside the loop keeps n at or below kMaxThreads before each multiplication, so a
    // digit string of any length cannot overflow: "1025" goes 1, 10, 102, 1025 and stops here.
    if (n > kMaxThreads) return 0;
  }
  return n;
}

// A whole number of plain decimal digits from 1 to `largest`, else 0 ("3" -> 3; "0", "-1", "3.5",
// "" and anything above largest -> 0).
std::int64_t whole_number(std::string_view text, std::int64_t largest) {
  // The callers pass a largest of at most 2147483647, so n * 10 + 9 stays far inside 64 bits
  // before the check in the loop refuses it.
  if (text.empty()) return 0;
  std::int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    if (n > largest) return 0;
  }
  return n;
}

// I,J,V of --columns: three whole numbers from 1 to kMaxColumn separated by commas ("2,5,7" ->
// {2, 5, 7}; "1,2", "0,1,2", "1,2,3,4" and "1, 2,3" -> false).
bool column_numbers(std::string_view text, Columns& columns) {
  int n[3];
  for (int k = 0; k < 3; ++k) {
    // The first two numbers end at the next comma and the third takes all that is left. With
    // "1,2,3,4" the third piece is "3,4", whose comma whole_number refuses.
    const std::size_t comma = k < 2 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return false;
    n[k] = static_cast<int>(whole_number(text.substr(0, comma), kMaxColumn));
    if (n[k] == 0) return false;
    text.remove_prefix(k < 2 ? comma + 1 : comma);
  }
  // The result is written only after all three numbers have passed, so a refused text leaves the
  // caller's columns as they were.
  columns = {n[0], n[1], n[2]};
  return true;
}

// Reads the arguments in one pass. The handlers share two pieces of state: next_, which moves past
// each argument used, and result_, whose action doubles as the stop signal. As soon as a handler
// changes the action from kRun, the loops end. A Reader serves for one read(), which moves the
// result out.
class Reader {
 public:
  Reader(int argc, const char* const* argv, unsigned accepted) : argc_(argc), argv_(argv), accepted_(accepted) {}

  CommandLine read() {
    bool options_ended = false;
    // Index 0 is the program's name and is skipped. The action is tested before each argument, so
    // nothing after the first help, version or error is looked at.
    for (next_ = 1; next_ < argc_ && result_.action == Action::kRun;) {
      const std::string_view arg = argv_[next_++];
      // options_ended is tested first, so a second "--" is positional. The explicit test for "--"
      // is needed because looks_like_option says false for it, which would otherwise store it as
      // positional.
      if (options_ended || (arg != "--" && !looks_like_option(arg))) {
        result_.positional.emplace_back(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg.starts_with("--")) {
        long_option(arg.substr(2));
      } else {
        short_options(arg.substr(1));
      }
    }
    // This waits until the loop is over because the two options may come in either order. The test
    // for kRun keeps an earlier error, or a request for help, from being replaced by this message.
    if (result_.action == Action::kRun && result_.list.zero_based && result_.list.bin_size > 0) {
      fail("--zero-based and --bin-size do not go together: positions in base pairs count from 0");
    }
    // Positional arguments read before the stop are dropped: "list.txt --bogus" ends with an error
    // and an empty list.
    if (result_.action != Action::kRun) result_.positional.clear();
    return std::move(result_);
  }

 private:
  // Changing the action is what stops the reading, so callers must return without recording a
  // second message. The hint is added here and must not be part of the message passed in.
  void fail(std::string message) {
    result_.action = Action::kError;
    result_.error = std::move(message) + "; try --help";
  }

  // The value of an option that needs one: attached, else the next argument.
  bool take_value(std::string_view shown, const std::string_view* attached, std::string_view& value) {
    // A null pointer means no value was attached, while a pointer to an empty view means an empty
    // one was. So "--output=" yields "" here and does not swallow the next argument.
    if (attached != nullptr) {
      value = *attached;
      return true;
    }
    if (next_ >= argc_) {
      fail("option " + std::string(shown) + " needs a value");
      return false;
    }
    // Moving next_ on keeps read() from treating the value as an argument of its own.
    value = argv_[next_++];
    return true;
  }

  void set_output(std::string_view shown, std::string_view name) {
    if (name.empty()) return fail("option " + std::string(shown) + " needs a file name, not an empty one");
    // Only the exact name "-" is refused, so "./-" passes as an ordinary file name.
    if (name == "-") return fail("the output cannot go to standard output; give ./- for a file named \"-\"");
    result_.output = name;
  }

  void set_threads(std::string_view value) {
    const int n = thread_count(value);
    if (n == 0) return fail("--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) + ", not " + quoted(value));
    result_.threads = n;
  }

  // The list tools' options (kListOptions, kWindowOption); false when name is none of them.
  bool list_option(std::string_view name, std::string_view shown, const std::string_view* attached) {
    // A name whose bit is not set in accepted_ falls through to the last branch, and long_option
    // then reports it as unknown.
    const bool list = (accepted_ & kListOptions) != 0;
    std::string_view value;
    if (list && (name == "zero-based" || name == "strict")) {
      if (attached != nullptr) {
        fail("option " + std::string(shown) + " takes no value");
      } else {
        (name == "strict" ? result_.list.strict : result_.list.zero_based) = true;
      }
    } else if (list && name == "table") {
      // True here means that the name was recognised, not that it succeeded. The error is already
      // recorded, and false would make long_option replace it with "unknown option".
      if (!take_value(shown, attached, value)) return true;
      if (value.empty()) {
        fail("option --table needs a file name, not an empty one");
      } else {
        result_.list.table = value;
      }
    } else if (list && name == "bin-size") {
      if (!take_value(shown, attached, value)) return true;
      // The limit is the largest std::int32_t, so the cast below loses nothing.
      const std::int64_t n = whole_number(value, 2147483647);
      if (n == 0) {
        fail("--bin-size needs a whole number of base pairs from 1 to 2147483647, not " + quoted(value));
      } else {
        result_.list.bin_size = static_cast<std::int32_t>(n);
      }
    } else if (list && name == "columns") {
      if (!take_value(shown, attached, value)) return true;
      if (!column_numbers(value, result_.list.columns)) {
        fail("--columns needs three field numbers I,J,V from 1 to " + std::to_string(kMaxColumn) + ", not " + quoted(value));
      }
    } else if ((accepted_ & kWindowOption) != 0 && name == "window") {
      if (!take_value(shown, attached, value)) return true;
      const std::int64_t n = whole_number(value, kMaxWindow);
      if (n == 0) {
        fail("--window needs a whole number of beads from 1 to " + std::to_string(kMaxWindow) + ", not " + quoted(value));
      } else {
        result_.list.window = static_cast<int>(n);
      }
    } else {
      return false;
    }
    return true;
  }

  // body is the option after "--": "output=x.dat", "help".
  void long_option(std::string_view body) {
    // The split is at the first '=', so "output=a=b" gives the name "output" and the value "a=b".
    // Without '=' the name is the whole body.
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const std::string_view attached_value = eq == std::string_view::npos ? std::string_view() : body.substr(eq + 1);
    // The pointer refers to a local view, so the handlers may use it only during this call and
    // must copy what they keep.
    const std::string_view* attached = eq == std::string_view::npos ? nullptr : &attached_value;
    const std::string shown = "--" + std::string(name);
    if (name == "help" || name == "version") {
      if (attached != nullptr) return fail("option " + shown + " takes no value");
      result_.action = name == "help" ? Action::kHelp : Action::kVersion;
    } else if (name == "output") {
      std::string_view value;
      if (take_value(shown, attached, value)) set_output(shown, value);
    } else if (name == "threads") {
      std::string_view value;
      if (take_value(shown, attached, value)) set_threads(value);
    } else if (cooler_option(name, shown, attached)) {
    } else if (!list_option(name, shown, attached)) {
      // Both option groups have refused the name by now. The message quotes the whole body, value
      // included, as in "--bogus=1".
      fail("unknown option " + quoted("--" + std::string(body)));
    }
  }

  // The options of a cooler input; false for another name.
  bool cooler_option(std::string_view name, const std::string& shown, const std::string_view* attached) {
    CoolerOptions& cooler = result_.cooler;
    std::string_view value;
    if (name == "region") {
      if (!take_value(shown, attached, value)) return true;
      // The region is parsed only to check its form; what is stored is the text as typed.
      GenomicRegion region;
      if (!parse_region(value, region)) {
        fail("--region needs NAME or NAME:START-END (base pairs), not " + quoted(value));
      } else {
        cooler.region = value;
      }
    } else if (name == "balance") {
      cooler.balance = true;
      // The value is optional, so it counts only when attached. In "--balance a.cool" the file
      // stays a positional argument and the column name is not changed.
      if (attached != nullptr) {
        // fail() returns nothing, so the comma operator supplies the true that marks the name as
        // recognised.
        if (attached->empty()) return fail("option --balance= needs a column name"), true;
        cooler.balance_column = *attached;
      }
    } else if (name == "column") {
      if (!take_value(shown, attached, value)) return true;
      if (value.empty()) return fail("option --column needs a column name"), true;
      cooler.column = value;
    } else {
      return false;
    }
    return true;
  }

  // letters is a group of short options after "-": "h", "oout.dat", "Vh".
  void short_options(std::string_view letters) {
    // The action is tested before each letter, so "hx" ends as help and the x is never examined.
    for (std::size_t i = 0; i < letters.size() && result_.action == Action::kRun; ++i) {
      const char c = letters[i];
      if (c == 'h') {
        result_.action = Action::kHelp;
      } else if (c == 'V') {
        result_.action = Action::kVersion;
      } else if (c == 'o') {
        // Whatever follows the o in the group is its value: "oout.dat" gives "out.dat". An empty
        // rest is passed as null, so that take_value turns to the next argument.
        const std::string_view rest = letters.substr(i + 1);
        std::string_view value;
        if (take_value("-o", rest.empty() ? nullptr : &rest, value)) set_output("-o", value);
        // The rest of the group was the file name; going on would read its characters as options.
        return;
      } else {
        return fail("unknown option " + quoted(std::string("-") + c));
      }
    }
  }

  int argc_;
  const char* const* argv_;
  unsigned accepted_;
  // Index of the next unread argument, advanced by both read() and take_value().
  int next_ = 1;
  CommandLine result_;
};

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, unsigned accepted) {
  return Reader(argc, argv, accepted).read();
}

std::string help_text(const ToolInfo& info) {
  const std::string name(info.name);
  std::string text = "Usage: " + name + " [OPTION]... " + std::string(info.arguments) + "\n";
  text.append(info.summary);
  text += "\nInput:\n";
  text.append(info.input);
  text += "\nOutput:\n";
  text.append(info.output);
  text += "\nOptions:\n";
  text += "  -o, --output=FILE  write FILE instead of " + std::string(info.fixed_output) + " in the current folder\n";
  text += "      --threads=N    " + std::string(info.threads) + "\n";
  // A cooler input (.cool, FILE::GROUP of an .mcool).
  text += "      --region=R     a cooler's chromosome NAME or region NAME:START-END\n";
  if (info.name == "Outerprod") {
    text += "      --column=NAME  a cooler's bins column to multiply (default weight)\n";
  } else {
    text += "      --balance[=NAME]  a cooler's counts balanced by bins column NAME (weight)\n";
  }
  // The help tests the same bits as list_option, so a new list option has to be added in both
  // places.
  if ((info.options & kListOptions) != 0) {
    text += "      --table=FILE   also write a tab-separated table with a header to FILE\n";
    text += "                     (- for standard output)\n";
  }
  if ((info.options & kWindowOption) != 0) {
    // The parser does not fill in this default: without the option, window stays 0.
    text += "      --window=W     sum the W beads on either side (1 to " + std::to_string(kMaxWindow) + ", default 10)\n";
  }
  if ((info.options & kListOptions) != 0) {
    text += "      --bin-size=BP  the indices are positions in base pairs counted from 0:\n";
    // With BP = 10000, positions 0 to 9999 fall in bead 1 and position 25000 in bead floor(2.5) +
    // 1 = 3.
    text += "                     bead = floor(position / BP) + 1\n";
    text += "      --zero-based   the bead indices count from 0\n";
    text += "      --columns=I,J,V  each line is one record of its fields I, J and V\n";
    text += "                     (from 1); the other fields may be any words\n";
    text += "      --strict       a run with a warning about the list, or no record,\n";
    text += "                     writes nothing and ends with status 3\n";
  }
  text += "  -h, --help         print this help and exit\n";
  text += "  -V, --version      print the version and exit\n";
  text += "      --             end the options: every later argument is positional\n";
  text += "\nExample:\n  ";
  text.append(info.example);
  text += "\n\nSee \"man " + name + "\" for more.\n";
  return text;
}

std::string version_text(std::string_view tool) {
  std::string text(tool);
  // The macro must be a string literal, since it is joined to its neighbours during compilation.
  text += " (beadtools) " BEADTOOLS_VERSION "\n";
  return text;
}

}  // namespace bead

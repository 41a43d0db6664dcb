// Writes the synthetic inputs of the benchmark suite, the same bytes for the same seed.
//
//   gen_inputs contacts FILE N B [SEED [LAYOUT]]
//       every pair i < j <= N with j - i <= B, in order of i then j, one line "i j value" each,
//       value = (j - i)^-1.5 times a random factor in [0.5, 1.5), printed like "%.7g":
//       N = 10000, B = 500 gives 4874750 lines, about 109 MB.  LAYOUT rewrites the same list as
//       other programs write it, the value being the double nearest the "%.7g" text:
//         plain   "i j value" as above (the default)
//         e18     numpy.savetxt's default, every column "%.18e" and one blank between:
//                 "1.000000000000000000e+00 2.000000000000000000e+00 1.009406999999999943e+00"
//         g17     "%d\t%d\t%.17g", as pandas and Python's repr write up to 17 digits:
//                 "1\t2\t1.0094069999999999"
//         join    as cooler dump --join lays out the bins of one base pair, the value as plain:
//                 "chr1\t1\t2\tchr1\t2\t3\t1.009407" (--columns 2,5,7 reads the plain list)
//   gen_inputs values FILE n [SEED]
//       n lines of one value each, uniform in [-2, 2), printed like "%.7g"
//
// FILE "-" is standard output.  SEED defaults to 1.  The file is written in large blocks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/synthetic.h"

namespace {

using bead::bench::SplitMix64;

constexpr std::size_t kBlock = std::size_t{1} << 20;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "gen_inputs: %s\n", message.c_str());
  std::exit(2);
}

// Output in blocks of kBlock bytes; any failure ends the program with status 2.
class BlockOut {
 public:
  explicit BlockOut(const std::string& name) : name_(name) {
    if (name == "-") {
      fd_ = 1;
    } else {
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ < 0) fail(name + ": " + std::strerror(errno));
    }
    buf_.resize(kBlock + 256);
  }

  // Room for at least 256 bytes at the returned pointer; commit() what was used.
  char* room() {
    if (used_ >= kBlock) flush();
    return buf_.data() + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buf_.data()); }

  void flush() {
    std::size_t done = 0;
    while (done < used_) {
      ssize_t n = ::write(fd_, buf_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(name_ + ": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

  void close() {
    flush();
    if (fd_ != 1 && ::close(fd_) != 0) fail(name_ + ": " + std::strerror(errno));
  }

 private:
  std::string name_;
  int fd_ = -1;
  std::vector<char> buf_;
  std::size_t used_ = 0;
};

std::int64_t parse_count(const char* text, const char* what) {
  std::string_view s(text);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < 0)
    fail(std::string("bad ") + what + " \"" + text + "\"");
  return v;
}

std::uint64_t parse_seed(int argc, char** argv, int k) {
  if (argc <= k) return 1;
  return static_cast<std::uint64_t>(parse_count(argv[k], "seed"));
}

enum class Layout { kPlain, kE18, kG17, kJoin };

Layout parse_layout(int argc, char** argv, int k) {
  if (argc <= k) return Layout::kPlain;
  const std::string_view name(argv[k]);
  if (name == "plain") return Layout::kPlain;
  if (name == "e18") return Layout::kE18;
  if (name == "g17") return Layout::kG17;
  if (name == "join") return Layout::kJoin;
  fail(std::string("bad layout \"") + argv[k] + "\" (plain, e18, g17 or join)");
}

// The line of the pair as `cooler dump --join` lays it out, with the beads for bins of one base
// pair: "chr1\t<i>\t<i+1>\tchr1\t<j>\t<j+1>\t<value>", the value the plain layout's text; read
// with --columns 2,5,7 it gives the plain list's records.
char* put_join_line(char* p, std::int64_t i, std::int64_t j, double value) {
  for (std::int64_t bead : {i, j}) {
    std::memcpy(p, "chr1\t", 5);
    p = bead::bench::put_integer(p + 5, bead);
    *p++ = '\t';
    p = bead::bench::put_integer(p, bead + 1);
    *p++ = '\t';
  }
  p = bead::bench::put_g7(p, value);
  *p++ = '\n';
  return p;
}

// The line of the pair in one of the other layouts: the value is the double that the plain
// layout's "%.7g" text stands for.
char* put_layout_line(char* p, Layout layout, std::int64_t i, std::int64_t j, double value) {
  if (layout == Layout::kJoin) return put_join_line(p, i, j, value);
  char g7[bead::bench::kMaxFieldChars];
  const char* g7_end = bead::bench::put_g7(g7, value);
  double x = 0.0;
  std::from_chars(g7, g7_end, x);
  char* const limit = p + 3 * bead::bench::kMaxFieldChars;
  if (layout == Layout::kE18) {
    for (double column : {static_cast<double>(i), static_cast<double>(j), x}) {
      p = std::to_chars(p, limit, column, std::chars_format::scientific, 18).ptr;
      *p++ = ' ';
    }
    p[-1] = '\n';
    return p;
  }
  p = bead::bench::put_integer(p, i);
  *p++ = '\t';
  p = bead::bench::put_integer(p, j);
  *p++ = '\t';
  p = std::to_chars(p, limit, x, std::chars_format::general, 17).ptr;
  *p++ = '\n';
  return p;
}

void write_contacts(BlockOut& out, std::int64_t beads, std::int64_t band, std::uint64_t seed,
                    Layout layout) {
  SplitMix64 rng(seed);
  std::vector<double> weight(static_cast<std::size_t>(band) + 1, 0.0);
  for (std::int64_t d = 1; d <= band; ++d)
    weight[static_cast<std::size_t>(d)] = std::pow(static_cast<double>(d), -1.5);
  for (std::int64_t i = 1; i <= beads; ++i) {
    for (std::int64_t j = i + 1; j <= beads && j - i <= band; ++j) {
      double value = weight[static_cast<std::size_t>(j - i)] * (0.5 + rng.unit());
      out.commit(layout == Layout::kPlain ? bead::bench::put_contact_line(out.room(), i, j, value)
                                          : put_layout_line(out.room(), layout, i, j, value));
    }
  }
}

void write_values(BlockOut& out, std::int64_t count, std::uint64_t seed) {
  SplitMix64 rng(seed);
  for (std::int64_t k = 0; k < count; ++k) {
    char* p = bead::bench::put_g7(out.room(), 4.0 * rng.unit() - 2.0);
    *p++ = '\n';
    out.commit(p);
  }
}

void usage() {
  std::fputs(
      "usage: gen_inputs contacts FILE N B [SEED [plain|e18|g17|join]]\n"
      "       gen_inputs values FILE n [SEED]\n",
      stderr);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string_view kind(argv[1]);
  if (kind == "contacts" && argc >= 5 && argc <= 7) {
    std::int64_t beads = parse_count(argv[3], "bead count");
    std::int64_t band = parse_count(argv[4], "band");
    const Layout layout = parse_layout(argc, argv, 6);
    BlockOut out(argv[2]);
    write_contacts(out, beads, band, parse_seed(argc, argv, 5), layout);
    out.close();
  } else if (kind == "values" && (argc == 4 || argc == 5)) {
    std::int64_t count = parse_count(argv[3], "value count");
    BlockOut out(argv[2]);
    write_values(out, count, parse_seed(argc, argv, 4));
    out.close();
  } else {
    usage();
  }
  return 0;
}

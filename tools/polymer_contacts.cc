// Writes the example contact list: contact frequencies of a simulated bead chain with a few loops.
//
//   polymer_contacts [--extruders N] [beads [configurations [seed [output]]]]
//   defaults:        5                300    1000             1     contacts.txt ("-" is standard output)
//
// The model is an ideal (phantom) freely-jointed chain in 3D with unit bonds, folded into loops
// the way loop extrusion folds chromatin.  The chain holds four domains (kDomains).  In each
// configuration N extruders land at random beads of every domain; each grows a loop of
// random size both ways, stopped at the domain's borders; a loop that would cross one already
// made is dropped.  A loop is closed by shifting the bonds between its anchors by their mean, so
// that the anchors meet (a random-walk bridge); that packs the beads inside it closer together.
// Loops pile up against the borders, so beads just inside a border make more contacts towards
// their domain than away from it: the bias that Skewmap's profile shows, positive at a domain's
// start and negative at its end.  With --extruders 0 the chain holds no loop: the same chain as
// a sample whose extruders are gone, with no bias and fewer contacts within the domains.
//
// A pair i < j is in contact in a configuration when the beads lie within kCutoff bond lengths;
// its value is the fraction of configurations in which it is.  One line "i j value" is written
// per pair with a value above zero, in increasing i, then j: "12 40 0.0525".
//
// The output is the same on every platform for the same arguments: std::mt19937_64 is fully
// specified, the random unit vectors come from rejection sampling with exact arithmetic and one
// correctly rounded square root, and no library distribution (whose output may differ between
// standard libraries) is used.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vec {
  double x, y, z;
};

// Domains as fractions of the chain length: loops grow inside a domain and stop at its borders.
struct Domain {
  double start, end;
};
constexpr Domain kDomains[] = {{0.06, 0.19}, {0.25, 0.48}, {0.55, 0.63}, {0.70, 0.93}};
// Extruders loaded into each domain per configuration, unless --extruders says otherwise.
constexpr long long kExtruders = 5;
constexpr long long kMaxExtruders = 1000;

// A loop as the range of bonds [first, last) between its anchors, beads first and last.
struct Range {
  std::size_t first, last;
};
// Contact distance in bond lengths.
constexpr double kCutoff = 1.5;

// A uniform double in [0, 1) from the top 53 bits of one draw.
double uniform(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// A random unit vector, uniform on the sphere: a point uniform in the unit ball, normalised.
Vec unit_vector(std::mt19937_64& rng) {
  for (;;) {
    const double x = 2.0 * uniform(rng) - 1.0;
    const double y = 2.0 * uniform(rng) - 1.0;
    const double z = 2.0 * uniform(rng) - 1.0;
    const double r2 = x * x + y * y + z * z;
    if (r2 > 1e-6 && r2 <= 1.0) {
      const double r = std::sqrt(r2);
      return {x / r, y / r, z / r};
    }
  }
}

// Parses a whole decimal argument into [lo, hi]; false otherwise.
bool parse_count(const char* text, long long lo, long long hi, long long& out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

int usage(const char* why) {
  std::fprintf(stderr,
               "polymer_contacts: %s\n"
               "usage: polymer_contacts [--extruders N] [beads [configurations [seed [output]]]]\n"
               "  extruders per domain 0..1000 (5; 0 for a chain without loops),\n"
               "  beads 2..5000 (300), configurations 1..1000000 (1000), seed (1),\n"
               "  output file or - for standard output (contacts.txt)\n",
               why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long long extruders = kExtruders, beads = 300, configurations = 1000, seed = 1;
  std::string output = "contacts.txt";
  // The option comes first: "--extruders N" or "--extruders=N".
  int first_arg = 1;
  if (argc > 1 && std::strncmp(argv[1], "--extruders", 11) == 0) {
    const char* value = nullptr;
    if (argv[1][11] == '=') {
      value = argv[1] + 12;
      first_arg = 2;
    } else if (argv[1][11] == '\0' && argc > 2) {
      value = argv[2];
      first_arg = 3;
    }
    if (value == nullptr || !parse_count(value, 0, kMaxExtruders, extruders))
      return usage("bad extruder count");
  }
  char** const arg = argv + first_arg;
  const int args = argc - first_arg;
  if (args > 4) return usage("too many arguments");
  if (args > 0 && !parse_count(arg[0], 2, 5000, beads)) return usage("bad bead count");
  if (args > 1 && !parse_count(arg[1], 1, 1000000, configurations))
    return usage("bad configuration count");
  if (args > 2 && !parse_count(arg[2], 0, INT64_MAX, seed)) return usage("bad seed");
  if (args > 3) output = arg[3];

  const auto n = static_cast<std::size_t>(beads);
  std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
  std::vector<Vec> bond(n - 1), pos(n);
  std::vector<Range> loops;
  std::vector<unsigned char> inside(n - 1);
  // counts[i * n + j] for i < j: configurations with beads i and j in contact (0-based).
  std::vector<std::uint32_t> counts(n * n, 0);
  const double cutoff2 = kCutoff * kCutoff;

  for (long long c = 0; c < configurations; ++c) {
    for (auto& b : bond) b = unit_vector(rng);
    // Loops of this configuration as bond ranges [first, last); nested or disjoint, never crossing.
    loops.clear();
    for (const Domain& domain : kDomains) {
      const auto lo = static_cast<std::size_t>(domain.start * static_cast<double>(n - 1));
      const auto hi = static_cast<std::size_t>(domain.end * static_cast<double>(n - 1));
      for (long long k = 0; k < extruders; ++k) {
        // An extruder loaded at a random bead grows a loop both ways until the domain's borders
        // stop it.
        const double centre = static_cast<double>(lo) + uniform(rng) * static_cast<double>(hi - lo);
        const double half = uniform(rng) * static_cast<double>(hi - lo);
        const auto first = static_cast<std::size_t>(std::max(static_cast<double>(lo), centre - half));
        const auto last = static_cast<std::size_t>(std::min(static_cast<double>(hi), centre + half));
        if (last < first + 2) continue;
        bool crosses = false;
        for (const Range& r : loops)
          crosses = crosses || (first < r.last && r.first < last &&
                                !(first <= r.first && r.last <= last) &&
                                !(r.first <= first && last <= r.last)) ||
                    (first == r.first && last == r.last);
        if (!crosses) loops.push_back({first, last});
      }
    }
    // Close the loops from the innermost out.  The bonds of a loop that lie in no loop closed
    // before it are shifted by their mean so that the whole range sums to zero: the anchors meet
    // and the loops already closed inside it stay closed.
    std::sort(loops.begin(), loops.end(), [](const Range& a, const Range& b) {
      return a.last - a.first < b.last - b.first ||
             (a.last - a.first == b.last - b.first && a.first < b.first);
    });
    std::fill(inside.begin(), inside.end(), 0);
    for (const Range& r : loops) {
      Vec sum{0, 0, 0};
      std::size_t free = 0;
      for (std::size_t k = r.first; k < r.last; ++k)
        if (!inside[k]) {
          sum = {sum.x + bond[k].x, sum.y + bond[k].y, sum.z + bond[k].z};
          ++free;
        }
      if (free == 0) continue;
      const double m = static_cast<double>(free);
      const Vec mean{sum.x / m, sum.y / m, sum.z / m};
      for (std::size_t k = r.first; k < r.last; ++k) {
        if (!inside[k]) bond[k] = {bond[k].x - mean.x, bond[k].y - mean.y, bond[k].z - mean.z};
        inside[k] = 1;
      }
    }
    pos[0] = {0, 0, 0};
    for (std::size_t k = 1; k < n; ++k)
      pos[k] = {pos[k - 1].x + bond[k - 1].x, pos[k - 1].y + bond[k - 1].y,
                pos[k - 1].z + bond[k - 1].z};
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        const double dx = pos[i].x - pos[j].x, dy = pos[i].y - pos[j].y, dz = pos[i].z - pos[j].z;
        if (dx * dx + dy * dy + dz * dz <= cutoff2) ++counts[i * n + j];
      }
  }

  std::FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "polymer_contacts: %s: %s\n", output.c_str(), std::strerror(errno));
    return 2;
  }
  const double total = static_cast<double>(configurations);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (const std::uint32_t k = counts[i * n + j]; k > 0)
        std::fprintf(out, "%zu %zu %.6g\n", i + 1, j + 1, static_cast<double>(k) / total);
  const bool failed = std::ferror(out) != 0;
  if ((out == stdout ? std::fflush(out) : std::fclose(out)) != 0 || failed) {
    std::fprintf(stderr, "polymer_contacts: %s: write failed\n", output.c_str());
    return 2;
  }
  return 0;
}

// A cooler matrix file: the layout checked, the region's bins and pixel rows, the bins' columns.
#include "common/input/cooler_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "common/base/io.h"

namespace bead {

namespace {

// The names listed in a message: the first kListed, then how many in all.
constexpr std::size_t kListed = 20;

// Each name gets the prefix, not the list as a whole: names 1000 and 5000 with prefix
// "x::resolutions/" give "x::resolutions/1000, x::resolutions/5000". No names give an empty text.
std::string listed(const std::vector<std::string>& names, std::string_view prefix = {}) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < kListed; ++i) {
    if (i > 0) text += ", ";
    text.append(prefix);
    text += names[i];
  }
  if (names.size() > kListed) text += ", ... (" + std::to_string(names.size()) + " in all)";
  return text;
}

// A number of a region: digits with ',' or '_' between them, at most 18 digits.
bool region_number(std::string_view text, std::int64_t& out) {
  // The ends must be digits, so ",5" and "5_" are refused. Between them separators are skipped
  // wherever they stand: "1,000" and "10_00" both read as 1000. out is written only on success.
  if (text.empty() || text.front() < '0' || text.front() > '9' || text.back() < '0' || text.back() > '9') return false;
  std::int64_t n = 0;
  int digits = 0;
  for (const char c : text) {
    if (c == ',' || c == '_') continue;
    // Leading zeros count as digits too. Eighteen digits stay below 10^18, which an int64 holds,
    // so the multiplication below cannot overflow.
    if (c < '0' || c > '9' || ++digits > 18) return false;
    n = n * 10 + (c - '0');
  }
  out = n;
  return true;
}

// Gives a group one spelling: "/resolutions/1000/" becomes "resolutions/1000", and "/" becomes "".
// The methods below take an empty group to be the file's root.
std::string trimmed_group(std::string_view group) {
  while (!group.empty() && group.front() == '/') group.remove_prefix(1);
  while (!group.empty() && group.back() == '/') group.remove_suffix(1);
  return std::string(group);
}

}  // namespace

// Splits at the first "::"; a name without one is all file, with the root group.
CoolerName split_cooler_name(std::string_view name) {
  const std::size_t sep = name.find("::");
  if (sep == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, sep)), trimmed_group(name.substr(sep + 2))};
}

// False covers every failure alike: a file that cannot be opened, one shorter than the signature,
// and one that starts with other bytes. Only the bytes at offset 0 are looked at.
bool names_hdf5_file(const std::string& name) {
  if (name == "-") return false;
  const std::string file = split_cooler_name(name).file;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[kHdf5Signature.size()];
  const ssize_t got = pread_all(fd, head, sizeof head, 0);
  ::close(fd);
  // The count is compared first, so a partly filled head is never examined.
  return got == static_cast<ssize_t>(sizeof head) && has_hdf5_signature(std::string_view(head, sizeof head));
}

// Reads "chr2" as a whole chromosome and "chr2:1,000-2,000" as start 1000, end 2000. Whether start
// lies before end is left to select(). After false, out is not what the caller passed in: it has
// been reset and may already hold a start.
bool parse_region(std::string_view text, GenomicRegion& out) {
  // The path without a colon sets just chrom, so its other fields are the defaults given here.
  out = GenomicRegion{};
  // The last colon separates the span, so a chromosome name may itself hold colons: "a:b:5-10" is
  // 5 to 10 on "a:b". Once there is a colon, a span with a dash must follow it.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    if (text.empty()) return false;
    out.chrom = text;
    return true;
  }
  const std::string_view chrom = text.substr(0, colon);
  const std::string_view span = text.substr(colon + 1);
  const std::size_t dash = span.find('-');
  if (chrom.empty() || dash == std::string_view::npos) return false;
  if (!region_number(span.substr(0, dash), out.start) || !region_number(span.substr(dash + 1), out.end)) return false;
  out.chrom = chrom;
  out.whole = false;
  return true;
}

// inside is relative to the cooler's group. Existence is asked first, so that a missing dataset, a
// failure of the library and a dataset of the wrong shape each get their own message.
Status CoolerFile::open_column(const std::string& inside, Hdf5Dataset& out) const {
  if (!file_.exists(path(inside))) return fail("not a complete cooler: no dataset " + inside);
  Status opened = file_.dataset(path(inside), out);
  // HDF5's library, handed the file, could not open it: that failure says why.
  if (!opened && !file_.hdf5_status()) return file_.hdf5_status();
  if (!opened) return fail(inside + " is not a one-dimensional dataset");
  return Status::ok();
}

// Goes from the coarse checks to the fine ones, so the first failure is the most telling. The
// other methods rely on what it leaves: bins_, the pixel columns held open, and a chrom_offset_
// that is sorted, runs from 0 to bins_ and has one entry more than there are chromosomes.
Status CoolerFile::open(const std::string& name) {
  name_ = name;
  const CoolerName parts = split_cooler_name(name);
  group_ = parts.group;
  Status opened = file_.open(parts.file);
  if (!opened) return opened;
  if (!group_.empty() && !file_.is_group(group_)) return Status::failure(parts.file + ": no group " + group_ + " in it");

  // One of the four is enough to go on: open_column() then names the dataset that is missing,
  // which says more than "not a cooler".
  const bool any = file_.exists(path("pixels")) || file_.exists(path("bins")) || file_.exists(path("chroms")) ||
                   file_.exists(path("indexes"));
  if (!any) {
    if (file_.is_group(path("resolutions"))) {
      std::vector<std::string> resolutions = file_.members(path("resolutions"));
      // Compared as numbers, 5000 comes before 10000; as text it would come after. Names that do
      // not start with a number count as 0.
      std::stable_sort(resolutions.begin(), resolutions.end(), [](const std::string& a, const std::string& b) {
        return std::strtoll(a.c_str(), nullptr, 10) < std::strtoll(b.c_str(), nullptr, 10);
      });
      // The prefix makes each entry a name that can be passed back: "x" lists
      // "x::resolutions/1000", while "x::a" lists "x::a/resolutions/1000".
      return fail("a multi-resolution cooler; name one of its resolutions: " +
                  listed(resolutions, name + (group_.empty() ? "::" : "/") + "resolutions/"));
    }
    return fail("an HDF5 file, but not a cooler (no chroms, bins, pixels or indexes)");
  }

  // These serve the checks and the chromosome table, then go; the four columns read later are
  // members.
  Hdf5Dataset names, lengths, chrom, start, end, chrom_offset;
  for (auto [inside, column] : {std::pair<const char*, Hdf5Dataset*>{"chroms/name", &names},
                                {"chroms/length", &lengths},
                                {"bins/chrom", &chrom},
                                {"bins/start", &start},
                                {"bins/end", &end},
                                {"pixels/bin1_id", &bin1_},
                                {"pixels/bin2_id", &bin2_},
                                {"pixels/count", &count_},
                                {"indexes/chrom_offset", &chrom_offset},
                                {"indexes/bin1_offset", &bin1_offset_}}) {
    Status found = open_column(inside, *column);
    if (!found) return found;
    if (column != &names && !column->is_numeric()) return fail(std::string(inside) + " does not hold numbers");
  }
  // Columns of one table have one length.
  const auto same_length = [&](const Hdf5Dataset& a, const Hdf5Dataset& b) -> Status {
    if (a.length() == b.length()) return Status::ok();
    // Cuts the group and its slash off the path: with "resolutions/1000", 16 characters and one
    // more, leaving "bins/start".
    return fail(b.path().substr(group_.empty() ? 0 : group_.size() + 1) + " holds " + std::to_string(b.length()) +
                " elements, " + a.path().substr(group_.empty() ? 0 : group_.size() + 1) + " " + std::to_string(a.length()));
  };
  for (const auto& [a, b] : {std::pair<const Hdf5Dataset*, const Hdf5Dataset*>{&names, &lengths},
                             {&chrom, &start},
                             {&chrom, &end},
                             {&bin1_, &bin2_},
                             {&bin1_, &count_}}) {
    Status same = same_length(*a, *b);
    if (!same) return same;
  }
  bins_ = static_cast<std::int64_t>(start.length());
  // Chromosome c owns bins [offset[c], offset[c + 1]), so 3 chromosomes need 4 entries. This also
  // means there is at least one entry for front() and back() below.
  if (chrom_offset.length() != names.length() + 1) {
    return fail("indexes/chrom_offset holds " + std::to_string(chrom_offset.length()) + " elements for " +
                std::to_string(names.length()) + " chromosomes");
  }
  if (bin1_offset_.length() != start.length() + 1) {
    return fail("indexes/bin1_offset holds " + std::to_string(bin1_offset_.length()) + " elements for " +
                std::to_string(bins_) + " bins");
  }
  Status read = names.read_strings(chrom_names_);
  if (!read) return read;
  chrom_lengths_.resize(lengths.length());
  read = lengths.read(0, lengths.length(), chrom_lengths_.data());
  if (!read) return read;
  chrom_offset_.resize(chrom_offset.length());
  read = chrom_offset.read(0, chrom_offset.length(), chrom_offset_.data());
  if (!read) return read;
  // Equal neighbours pass: 0, 5, 5, 9 is right for 9 bins, the second chromosome having none.
  // bin_layout() searches this table by bisection and needs the order.
  if (chrom_offset_.front() != 0 || chrom_offset_.back() != bins_ ||
      !std::is_sorted(chrom_offset_.begin(), chrom_offset_.end())) {
    return fail("indexes/chrom_offset does not run from 0 to the " + std::to_string(bins_) + " bins in order");
  }
  return Status::ok();
}

// Element i of both vectors is bin bins.first + i. The count is cast to unsigned, so bins.end must
// not lie before bins.first.
Status CoolerFile::bin_bounds(const BinRange& bins, std::vector<std::int64_t>& starts,
                              std::vector<std::int64_t>& ends) const {
  Hdf5Dataset start_column, end_column;
  Status opened = open_column("bins/start", start_column);
  if (opened) opened = open_column("bins/end", end_column);
  if (!opened) return opened;
  const std::uint64_t n = static_cast<std::uint64_t>(bins.count());
  starts.resize(n);
  ends.resize(n);
  Status read = start_column.read(static_cast<std::uint64_t>(bins.first), n, starts.data());
  if (read) read = end_column.read(static_cast<std::uint64_t>(bins.first), n, ends.data());
  return read;
}

// Without a region the file must hold a single chromosome. out is first set to the whole
// chromosome and then narrowed, so it may have changed even when a failure is returned.
Status CoolerFile::select(const GenomicRegion* region, BinRange& out) const {
  const std::string held = " (it holds " + listed(chrom_names_) + ")";
  std::size_t c = 0;
  if (region == nullptr) {
    if (chrom_names_.size() != 1) {
      return fail("holds " + std::to_string(chrom_names_.size()) +
                  " chromosomes: choose one with --region NAME or NAME:START-END" + held);
    }
  } else {
    const auto it = std::find(chrom_names_.begin(), chrom_names_.end(), region->chrom);
    if (it == chrom_names_.end()) return fail("no chromosome " + region->chrom + held);
    c = static_cast<std::size_t>(it - chrom_names_.begin());
  }
  out = {chrom_offset_[c], chrom_offset_[c + 1]};
  if (region == nullptr || region->whole) {
    if (out.count() == 0) return fail("chromosome " + chrom_names_[c] + " has no bins");
    return Status::ok();
  }
  const std::string interval =
      region->chrom + ":" + std::to_string(region->start) + "-" + std::to_string(region->end);
  if (region->start >= region->end) return fail("the region " + interval + " is empty or inverted");
  // Only the start is held against the chromosome's length; an end beyond it just takes the bins
  // up to the last.
  if (region->start >= chrom_lengths_[c]) {
    return fail("the region " + interval + " starts beyond the end of " + chrom_names_[c] + " (" +
                std::to_string(chrom_lengths_[c]) + " bp)");
  }
  // The bins overlapping [start, end): start < region end and end > region start.
  std::vector<std::int64_t> s, e;
  if (Status read = bin_bounds(out, s, e); !read) return read;
  const std::uint64_t n = s.size();
  // Positions within the chromosome, hi one past the last overlap. With bins of 1000 from 0, the
  // region 1500-3000 takes bins 1 and 2 (bin 3 starts at 3000, not before it), so lo is 1 and hi
  // 3; a chromosome whose first bin is 40 then gives 41 to 43.
  std::int64_t lo = -1, hi = -1;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (s[i] < region->end && e[i] > region->start) {
      if (lo < 0) lo = static_cast<std::int64_t>(i);
      hi = static_cast<std::int64_t>(i) + 1;
    }
  }
  if (lo < 0) return fail("no bins overlap the region " + interval);
  out = {out.first + lo, out.first + hi};
  return Status::ok();
}

// A bin_size of 0 with an ok status means that no one size fits the bins; a failure means that
// they could not be read.
Status CoolerFile::bin_layout(const BinRange& bins, std::int64_t& bin_size, std::int64_t& first_start) const {
  bin_size = 0;
  first_start = 0;
  if (bins.count() <= 0) return Status::ok();
  std::vector<std::int64_t> s, e;
  std::int64_t attribute = 0;
  // A positive attribute is taken at its word, and only the first bin is read for its start.
  // Otherwise the size is worked out from all the bins below.
  if (file_.integer_attribute(group_.empty() ? "/" : group_, "bin-size", attribute) && attribute > 0) {
    if (Status read = bin_bounds({bins.first, bins.first + 1}, s, e); !read) return read;
    first_start = s[0];
    bin_size = attribute;
    return Status::ok();
  }
  if (Status read = bin_bounds(bins, s, e); !read) return read;
  const std::uint64_t n = s.size();
  first_start = s[0];
  const std::int64_t size = e[0] - s[0];
  if (size <= 0) return Status::ok();
  // The region lies in one chromosome: only its last bin may end the chromosome.
  const bool ends_chromosome = std::binary_search(chrom_offset_.begin(), chrom_offset_.end(), bins.end);
  for (std::uint64_t i = 0; i < n; ++i) {
    const bool last_of_chromosome = ends_chromosome && i + 1 == n;
    const std::int64_t length = e[i] - s[i];
    // Bins must follow each other without gaps from s[0]. 0-1000, 1000-2000, 2000-2300 gives 1000
    // if the chromosome ends there, and 0 if more of its bins follow.
    if (s[i] != s[0] + static_cast<std::int64_t>(i) * size || length > size || (length != size && !last_of_chromosome)) {
      return Status::ok();
    }
  }
  bin_size = size;
  return Status::ok();
}

Status CoolerFile::pixel_rows(const BinRange& bins, std::uint64_t& begin, std::uint64_t& end) const {
  std::int64_t at[1] = {0};
  Status read = bin1_offset_.read(static_cast<std::uint64_t>(bins.first), 1, at);
  const std::int64_t first = at[0];
  if (read) read = bin1_offset_.read(static_cast<std::uint64_t>(bins.end), 1, at);
  if (!read) return read;
  const std::int64_t last = at[0];
  // The signs are settled before the cast: last is at least first, which is at least 0.
  if (first < 0 || last < first || static_cast<std::uint64_t>(last) > pixel_count()) {
    return fail("indexes/bin1_offset gives pixels " + std::to_string(first) + " to " + std::to_string(last) +
                " of " + std::to_string(pixel_count()));
  }
  begin = static_cast<std::uint64_t>(first);
  end = static_cast<std::uint64_t>(last);
  return Status::ok();
}

Status CoolerFile::bin_column(const std::string& column, const BinRange& bins, std::vector<double>& out,
                              bool& divisive) const {
  const std::string inside = "bins/" + column;
  // A slash is refused, so the name can only be a direct member of bins.
  if (column.empty() || column.find('/') != std::string::npos || !file_.exists(path(inside))) {
    return fail("no bins column " + column + " (its columns: " + listed(file_.members(path("bins"))) + ")");
  }
  Hdf5Dataset values;
  Status opened = open_column(inside, values);
  if (!opened) return opened;
  if (!values.is_numeric()) return fail(inside + " does not hold numbers");
  // open() compared the lengths of the required columns only; this one must match too, for row i
  // to belong to bin i.
  if (values.length() != static_cast<std::uint64_t>(bins_)) {
    return fail(inside + " holds " + std::to_string(values.length()) + " elements, bins/start " + std::to_string(bins_));
  }
  out.resize(static_cast<std::size_t>(bins.count()));
  divisive = values.flag_attribute("divisive_weights");
  return values.read(static_cast<std::uint64_t>(bins.first), static_cast<std::uint64_t>(bins.count()), out.data());
}

}  // namespace bead

// Fuzzes the contact list read in blocks on several threads against the one-thread reader.
//
// Input: the first byte picks the block size (1 to 64 bytes, or 1 to 16 KiB when its top bit is
// set), the second the worker count (2 to 5), how the blocks are read (at offsets, in turn, in
// turn after a prefix) and the chunks a block read at offsets is read in (1 to 127 bytes, or the
// usual size); the rest is the list, when it does not look compressed.  Checked: the
// records (bit for bit), their count, the unrepresentable count and the warning lines, with their
// line numbers, are the same.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/contacts/contact_list.h"
#include "common/contacts/read_plan.h"
#include "common/tool/contact_tool.h"
#include "common/input/input_source.h"
#include "common/tool/frame.h"
#include "fuzz/fuzz_check.h"

namespace {

struct Outcome {
  std::vector<std::uint32_t> words;  // first, second, value bits of every record
  std::int64_t count = 0;
  std::int64_t unrepresentable = 0;
  std::string err;
};

// The list's file, removed when the fuzzer ends.
struct ListFile {
  std::string path = "/tmp/fuzz_contact_blocks." + std::to_string(::getpid()) + ".txt";
  ~ListFile() { ::unlink(path.c_str()); }
};

const std::string& list_path() {
  static const ListFile file;
  return file.path;
}

// The warnings go to standard error: while the list is read, that is a memory file read back after.
Outcome run(const bead::ListReadPlan& plan) {
  static char name[] = "Falloff";
  static char* argv[] = {name, nullptr};
  static bead::ToolFrame frame("Falloff", 1, argv);
  Outcome o;
  const int capture = ::memfd_create("stderr", 0);
  FUZZ_CHECK(capture >= 0, "memfd_create failed");
  const int saved = ::dup(2);
  ::dup2(capture, 2);
  {
    bead::ContactListReader reader(frame.open_input(list_path()), plan);
    reader.for_each([&](const bead::ContactRecord& r) {
      o.words.push_back(static_cast<std::uint32_t>(r.first));
      o.words.push_back(static_cast<std::uint32_t>(r.second));
      o.words.push_back(std::bit_cast<std::uint32_t>(r.value));
    });
    bead::close_list(frame, reader);
    o.count = reader.records();
    o.unrepresentable = reader.unrepresentable();
  }
  ::dup2(saved, 2);
  ::close(saved);
  char buf[4096];
  ssize_t got;
  ::lseek(capture, 0, SEEK_SET);
  while ((got = ::read(capture, buf, sizeof buf)) > 0) o.err.append(buf, static_cast<std::size_t>(got));
  ::close(capture);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // A compressed list that is corrupt ends the run (status 2) on any number of threads alike.
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  if (bead::sniff_format(text.substr(0, bead::InputSource::kSniffBytes)) != bead::InputFormat::kPlain) return 0;
  bead::ListReadPlan plan;
  plan.block_size = (data[0] & 0x80) ? 1 + (data[0] & 0x7F) * 128 : 1 + data[0] % 64;
  plan.workers = 2 + data[1] % 4;
  const int way = (data[1] >> 2) % 3;
  plan.by_offset = way == 0;
  if (const int chunk = data[1] >> 4; chunk < 15) plan.chunk_size = 1 + static_cast<std::size_t>(chunk) * 9;
  plan.prefix = way == 2 ? 2 * plan.block_size + data[1] % 7 : 0;
  {
    std::FILE* f = std::fopen(list_path().c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot create %s", list_path().c_str());
    FUZZ_CHECK(std::fwrite(data + 2, 1, size - 2, f) == size - 2 && std::fclose(f) == 0, "cannot write the list");
  }
  const Outcome one = run(bead::ListReadPlan{});
  const Outcome many = run(plan);
  FUZZ_CHECK(many.words.size() == one.words.size() && many.count == one.count &&
                 many.unrepresentable == one.unrepresentable,
             "block %zu, %d workers, way %d: %zu records (%lld counted, %lld unrepresentable); one thread: "
             "%zu (%lld, %lld)",
             plan.block_size, plan.workers, way, many.words.size() / 3, static_cast<long long>(many.count),
             static_cast<long long>(many.unrepresentable), one.words.size() / 3, static_cast<long long>(one.count),
             static_cast<long long>(one.unrepresentable));
  for (std::size_t i = 0; i < one.words.size(); ++i) {
    FUZZ_CHECK(many.words[i] == one.words[i], "block %zu, %d workers, way %d: record %zu differs", plan.block_size,
               plan.workers, way, i / 3 + 1);
  }
  FUZZ_CHECK(many.err == one.err, "block %zu, %d workers, way %d: warnings \"%s\", one thread \"%s\"",
             plan.block_size, plan.workers, way, many.err.c_str(), one.err.c_str());
  return 0;
}

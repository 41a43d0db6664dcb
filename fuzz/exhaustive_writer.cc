// Checks the real field of every one of the 2^32 binary32 bit patterns against the C library's
// "%.8E" re-laid into the field, and reads every finite field back to the same bits; on all cores.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/parse/freeform_read.h"
#include "common/output/freeform_write.h"
#include "fuzz/reference_format.h"

namespace {

// Held in 64 bits because 2^32 is one more than a 32-bit counter can reach; the end of the last
// chunk is exactly this value.
constexpr std::uint64_t kPatterns = std::uint64_t{1} << 32;
constexpr std::uint64_t kChunk = std::uint64_t{1} << 22;  // patterns a worker takes at a time
// 2^32 / 2^22 = 1024 with no remainder, so whole chunks cover every pattern and no tail needs
// handling.
constexpr std::uint64_t kChunks = kPatterns / kChunk;

struct Mismatch {
  std::uint32_t bits = 0;
  std::string got;
  std::string want;
  std::string what;
};

// Runs past kChunks at the end, since each worker that runs out of work has taken one number too
// many.
std::atomic<std::uint64_t> next_chunk{0};
std::atomic<std::uint64_t> chunks_done{0};
std::atomic<bool> failed{false};
std::mutex first_mutex;
Mismatch first;

// Only the first caller finds failed still false and stores its mismatch. The flag goes up before
// first is filled, so seeing failed set is not enough to read first without the lock.
void report(std::uint32_t bits, std::string_view got, std::string_view want, const char* what) {
  std::lock_guard<std::mutex> lock(first_mutex);
  if (!failed.exchange(true)) first = {bits, std::string(got), std::string(want), what};
}

// Trims the blanks around the text of a field.
std::string_view trimmed(std::string_view field) {
  // The field must hold a non-blank character: with none, b is npos and substr throws. For "  1.5
  // ", b = 2 and e = 4 give a length of 3.
  const auto b = field.find_first_not_of(' ');
  const auto e = field.find_last_not_of(' ');
  return field.substr(b, e - b + 1);
}

void check_range(std::uint64_t begin, std::uint64_t end) {
  char got[bead::kRealFieldWidth];
  char want[bead::reference::kField];
  for (std::uint64_t b = begin; b < end; ++b) {
    const auto bits = static_cast<std::uint32_t>(b);
    const float x = std::bit_cast<float>(bits);
    bead::format_real(x, got);
    bead::reference::real_field(x, want);
    const std::string_view g(got, sizeof got);
    if (g != std::string_view(want, sizeof want)) {
      report(bits, g, std::string_view(want, sizeof want), "field differs from the reference");
      return;
    }
    // These are compared as text only, because a NaN's payload bits cannot be recovered from its
    // field.
    if (std::isnan(x) || std::isinf(x)) continue;
    float back = 0.0f;
    // Comparing bits rather than values also catches a lost sign on zero, as -0.0f == 0.0f.
    if (!bead::parse_real_token(trimmed(g), back) || std::bit_cast<std::uint32_t>(back) != bits) {
      char text[64];
      std::snprintf(text, sizeof text, "read back as 0x%08x", std::bit_cast<std::uint32_t>(back));
      report(bits, g, text, "field does not read back to the same bits");
      return;
    }
  }
}

void worker() {
  // The flag is looked at only between chunks, so after a mismatch the other workers still finish
  // the chunk they hold.
  while (!failed.load(std::memory_order_relaxed)) {
    const std::uint64_t c = next_chunk.fetch_add(1);
    if (c >= kChunks) return;
    check_range(c * kChunk, (c + 1) * kChunk);
    // A chunk abandoned at a mismatch is counted too, so a full count alone does not mean success;
    // main tests failed as well.
    chunks_done.fetch_add(1);
  }
}

}  // namespace

int main() {
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("exhaustive_writer: %llu bit patterns on %u threads\n",
              static_cast<unsigned long long>(kPatterns), cores);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < cores; ++i) threads.emplace_back(worker);

  std::uint64_t shown = 0;
  while (chunks_done.load() < kChunks && !failed.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t percent = chunks_done.load() * 100 / kChunks;
    if (percent >= shown + 5) {
      // Rounds down to a multiple of 5: at 13 percent it prints 10, and the next line comes at 15
      // or more.
      shown = percent - percent % 5;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("  %3llu%%  %.1f s\n", static_cast<unsigned long long>(shown), s);
      std::fflush(stdout);
    }
  }
  // Joining ends all writes to first, which is then read below without first_mutex.
  for (auto& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (failed.load()) {
    std::printf("MISMATCH at bits 0x%08x (%.9g): %s\n  got  \"%s\"\n  want \"%s\"\n", first.bits,
                static_cast<double>(std::bit_cast<float>(first.bits)), first.what.c_str(),
                first.got.c_str(), first.want.c_str());
    return 1;
  }
  std::printf("exhaustive_writer: all %llu bit patterns match; %.1f s\n",
              static_cast<unsigned long long>(kPatterns), seconds);
  return 0;
}

// The read plan of a contact list, from the facts about the list and the run.
#include "common/contacts/read_plan.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "common/contacts/record_map.h"
#include "common/input/input_source.h"
#include "common/parse/freeform_read.h"

namespace bead {

// The prefix holds the bytes the warnings may quote and the bytes the format was sniffed from.
static_assert(ListReadPlan::kLeastPrefix >= FreeFormReader::kHeadBytes + InputSource::kSniffBytes);

namespace {

// A plain list that is a pipe, a terminal or a socket: a read of it waits for a writer.
bool waits_for_writer(const ListFacts& list) {
  return !list.compressed &&
         (list.descriptor == Descriptor::kPipe || list.descriptor == Descriptor::kOtherStream);
}

// A plain regular file's text is its bytes after text_start: the workers may read them at their
// offsets.  Standard input is read from where it stands, which need not be the file's start.
bool readable_at_offsets(const ListFacts& list) {
  return list.descriptor == Descriptor::kRegularFile && !list.compressed && !list.standard_input;
}

}  // namespace

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

std::size_t test_block_bytes() {
  const char* const test = std::getenv("BEADTOOLS_TEST_BLOCK_BYTES");
  if (test == nullptr) return 0;
  const std::string_view text(test);
  std::size_t bytes = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  return ec == std::errc() && end == text.data() + text.size() ? bytes : 0;
}

ListReadPlan complete_plan(ListReadPlan plan, const ListFacts& list) {
  if (plan.by_offset) {
    plan.text_start = list.text_start;
    plan.file_size = list.size;
  } else {
    plan.wait_for_writer = waits_for_writer(list);
  }
  return plan;
}

ListReadPlan plan_list_read(const ListFacts& list, const ReadResources& run) {
  ListReadPlan plan;
  if (run.threads_asked == 1) return plan;
  const int cores = run.cores;
  // A list decoded on one thread is parsed on the caller's thread beside the decoder's; one decoded
  // on several, by as many workers as parse at their pace at most.
  const bool by_default = run.threads_asked <= 0 && run.test_block_bytes == 0;
  if (by_default && list.parse_threads_at_pace == 1) return plan;
  plan.workers =
      run.threads_asked > 0 ? run.threads_asked : std::min(cores <= 2 ? cores : cores - 1, kMaxDefaultWorkers);
  if (by_default && list.parse_threads_at_pace > 1) plan.workers = std::min(plan.workers, list.parse_threads_at_pace);
  plan.spare_cores = cores - plan.workers - 1;
  const bool by_offset = readable_at_offsets(list);
  if (run.test_block_bytes > 0) {
    plan.workers = std::max(plan.workers, 2);
    plan.spare_cores = kMaxLanes;
    plan.block_size = run.test_block_bytes;
    if (by_offset) {
      plan.by_offset = true;
    } else {
      plan.prefix = 4 * run.test_block_bytes;
    }
    return complete_plan(plan, list);
  }
  if (plan.workers < 2) return ListReadPlan{};
  if (by_offset) {
    if (list.size < kParallelBreakEven) plan.workers = 0;
    plan.by_offset = true;
  } else {
    // A compressed file of a fourth of the break-even size decodes to more than it.
    const bool proved_long = list.compressed && list.descriptor == Descriptor::kRegularFile &&
                             list.size >= kParallelBreakEven / 4;
    plan.prefix = proved_long ? 0 : kParallelBreakEven;
    plan.widen_pipe = list.descriptor == Descriptor::kPipe;
  }
  return complete_plan(plan, list);
}

}  // namespace bead

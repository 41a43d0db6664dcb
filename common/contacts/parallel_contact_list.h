// A large contact list read on several cores: worker threads cut it into blocks and parse the
// plain lines of each ahead; the caller's thread hands the records over strictly in file order.
//
// A block is a run of bytes of the list, cut where the block size says, not at a line feed; the
// blocks start after a short prefix (the list's first bytes, which the warnings may quote).  A
// worker parses a block speculatively from just after its first line feed with
// plain_contact_line, until the first line that reader does not take.  Those records are exactly
// the ones the statement reader would give, provided that the statement reader really stands
// between records at that line start; the caller checks this as it goes: its statement reader
// reads the bytes the workers did not take (the line spread over two blocks, lines of other
// shapes, records spread over lines) through stream(), and whenever that reader has just finished
// a record exactly at the point where a block's parse starts, the block's records are handed over
// instead of read again.  Anywhere else the parse is discarded, and the statement reader reads on.
// So the records, their order, the counts, the line numbers and where reading stops are those of
// one thread, whatever the block size and the number of workers.
//
//   blocks of 8 bytes: a block "0.25\n5 6" is parsed from "5 6" and takes no record (the line goes
//   on in the next block), so the statement reader reads "5 6 1\n" across the cut; the block after
//   it, " 1\n7 8 1\n", is parsed from "7 8 1\n": (7, 8, 1), handed over without a statement.
//
// The workers map the records they parse (record_map.h): a block carries the items kept and the
// tally of its records, both dropped with the block when its parse is discarded.
//
// A plain file is read at the blocks' offsets, by the workers at once, each block a chunk at a
// time into the worker's own window (64 KiB), parsed while the chunk is in the worker's caches;
// the block keeps only its head (up to its parse's start) and its tail (from where its parse
// stopped), and reads its middle again from the file if the statement reader needs it after all.
// Other lists (pipes, decompressed input) are read in turn, a whole block at a time.
//
// Memory: at most min(workers, kMaxWorkers) + kSpareBlocks (kSpareBlocksAtOffsets) blocks are in
// flight, each with the items mapped from it (at most one per 6 bytes of text, 0.4 MiB of 8-byte
// items for usual lines in a block of 1 MiB) and, read in turn, its block_size bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/input/byte_source.h"
#include "common/parse/contact_line.h"
#include "common/contacts/record_map.h"

namespace bead {

class FreeFormReader;
class InputFile;
class ToolFrame;

// How a list is read: workers < 2 is the one-thread reader.
struct ListReadPlan {
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  int workers = 0;
  std::size_t block_size = kBlockSize;
  // A block read at offsets is read and parsed this many bytes at a time, which stay in the
  // worker's caches between the two.
  static constexpr std::size_t kChunkSize = std::size_t{64} << 10;
  std::size_t chunk_size = kChunkSize;
  // Bytes read straight through, on the caller's thread alone, before the blocks start (at least
  // 32): a list of unknown size (a pipe, a decoder) pays for the threads only once it has proved
  // long.
  std::uint64_t prefix = 0;
  // A plain regular file read with pread(2) at the blocks' offsets (its text starts after a
  // leading byte-order mark), by the workers at the same time; false reads the source in turn,
  // one block after another.
  bool by_offset = false;
  // A pipe (or terminal, or socket) read in turn: the workers wait for it to be readable before
  // each read, so that stop() can call off a worker that waits for bytes a writer has not sent;
  // -1 for sources whose reads do not wait on a writer.
  int wait_fd = -1;
  // Cores left beside the workers and the caller's thread: a record map's lanes (apply_lanes.h)
  // get threads of their own when there are enough of them, else the caller's thread applies
  // them all.
  int spare_cores = 0;
};

// Lists of at least this many bytes are read in blocks; below it, threads cost more than they save.
inline constexpr std::uint64_t kParallelBreakEven = std::uint64_t{8} << 20;
// The default number of workers: the cores this process may run on less the caller's thread (all
// of them on two), up to this many (beyond it, the threads that apply the items in order set the
// pace: with more workers they are slowed more than the workers gain).
inline constexpr int kMaxDefaultWorkers = 10;
// Workers started whatever the count asked for, which bounds the memory: at most 46 blocks.
inline constexpr int kMaxWorkers = 32;
// Blocks in flight beyond one per worker: the one the caller's thread reads, blocks parsed ahead
// of it, and blocks whose items wait for the threads that apply them.  Blocks read at offsets
// keep only their items and a few bytes, so more of them may wait.
inline constexpr int kSpareBlocks = 3;
inline constexpr int kSpareBlocksAtOffsets = 14;

// The cores this process may run on (sched_getaffinity), at least 1.
int available_cores();

// The file descriptor of a plain (not compressed) list that is a pipe, a terminal or a socket,
// for ListReadPlan::wait_fd; -1 for any other list.
int pipe_to_wait_for(InputFile& file);

// The plan for a list: the worker count asked for (0: the default, see kMaxDefaultWorkers) and the
// cores to spare beside them; one thread when that is below 2 or a regular file is below
// kParallelBreakEven; a list of unknown size gets kParallelBreakEven bytes of prefix.  For tests,
// the environment variable BEADTOOLS_TEST_BLOCK_BYTES=n reads every list, however short, in blocks
// of n bytes (with at least two workers, and a prefix of four blocks when its size is unknown).
ListReadPlan plan_list_read(int threads_asked, InputFile& file);

class ParallelContactList {
 public:
  // Starts reading source (kept alive by the caller, as is mapper) by plan (plan.workers >= 2); fd
  // is the file behind it, read at offsets when plan.by_offset.  The workers parse with mapper.
  ParallelContactList(ByteSource& source, int fd, const ListReadPlan& plan, const BlockMapper& mapper);
  // Stops and joins the workers.
  ~ParallelContactList();
  ParallelContactList(const ParallelContactList&) = delete;
  ParallelContactList& operator=(const ParallelContactList&) = delete;

  // The bytes of the list that no block's parse took, in order, for the caller's statement
  // reader; it ends as the source does, with its status and failure().
  ByteSource& stream();

  // A block's parse as take_block hands it over: the mapper's items (of its Item type; lane l's
  // item_count[l] items at l x capacity) and tally, valid until the next call of take_block or of
  // the stream's read, or, held, until released.
  struct TakenBlock {
    const void* items = nullptr;
    std::size_t capacity = 0;
    std::array<std::size_t, kMaxLanes> item_count{};
    const void* tally = nullptr;
    std::int64_t records = 0;  // plain lines the parse read
    ContactRecord last{};      // the last of them, when records > 0
  };

  // When the reader (over stream()) has no byte unread and stands exactly where the current
  // block's parse started, true with that block's parse; the stream then goes on after its lines.
  // Call it only between records.
  bool take_block(const FreeFormReader& reader, TakenBlock& taken);

  // Keeps the block take_block just handed over from being read into again until its release,
  // for threads that apply its items later; release_block may be called on any thread.
  using BlockHold = const void*;
  BlockHold hold_block();
  void release_block(BlockHold hold);

  // Stops the workers and joins them; later blocks are discarded.
  void stop();

  struct Shared;

 private:
  class Stream;
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<Stream> stream_;
};

}  // namespace bead

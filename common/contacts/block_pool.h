// The blocks of a contact list in flight: a fixed set of slots, the worker threads that read and
// parse the next block into a free slot, and the hand-over of the parsed blocks in file order.
//
// A plain file is read at the blocks' offsets, by the workers at once (block_read.h); any other
// list (a pipe, decompressed input) is read in turn, a whole block at a time under the pool's
// mutex; from a decoder that hands its buffers over (ByteSource::take), a block is one such
// buffer, taken in place of the block's own, which the decoder keeps.  A block's slot comes free once every hold on it is given up: the stream's, while it reads
// the block, and those of the threads that apply its items.  With no worker running (none could be
// started, or after stop()), the thread that waits for a block reads it itself.
//
// Memory: at most min(workers, kMaxWorkers) + kSpareBlocks (kSpareBlocksAtOffsets) blocks are in
// flight, each with the items mapped from it (at most one per 6 bytes of text, 0.4 MiB of 8-byte
// items for usual lines in a block of 1 MiB) and, read in turn, its block_size bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/contacts/block.h"
#include "common/contacts/read_plan.h"
#include "common/contacts/record_map.h"
#include "common/input/byte_source.h"

namespace bead {

// Workers started whatever the count asked for, which bounds the memory: at most 46 blocks.
inline constexpr int kMaxWorkers = 32;
// Blocks in flight beyond one per worker: the one the caller's thread reads, blocks parsed ahead
// of it, and blocks whose items wait for the threads that apply them.  Blocks read at offsets
// keep only their items and a few bytes, so more of them may wait.
inline constexpr int kSpareBlocks = 3;
inline constexpr int kSpareBlocksAtOffsets = 14;

class BlockPool {
 public:
  // The blocks of source (kept alive by the caller, as is mapper) by plan (plan.workers >= 2),
  // after its first plan.prefix_bytes() bytes; fd is the file behind it, read at offsets when
  // plan.by_offset, waited for when plan.wait_for_writer.  The workers parse through mapper's
  // slots.  No thread starts before the first next().
  BlockPool(ByteSource& source, int fd, const ListReadPlan& plan, BlockMapper& mapper);
  // Stops and joins the workers.
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Whether the block read first has its storage, obtained as the pool is made: without it the
  // list is best read on one thread.  The storage of the other blocks comes with their first use;
  // a block whose storage cannot be had then leaves the pool, and the worker that took it ends.
  bool has_storage() const { return has_storage_; }

  // Gives up the hold on `done` (the block the last call returned, nullptr at the first call,
  // which starts the workers) and waits for the next block in file order, held for the caller.
  Block& next(Block* done);

  // One more hold on b, a block next() returned; the slot's release gives it up, on any thread.
  void hold(Block& b);
  void release(std::size_t slot);

  // Joins the workers; later blocks are read by the thread that waits for them, as on one thread.
  // A worker waiting for a writer's bytes is called off.
  void stop();

 private:
  // The wait for the bytes of a pipe (terminal, socket), which stop() can call off.
  class WriterWait;

  void release_locked(Block& b);
  void read_in_turn(Block& b);
  // window: the calling thread's for blocks read at offsets (read_and_parse_at).
  bool produce(bool wait, char* window);
  // A window for read_and_parse_at when the blocks are read at offsets; false when it cannot be
  // had.
  bool obtain_window(std::unique_ptr<char[]>& window) const;
  void start_workers();

  ByteSource& source_;
  const int fd_;
  const ListReadPlan plan_;
  BlockMapper& mapper_;
  // The blocks' bytes: block_bytes(block_size), or the source's handover capacity when its
  // buffers are taken.
  std::size_t capacity_;
  bool takes_ = false;
  std::unique_ptr<WriterWait> wait_;  // when plan.wait_for_writer

  std::mutex mutex_;
  std::condition_variable free_cv_;   // a slot came free, or stop
  std::condition_variable ready_cv_;  // a block was parsed
  std::vector<std::unique_ptr<Block>> slots_;
  std::vector<Block*> free_;
  std::vector<Block*> ready_;  // by index modulo the slot count
  std::int64_t next_index_ = 0;    // of the next block read
  std::uint64_t next_offset_ = 0;  // of the next block read at offsets, for pread(2)
  std::int64_t next_handed_ = 0;   // of the next block next() hands over
  bool started_ = false;           // next() has started the workers
  bool source_done_ = false;       // a block ended the list: no more are read
  bool stopping_ = false;
  std::unique_ptr<char[]> caller_window_;          // the caller's thread's, for blocks at offsets
  std::vector<std::unique_ptr<char[]>> windows_;  // each worker's, kept until the pool goes
  std::vector<std::thread> workers_;  // started, joined and cleared by the caller's thread
  int running_ = 0;                   // workers not yet ended
  bool has_storage_ = false;          // the slot taken first has its storage
  bool joined_ = false;               // stop() ran: no workers are started any more
};

}  // namespace bead

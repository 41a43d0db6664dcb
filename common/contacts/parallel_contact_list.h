// A large contact list read on several cores: worker threads cut it into blocks and parse the
// plain lines of each ahead; the caller's thread hands the records over strictly in file order.
//
// The blocks start after a short prefix (the list's first bytes, which the warnings may quote).
// A worker parses a block speculatively from just after its first line feed with
// plain_contact_line, until the first line that reader does not take (block.h).  Those records
// are exactly the ones the statement reader would give, provided that the statement reader really
// stands between records at that line start; the caller checks this as it goes: its statement
// reader reads the bytes the workers did not take (the line spread over two blocks, lines of other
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
// The workers map the records they parse through the mapper (record_map.h): a block's parse, in
// the mapper's slot for the block, holds the items kept and the tally of its records, both dropped
// with the block when its parse is discarded.  The parts: the plan (read_plan.h), the blocks in
// flight and the workers (block_pool.h), one block's read and parse (block_read.h), and the
// statement reader's bytes (block_stream.h).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "common/contacts/read_plan.h"
#include "common/contacts/record_map.h"
#include "common/input/byte_source.h"

namespace bead {

class BlockPool;
class BlockStream;
class FreeFormReader;

class ParallelContactList {
 public:
  // Starts reading source (kept alive by the caller, as is mapper) by plan (plan.workers >= 2); fd
  // is the file behind it, read at offsets when plan.by_offset and waited for when
  // plan.wait_for_writer.  The workers parse through mapper's slots.
  ParallelContactList(ByteSource& source, int fd, const ListReadPlan& plan, BlockMapper& mapper);
  // Stops and joins the workers.
  ~ParallelContactList();
  ParallelContactList(const ParallelContactList&) = delete;
  ParallelContactList& operator=(const ParallelContactList&) = delete;

  // False when not even one block's storage could be obtained (the process is out of memory or
  // address space): the list is then to be read on one thread, from the source as it stands (this
  // object has read nothing of it).
  bool usable() const;

  // The bytes of the list that no block's parse took, in order, for the caller's statement
  // reader; it ends as the source does, with its status and failure().
  ByteSource& stream();

  // When the reader (over stream()) has no byte unread and stands exactly where the current
  // block's parse started: that block's slot, its parse MappedBlocks::parse(slot), valid until the
  // next call of take_block or of the stream's read, or, held, until released.  The stream then
  // goes on after its lines.  Call it only between records.
  std::optional<std::size_t> take_block(const FreeFormReader& reader);

  // A hold on a block's slot, which keeps its parse from being read into again until released.
  struct BlockHold {
    std::size_t slot;
  };
  // Holds the block take_block just handed over, for threads that apply its items later;
  // release_block may be called on any thread.
  BlockHold hold_block();
  void release_block(BlockHold hold);

  // Stops the workers and joins them; later blocks are read on the caller's thread alone.
  void stop();

 private:
  std::unique_ptr<BlockPool> pool_;
  std::unique_ptr<BlockStream> stream_;
};

}  // namespace bead

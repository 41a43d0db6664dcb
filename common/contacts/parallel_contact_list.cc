// The contact list read in blocks: the block pool and the stream of the bytes no block took.
#include "common/contacts/parallel_contact_list.h"

#include "common/contacts/block_pool.h"
#include "common/contacts/block_stream.h"

namespace bead {

// Passes each call on to the block pool, which runs the workers, or to the stream, which serves
// the caller's reader. The pool is built first because the stream is given a reference to it.
ParallelContactList::ParallelContactList(ByteSource& source, int fd, const ListReadPlan& plan, BlockMapper& mapper)
    : pool_(std::make_unique<BlockPool>(source, fd, plan, mapper)),
      stream_(std::make_unique<BlockStream>(*pool_, source, plan.by_offset ? fd : -1, plan.prefix_bytes())) {}

// Joins the workers while both members still exist; stream_ is then destroyed before the pool it
// refers to.
ParallelContactList::~ParallelContactList() { stop(); }

bool ParallelContactList::usable() const { return pool_->has_storage(); }

ByteSource& ParallelContactList::stream() { return *stream_; }

std::optional<std::size_t> ParallelContactList::take_block(const FreeFormReader& reader) {
  return stream_->take_block(reader);
}

// Acts on the stream's current block, so call it before another take_block or stream read.
ParallelContactList::BlockHold ParallelContactList::hold_block() {
  Block& b = stream_->current();
  pool_->hold(b);
  return {b.slot};
}

void ParallelContactList::release_block(BlockHold hold) { pool_->release(hold.slot); }

void ParallelContactList::stop() { pool_->stop(); }

}  // namespace bead

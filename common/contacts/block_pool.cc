// The slots and worker threads of a contact list read in blocks, and the blocks' hand-over in order.
#include "common/contacts/block_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "common/base/io.h"
#include "common/contacts/block_read.h"
#include "common/input/parallel_source.h"

namespace bead {

class BlockPool::WriterWait {
 public:
  explicit WriterWait(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WriterWait() {
    if (wake_ >= 0) ::close(wake_);
  }
  WriterWait(const WriterWait&) = delete;
  WriterWait& operator=(const WriterWait&) = delete;

  // Whether the pipe can be read without waiting (bytes, its end or a failure), waiting for that
  // up to timeout_ms (-1: until then, or until call_off(): false).  Only the thread that holds the
  // pool's mutex reads the pipe, so a pipe found readable under it stays so until that thread reads.
  bool readable(int timeout_ms) const {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    const int n = poll_retrying(fds, 2, timeout_ms);
    if (n < 0) return true;  // the read reports what is wrong
    if (fds[1].revents != 0) return false;
    return fds[0].revents != 0;
  }

  // Calls off every wait until resume().
  void call_off() const {
    if (wake_ >= 0) ::eventfd_write(wake_, 1);
  }
  void resume() const {
    eventfd_t called_off;
    if (wake_ >= 0) ::eventfd_read(wake_, &called_off);
  }

 private:
  const int fd_;
  const int wake_;  // an eventfd, readable while the waits are called off
};

BlockPool::BlockPool(ByteSource& source, int fd, const ListReadPlan& plan, BlockMapper& mapper)
    : source_(source),
      fd_(fd),
      plan_(plan),
      mapper_(mapper),
      capacity_(block_bytes(plan.block_size)),
      wait_(plan.wait_for_writer ? std::make_unique<WriterWait>(fd) : nullptr),
      next_offset_((plan.by_offset ? plan.text_start : 0) + plan.prefix_bytes()) {
    const std::size_t handed = source_.handover_capacity();
    if (!plan_.by_offset && handed >= capacity_) {
      capacity_ = handed;
      takes_ = true;
    }
    const std::size_t count = static_cast<std::size_t>(std::min(plan_.workers, kMaxWorkers) +
                                                       (plan_.by_offset ? kSpareBlocksAtOffsets : kSpareBlocks));
    mapper_.make_slots(count);
    for (std::size_t i = 0; i < count; ++i) {
      slots_.push_back(std::make_unique<Block>(i));
      free_.push_back(slots_.back().get());
    }
    ready_.assign(count, nullptr);
    // The last slot is the first one taken: with its storage the caller's thread can always read on.
    has_storage_ = slots_.back()->obtain(plan_.block_size, capacity_, mapper_) && obtain_window(caller_window_);
    if (plan_.widen_pipe) ::fcntl(fd_, F_SETPIPE_SZ, static_cast<int>(ListReadPlan::kBlockSize));
  }

BlockPool::~BlockPool() {
  stop();
  // The decoder's buffers the blocks took are kept for later sources, not freed.
  if (takes_) {
    for (const std::unique_ptr<Block>& b : slots_) keep_piece_buffer(std::move(b->bytes), capacity_);
  }
}

// Fills b from the source, which the caller holds the mutex for.  From a pipe (which produce found
// readable) a block ends short with what the writer has sent when it sends nothing more for now:
// the caller's thread may find where reading stops in it, as one thread would.
void BlockPool::read_in_turn(Block& b) {
  if (takes_) {
    // One of the decoder's buffers, or the rest of one: the block ends with it.
    const SourceRead got = source_.take(b.bytes, plan_.block_size);
    b.size = got.bytes;
    if (got.status != SourceStatus::kOk) {
      b.status = got.status;
      if (got.status == SourceStatus::kError) b.failure = source_.failure();
    }
    return;
  }
  while (b.size < plan_.block_size) {
    if (b.size > 0 && wait_ != nullptr && !wait_->readable(0)) return;
    const SourceRead got = source_.read(b.bytes.get() + b.size, plan_.block_size - b.size);
    if (got.status != SourceStatus::kOk) {
      b.status = got.status;
      if (got.status == SourceStatus::kError) b.failure = source_.failure();
      return;
    }
    b.size += got.bytes;
  }
}

// Gives up one hold on b, which the caller holds the mutex for; the last frees its slot.
void BlockPool::release_locked(Block& b) {
  if (--b.holds == 0) {
    free_.push_back(&b);
    free_cv_.notify_one();
  }
}

void BlockPool::hold(Block& b) {
  std::lock_guard lock(mutex_);
  ++b.holds;
}

void BlockPool::release(std::size_t slot) {
  std::lock_guard lock(mutex_);
  release_locked(*slots_[slot]);
}

// Takes a free slot, reads the next block into it and parses it; false when there is no more to
// read or the reading stops.  With wait false, returns false at once instead of waiting for a
// free slot.
bool BlockPool::obtain_window(std::unique_ptr<char[]>& window) const {
  if (!plan_.by_offset) return true;
  window.reset(new (std::nothrow) char[read_window_bytes(plan_.chunk_size)]());
  return window != nullptr;
}

bool BlockPool::produce(bool wait, char* window) {
  Block* b;
  std::uint64_t offset = 0;
  for (;;) {
    // A pipe's bytes are waited for without the mutex, so that a writer that sends nothing keeps
    // no other thread from the blocks already read.
    if (wait_ != nullptr && !wait_->readable(-1)) return false;
    std::unique_lock lock(mutex_);
    if (wait) free_cv_.wait(lock, [&] { return stopping_ || source_done_ || !free_.empty(); });
    if (stopping_ || source_done_ || free_.empty()) return false;
    if (wait_ != nullptr && !wait_->readable(0)) continue;  // another worker took what the writer had sent
    b = free_.back();
    free_.pop_back();
    if (!b->obtain(plan_.block_size, capacity_, mapper_)) {
      // No memory for another block in flight: the slot leaves the pool, and a worker ends.  The
      // slots obtained before stay, so the caller's thread reads on with fewer at least.
      return false;
    }
    b->index = next_index_++;
    b->size = 0;
    b->status = SourceStatus::kOk;
    b->failure.clear();
    b->taken = false;
    b->hollow = false;
    b->parsed = false;
    b->start = b->stop = 0;
    b->holds = 1;  // the stream's
    if (!plan_.by_offset) {
      read_in_turn(*b);
      if (b->status != SourceStatus::kOk) source_done_ = true;
    } else {
      offset = next_offset_;
      next_offset_ += plan_.block_size;
    }
    break;
  }
  if (plan_.by_offset) {
    read_and_parse_at(*b, fd_, offset, plan_.block_size, plan_.chunk_size, window);
    if (b->status == SourceStatus::kEnd && offset + b->size < plan_.file_size) {
      b->status = SourceStatus::kError;
      b->failure = "the file shrank while it was read";
    }
    if (b->status != SourceStatus::kOk) {
      std::lock_guard lock(mutex_);
      source_done_ = true;
    }
  } else {
    parse_block(*b);
  }
  {
    std::lock_guard lock(mutex_);
    ready_[static_cast<std::size_t>(b->index) % ready_.size()] = b;
  }
  ready_cv_.notify_all();
  return true;
}

void BlockPool::start_workers() {
  if (joined_) return;  // after stop(), the caller's thread reads what it still needs
  const int workers = std::min(plan_.workers, kMaxWorkers);
  try {
    workers_.reserve(static_cast<std::size_t>(workers));
    windows_.reserve(static_cast<std::size_t>(workers));
  } catch (const std::bad_alloc&) {
    return;  // the caller's thread reads the blocks itself
  }
  for (int i = 0; i < workers; ++i) {
    try {
      std::lock_guard lock(mutex_);
      std::unique_ptr<char[]>& window = windows_.emplace_back();
      if (!obtain_window(window)) break;  // no memory for another worker's window
      workers_.emplace_back([this, w = window.get()] {
        while (produce(true, w)) {
        }
        // Out of blocks, stopped, or out of memory for a block: the waiting caller's thread may
        // have to read on itself.
        std::lock_guard done(mutex_);
        --running_;
        ready_cv_.notify_all();
        free_cv_.notify_all();
      });
      ++running_;
    } catch (const std::exception&) {
      // No thread to be had (a process limit: std::system_error) or no memory for its start
      // (std::bad_alloc): fewer threads; with none at all the caller's thread reads the blocks.
      break;
    }
  }
}

Block& BlockPool::next(Block* done) {
  std::unique_lock lock(mutex_);
  if (done != nullptr) release_locked(*done);
  if (!started_) {
    started_ = true;
    lock.unlock();
    start_workers();
    lock.lock();
  }
  const std::size_t at = static_cast<std::size_t>(next_handed_) % ready_.size();
  const auto arrived = [&] { return ready_[at] != nullptr && ready_[at]->index == next_handed_; };
  while (!arrived()) {
    if (running_ == 0) {
      lock.unlock();
      produce(false, caller_window_.get());
      lock.lock();
    } else {
      ready_cv_.wait(lock);
    }
  }
  Block& b = *ready_[at];
  ready_[at] = nullptr;
  ++next_handed_;
  return b;
}

void BlockPool::stop() {
  if (wait_ != nullptr) wait_->call_off();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  free_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  joined_ = true;
  // Reads from now on (the caller's, for a warning's line) wait for the writer as on one thread.
  if (wait_ != nullptr) wait_->resume();
  std::lock_guard lock(mutex_);
  stopping_ = false;
}

}  // namespace bead

// The blocks of a large contact list: read and parsed ahead by worker threads, handed to the
// caller's thread in file order.
#include "common/contacts/parallel_contact_list.h"

#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/base/io.h"
#include "common/tool/frame.h"
#include "common/parse/freeform_read.h"
#include "common/input/input_source.h"

namespace bead {

namespace {

// The first bytes of a list always go straight from the source to the caller's statement reader,
// in the pieces the source gives, as on one thread: the warnings quote them as that reader saw them.
constexpr std::uint64_t kLeastPrefix = 32;
static_assert(kLeastPrefix >= FreeFormReader::kHeadBytes + InputSource::kSniffBytes);

// The prefix the plan asks for, and at least kLeastPrefix.
std::uint64_t prefix_of(const ListReadPlan& plan) { return std::max(plan.prefix, kLeastPrefix); }

// The longest line a block read a chunk at a time carries from one chunk to the next; a longer one
// ends the block's parse there, and the statement reader reads it.
constexpr std::size_t kMaxCarry = 4096;
// Bytes after a block's NUL that plain_contact_line may read.
constexpr std::size_t kPadding = FreeFormReader::kLookAhead;
static_assert(kPadding >= kPlainLineLookAhead);

// Where the text of a plain file starts: after a leading UTF-8 byte-order mark, which the input
// source drops.
std::uint64_t text_offset(int fd) {
  char first[3];
  const ssize_t got = pread_all(fd, first, sizeof first, 0);
  return got == 3 && std::memcmp(first, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
}

// One block of the list and what a worker made of it.
struct Block {
  explicit Block(const BlockMapper& m) : mapper(m) {}
  ~Block() {
    if (items != nullptr) mapper.delete_items(items);
    if (tally != nullptr) mapper.delete_tally(tally);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  const BlockMapper& mapper;
  std::int64_t index = -1;
  std::unique_ptr<char[]> bytes;  // size bytes, a NUL, kPadding more
  std::size_t size = 0;
  // kOk: the list goes on after this block; kEnd or kError: it ends (fails) right after it.
  SourceStatus status = SourceStatus::kOk;
  std::string failure;
  // A block read at an offset of the file (a chunk at a time, each parsed as it comes) keeps
  // only its head [0, start) and its tail [stop, size) in bytes when hollow: the middle, which the
  // parse took, is read again from the file should the stream need it after all.
  std::uint64_t offset = 0;
  bool hollow = false;
  // The parse of the plain lines from start up to stop: got.items items in items, the tally of
  // got.records records.  parsed is false for a block without a line feed, which has no line
  // start to parse from.
  bool parsed = false;
  bool taken = false;
  std::size_t start = 0;
  std::size_t stop = 0;
  void* items = nullptr;
  std::size_t capacity = 0;  // items of each lane
  void* tally = nullptr;
  BlockMapper::Parse got;
  // The stream, while it reads the block, and the threads that apply its items hold it.
  int holds = 0;

  // The storage comes with the block's first use, so a short list touches only what it needs.
  void obtain(std::size_t block_size) {
    if (bytes != nullptr) return;
    bytes.reset(new char[block_size + 1 + kPadding]);
    capacity = block_size / kShortestPlainLine + 1;
    items = mapper.new_items(this->capacity);
    tally = mapper.new_tally();
  }
};

}  // namespace

struct ParallelContactList::Shared {
  ByteSource& source;
  const int fd;  // read at offsets when >= 0
  const ListReadPlan plan;
  const BlockMapper& mapper;
  // Readable when stop() calls off the workers' waits for plan.wait_fd (an eventfd), or -1.
  const int wake;

  std::mutex mutex;
  std::condition_variable free_cv;   // a slot came free, or stop
  std::condition_variable ready_cv;  // a block was parsed
  std::vector<std::unique_ptr<Block>> slots;
  std::vector<Block*> free;
  std::vector<Block*> ready;  // by index modulo the slot count
  std::int64_t next_index = 0;
  std::uint64_t next_offset = 0;  // of the next block, for pread(2)
  bool source_done = false;       // a block ended the list: no more are read
  bool stopping = false;
  std::vector<std::thread> workers;  // started, joined and cleared by the caller's thread
  bool joined = false;               // stop() ran: no workers are started any more

  Shared(ByteSource& s, int file, const ListReadPlan& p, const BlockMapper& m)
      : source(s),
        fd(p.by_offset ? file : -1),
        plan(p),
        mapper(m),
        wake(p.wait_fd >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
        next_offset((fd >= 0 ? text_offset(fd) : 0) + prefix_of(p)) {
    const std::size_t count = static_cast<std::size_t>(std::min(plan.workers, kMaxWorkers) +
                                                       (fd >= 0 ? kSpareBlocksAtOffsets : kSpareBlocks));
    for (std::size_t i = 0; i < count; ++i) {
      slots.push_back(std::make_unique<Block>(mapper));
      free.push_back(slots.back().get());
    }
    ready.assign(count, nullptr);
  }

  ~Shared() {
    if (wake >= 0) ::close(wake);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Fills b from the source, which the caller holds the mutex for.  From a pipe (which produce
  // found readable) a block ends short with what the writer has sent when it sends nothing more
  // for now: the caller's thread may find where reading stops in it, as one thread would.
  void read_source(Block& b) {
    while (b.size < plan.block_size) {
      if (b.size > 0 && !readable(0)) return;
      const SourceRead got = source.read(b.bytes.get() + b.size, plan.block_size - b.size);
      if (got.status != SourceStatus::kOk) {
        b.status = got.status;
        if (got.status == SourceStatus::kError) b.failure = source.failure();
        return;
      }
      b.size += got.bytes;
    }
  }

  // Whether plan.wait_fd can be read without waiting (bytes, its end or a failure), waiting for
  // that up to timeout_ms (-1: until then, or until stop() calls the wait off: false).  True at
  // once without a wait_fd.  Only the thread that holds the mutex reads the pipe, so a pipe found
  // readable under it stays so until that thread reads.
  bool readable(int timeout_ms) const {
    if (plan.wait_fd < 0) return true;
    pollfd fds[2] = {{plan.wait_fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = poll_retrying(fds, 2, timeout_ms);
    if (n < 0) return true;  // the read reports what is wrong
    if (fds[1].revents != 0) return false;
    return fds[0].revents != 0;
  }

  // Fills b with the bytes of the file at offset, after the b.size it has; a short block ends the
  // list.
  void read_at(Block& b, std::uint64_t offset) const {
    b.size += read_chunk(b.bytes.get() + b.size, plan.block_size - b.size, offset + b.size, b.status, b.failure);
  }

  // The plain lines of b from its first line start.
  void parse(Block& b) const {
    char* const bytes = b.bytes.get();
    std::memset(bytes + b.size, 0, 1 + kPadding);  // the NUL, and defined bytes to look ahead at
    const void* nl = std::memchr(bytes, '\n', b.size);
    b.parsed = nl != nullptr;
    b.start = b.parsed ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes) + 1 : 0;
    b.got = BlockMapper::Parse{};
    b.stop = b.start;
    if (!b.parsed) return;
    mapper.reset_tally(b.tally);
    mapper.parse(bytes + b.start, b.items, b.capacity, b.tally, b.got);
    b.stop = static_cast<std::size_t>(b.got.stop - bytes);
  }

  // Reads up to n bytes of the file at offset into to; fewer at its end (status kEnd) or on a
  // failure (kError, with failure).
  std::size_t read_chunk(char* to, std::size_t n, std::uint64_t offset, SourceStatus& status,
                         std::string& failure) const {
    const ssize_t got = pread_all(fd, to, n, offset);
    if (got < 0) {
      status = SourceStatus::kError;
      failure = std::strerror(errno);
      return 0;
    }
    const std::size_t have = static_cast<std::size_t>(got);
    if (have < n) status = SourceStatus::kEnd;
    return have;
  }

  // Reads the block at offset of the file a chunk at a time into this thread's window and parses
  // each chunk while it is in the caches, as read_at and parse would: the line left over at a
  // chunk's end moves to the window's start, before the next chunk.  The block's own bytes get
  // only its head and, from where the parse stops, its tail.
  void read_and_parse_at(Block& b, std::uint64_t offset) {
    const std::size_t size = plan.block_size;
    const std::size_t chunk = std::min(plan.chunk_size, size);
    char* const window = thread_window(chunk + kMaxCarry + 1 + kPadding);
    b.offset = offset;
    std::size_t at = 0;  // where the window's text starts in the block
    std::size_t have = read_chunk(window, chunk, offset, b.status, b.failure);
    const void* nl = std::memchr(window, '\n', have);
    if (nl == nullptr) {  // a first line longer than a chunk: the whole block in its own bytes
      std::memcpy(b.bytes.get(), window, have);
      b.size = have;
      if (b.status == SourceStatus::kOk) read_at(b, offset);
      parse(b);
      return;
    }
    b.parsed = true;
    b.start = static_cast<std::size_t>(static_cast<const char*>(nl) - window) + 1;
    std::memcpy(b.bytes.get(), window, b.start);
    b.got = BlockMapper::Parse{};
    mapper.reset_tally(b.tally);
    std::size_t from = b.start;  // in the window
    for (;;) {
      // The lines of the window that end in it, cut off by a NUL after the last of them.
      const void* last = ::memrchr(window + from, '\n', have - from);
      const std::size_t end = last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - window) + 1 : from;
      const char cut = window[end];
      window[end] = '\0';
      mapper.parse(window + from, b.items, b.capacity, b.tally, b.got);
      window[end] = cut;
      const std::size_t stop = static_cast<std::size_t>(b.got.stop - window);
      const bool ended = b.status != SourceStatus::kOk || at + have == size;
      if (stop < end || ended || have - end > kMaxCarry) {
        // The parse stops here: the rest of the block goes to its own bytes.
        b.stop = at + stop;
        b.size = at + have;
        std::memcpy(b.bytes.get() + b.stop, window + stop, have - stop);
        b.hollow = b.stop > b.start;
        if (!ended) read_at(b, offset);
        return;
      }
      const std::size_t carry = have - end;
      std::memmove(window, window + end, carry);
      at += end;
      from = 0;
      have = carry + read_chunk(window + carry, std::min(chunk, size - at - carry), offset + at + carry, b.status,
                                b.failure);
    }
  }

  // This thread's window of at least n bytes, its bytes defined.
  static char* thread_window(std::size_t n) {
    thread_local std::unique_ptr<char[]> window;
    thread_local std::size_t window_size = 0;
    if (window_size < n) {
      window = std::make_unique<char[]>(n);  // zeroed
      window_size = n;
    }
    return window.get();
  }

  // Gives up one hold on b, which the caller holds the mutex for; the last frees its slot.
  void release(Block& b) {
    if (--b.holds == 0) {
      free.push_back(&b);
      free_cv.notify_one();
    }
  }

  // Takes a free slot, reads the next block into it and parses it; false when there is no more to
  // read or the reading stops.  With wait false, returns false at once instead of waiting for a
  // free slot.
  bool produce(bool wait) {
    Block* b;
    std::uint64_t offset = 0;
    for (;;) {
      // A pipe's bytes are waited for without the mutex, so that a writer that sends nothing
      // keeps no other thread from the blocks already read.
      if (!readable(-1)) return false;
      std::unique_lock lock(mutex);
      if (wait) free_cv.wait(lock, [&] { return stopping || source_done || !free.empty(); });
      if (stopping || source_done || free.empty()) return false;
      if (!readable(0)) continue;  // another worker took what the writer had sent
      b = free.back();
      free.pop_back();
      b->obtain(plan.block_size);
      b->index = next_index++;
      b->size = 0;
      b->status = SourceStatus::kOk;
      b->failure.clear();
      b->taken = false;
      b->hollow = false;
      b->parsed = false;
      b->start = b->stop = 0;
      b->holds = 1;  // the stream's
      if (fd < 0) {
        read_source(*b);
        if (b->status != SourceStatus::kOk) source_done = true;
      } else {
        offset = next_offset;
        next_offset += plan.block_size;
      }
      break;
    }
    if (fd >= 0) {
      read_and_parse_at(*b, offset);
      if (b->status != SourceStatus::kOk) {
        std::lock_guard lock(mutex);
        source_done = true;
      }
    } else {
      parse(*b);
    }
    {
      std::lock_guard lock(mutex);
      ready[static_cast<std::size_t>(b->index) % ready.size()] = b;
    }
    ready_cv.notify_all();
    return true;
  }

  void start_workers() {
    if (joined) return;  // after stop(), the caller's thread reads what it still needs
    for (int i = 0; i < std::min(plan.workers, kMaxWorkers); ++i) {
      try {
        workers.emplace_back([this] {
          while (produce(true)) {
          }
        });
      } catch (const std::system_error&) {
        break;  // fewer threads; with none at all the caller's thread reads the blocks itself
      }
    }
  }

  // Joins the workers.  Later reads of the stream (a warning quoting the line where reading
  // stopped) get the blocks after the last one read by the caller's thread alone.
  void stop() {
    // Workers waiting for a pipe's bytes are called off.
    if (wake >= 0) ::eventfd_write(wake, 1);
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    free_cv.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    joined = true;
    // Reads from now on (the caller's, for a warning's line) wait for the writer as on one thread.
    eventfd_t called_off;
    if (wake >= 0) ::eventfd_read(wake, &called_off);
    std::lock_guard lock(mutex);
    stopping = false;
  }
};

// What the caller's statement reader reads: the prefix straight from the source, then the bytes of
// the blocks in order, each read ending at a block's end or where its parse starts.
class ParallelContactList::Stream final : public ByteSource {
 public:
  explicit Stream(Shared& shared) : sh_(shared), prefix_left_(prefix_of(shared.plan)) {}

  SourceRead read(char* buf, std::size_t n) override {
    if (ended_ != SourceStatus::kOk) return {0, ended_};
    if (prefix_left_ > 0) {
      const SourceRead got = sh_.source.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(n, prefix_left_)));
      if (got.status == SourceStatus::kOk) {
        prefix_left_ -= got.bytes;
      } else {
        end(got.status, got.status == SourceStatus::kError ? sh_.source.failure() : std::string());
      }
      return got;
    }
    for (;;) {
      if (cur_ != nullptr && pos_ < cur_->size) break;
      if (cur_ != nullptr && cur_->status != SourceStatus::kOk) {
        end(cur_->status, cur_->failure);
        return {0, ended_};
      }
      advance();
    }
    if (cur_->hollow && pos_ >= cur_->start && pos_ < cur_->stop && !fill_middle(*cur_)) return {0, ended_};
    const std::size_t limit = (cur_->parsed && pos_ < cur_->start) ? cur_->start : cur_->size;
    const std::size_t k = std::min(n, limit - pos_);
    std::memcpy(buf, cur_->bytes.get() + pos_, k);
    pos_ += k;
    return {k, SourceStatus::kOk};
  }

  std::string failure() const override { return failure_; }

  bool take_block(const FreeFormReader& reader, TakenBlock& taken) {
    if (reader.unread() != 0 || prefix_left_ > 0 || ended_ != SourceStatus::kOk) return false;
    if (cur_ == nullptr) advance();  // the first block
    Block& b = *cur_;
    if (!b.parsed || b.taken || pos_ != b.start) return false;
    b.taken = true;
    taken = {b.items, b.capacity, b.got.items, b.tally, b.got.records, b.got.last};
    pos_ = b.stop;
    return true;
  }

  BlockHold hold_block() {
    std::lock_guard lock(sh_.mutex);
    ++cur_->holds;
    return cur_;
  }

 private:
  // Reads the middle of a hollow block again from the file, for the statement reader: its parse
  // started inside a statement after all.  False, the stream ended, when that read fails.
  bool fill_middle(Block& b) {
    const std::size_t n = b.stop - b.start;
    SourceStatus status = SourceStatus::kOk;
    std::string failure;
    if (sh_.read_chunk(b.bytes.get() + b.start, n, b.offset + b.start, status, failure) < n) {
      end(SourceStatus::kError, status == SourceStatus::kError ? failure : std::string("the file shrank while it was read"));
      return false;
    }
    b.hollow = false;
    return true;
  }

  void end(SourceStatus status, std::string failure) {
    ended_ = status;
    failure_ = std::move(failure);
  }

  // Gives the current block back and waits for the next one.
  void advance() {
    std::unique_lock lock(sh_.mutex);
    if (cur_ != nullptr) {
      sh_.release(*cur_);
      cur_ = nullptr;
    }
    if (!started_) {
      started_ = true;
      lock.unlock();
      sh_.start_workers();
      lock.lock();
    }
    const std::size_t at = static_cast<std::size_t>(next_) % sh_.ready.size();
    const auto arrived = [&] { return sh_.ready[at] != nullptr && sh_.ready[at]->index == next_; };
    while (!arrived()) {
      if (sh_.workers.empty()) {
        lock.unlock();
        sh_.produce(false);
        lock.lock();
      } else {
        sh_.ready_cv.wait(lock);
      }
    }
    cur_ = sh_.ready[at];
    sh_.ready[at] = nullptr;
    ++next_;
    pos_ = 0;
  }

  Shared& sh_;
  std::uint64_t prefix_left_;
  bool started_ = false;
  Block* cur_ = nullptr;
  std::size_t pos_ = 0;
  std::int64_t next_ = 0;
  SourceStatus ended_ = SourceStatus::kOk;
  std::string failure_;
};

ParallelContactList::ParallelContactList(ByteSource& source, int fd, const ListReadPlan& plan,
                                         const BlockMapper& mapper)
    : shared_(std::make_unique<Shared>(source, fd, plan, mapper)), stream_(std::make_unique<Stream>(*shared_)) {}

ParallelContactList::~ParallelContactList() { stop(); }

ByteSource& ParallelContactList::stream() { return *stream_; }

bool ParallelContactList::take_block(const FreeFormReader& reader, TakenBlock& taken) {
  return stream_->take_block(reader, taken);
}

ParallelContactList::BlockHold ParallelContactList::hold_block() { return stream_->hold_block(); }

void ParallelContactList::release_block(BlockHold hold) {
  std::lock_guard lock(shared_->mutex);
  shared_->release(*static_cast<Block*>(const_cast<void*>(hold)));
}

void ParallelContactList::stop() { shared_->stop(); }

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

int pipe_to_wait_for(InputFile& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || S_ISREG(st.st_mode)) return -1;
  const auto* input = dynamic_cast<const InputSource*>(&file.source());
  return input != nullptr && input->format() == InputFormat::kPlain ? file.fd() : -1;
}

ListReadPlan plan_list_read(int threads_asked, InputFile& file) {
  ListReadPlan plan;
  if (threads_asked == 1) return plan;
  const int cores = available_cores();
  plan.workers = threads_asked > 0 ? threads_asked : std::min(cores <= 2 ? cores : cores - 1, kMaxDefaultWorkers);
  plan.spare_cores = cores - plan.workers - 1;
  struct stat st {};
  const bool regular = ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode);
  // A plain (not compressed) file's text is its bytes, less a leading byte-order mark: the workers
  // may read them at their offsets.  Standard input is read from where it stands, which need not
  // be the file's start.
  const auto* input = dynamic_cast<const InputSource*>(&file.source());
  const bool by_offset =
      regular && input != nullptr && input->format() == InputFormat::kPlain && file.name() != "-";
  if (const char* test = std::getenv("BEADTOOLS_TEST_BLOCK_BYTES")) {
    const std::string_view text(test);
    std::size_t bytes = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (ec == std::errc() && end == text.data() + text.size() && bytes > 0) {
      plan.workers = std::max(plan.workers, 2);
      plan.spare_cores = kMaxLanes;
      plan.block_size = bytes;
      if (by_offset) {
        plan.by_offset = true;
      } else {
        plan.prefix = 4 * bytes;
        plan.wait_fd = pipe_to_wait_for(file);
      }
      return plan;
    }
  }
  if (plan.workers < 2) {
    plan.workers = 0;
  } else if (by_offset) {
    if (static_cast<std::uint64_t>(st.st_size) < kParallelBreakEven) plan.workers = 0;
    plan.by_offset = true;
  } else {
    plan.prefix = kParallelBreakEven;
    plan.wait_fd = pipe_to_wait_for(file);
    // A pipe's writer and the workers take turns far less often through a larger pipe buffer
    // (where the system allows it; the size is only a hint).
    if (S_ISFIFO(st.st_mode)) ::fcntl(file.fd(), F_SETPIPE_SZ, static_cast<int>(ListReadPlan::kBlockSize));
  }
  return plan;
}

}  // namespace bead

// How a contact list is read, on the caller's thread alone or in blocks by worker threads, chosen
// from plain facts about the list and the run.
//
//   a regular plain file of 100 MB, 8 cores          -> 7 workers reading blocks at their offsets
//   a regular plain file of 1 MB                     -> one thread (below kParallelBreakEven)
//   gzip from a pipe, 8 cores                        -> 7 workers reading the decoded bytes in turn,
//                                                       after a prefix of kParallelBreakEven bytes
//   a gzip file of 30 MB, 8 cores                    -> the same, with no prefix
//   a plain list from a pipe                         -> the same, the workers waiting for the writer
//   --threads 1, or one core                         -> one thread
//   one zstd frame of 30 MB (decoded on one thread)  -> one thread, beside the decoder's
#pragma once

#include <cstddef>
#include <cstdint>

namespace bead {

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
  // kLeastPrefix, see prefix_bytes()): a list of unknown size (a pipe, a decoder) pays for the
  // threads only once it has proved long.
  std::uint64_t prefix = 0;
  // The first bytes of a list always go straight from the source to the caller's statement
  // reader, in the pieces the source gives, as on one thread: the warnings quote them as that
  // reader saw them.
  static constexpr std::uint64_t kLeastPrefix = 32;
  std::uint64_t prefix_bytes() const { return prefix > kLeastPrefix ? prefix : kLeastPrefix; }
  // A plain regular file read with pread(2) at the blocks' offsets by the workers at the same
  // time, its text starting at text_start (after a leading byte-order mark); false reads the
  // source in turn, one block after another.
  bool by_offset = false;
  std::uint64_t text_start = 0;
  // The file's size when it was opened, for blocks read at offsets: a block that ends before it
  // finds the file cut short while it was read (a file that grows is read to its end).
  std::uint64_t file_size = 0;
  // A pipe (or terminal, or socket) read in turn: the workers wait for it to be readable before
  // each read, so that stop() can call off a worker that waits for bytes a writer has not sent.
  // False for sources whose reads do not wait on a writer.
  bool wait_for_writer = false;
  // A pipe whose buffer is asked to grow to kBlockSize bytes before the blocks start: its writer
  // and the workers then take turns far less often (where the system allows it; a hint).
  bool widen_pipe = false;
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
// A list decoded on one thread (ListFacts::parse_threads_at_pace 1) is read by the caller's
// thread alone at the default: one thread parses about as fast as one decodes, and workers beside
// it take cores, fresh buffers and the records' ordering from the decoder (on an igzip -0 list and
// one zstd frame, three workers took 5-10 % longer and a fifth more CPU).  One decoded on several
// threads is read by as many workers as parse at their pace at most: more would only hold blocks
// (fresh memory, which costs) that the decoders could fill instead (zstd frames, four decoders:
// five workers in place of ten read the reference list no slower, with 7 MB less in flight; one
// gzip member, nine decoders: five workers in place of ten, 5-9 % faster and 7 MB less; ten
// decoders and four workers: 0.93-0.98 of the time of nine and five on the 1.09 GB bench list).

// What fstat(2) says the list's descriptor is.
enum class Descriptor {
  kRegularFile,  // a file of known size, readable at offsets
  kPipe,         // a pipe or FIFO: read in turn, waiting for its writer
  kOtherStream,  // a terminal, a socket or another device: read in turn, waiting for it
  kUnknown,      // fstat failed: read in turn, without waiting
};

// The facts about an opened list that its plan is made from.
struct ListFacts {
  Descriptor descriptor = Descriptor::kUnknown;
  std::uint64_t size = 0;       // the bytes of a regular file
  bool compressed = false;      // the sniffed format: gzip or zstd, read through a decoder
  bool standard_input = false;  // "-": read from where it stands, which need not be the file's start
  std::uint64_t text_start = 0; // a plain file's text starts here, after a leading byte-order mark
  // Compressed: the threads that parse as fast as it is decoded (ByteSource::parse_threads_at_pace),
  // 1 for a list decoded on one thread.
  int parse_threads_at_pace = 0;
};

// What the run asks for and has.
struct ReadResources {
  int threads_asked = 0;  // --threads: 0 the default (see kMaxDefaultWorkers), 1 one thread
  int cores = 1;          // the cores this process may run on (available_cores())
  // Above 0: every list, however short, is read in blocks of this many bytes (test_block_bytes()).
  std::size_t test_block_bytes = 0;
};

// The cores this process may run on (sched_getaffinity), at least 1.
int available_cores();

// The block size the environment variable BEADTOOLS_TEST_BLOCK_BYTES asks for, which the tests
// set to read short lists in blocks: "64" -> 64; unset, empty, "0", "12x" -> 0 (none).
std::size_t test_block_bytes();

// The plan for a list: the workers asked for, or the default, and the cores to spare beside them;
// one thread when that is below 2.  A regular plain file other than standard input is read at
// offsets, on one thread when it is below kParallelBreakEven; any other list in turn after
// kParallelBreakEven bytes of prefix (none for a compressed regular file of kParallelBreakEven / 4
// bytes or more, which decodes to more than that), waited for when it is a plain pipe, terminal
// or socket.
// With run.test_block_bytes = n every list is read in blocks of n bytes, with at least two workers,
// and a prefix of four blocks when it is read in turn.
//   {regular, 100 MB, plain}, {0 threads, 8 cores}  -> workers 7, by_offset, spare_cores 0
//   {pipe, plain}, {4 threads, 8 cores}             -> workers 4, prefix 8 MiB, wait_for_writer,
//                                                      widen_pipe, spare_cores 3
//   {regular, 1 KB, plain}, {0, 8, test 7}          -> workers 7, block_size 7, by_offset
ListReadPlan plan_list_read(const ListFacts& list, const ReadResources& run);

// A plan made elsewhere (by a test) completed with what the list's facts say: where its text
// starts and its size when it is read at offsets, the wait for a writer when it is read in turn
// from a plain pipe, terminal or socket.
ListReadPlan complete_plan(ListReadPlan plan, const ListFacts& list);

}  // namespace bead

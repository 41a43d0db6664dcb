// The threads that apply a record map's items by lanes, for a list read in blocks: lane 0 on the
// caller's thread as the items come, every other lane on a thread of its own, from a queue, in the
// order the items were given.  Each lane's items are applied in file order; the lanes run side by
// side, so that no one thread applies every item in turn.
//
//   given: block 1 {lane 0: a, b; lane 1: c}, statement item d (lane 1), block 2 {lane 1: e}
//   lane 0 (caller): a, b            lane 1 (its thread): c, d, e
//
// A block's items of lanes above 0 stay where the worker that parsed them put them: the block is
// held (ParallelContactList::hold_block) until its lane threads have applied them.  A record map
// with one lane starts no thread: everything is applied on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <exception>
#include <thread>
#include <vector>

#include "common/contacts/parallel_contact_list.h"
#include "common/contacts/record_map.h"

namespace bead {

// A pause in a loop that waits for another thread.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

template <class Map, class Apply>
class ApplyLanes {
 public:
  using Item = typename Map::Item;
  static constexpr int kLanes = lanes_of<Map>();

  // Starts the lane threads when `threads` (none when a thread cannot be started: the caller's
  // thread then applies every lane itself).
  ApplyLanes(const Map& map, Apply& apply, ParallelContactList& list, bool threads)
      : map_(map), apply_(apply), list_(list), threaded_(kLanes > 1 && threads) {
    if (threaded_) {
      try {
        for (int l = 1; l < kLanes; ++l) {
          Lane& lane = lanes_[l];
          lane.thread = std::thread([this, &lane] { run(lane); });
        }
      } catch (const std::exception&) {
        // No thread to be had (std::system_error) or no memory for its start (std::bad_alloc).
        finish();  // nothing was given yet
        threaded_ = false;
      }
    }
  }

  ~ApplyLanes() { finish(); }
  ApplyLanes(const ApplyLanes&) = delete;
  ApplyLanes& operator=(const ApplyLanes&) = delete;

  // An item of a record the caller's thread read itself.
  void item(const Item& item) {
    const int l = lane_of(map_, item);
    if (l == 0 || !threaded_) {
      apply_(item);
      return;
    }
    std::vector<Item>& waiting = lanes_[l].waiting;
    waiting.push_back(item);
    if (waiting.size() >= kBatch) send_waiting(lanes_[l]);
  }

  // The items of the block take_block just handed over, parsed into `parse`.
  void block(const MappedParse<Map>& parse) {
    if constexpr (kLanes > 1) {
      for (int l = 1; l < kLanes; ++l) {
        const std::span<const Item> items = parse.items(l);
        if (items.empty()) continue;
        if (!threaded_) {
          apply_range(items);
          continue;
        }
        Lane& lane = lanes_[l];
        send_waiting(lane);
        send(lane, Job{items, list_.hold_block(), {}});
      }
    }
    apply_range(parse.items(0));
  }

  // Applies everything given and stops the lane threads; the items' effects are then visible to
  // the caller's thread.
  void finish() {
    if constexpr (kLanes > 1) {
      for (int l = 1; l < kLanes; ++l) {
        Lane& lane = lanes_[l];
        if (!lane.thread.joinable()) continue;
        send_waiting(lane);
        {
          std::lock_guard lock(lane.mutex);
          lane.done = true;
        }
        lane.sent.fetch_add(1, std::memory_order_release);  // ends its spinning at once
        lane.cv.notify_one();
        lane.thread.join();
      }
    }
  }

 private:
  // Items of a lane's statements sent on together.
  static constexpr std::size_t kBatch = 4096;
  // How long a lane thread with nothing to do looks for more before it sleeps: waking a thread
  // takes far longer than the caller's thread takes to send the next block's items.
  static constexpr std::chrono::microseconds kSpin{300};

  struct Job {
    std::span<const Item> items;  // in a held block, or own's
    std::optional<ParallelContactList::BlockHold> hold;  // none for own
    std::vector<Item> own;
  };

  struct Lane {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::atomic<std::size_t> sent{0};  // jobs sent so far (and the end), looked at without the mutex
    bool done = false;
    std::vector<Item> waiting;  // the caller's items not yet sent
  };

  void apply_range(std::span<const Item> items) {
    for (const Item& item : items) apply_(item);
  }

  void send(Lane& lane, Job job) {
    {
      std::lock_guard lock(lane.mutex);
      lane.jobs.push_back(std::move(job));
    }
    lane.sent.fetch_add(1, std::memory_order_release);
    lane.cv.notify_one();
  }

  void send_waiting(Lane& lane) {
    if (lane.waiting.empty()) return;
    Job job{{}, std::nullopt, std::move(lane.waiting)};
    job.items = job.own;
    lane.waiting.clear();
    send(lane, std::move(job));
  }

  void run(Lane& lane) {
    std::size_t done = 0;
    for (;;) {
      const auto deadline = std::chrono::steady_clock::now() + kSpin;
      while (lane.sent.load(std::memory_order_acquire) == done && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 64; ++i) cpu_relax();
      }
      Job job;
      {
        std::unique_lock lock(lane.mutex);
        lane.cv.wait(lock, [&] { return !lane.jobs.empty() || lane.done; });
        if (lane.jobs.empty()) return;
        job = std::move(lane.jobs.front());
        lane.jobs.pop_front();
      }
      ++done;
      apply_range(job.items);
      if (job.hold.has_value()) list_.release_block(*job.hold);
    }
  }

  const Map& map_;
  Apply& apply_;
  ParallelContactList& list_;
  bool threaded_;
  Lane lanes_[kLanes];
};

}  // namespace bead

// Helper threads kept from one job to the next: starting a thread costs
// about 50 us on the benchmark machine, as much as counting 50 000 pairs,
// while one dimension of the interactive program on all threads takes about
// a millisecond.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine::detail {

class HelperPool {
 public:
  HelperPool() = default;
  ~HelperPool();  // stops and joins its threads
  HelperPool(const HelperPool&) = delete;
  HelperPool& operator=(const HelperPool&) = delete;

  // Runs task(1) .. task(n) on the pool's threads, n = helpers or as many
  // as can be had, and returns n at once. `task` must outlive the wait.
  // Precondition: the previous tasks are done.
  int start(int helpers, const std::function<void(int)>& task);
  // Starts up to `helpers` threads in the background and returns at once:
  // the first starts the others, so that the caller's own work overlaps
  // their start-up. They wait for the next start().
  void start_early(int helpers);
  // Waits up to `timeout`; true when every task of the last start is done.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  void loop(int slot, std::uint64_t seen);
  // Adds threads up to `helpers`; precondition: grow_mutex_ held.
  void grow(int helpers);
  void grow_in_background(int helpers);

  // Guards threads_ and growing_; taken before mutex_, never after.
  std::mutex grow_mutex_;
  std::condition_variable grown_;
  bool growing_ = false;  // a thread of the pool is starting the others
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  std::uint64_t generation_ = 0;
  int active_ = 0;
  int remaining_ = 0;
  bool stopping_ = false;
  const std::function<void(int)>* task_ = nullptr;
};

// The process's pool, for one job at a time: null while another job holds
// it (the caller then takes a pool of its own). A child process after fork
// starts a pool of its own.
HelperPool* acquire_shared_pool();
void release_shared_pool();
// Starts the shared pool's threads for a job of `threads` threads in the
// background (see HelperPool::start_early); nothing when another job holds
// the pool or it keeps that many already.
void start_shared_threads(int threads);

// Runs work(0) in the calling thread and work(1) .. work(threads - 1) on
// helpers, as many as can be had (the work is taken from a shared counter,
// so fewer threads only take longer); while helpers still work, calls
// poll() from the calling thread every `interval`.
void run_on_threads(int threads, const std::function<void(int)>& work,
                    const std::function<void()>& poll,
                    std::chrono::milliseconds interval);

}  // namespace engine::detail

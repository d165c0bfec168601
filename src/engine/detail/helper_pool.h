// Helper threads kept from one job to the next: starting a thread costs
// about 50 us on the benchmark machine, as much as counting 50 000 pairs,
// while one dimension of the interactive program on all threads takes about
// a millisecond. Threads are started in the background, by the first of
// them and those it starts, in a tree (14 threads in four rounds of starts,
// not fourteen), and join a job already under way: the caller never waits
// for more than one thread to start.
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

  // Runs task(1) .. task(helpers) on the pool's threads, each on the thread
  // of that slot once it is up, and returns at once (threads still to be
  // started are started in the background). A task must do a share of
  // work taken from a shared counter: any of them may come late or not at
  // all. `task` must outlive the wait. Precondition: the previous tasks
  // are done.
  void start(int helpers, const std::function<void(int)>& task);
  // Once the caller's own share is done: no task starts from here on;
  // waits up to `timeout` for the ones running, true when none is left.
  bool wait_for(std::chrono::milliseconds timeout);
  // Starts up to `helpers` threads in the background and returns at once;
  // they wait for the next start().
  void start_early(int helpers);

 private:
  void loop(int slot);
  // Starts threads in the background until there are `helpers`: one new
  // thread, which starts the others (start_range).
  void grow(int helpers);
  // With grow_mutex_ held: the thread of `slot`, which starts slot + 1 ..
  // last before it serves.
  void start_thread(int slot, int last);
  // Starts the threads of slots first .. last, half of them through a new
  // thread, and so on.
  void start_range(int first, int last);

  // Guards threads_, assigned_ and unstarted_; never held with mutex_.
  std::mutex grow_mutex_;
  std::condition_variable grown_;
  std::vector<std::thread> threads_;
  int assigned_ = 0;   // slots 1 .. assigned_ have a thread, or will have
  int unstarted_ = 0;  // threads assigned but not started yet

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;  // of the last start()
  bool open_ = false;             // the last job still takes helpers
  int active_ = 0;                // slots 1 .. active_ serve it
  int running_ = 0;               // tasks under way
  bool stopping_ = false;
  const std::function<void(int)>* task_ = nullptr;
};

// The process's pool, for one job at a time: null while another job holds
// it (the caller then takes a pool of its own). A child process after fork
// starts a pool of its own.
HelperPool* acquire_shared_pool();
void release_shared_pool();
// Starts the shared pool's threads for a job of `threads` threads in the
// background; nothing when another job holds the pool or it has them.
void start_shared_threads(int threads);

// Runs work(0) in the calling thread and work(1) .. work(threads - 1) on
// helpers, as many as can be had (the work is taken from a shared counter,
// so fewer threads only take longer); while helpers still work, calls
// poll() from the calling thread every `interval`.
void run_on_threads(int threads, const std::function<void(int)>& work,
                    const std::function<void()>& poll,
                    std::chrono::milliseconds interval);

}  // namespace engine::detail

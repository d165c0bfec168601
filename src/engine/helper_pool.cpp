#include "engine/detail/helper_pool.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <system_error>

#include "engine/engine.h"

namespace engine::detail {

HelperPool::~HelperPool() {
  {
    std::unique_lock<std::mutex> grow_lock(grow_mutex_);
    grown_.wait(grow_lock, [this] { return unstarted_ == 0; });
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void HelperPool::grow(int helpers) {
  const std::lock_guard<std::mutex> grow_lock(grow_mutex_);
  if (helpers <= assigned_) return;
  const int first = assigned_ + 1;
  assigned_ = helpers;
  unstarted_ += helpers - first + 1;
  // One new thread, which starts the rest: the caller never waits for more
  // than one thread to start.
  start_thread(first, helpers);
}

void HelperPool::start_thread(int slot, int last) {
  try {
    threads_.emplace_back([this, slot, last] {
      start_range(slot + 1, last);
      loop(slot);
    });
    --unstarted_;
  } catch (const std::system_error&) {
    // The threads there are take the work (it comes from a shared counter),
    // without this one and those it would have started.
    unstarted_ -= last - slot + 1;
  } catch (const std::bad_alloc&) {
    // The same without memory for another thread (ulimit -v); uncaught, it
    // ended the process from a helper thread.
    unstarted_ -= last - slot + 1;
  }
  if (unstarted_ == 0) grown_.notify_all();
}

void HelperPool::start_range(int first, int last) {
  // Half the range to a new thread, which starts that half's rest, and the
  // other half from here: all threads are up after about log2(threads)
  // thread starts, not one after the other.
  while (first <= last) {
    const int middle = first + (last - first) / 2;
    const std::lock_guard<std::mutex> grow_lock(grow_mutex_);
    start_thread(first, middle);
    first = middle + 1;
  }
}

void HelperPool::start_early(int helpers) { grow(helpers); }

void HelperPool::start(int helpers, const std::function<void(int)>& task) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    active_ = helpers;
    open_ = true;
    ++generation_;
  }
  wake_.notify_all();
  grow(helpers);
}

bool HelperPool::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  open_ = false;
  return done_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void HelperPool::loop(int slot) {
  // A thread started while a job is open joins it.
  std::uint64_t served = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock,
               [&] { return stopping_ || (open_ && generation_ != served); });
    if (stopping_) return;
    served = generation_;
    if (slot > active_) continue;  // not needed this time
    const std::function<void(int)>* task = task_;
    ++running_;
    lock.unlock();
    (*task)(slot);
    lock.lock();
    if (--running_ == 0 && !open_) done_.notify_all();
  }
}

namespace {

std::mutex shared_mutex;
// Never destroyed: its threads wait until the process ends.
HelperPool* shared_pool = nullptr;
pid_t shared_pid = 0;
bool shared_busy = false;

}  // namespace

HelperPool* acquire_shared_pool() {
  const std::lock_guard<std::mutex> lock(shared_mutex);
  if (shared_pool == nullptr || shared_pid != getpid()) {
    // After fork the parent's threads are not here: leave that pool be.
    shared_pool = new HelperPool;
    shared_pid = getpid();
    shared_busy = false;
  }
  if (shared_busy) return nullptr;
  shared_busy = true;
  return shared_pool;
}

void release_shared_pool() {
  const std::lock_guard<std::mutex> lock(shared_mutex);
  shared_busy = false;
}

void start_shared_threads(int threads) {
  if (threads <= 1 || threads > default_threads()) return;
  HelperPool* pool = acquire_shared_pool();
  if (pool == nullptr) return;
  pool->start_early(threads - 1);
  release_shared_pool();
}

void run_on_threads(int threads, const std::function<void(int)>& work,
                    const std::function<void()>& poll,
                    std::chrono::milliseconds interval) {
  if (threads <= 1) {
    work(0);
    return;
  }
  // The shared pool keeps at most one thread per core between jobs; a job
  // that asks for more has a pool of its own, whose threads end with it.
  HelperPool* shared =
      threads <= default_threads() ? acquire_shared_pool() : nullptr;
  std::optional<HelperPool> own;
  HelperPool* pool = shared != nullptr ? shared : &own.emplace();
  pool->start(threads - 1, work);
  work(0);
  while (!pool->wait_for(interval)) {
    if (poll) poll();
  }
  if (shared != nullptr) release_shared_pool();
}

}  // namespace engine::detail

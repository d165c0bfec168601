#include "engine/detail/helper_pool.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "engine/engine.h"

namespace engine::detail {

HelperPool::~HelperPool() {
  {
    std::unique_lock<std::mutex> grow_lock(grow_mutex_);
    grown_.wait(grow_lock, [this] { return !growing_; });
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void HelperPool::grow(int helpers) {
  std::uint64_t seen = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    seen = generation_;
  }
  // New threads join at the current generation and wait for the next.
  while (static_cast<int>(threads_.size()) < helpers) {
    try {
      const int slot = static_cast<int>(threads_.size()) + 1;
      threads_.emplace_back([this, slot, seen] { loop(slot, seen); });
    } catch (const std::system_error&) {
      break;  // the threads there are take the work
    }
  }
}

void HelperPool::grow_in_background(int helpers) {
  {
    const std::lock_guard<std::mutex> grow_lock(grow_mutex_);
    grow(helpers);
    growing_ = false;
  }
  grown_.notify_all();
}

void HelperPool::start_early(int helpers) {
  const std::lock_guard<std::mutex> grow_lock(grow_mutex_);
  if (growing_ || static_cast<int>(threads_.size()) >= helpers) return;
  std::uint64_t seen = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    seen = generation_;
  }
  // The first new thread starts the rest once this lock is released,
  // then serves as any other.
  try {
    const int slot = static_cast<int>(threads_.size()) + 1;
    threads_.emplace_back([this, helpers, slot, seen] {
      grow_in_background(helpers);
      loop(slot, seen);
    });
    growing_ = true;
  } catch (const std::system_error&) {
    // start() tries again and takes what it gets
  }
}

int HelperPool::start(int helpers, const std::function<void(int)>& task) {
  int available = 0;
  {
    std::unique_lock<std::mutex> grow_lock(grow_mutex_);
    grown_.wait(grow_lock, [this] { return !growing_; });
    grow(helpers);
    available = static_cast<int>(threads_.size());
  }
  int started = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    started = std::min(helpers, available);
    task_ = &task;
    active_ = started;
    remaining_ = started;
    ++generation_;
  }
  wake_.notify_all();
  return started;
}

bool HelperPool::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, timeout, [this] { return remaining_ == 0; });
}

void HelperPool::loop(int slot, std::uint64_t seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (slot > active_) continue;  // not needed this time
    const std::function<void(int)>* task = task_;
    lock.unlock();
    (*task)(slot);
    lock.lock();
    if (--remaining_ == 0) done_.notify_all();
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

// Allocations that fail, one at a time and from some point on, at every
// allocation a count or a whole corrsum run makes: the run either gives
// the bytes it gives with enough memory, or ends with its out-of-memory
// report; it never ends the process (an exception that leaves a helper
// thread or crosses a C library frame) and never gives other counts.
//
// Each case runs in a child process of its own, so that an abort shows as
// the case that caused it and the helper threads of one case are not
// inherited by the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "analysis/run_driver.h"
#include "engine/engine.h"
#include "records/channel.h"
#include "support/scratch_files.h"

// ---------------------------------------------------------------------------
// The allocator of this test: malloc, with a countdown that, once armed,
// makes the allocation it reaches fail (and, persistently, every later one).
// ---------------------------------------------------------------------------
namespace {

std::atomic<std::int64_t> g_countdown{-1};  // < 0: not armed
std::atomic<bool> g_persistent{false};
std::atomic<bool> g_armed{false};
std::atomic<std::int64_t> g_seen{0};  // allocations while armed
// The countdown the next Armed scope starts with, and whether the last one
// reached zero.
std::int64_t g_pending = -1;
bool g_reached = false;

bool should_fail() {
  if (g_armed.load(std::memory_order_relaxed))
    g_seen.fetch_add(1, std::memory_order_relaxed);
  std::int64_t left = g_countdown.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return g_persistent.load(std::memory_order_relaxed);
    if (g_countdown.compare_exchange_weak(left, left - 1)) {
      if (left - 1 == 0) {
        if (!g_persistent.load(std::memory_order_relaxed)) g_countdown = -1;
        return true;
      }
      return false;
    }
  }
  return false;
}

// The code under test, and nothing of the test's own, runs armed.
class Armed {
 public:
  Armed() {
    if (g_pending >= 0) g_countdown = g_pending + 1;
    g_armed = true;
  }
  ~Armed() {
    if (g_pending >= 0) {
      g_reached =
          g_persistent ? g_countdown.load() == 0 : g_countdown.load() < 0;
    }
    g_countdown = -1;
    g_armed = false;
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

void* allocate(std::size_t size) {
  if (should_fail()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (should_fail()) throw std::bad_alloc();
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_aligned(size, a);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace reliability {
namespace {

namespace fs = std::filesystem;

// What one armed run gave, as the child's exit status.
enum Verdict : int {
  kSame = 0,       // the bytes of the run with enough memory
  kNoMemory = 1,   // the out-of-memory report (std::bad_alloc, its message)
  kOther = 2,      // anything else: other counts, other bytes, other errors
  kNotFailed = 3,  // the countdown was never reached: past the last one
};

// The bytes of a run: compared between the free and the armed run.
using RunBytes = std::function<std::string()>;
// The verdict on an armed run, given the bytes of the free one. Throws
// nothing.
using Outcome = std::function<Verdict(const std::string& free,
                                      const std::function<std::string()>& run)>;

// How a child process meets the run: as its first (a program's process,
// its helper threads started by the run), or after one run with enough
// memory (a process that counts again, as the module's: the threads wait).
enum class Start { cold, warm };

// Runs `run` with allocation `k` (counted from the arming, 0-based)
// failing, in a child process of its own: its Verdict against the bytes
// `free` of a run with enough memory, 1000 + the signal that ended it, or
// -1 when it could not be run.
int run_in_child(const Outcome& outcome, const std::string& free,
                 const RunBytes& run, Start start, std::int64_t k,
                 bool persistent) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);  // a hang ends the child by SIGALRM
    if (start == Start::warm) (void)run();
    g_persistent = persistent;
    g_pending = k;
    const Verdict v = outcome(free, run);
    std::_Exit(v == kSame && !g_reached ? kNotFailed : v);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// The bytes of a run with enough memory, started as `start` says, and the
// allocations it made while armed (-1 when the child failed). In a child,
// so that this process never starts the engine's helper threads, which its
// children would not have.
std::pair<std::string, std::int64_t> free_run(const RunBytes& run,
                                              Start start) {
  int fds[2];
  if (::pipe(fds) != 0) return {{}, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (start == Start::warm) (void)run();
    const std::int64_t before = g_seen.load();
    const std::string bytes = run();
    const std::int64_t n = g_seen.load() - before;
    (void)!::write(fds[1], &n, sizeof n);
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = ::write(fds[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::int64_t n = -1;
  if (::read(fds[0], &n, sizeof n) != sizeof n) n = -1;
  std::string bytes;
  char piece[4096];
  for (ssize_t got; (got = ::read(fds[0], piece, sizeof piece)) > 0;)
    bytes.append(piece, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {bytes, n};
}

std::vector<double> henon(std::size_t n) {
  std::vector<double> x(n);
  double a = 0.1;
  double b = 0.0;
  for (std::size_t i = 0; i < n + 100; ++i) {
    const double next = 1.0 - 1.4 * a * a + b;
    b = 0.3 * a;
    a = next;
    if (i >= 100) x[i - 100] = a;
  }
  return x;
}

std::string counts_text(const std::vector<engine::SetCounts>& rows) {
  std::string text;
  for (const engine::SetCounts& row : rows) {
    if (row.error) {
      try {
        std::rethrow_exception(row.error);
      } catch (const std::bad_alloc&) {
        text += "bad_alloc;";
      } catch (...) {
        text += "other error;";
      }
      continue;
    }
    for (const std::int64_t c : row.counts) text += std::to_string(c) + ",";
    text += ";";
  }
  return text;
}

// The engine's outcome: the same counts, or std::bad_alloc thrown or held
// by a set's result.
Verdict engine_outcome(const std::string& free,
                       const std::function<std::string()>& run) {
  try {
    const std::string got = run();
    if (got == free) return kSame;
    return got.find("bad_alloc;") != std::string::npos &&
                   got.find("other error;") == std::string::npos
               ? kNoMemory
               : kOther;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  } catch (...) {
    return kOther;
  }
}

// A corrsum run's record: its console bytes, results file, status, standard
// error and the names it left, apart.
constexpr char kSeparator = '\x1e';
std::vector<std::string> fields_of(const std::string& record) {
  std::vector<std::string> fields(1);
  for (const char c : record) {
    if (c == kSeparator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// corrsum's outcome: its run with the same console bytes and results file,
// or its out-of-memory report and status 1, with no file left beside the
// data, or with the complete results file when memory ran out only after
// it was written.
Verdict corrsum_outcome(const std::string& free,
                        const std::function<std::string()>& run) {
  std::string got;
  try {
    got = run();
  } catch (...) {
    return kOther;  // out of analysis::run: corrsum would abort
  }
  if (got == free) return kSame;
  const std::vector<std::string> want = fields_of(free);
  const std::vector<std::string> have = fields_of(got);
  if (have.size() != 5) return kOther;
  const bool reported =
      have[2] == "1" && have[3] == "\r\ncorrsum: not enough memory\r\n";
  const bool no_file = have[1].empty() && have[4] == " h.dat";
  const bool whole_file = have[1] == want[1] && have[4] == " h.M h.dat";
  return reported && (no_file || whole_file) ? kNoMemory : kOther;
}

class AllocationFailures : public test_support::ScratchDirTest {
 protected:
  // Every allocation of the run, failing once and failing from there on.
  static void sweep(const std::string& what, const Outcome& outcome,
                    const RunBytes& run, Start start) {
    const auto [free, n] = free_run(run, start);
    ASSERT_GT(n, 0) << what;
    int failed_runs = 0;
    for (const bool persistent : {false, true}) {
      for (std::int64_t k = 0; k <= n; ++k) {
        const int verdict =
            run_in_child(outcome, free, run, start, k, persistent);
        if (verdict == kNoMemory) ++failed_runs;
        if (verdict == kSame || verdict == kNoMemory || verdict == kNotFailed)
          continue;
        ADD_FAILURE() << what << ": allocation " << k << " of " << n
                      << (persistent ? " and every later one" : "")
                      << " failing gave "
                      << (verdict >= 1000
                              ? "signal " + std::to_string(verdict - 1000)
                              : "verdict " + std::to_string(verdict));
        return;  // one case is enough to show it; the rest would repeat it
      }
    }
    // The failures were injected: some runs did end for memory.
    EXPECT_GT(failed_runs, 0) << what;
  }
};

// The engine's counts of several dimensions on its helper threads: the
// group check, the plans, the tile counters and the reference counter each
// meet a failed allocation somewhere in the sweep.
TEST_F(AllocationFailures, EngineCounts) {
  const std::vector<double> x = henon(1500);
  struct Row {
    const char* what;
    engine::Norm norm;
    std::int64_t theiler;
    int threads;
    Start start;
  };
  const Row rows[] = {
      {"euclidean, 4 threads", engine::Norm::euclidean, 0, 4, Start::warm},
      {"euclidean, 4 threads, the first count", engine::Norm::euclidean, 0, 4,
       Start::cold},
      {"max norm, window 5, 3 threads", engine::Norm::max, 5, 3, Start::warm},
      {"euclidean, 1 thread", engine::Norm::euclidean, 0, 1, Start::warm},
  };
  for (const Row& row : rows) {
    std::vector<engine::PairSet> sets;
    for (std::int32_t dim = 1; dim <= 4; ++dim) {
      engine::PairSet set;
      set.x = x;
      set.lag = 1;
      set.dim = dim;
      set.vectors = static_cast<std::int64_t>(x.size()) - (dim - 1);
      set.theiler = row.theiler;
      set.norm = row.norm;
      set.zmax = 4.0 * dim;
      sets.push_back(set);
    }
    engine::Options options;
    options.threads = row.threads;
    sweep(
        row.what, engine_outcome,
        [&] {
          std::vector<engine::SetCounts> rows;
          {
            Armed armed;
            rows = engine::count_pair_sets(sets, options);
          }
          return counts_text(rows);
        },
        row.start);
  }
}

// A whole corrsum session in this process, on a data file of 400 values:
// its console bytes, its results file, its status, its report and the files
// it left.
TEST_F(AllocationFailures, CorrsumRun) {
  // Each of the runs commits its results file with fsync: in a directory in
  // memory where there is one, that costs nothing.
  std::string in_memory = "/dev/shm/corrsum_test_XXXXXX";
  const bool moved =
      ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(in_memory.data()) != nullptr;
  if (moved) fs::current_path(in_memory);
  struct Back {
    bool moved;
    fs::path to;
    fs::path from;
    ~Back() {
      if (!moved) return;
      fs::current_path(to);
      std::error_code ignored;
      fs::remove_all(from, ignored);
    }
  } back{moved, dir_, in_memory};
  std::string data;
  for (const double v : henon(400)) data += std::to_string(v) + "\n";
  test_support::write_file("h.dat", data);
  test_support::write_file("dialogue", "h.dat\n1\n1 4\n");
  // On descriptors, as corrsum's main() runs it: a channel of strings
  // would need memory to report that there is none.
  const RunBytes run = [] {
    const int in_fd = ::open("dialogue", O_RDONLY | O_CLOEXEC);
    const int out_fd =
        ::open("console", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd =
        ::open("errors", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    records::FdChannel in(in_fd), out(out_fd), err(err_fd);
    auto run_data = std::make_unique<analysis::RunData>();
    int status = 0;
    {
      Armed armed;
      status = analysis::run(in, out, err, {}, *run_data);
    }
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    std::string files;
    for (const std::string& name : test_support::names_in(".")) {
      if (name != "dialogue" && name != "console" && name != "errors")
        files += " " + name;
    }
    std::string results;
    if (fs::exists("h.M")) {
      results = test_support::read_file("h.M");
      fs::remove("h.M");
    }
    return test_support::read_file("console") + kSeparator + results +
           kSeparator + std::to_string(status) + kSeparator +
           test_support::read_file("errors") + kSeparator + files;
  };
  sweep("corrsum h.dat, lag 1, dimensions 1 to 4", corrsum_outcome, run,
        Start::cold);
}

}  // namespace
}  // namespace reliability

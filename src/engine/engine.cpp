// count_pairs: the triangle in square blocks counted by a few threads, the
// counts summed in a fixed order.
#include "engine/engine.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "engine/detail/exact.h"
#include "engine/detail/helper_pool.h"
#include "engine/detail/kernel.h"
#include "text/number.h"

namespace engine {

namespace {

using detail::DimensionPlan;
using detail::kernel_options;
using detail::KernelOptions;

// Below this many pairs for each thread, fewer threads are used: waking a
// helper and waiting for the last one costs about as much as counting a
// good part of this many pairs.
constexpr std::int64_t kPairsPerThread = std::int64_t{1} << 18;
// Blocks per thread that the triangle is cut into, so that threads that
// finish early take more; and the smallest and largest block sides (runs
// along a diagonal much shorter than the smallest cost more than they
// count).
constexpr std::int64_t kBlocksPerThread = 6;
constexpr std::int64_t kMinBlockSide = 256;
constexpr std::int64_t kMaxBlockSide = 8192;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

// The blocks of the triangle: rows of blocks a, and in each the blocks
// b >= a, numbered a * side_count + b in the sequential order.
struct Blocks {
  std::int64_t side = 0;
  std::int64_t count = 0;  // blocks along a side

  std::int64_t slots() const { return count * count; }
  // The tile of slot u; false below the diagonal.
  bool tile(std::int64_t u, Tile& t) const {
    const std::int64_t a = u / count;
    const std::int64_t b = u % count;
    if (b < a) return false;
    t = Tile{a * side, (a + 1) * side, b * side, (b + 1) * side};
    return true;
  }
};

// The blocks of a set whose blocks, and those of the sets after it, come to
// `remaining` pairs: about kBlocksPerThread blocks a thread in what remains,
// so that blocks are large (longer runs, fewer of them) while much work is
// left and small near the end, where the last block decides when all end.
Blocks cut_into_blocks(std::int64_t vectors, std::int64_t remaining,
                       int threads) {
  Blocks blocks;
  if (threads == 1) {
    blocks.side = kMaxBlockSide;
  } else {
    // A square block of side s holds s^2 pairs, one on the diagonal half.
    const double wanted = static_cast<double>(kBlocksPerThread) * threads;
    blocks.side = std::clamp(static_cast<std::int64_t>(std::ceil(std::sqrt(
                                 static_cast<double>(remaining) / wanted))),
                             kMinBlockSide, kMaxBlockSide);
  }
  blocks.count = (vectors + blocks.side - 1) / blocks.side;
  return blocks;
}

// Whether the sets are the dimensions of one series that one pass can
// count together (detail::GroupCounter): the same values, lag, window and
// norm, consecutive dimensions, vectors never more than the set before,
// and the values bounded, so that no count can fail.
bool one_series(std::span<const PairSet> sets) {
  if (sets.size() < 2) return false;
  const PairSet& first = sets.front();
  for (std::size_t d = 1; d < sets.size(); ++d) {
    const PairSet& set = sets[d];
    if (set.x.data() != first.x.data() || set.x.size() != first.x.size() ||
        set.lag != first.lag || set.theiler != first.theiler ||
        set.norm != first.norm ||
        set.dim != first.dim + static_cast<std::int32_t>(d) ||
        set.vectors > sets[d - 1].vectors) {
      return false;
    }
  }
  return detail::bounded_series(first.x.data(), first.x.size());
}

// Blocks per thread when the dimensions are counted together: each block
// then holds the work of every dimension, and the team ends together only
// if the last blocks are small beside a thread's share. Their sides are
// whole runs of the group's first pass (a side of 264 counted 8 % slower
// than one of 256, its last run of 8 partners costing nearly a whole
// one's setup), and a block of one run a side counts as fast as a larger
// one.
constexpr std::int64_t kGroupBlocksPerThread = 48;

std::int64_t group_block_side(std::int64_t pairs, int threads) {
  if (threads == 1) return kMaxBlockSide;
  const double side =
      std::sqrt(static_cast<double>(pairs) /
                static_cast<double>(kGroupBlocksPerThread * threads)) /
      detail::kGroupRunLength;
  return detail::kGroupRunLength *
         std::clamp(static_cast<std::int64_t>(std::llround(side)),
                    std::int64_t{1}, kMaxBlockSide / detail::kGroupRunLength);
}

// The work of several sets for one team of threads: first the plans of
// the sets, one task each, then the blocks of every set in order, taken in
// turn from one counter. A block whose plan is still being made waits for
// it (a plan takes about 0.2 ms), so that planning overlaps with counting
// and no thread waits for a set to end before it starts the next. The
// dimensions of one series on the AVX2 path are instead cut into the blocks
// of the first set, and each block counts every dimension's pairs in it
// at once.
class Job {
 public:
  Job(std::span<const PairSet> sets, const Options& options, int threads)
      : sets_(sets),
        kernel_(kernel_options(options.path)),
        threads_(threads),
        per_set_(sets.size()),
        slots_(static_cast<std::size_t>(threads) * sets.size()) {
    std::int64_t first = static_cast<std::int64_t>(sets.size());
    grouped_ = options.path == Path::best && detail::avx2_available() &&
               one_series(sets);
    if (grouped_) {
      PerSet& p = per_set_.front();
      p.blocks.side = group_block_side(pair_count(sets.front()), threads);
      p.blocks.count =
          (sets.front().vectors + p.blocks.side - 1) / p.blocks.side;
      p.first_task = first;
      tasks_ = first + p.blocks.slots();
      return;
    }
    std::int64_t remaining = 0;
    for (const PairSet& set : sets) remaining += pair_count(set);
    for (std::size_t d = 0; d < sets.size(); ++d) {
      PerSet& p = per_set_[d];
      p.blocks = cut_into_blocks(sets[d].vectors, remaining, threads);
      remaining -= pair_count(sets[d]);
      p.first_task = first;
      first += p.blocks.slots();
    }
    tasks_ = first;
  }

  // Counts until no task is left. `between` is called after each block
  // (the calling thread reports progress there).
  template <class Between>
  void work(int slot, const Between& between) {
    if (grouped_) {
      work_grouped(slot, between);
      return;
    }
    std::unique_ptr<detail::TileCounter> counter;
    std::size_t counter_set = 0;
    const auto settle = [&] {
      if (!counter) return;
      counter->add_to(slot_of(slot, counter_set).counts);
      counter.reset();
    };
    std::vector<double> dist;
    Tile tile;
    std::size_t d = 0;
    for (;;) {
      const std::int64_t task = next_.fetch_add(1, std::memory_order_relaxed);
      if (task >= tasks_) break;
      if (task < static_cast<std::int64_t>(sets_.size())) {
        plan(static_cast<std::size_t>(task));
        continue;
      }
      while (per_set_[d].first_task + per_set_[d].blocks.slots() <= task) ++d;
      PerSet& p = per_set_[d];
      const std::int64_t block = task - p.first_task;
      if (!p.blocks.tile(block, tile)) continue;
      while (p.state.load(std::memory_order_acquire) == kPlanning) {
        std::this_thread::yield();
      }
      if (p.stop.load(std::memory_order_relaxed)) continue;
      try {
        if (p.plan) {
          if (!counter || counter_set != d) {
            settle();
            counter = std::make_unique<detail::TileCounter>(*p.plan);
            counter_set = d;
          }
          counter->count(tile);
        } else {
          detail::count_tile_reference(sets_[d], tile, dist,
                                       slot_of(slot, d).counts);
        }
      } catch (...) {
        slot_of(slot, d).fail(block);
        p.stop.store(true, std::memory_order_relaxed);
        counter.reset();  // its counts are of no use now
      }
      done_.fetch_add(pair_count(sets_[d], tile), std::memory_order_relaxed);
      between();
    }
    settle();
  }

  std::int64_t done() const { return done_.load(std::memory_order_relaxed); }

  // work() for the dimensions of one series: the blocks are those of the
  // first set, each counted in every set at once by a GroupCounter, or, if
  // some plan does not allow it, set by set.
  template <class Between>
  void work_grouped(int slot, const Between& between) {
    std::unique_ptr<detail::GroupCounter> counter;
    std::vector<double> dist;
    const PerSet& blocks = per_set_.front();
    Tile tile;
    for (;;) {
      const std::int64_t task = next_.fetch_add(1, std::memory_order_relaxed);
      if (task >= tasks_) break;
      if (task < static_cast<std::int64_t>(sets_.size())) {
        plan(static_cast<std::size_t>(task));
        continue;
      }
      const std::int64_t block = task - blocks.first_task;
      if (!blocks.blocks.tile(block, tile)) continue;
      for (const PerSet& p : per_set_) {
        while (p.state.load(std::memory_order_acquire) == kPlanning) {
          std::this_thread::yield();
        }
      }
      // Nothing may leave the callable: an exception unwinding through the
      // C library's once-routine needs the shared unwinder, and corrsum,
      // linked with the static one, aborts there. Without memory for the
      // list or the group's bins the sets are counted one by one.
      std::call_once(group_checked_, [this]() noexcept {
        try {
          std::vector<const DimensionPlan*> plans;
          for (const PerSet& p : per_set_) {
            if (!p.plan) return;
            plans.push_back(p.plan.get());
          }
          if (detail::can_count_as_group(plans)) {
            group_bins_ = detail::group_bins(plans);
            group_plans_ = std::move(plans);
          }
        } catch (...) {  // std::bad_alloc only
          group_plans_.clear();
        }
      });
      std::int64_t pairs = 0;
      for (std::size_t d = 0; d < sets_.size(); ++d) {
        pairs += pair_count(sets_[d], tile);
      }
      try {
        if (!group_plans_.empty()) {
          if (!counter) {
            counter = std::make_unique<detail::GroupCounter>(group_plans_,
                                                             group_bins_);
          }
          counter->count(tile);
        } else {
          count_set_by_set(slot, block, tile, dist);
        }
      } catch (...) {
        // Only running out of memory: with bounded values and positive
        // scales no count can fail.
        for (std::size_t d = 0; d < sets_.size(); ++d) {
          slot_of(slot, d).fail(block);
        }
        counter.reset();
      }
      done_.fetch_add(pairs, std::memory_order_relaxed);
      between();
    }
    if (counter) {
      for (std::size_t d = 0; d < sets_.size(); ++d) {
        counter->add_to(d, slot_of(slot, d).counts);
      }
    }
  }

  // The counts of set d, summed slot by slot; or the failure of its
  // earliest block.
  Counts result(std::size_t d) const {
    const Slot* first_failure = nullptr;
    Counts counts{};
    for (int t = 0; t < threads_; ++t) {
      const Slot& slot = slots_[static_cast<std::size_t>(t) * sets_.size() + d];
      if (slot.error &&
          (!first_failure || slot.failed_block < first_failure->failed_block)) {
        first_failure = &slot;
      }
      for (std::size_t l = 0; l < kLevelCount; ++l) counts[l] += slot.counts[l];
    }
    if (first_failure) std::rethrow_exception(first_failure->error);
    return counts;
  }

 private:
  static constexpr int kPlanning = 0;
  static constexpr int kPlanned = 1;

  struct PerSet {
    Blocks blocks;
    std::int64_t first_task = 0;
    std::unique_ptr<DimensionPlan> plan;  // null: the reference counts
    std::atomic<int> state{kPlanning};
    std::atomic<bool> stop{false};
  };
  struct Slot {
    Counts counts{};
    std::exception_ptr error;
    std::int64_t failed_block = 0;

    // Keeps the failure of the earliest block, so that the error reported
    // does not depend on the order in which the threads met theirs.
    void fail(std::int64_t block) {
      if (!error || block < failed_block) {
        error = std::current_exception();
        failed_block = block;
      }
    }
  };

  void plan(std::size_t d) {
    PerSet& p = per_set_[d];
    try {
      p.plan = detail::plan_dimension(sets_[d], kernel_);
    } catch (...) {
      p.plan = nullptr;  // std::bad_alloc: the reference needs no memory
    }
    p.state.store(kPlanned, std::memory_order_release);
  }

  // One block of the first set in every set, each by its own counter.
  void count_set_by_set(int slot, std::int64_t block, const Tile& tile,
                        std::vector<double>& dist) {
    for (std::size_t d = 0; d < sets_.size(); ++d) {
      try {
        if (per_set_[d].plan) {
          detail::TileCounter counter(*per_set_[d].plan);
          counter.count(tile);
          counter.add_to(slot_of(slot, d).counts);
        } else {
          detail::count_tile_reference(sets_[d], tile, dist,
                                       slot_of(slot, d).counts);
        }
      } catch (...) {
        slot_of(slot, d).fail(block);
      }
    }
  }

  Slot& slot_of(int thread, std::size_t d) {
    return slots_[static_cast<std::size_t>(thread) * sets_.size() + d];
  }

  std::span<const PairSet> sets_;
  KernelOptions kernel_;
  int threads_;
  std::vector<PerSet> per_set_;
  std::vector<Slot> slots_;
  std::int64_t tasks_ = 0;
  bool grouped_ = false;
  std::once_flag group_checked_;
  // Every set's plan when a GroupCounter counts them; else empty.
  std::vector<const DimensionPlan*> group_plans_;
  detail::GroupBins group_bins_;  // theirs
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> done_{0};
};

}  // namespace

// Below this many pairs a tile is counted exactly without a plan.
constexpr std::int64_t kSmallTilePairs = 2048;

std::vector<SetCounts> count_pair_sets(std::span<const PairSet> sets,
                                       const Options& options) {
  for (const PairSet& set : sets) check_pair_set(set);
  if (options.threads < 0 || options.threads > kMaxThreads) {
    throw ArgumentError("threads " + std::to_string(options.threads) +
                        " outside 0 .. " + std::to_string(kMaxThreads));
  }
  std::vector<SetCounts> out(sets.size());
  std::int64_t total = 0;
  // Without a positive scale a count ends at the first reference vector:
  // only the sequential order tells which error comes first, so those sets
  // are counted apart, in the calling thread.
  std::vector<PairSet> scaled;
  std::vector<std::size_t> index;
  for (std::size_t d = 0; d < sets.size(); ++d) {
    const PairSet& set = sets[d];
    total += pair_count(set);
    if (pair_count(set) == 0) continue;
    if (!(set.zmax > 0.0) || !std::isfinite(set.zmax)) continue;
    scaled.push_back(set);
    index.push_back(d);
  }
  std::int64_t done_apart = 0;
  const auto report = [&](std::int64_t done) {
    if (options.progress) options.progress(done, total);
  };
  for (std::size_t d = 0; d < sets.size(); ++d) {
    const PairSet& set = sets[d];
    if (pair_count(set) == 0 || (set.zmax > 0.0 && std::isfinite(set.zmax))) {
      continue;
    }
    try {
      std::vector<double> dist;
      detail::count_tile_reference(set, {0, set.vectors, 0, set.vectors}, dist,
                                   out[d].counts);
    } catch (...) {
      out[d].error = std::current_exception();
    }
    done_apart += pair_count(set);
    report(done_apart);
  }
  if (scaled.empty()) {
    if (options.meanwhile) options.meanwhile();
    return out;
  }

  // With zmax > 0 the only failure is an overflow, the same error whichever
  // pair meets it, so the blocks may be counted in any order.
  std::int64_t scaled_pairs = 0;
  for (const PairSet& set : scaled) scaled_pairs += pair_count(set);
  const int wanted = options.threads > 0 ? options.threads : default_threads();
  const int threads = static_cast<int>(std::clamp<std::int64_t>(
      scaled_pairs / kPairsPerThread, 1, std::max(1, wanted)));
  Job job(scaled, options, threads);
  auto last_report = std::chrono::steady_clock::now();
  std::exception_ptr meanwhile_error;
  detail::run_on_threads(
      threads,
      [&](int slot) {
        if (slot != 0) {
          job.work(slot, [] {});
          return;
        }
        // The helpers must not outlive the job: a failure here waits for
        // the count.
        try {
          if (options.meanwhile) options.meanwhile();
        } catch (...) {
          meanwhile_error = std::current_exception();
        }
        job.work(0, [&] {
          if (!options.progress) return;
          const auto now = std::chrono::steady_clock::now();
          if (now - last_report >= kProgressInterval) {
            last_report = now;
            report(done_apart + job.done());
          }
        });
      },
      [&] { report(done_apart + job.done()); }, kProgressInterval);
  if (meanwhile_error) std::rethrow_exception(meanwhile_error);
  for (std::size_t k = 0; k < scaled.size(); ++k) {
    try {
      out[index[k]].counts = job.result(k);
    } catch (...) {
      out[index[k]].error = std::current_exception();
    }
  }
  report(total);
  return out;
}

bool counts_cannot_fail(const PairSet& set) {
  return set.zmax > 0.0 && std::isfinite(set.zmax) &&
         detail::bounded_series(set.x.data(), set.x.size());
}

Counts count_pairs(const PairSet& set, const Options& options) {
  std::vector<SetCounts> counts = count_pair_sets({&set, 1}, options);
  if (counts[0].error) std::rethrow_exception(counts[0].error);
  return counts[0].counts;
}

Counts count_tile(const PairSet& set, const Tile& tile,
                  const Options& options) {
  check_pair_set(set);
  const auto within = [&](std::int64_t begin, std::int64_t end) {
    return 0 <= begin && begin <= end && end <= set.vectors;
  };
  if (!within(tile.ref_begin, tile.ref_end) ||
      !within(tile.partner_begin, tile.partner_end)) {
    throw ArgumentError("tile [" + std::to_string(tile.ref_begin) + ", " +
                        std::to_string(tile.ref_end) + ") x [" +
                        std::to_string(tile.partner_begin) + ", " +
                        std::to_string(tile.partner_end) + ") outside 0 .. " +
                        std::to_string(set.vectors) + " vectors");
  }
  // The fast counter's plan of a dimension costs about as much as a few
  // thousand exact pairs; a smaller tile (a row of time-close pairs, say) is
  // counted exactly at once, with the same counts.
  if (pair_count(set, tile) < kSmallTilePairs) {
    Counts counts{};
    std::vector<double> dist;
    detail::count_tile_reference(set, tile, dist, counts);
    return counts;
  }
  return detail::count_tile_fast(set, tile, kernel_options(options.path));
}

std::vector<Tile> split_pairs(const PairSet& set, std::int64_t parts) {
  if (parts < 1) {
    throw ArgumentError("parts " + std::to_string(parts) + " below 1");
  }
  if (set.vectors < 0 || set.vectors > kMaxVectors || set.theiler < 0) {
    throw ArgumentError("split_pairs: vectors outside 0 .. " +
                        std::to_string(kMaxVectors) + " or window below 0");
  }
  std::vector<Tile> tiles;
  const std::int64_t total = pair_count(set);
  const std::int64_t target = std::max<std::int64_t>(1, total / parts);
  std::int64_t begin = 0;
  std::int64_t in_tile = 0;
  for (std::int64_t i = 0; i < set.vectors; ++i) {
    in_tile += std::max<std::int64_t>(0, set.vectors - (i + set.theiler + 1));
    if (in_tile >= target || i + 1 == set.vectors) {
      tiles.push_back({begin, i + 1, 0, set.vectors});
      begin = i + 1;
      in_tile = 0;
    }
  }
  return tiles;
}

void parallel_for(std::int64_t n, std::int64_t grain,
                  const std::function<void(std::int64_t, std::int64_t)>& piece,
                  int threads) {
  if (n <= 0) return;
  grain = std::max<std::int64_t>(grain, 1);
  const std::int64_t pieces = (n + grain - 1) / grain;
  const int wanted =
      threads > 0 && threads <= kMaxThreads ? threads : default_threads();
  std::atomic<std::int64_t> next{0};
  detail::run_on_threads(
      static_cast<int>(std::min<std::int64_t>(pieces, wanted)),
      [&](int) {
        for (std::int64_t p; (p = next.fetch_add(1)) < pieces;) {
          piece(p * grain, std::min(n, (p + 1) * grain));
        }
      },
      nullptr, kProgressInterval);
}

void start_threads(int threads) {
  if (threads < 0 || threads > kMaxThreads) return;
  detail::start_shared_threads(threads > 0 ? threads : default_threads());
}

EnvironmentThreads environment_threads() {
  constexpr const char* kName = "CORRSUM_THREADS";
  const char* env = std::getenv(kName);
  if (env == nullptr || *env == '\0') return {};
  const text::ParsedInteger n = text::parse_integer(env);
  if (n.status != text::NumberStatus::ok) {
    return {0, std::string(kName) + ": " + text::integer_error(n.status, env)};
  }
  if (n.value < 1 || n.value > kMaxThreads) {
    return {0, std::string(kName) + ": outside 1 .. " +
                   std::to_string(kMaxThreads) + ": " + text::quoted(env)};
  }
  return {static_cast<int>(n.value), ""};
}

int default_threads() {
  if (const int n = environment_threads().threads; n > 0) return n;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    return std::max(1, CPU_COUNT(&mask));
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace engine

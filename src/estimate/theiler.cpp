#include "estimate/theiler.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "embedding/embedding.h"
#include "engine/engine.h"
#include "estimate/input_file.h"
#include "records/io_error.h"
#include "records/series_file.h"
#include "surrogates/persistence.h"

namespace estimate {
namespace {

// A count of 10^7 or more is shown to 7 significant digits.
constexpr double kRoundedRelative = 1e-6;
// Reference vectors per tile of the window's recount.
constexpr std::int64_t kBandBlock = 256;

// The first `lines` lines of a series file that corrsum would misread
// without a word: a table row, of which it reads what comes before the first
// comma (pandas' index, a time), or a line longer than the 17 characters it
// reads (numpy's "%.18e" loses its exponent). Such a file gives counts of
// other numbers than the user's, so the recount refuses it.
std::optional<std::string> misread_line(const std::string& path,
                                        std::size_t lines) {
  constexpr std::size_t kRead = 17;  // the characters corrsum reads a line
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (std::size_t number = 1; number <= lines && std::getline(in, line);
       ++number) {
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    const std::string shown =
        line.size() > 40 ? line.substr(0, 40) + "..." : line;
    const std::size_t comma = line.find(',');
    if (comma != std::string::npos &&
        line.find_first_not_of(" \t", comma + 1) != std::string::npos) {
      return fmt::format(
          "line {} ('{}') is a row of a table, of which corrsum reads only "
          "what comes before the first comma (an index or a time?): give "
          "the series one value per line, and count a column of a table with "
          "corrsum-count -c",
          number, shown);
    }
    if (line.size() > kRead) {
      return fmt::format(
          "line {} ('{}') is longer than the {} characters corrsum reads of "
          "a line, so its value was cut to '{}': write at most {} characters "
          "a value (numpy: fmt=\"%.10e\"), or count the file with "
          "corrsum-count --corrsum",
          number, shown, kRead, line.substr(0, kRead), kRead);
    }
  }
  return std::nullopt;
}

std::string io_text(const records::IoError& e) {
  std::string report = e.report();
  // "\r\nrun-time error F6103: READ(d.dat)\r\n- message\r\n" on one line.
  std::string line;
  for (const char c : report) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
      continue;
    }
    line += c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return "the series cannot be read: " + line;
}

// Bytes in a file of their own that lives in memory, by a name that opens
// it (/proc/self/fd/N); closed and gone with the object.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes)
      : fd_(::memfd_create("corrsum-d2-data", MFD_CLOEXEC)) {
    std::size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

// The pairs of dimension d split by where their vectors lie, as corrsum-count
// records them: within vectors 0 .. h - 1, within h .. V - 1 (h = V / 2), and
// the rest across. `set` is the dimension's window-free pair set; `counts`
// the dimension's counts with the window already taken out. Rounded counts
// may leave a cross count a little below 0; it is kept at 0.
void split_halves(const engine::PairSet& set, std::int64_t window,
                  const DimensionCounts& d, StationarityEvidence& out) {
  engine::PairSet windowed = set;
  windowed.theiler = window;
  const engine::Halves parts = engine::halves(windowed);
  const auto within = [&](const engine::PairSet& half) {
    return DimensionCounts{
        d.dimension, engine::count_pairs(half), half.vectors, set.zmax, {}};
  };
  const DimensionCounts a = within(parts.first);
  const DimensionCounts b = within(parts.second);
  DimensionCounts x{d.dimension, {}, std::nullopt, set.zmax, {}};
  for (std::size_t l = 0; l < x.counts.size(); ++l) {
    x.counts[l] =
        std::max<std::int64_t>(d.counts[l] - a.counts[l] - b.counts[l], 0);
  }
  out.first.push_back(a);
  out.second.push_back(b);
  out.cross.push_back(x);
}

}  // namespace

std::optional<std::string> apply_theiler(ResultsFile& file,
                                         const std::string& data_path,
                                         std::int64_t window) {
  if (!file.lag) return "the results file shows no lag (*****)";
  if (file.theiler != 0) return "the counts already leave out a window";
  if (window < 0) return fmt::format("window {} below 0", window);
  // What the reader lets through; a file made by hand (or a binding) may
  // hold anything, and these reach the engine's tables.
  if (*file.lag < 0) return fmt::format("lag {} below 0", *file.lag);
  for (const DimensionCounts& d : file.dimensions) {
    if (d.dimension < 1 || d.dimension > engine::kMaxDim) {
      return fmt::format("dimension {} outside 1 .. {}", d.dimension,
                         engine::kMaxDim);
    }
  }
  std::vector<double> x;
  try {
    // A device or a pipe may never end (/dev/zero: NUL bytes, which corrsum
    // can neither take as text nor as the end): its first kMaxDataBytes
    // are taken into a private file, and more than that is refused.
    struct stat st;
    if (::stat(data_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      const InputText bytes = read_input(data_path, kMaxDataBytes);
      if (!bytes.text) return bytes.error;
      const MemoryFile copy(*bytes.text);
      if (copy.fd() < 0) return "cannot read: no room for its copy";
      try {
        x = records::load_series_file(copy.name());
      } catch (const records::IoError& e) {
        std::string text = io_text(e);
        // The copy's name stands for the series' own in the report.
        for (std::size_t at = text.find(copy.name()); at != std::string::npos;
             at = text.find(copy.name(), at + data_path.size())) {
          text.replace(at, copy.name().size(), data_path);
        }
        return text;
      }
      if (auto misread = misread_line(copy.name(), x.size())) return misread;
    } else {
      x = records::load_series_file(data_path);
      if (auto misread = misread_line(data_path, x.size())) return misread;
    }
  } catch (const records::IoError& e) {
    return io_text(e);
  }
  const std::int64_t np = static_cast<std::int64_t>(x.size());
  const std::int64_t lag = *file.lag;
  StationarityEvidence halves;
  std::vector<std::pair<std::size_t, engine::PairSet>> sets;
  for (DimensionCounts& d : file.dimensions) {
    const std::int64_t vectors = np - std::int64_t{d.dimension} * lag;
    const std::int64_t n = std::max<std::int64_t>(vectors, 0);
    // n < 2: no pairs (and not -0 from 0 * -1).
    const double expected =
        n < 2 ? 0.0 : static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
    double pairs = 0.0;
    for (const std::int64_t c : d.counts) pairs += static_cast<double>(c);
    const double tolerance =
        file.rounded_counts ? kRoundedRelative * expected : 0.0;
    if (std::fabs(pairs - expected) > tolerance) {
      return fmt::format(
          "{} values with lag {} give {:.0f} pairs in dimension {}, the file "
          "holds {:.0f}: not the series of this results file",
          np, lag, expected, d.dimension, pairs);
    }
    d.vectors = n;
    if (n < 2) continue;
    engine::PairSet set;
    set.x = std::span<const double>(x);
    set.lag = lag;
    set.dim = d.dimension;
    set.vectors = n;
    set.theiler = 0;
    engine::Counts close{};
    try {
      set.zmax = engine::find_zmax(set.x, lag, d.dimension, n - 1);
      d.zmax = set.zmax;
      sets.emplace_back(&d - file.dimensions.data(), set);
      if (window == 0) continue;
      // The band 1 <= j - i <= W, a block of reference vectors at a time:
      // a tile's pairs less those beyond the window. Each call plans the
      // whole dimension, so one vector at a time would cost far more.
      engine::PairSet far = set;
      far.theiler = window;
      for (std::int64_t i = 0; i + 1 < n; i += kBandBlock) {
        const std::int64_t end = std::min(n, i + kBandBlock);
        // end + window may pass 2^63 for a window of any size.
        const engine::Tile tile{i, end, i + 1,
                                window >= n - end ? n : end + window};
        const engine::Counts all = engine::count_tile(set, tile);
        const engine::Counts beyond = engine::count_tile(far, tile);
        for (std::size_t l = 0; l < close.size(); ++l) {
          close[l] += all[l] - beyond[l];
        }
      }
    } catch (const engine::MathError& e) {
      return fmt::format("dimension {}: the recount fails: {}", d.dimension,
                         e.what());
    } catch (const engine::ArgumentError& e) {
      return fmt::format("dimension {}: cannot be recounted: {}", d.dimension,
                         e.what());
    }
    for (std::size_t l = 0; l < close.size(); ++l) {
      const std::int64_t left = d.counts[l] - close[l];
      if (static_cast<double>(left) < -tolerance) {
        return fmt::format(
            "dimension {}, level {}: the file holds {} pairs, fewer than "
            "the {} time-close ones of the series: not the series of this "
            "results file",
            d.dimension, l + 1, d.counts[l], close[l]);
      }
      d.counts[l] = std::max<std::int64_t>(left, 0);
    }
  }
  file.theiler = window;
  // The series' time scales, as a count file records them, so that the lag
  // and window of the results file are checked against them.
  if (!file.acf_time) {
    const embedding::Evidence evidence = embedding::measure(x);
    file.acf_time = evidence.acf_time;
    file.ami_minimum = evidence.ami_minimum;
  }
  if (!file.stationarity) {
    halves.memory = surrogates::persistence(x);
    halves.values = surrogates::halves_test(x, halves.memory);
    try {
      for (const auto& [i, set] : sets) {
        split_halves(set, window, file.dimensions[i], halves);
      }
    } catch (const engine::MathError& e) {
      return fmt::format("the halves' recount fails: {}", e.what());
    }
    file.stationarity = std::move(halves);
  }
  return std::nullopt;
}

}  // namespace estimate

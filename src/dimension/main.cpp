// corrsum-d2: the correlation dimension from a results file of corrsum.
// Exit status: 0 with a report (an estimate or "none"), 1 when the figure
// cannot be written, 2 for bad options or a file that is not a results file.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dimension/estimate.h"
#include "dimension/report.h"
#include "dimension/results_reader.h"
#include "dimension/svg_figure.h"

namespace {

constexpr int kExitOutput = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "usage: corrsum-d2 FILE [--range R1 R2] [--dims A B] [--csv] [--svg OUT]\n"
    "\n"
    "Reads a results file of corrsum (FILE, e.g. henon.M) and prints the\n"
    "correlation sums C(r) at the level boundaries, the local slopes\n"
    "d ln C / d ln r and two estimates of the correlation dimension D2: the\n"
    "least-squares slope over a scaling range and the maximum-likelihood\n"
    "(Takens) estimate over the same range. r is the distance relative to\n"
    "the largest vector norm of each dimension.\n"
    "\n"
    "  --range R1 R2  fit over R1 <= r/rmax <= R2 instead of the range found\n"
    "                 automatically\n"
    "  --dims A B     use dimensions A to B (default: the upper half of the\n"
    "                 dimensions that have slopes)\n"
    "  --csv          print the table as CSV, the estimates as '#' lines\n"
    "  --svg OUT      also write a two-panel figure to OUT\n"
    "  --help         print this text\n";

struct Options {
  std::string file;
  dimension::EstimateOptions estimate;
  bool csv = false;
  std::optional<std::string> svg;
  bool help = false;
};

struct UsageError {
  std::string message;
};

std::optional<double> parse_positive(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) ||
      v <= 0.0) {
    return std::nullopt;
  }
  return v;
}

std::optional<int> parse_int(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < -99999 || v > 99999) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

Options parse_options(int argc, char** argv) {
  Options o;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const auto need = [&](std::size_t n) {
      if (i + n >= args.size()) {
        throw UsageError{std::string(a) + " needs " + std::to_string(n) +
                         (n == 1 ? " value" : " values")};
      }
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--csv") {
      o.csv = true;
    } else if (a == "--svg") {
      need(1);
      o.svg = std::string(args[++i]);
    } else if (a == "--range") {
      need(2);
      const auto r1 = parse_positive(argv[i + 2]);
      const auto r2 = parse_positive(argv[i + 3]);
      if (!r1 || !r2 || !(*r1 < *r2)) {
        throw UsageError{"--range needs two numbers 0 < R1 < R2, got " +
                         std::string(args[i + 1]) + " " +
                         std::string(args[i + 2])};
      }
      o.estimate.range = {{*r1, *r2}};
      i += 2;
    } else if (a == "--dims") {
      need(2);
      const auto d1 = parse_int(argv[i + 2]);
      const auto d2 = parse_int(argv[i + 3]);
      if (!d1 || !d2 || *d1 > *d2) {
        throw UsageError{"--dims needs two whole numbers A <= B, got " +
                         std::string(args[i + 1]) + " " +
                         std::string(args[i + 2])};
      }
      o.estimate.dims = {{*d1, *d2}};
      i += 2;
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option " + std::string(a)};
    } else if (o.file.empty()) {
      o.file = std::string(a);
    } else {
      throw UsageError{"more than one file: " + o.file + " and " +
                       std::string(a)};
    }
  }
  if (!o.help && o.file.empty()) throw UsageError{"no results file named"};
  return o;
}

// Writes next to the target and renames, so that a reader never sees a
// partial figure and a failed run leaves none behind.
bool write_atomically(const std::string& path, const std::string& content,
                      std::string& error) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      close(fd);
      unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; a figure is for everyone to read.
  if (fchmod(fd, 0644) != 0 || close(fd) != 0 ||
      std::rename(temp.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

int run(int argc, char** argv) {
  Options o;
  try {
    o = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "corrsum-d2: " << e.message << "\n"
              << "Try 'corrsum-d2 --help'.\n";
    return kExitUsage;
  }
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::cerr << o.file << ": cannot open: " << std::strerror(errno) << "\n";
    return kExitUsage;
  }
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << o.file << ": cannot read: " << std::strerror(errno) << "\n";
    return kExitUsage;
  }
  const dimension::ReadResult read = dimension::parse_results(text);
  if (!read.file) {
    std::cerr << o.file << ":" << read.line << ": " << read.message << "\n";
    return kExitUsage;
  }
  const dimension::ResultsFile& file = *read.file;
  if (o.estimate.dims) {
    const auto [a, b] = *o.estimate.dims;
    const auto& dims = file.dimensions;
    if (dims.empty() || a < dims.front().dimension ||
        b > dims.back().dimension) {
      std::cerr << "corrsum-d2: --dims " << a << " " << b << ": " << o.file
                << (dims.empty()
                        ? " holds no dimensions"
                        : " holds dimensions " +
                              std::to_string(dims.front().dimension) + " to " +
                              std::to_string(dims.back().dimension))
                << "\n";
      return kExitUsage;
    }
  }
  const dimension::Analysis analysis = dimension::analyse(file, o.estimate);
  if (o.svg) {
    std::string error;
    if (!write_atomically(*o.svg, dimension::svg_figure(o.file, analysis),
                          error)) {
      std::cerr << "corrsum-d2: cannot write " << *o.svg << ": " << error
                << "\n";
      return kExitOutput;
    }
  }
  std::cout << (o.csv ? dimension::format_csv(analysis)
                      : dimension::format_report(o.file, file, analysis));
  std::cout.flush();
  return std::cout ? 0 : kExitOutput;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }

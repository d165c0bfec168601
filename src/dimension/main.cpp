// corrsum-d2: the correlation dimension from a results file of corrsum or
// a count file of corrsum-count.
// Exit status: 0 with a report (an estimate or "none"), 1 when the figure
// was not written, 2 for bad options or an input that cannot be used, 3
// when only standard output failed (the figure, if asked for, is written).

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dimension/files.h"
#include "dimension/svg_figure.h"
#include "estimate/count_json.h"
#include "estimate/estimate.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"
#include "estimate/surrogate_test.h"
#include "estimate/theiler.h"
#include "version.h"

namespace {

constexpr int kExitFigure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStdout = 3;

constexpr std::string_view kUsage =
    "usage: corrsum-d2 FILE [--range R1 R2] [--dims A B]\n"
    "                  [--data SERIES --theiler W] [--csv | --json] [--svg "
    "OUT]\n"
    "                  [--two-sided]\n"
    "\n"
    "Reads a results file of corrsum (e.g. henon.M) or the JSON of\n"
    "corrsum-count and prints the correlation sums C(r) at the level\n"
    "boundaries, the local slopes d ln C / d ln r, D2(m) for every embedding\n"
    "dimension m over its own scaling range, and the correlation dimension "
    "D2:\n"
    "the value where D2(m) saturates, with an interval, or \"none\" and why.\n"
    "The maximum-likelihood (Takens) estimate follows at its own cutoff.\n"
    "r is the distance relative to the largest vector norm of each dimension.\n"
    "A count file with surrogates' counts adds the surrogate test: the mean\n"
    "local slope of the data and of each surrogate over the data's scaling\n"
    "range and dimensions (without one: r/rmax 0.1 .. 0.4, dimensions 2 to\n"
    "4) and the data's rank among them.\n"
    "\n"
    "  --range R1 R2   fit over R1 <= r/rmax <= R2 instead of the plateaus\n"
    "                  found automatically\n"
    "  --dims A B      use dimensions A to B instead of the saturated ones\n"
    "  --data SERIES   the series that made the results file (checked), for\n"
    "  --theiler W     leaving out the pairs of vectors |i - j| <= W apart\n"
    "  --csv           print the table as CSV (a header line, then rows)\n"
    "  --json          print the estimates as one JSON object\n"
    "  --svg OUT       also write a three-panel figure to OUT\n"
    "  --two-sided     a count file with surrogates: test both sides (the\n"
    "                  default is one-sided: determinism lowers D2)\n"
    "  --help          print this text\n"
    "  --version       print the version\n"
    "\n"
    "Exit status: 0 report printed, 1 figure not written, 2 bad options or\n"
    "input, 3 standard output could not be written.\n";

struct Options {
  std::string file;
  estimate::EstimateOptions estimate;
  bool csv = false;
  bool json = false;
  std::optional<std::string> svg;
  std::optional<std::string> data;
  std::optional<std::int64_t> theiler;
  bool help = false;
  bool version = false;
  bool two_sided = false;
};

struct UsageError {
  std::string message;
};

// A value may not look like an option: "--svg --csv" would otherwise write
// a file named "--csv". Negative numbers stay values.
bool looks_like_option(std::string_view text) {
  return text.size() >= 2 && text[0] == '-' &&
         (text[1] == '-' || std::isalpha(static_cast<unsigned char>(text[1])));
}

std::optional<double> parse_positive(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(v) ||
      v <= 0.0) {
    return std::nullopt;
  }
  return v;
}

std::optional<int> parse_int(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno != 0 || v < -99999 ||
      v > 99999) {
    return std::nullopt;
  }
  return static_cast<int>(v);
}

Options parse_options(int argc, char** argv) {
  Options o;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The n values after option a.
    const auto values = [&](std::size_t n) {
      std::vector<std::string> v;
      for (std::size_t k = 1; k <= n; ++k) {
        if (i + k >= args.size()) {
          throw UsageError{a + " needs " + std::to_string(n) +
                           (n == 1 ? " value" : " values")};
        }
        if (looks_like_option(args[i + k])) {
          throw UsageError{a + " needs " + std::to_string(n) +
                           (n == 1 ? " value" : " values") + ", not option " +
                           args[i + k]};
        }
        v.push_back(args[i + k]);
      }
      i += n;
      return v;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--csv") {
      o.csv = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--two-sided") {
      o.two_sided = true;
    } else if (a == "--svg") {
      o.svg = values(1)[0];
    } else if (a == "--data") {
      o.data = values(1)[0];
    } else if (a == "--theiler") {
      const std::string v = values(1)[0];
      const auto w = parse_int(v);
      if (!w || *w < 0) {
        throw UsageError{"--theiler needs a whole number 0 or more, got " + v};
      }
      o.theiler = *w;
    } else if (a == "--range") {
      const std::vector<std::string> v = values(2);
      const auto r1 = parse_positive(v[0]);
      const auto r2 = parse_positive(v[1]);
      if (!r1 || !r2 || !(*r1 < *r2)) {
        throw UsageError{"--range needs two numbers 0 < R1 < R2, got " + v[0] +
                         " " + v[1]};
      }
      o.estimate.range = {{*r1, *r2}};
    } else if (a == "--dims") {
      const std::vector<std::string> v = values(2);
      const auto d1 = parse_int(v[0]);
      const auto d2 = parse_int(v[1]);
      if (!d1 || !d2 || *d1 > *d2) {
        throw UsageError{"--dims needs two whole numbers A <= B, got " + v[0] +
                         " " + v[1]};
      }
      o.estimate.dims = {{*d1, *d2}};
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option " + a};
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      throw UsageError{"more than one file: " + o.file + " and " + a};
    }
  }
  if (o.help || o.version) return o;
  if (o.file.empty()) throw UsageError{"no results file named"};
  if (o.csv && o.json) throw UsageError{"--csv and --json exclude each other"};
  if (o.data.has_value() != o.theiler.has_value()) {
    throw UsageError{"--data and --theiler go together"};
  }
  return o;
}

void print_error(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

// Standard output in one piece; false when it fails.
bool write_stdout(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      print_error(std::string("corrsum-d2: cannot write standard output: ") +
                  std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

int run(int argc, char** argv) {
  Options o;
  try {
    o = parse_options(argc, argv);
  } catch (const UsageError& e) {
    print_error("corrsum-d2: " + e.message);
    print_error("Try 'corrsum-d2 --help'.");
    return kExitUsage;
  }
  if (o.help) return write_stdout(kUsage) ? 0 : kExitStdout;
  if (o.version) {
    return write_stdout(std::string("corrsum-d2 ") + CORRSUM_VERSION + "\n")
               ? 0
               : kExitStdout;
  }
  // The figure's target is checked before any work, and a pending temporary
  // file is removed however the run ends.
  dimension::FigureFile figure;
  for (const std::optional<std::string>& input :
       {std::optional(o.file), o.data}) {
    if (o.svg && input && dimension::same_file(*o.svg, *input)) {
      print_error("corrsum-d2: the figure " + *o.svg + " is the input " +
                  *input + "; writing it would destroy the input");
      return kExitUsage;
    }
  }
  if (o.svg) {
    if (auto error = figure.prepare(*o.svg)) {
      print_error("corrsum-d2: cannot write " + *o.svg + ": " + *error);
      return kExitFigure;
    }
  }
  const dimension::InputText input = dimension::read_input(o.file);
  if (!input.text) {
    print_error(o.file + ": " + input.error);
    return kExitUsage;
  }
  const bool json = estimate::looks_like_json(*input.text);
  estimate::ReadResult read = json ? estimate::parse_count_json(*input.text)
                                   : estimate::parse_results(*input.text);
  if (!read.file) {
    print_error(o.file + ":" +
                (read.line > 0 ? std::to_string(read.line) + ":" : "") + " " +
                read.message);
    return kExitUsage;
  }
  estimate::ResultsFile& file = *read.file;
  if (o.data) {
    if (json) {
      print_error("corrsum-d2: " + o.file +
                  " is a count file, which carries its window already; "
                  "--data and --theiler are for results files");
      return kExitUsage;
    }
    if (auto error = estimate::apply_theiler(file, *o.data, *o.theiler)) {
      print_error(*o.data + ": " + *error);
      return kExitUsage;
    }
  }
  if (o.estimate.dims) {
    const auto [a, b] = *o.estimate.dims;
    const auto& dims = file.dimensions;
    if (dims.empty() || a < dims.front().dimension ||
        b > dims.back().dimension) {
      print_error("corrsum-d2: --dims " + std::to_string(a) + " " +
                  std::to_string(b) + ": " + o.file +
                  (dims.empty()
                       ? " holds no dimensions"
                       : " holds dimensions " +
                             std::to_string(dims.front().dimension) + " to " +
                             std::to_string(dims.back().dimension)));
      return kExitUsage;
    }
  }
  const estimate::Analysis analysis = estimate::analyse(file, o.estimate);
  std::optional<estimate::SurrogateTest> test;
  if (file.surrogates) {
    test = estimate::surrogate_test(
        file, analysis,
        o.two_sided ? surrogates::Side::two_sided : surrogates::Side::lower,
        o.estimate.range);
  }
  if (o.svg) {
    const std::string svg =
        test ? dimension::svg_figure(o.file, analysis, test->slopes)
             : dimension::svg_figure(o.file, analysis);
    if (auto error = figure.commit(svg)) {
      print_error("corrsum-d2: cannot write " + *o.svg + ": " + *error);
      return kExitFigure;
    }
  }
  std::string text;
  if (o.csv) {
    text = estimate::format_csv(analysis);
  } else if (o.json) {
    text = test ? estimate::format_json(analysis,
                                        estimate::surrogate_test_json(*test))
                : estimate::format_json(analysis);
  } else {
    text = estimate::format_report(o.file, file, analysis);
    if (test) text += estimate::format_surrogate_test(*test);
  }
  return write_stdout(text) ? 0 : kExitStdout;
}

}  // namespace

int main(int argc, char** argv) {
  dimension::install_signal_cleanup();
  return run(argc, argv);
}

#include "count/app.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "count/counting.h"
#include "count/error.h"
#include "count/progress.h"
#include "count/report.h"
#include "count/series_reader.h"
#include "count/stationarity.h"
#include "count/stp.h"
#include "engine/scale.h"
#include "io/output_file.h"
#include "surrogates/end_match.h"
#include "surrogates/surrogate_counts.h"
#include "version.h"

namespace count {

namespace {

constexpr const char* kProgram = "corrsum-count";
constexpr const char* kStandardInput = "-";
constexpr std::int64_t kMaxLag = 1'000'000'000;
constexpr int kMaxThreads = 4096;
// Each surrogate adds about 1 KiB per dimension to the output.
constexpr std::int64_t kMaxSurrogates = 10'000;
// Seeds up to 2^63 - 1: every JSON reader (also one that keeps integers as
// signed 64-bit) holds them exactly.
constexpr std::int64_t kMaxSeed = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kDefaultSeed = 1;

constexpr const char* kDescription =
    "Counts the pairs of delay vectors of a series into the 100 levels of\n"
    "corrsum (eight to a doubling of distance), exactly, for each embedding\n"
    "dimension; prints JSON or CSV. FILE holds one value per line or a table\n"
    "(blanks, tabs, commas or semicolons between columns; '#' lines and one\n"
    "header line skipped); \"-\" reads standard input.";

constexpr const char* kFooter =
    "Scales: centred (default): the largest squared norm of the delay vectors\n"
    "of the series minus its mean, per dimension, so that an offset does not\n"
    "move the levels; raw: the same without the mean. --corrsum counts as\n"
    "corrsum does: n - m*lag vectors, its scale, every pair.\n"
    "--stp tabulates, for dt = 1 to 100 and then in about 100 steps up to\n"
    "min(vectors/2, max(1000, 2W)), the distances below which 10, 50 and\n"
    "90 % of the pairs dt apart lie (largest dimension).\n"
    "--surrogates K adds the counts of K surrogates of the series (same\n"
    "options; each at its own scale by the same rule, about the data's mean),\n"
    "for corrsum-d2's rank test: iaaft keeps the values and, nearly, the "
    "power\n"
    "spectrum; ft the spectrum; shuffle the values only. One seed gives the\n"
    "same output on every run and thread count. JSON only. iaaft and ft\n"
    "count the stretch of the series (at least half) whose first and last\n"
    "values and slopes match best, data and surrogates alike\n"
    "(--no-end-matching: the whole series).\n"
    "The JSON also holds the stationarity evidence corrsum-d2 tests: the\n"
    "counts of the pairs within each half of the series and across them,\n"
    "and the values' two-sample test (--no-stationarity leaves it out).\n"
    "Exit status: 0, or 2 after a one-line message on standard error.";

struct Settings {
  std::string file;
  CountSettings count;
  ColumnRequest column;
  std::optional<std::string> output;
  bool csv = false;
  bool stp = false;
  bool progress = false;
  bool quiet = false;
  bool stationarity = true;
  bool end_matching = true;
  std::optional<surrogates::SurrogateRequest> surrogates;
};

// Null when the run is to end with the given status (help, version, usage).
std::optional<Settings> parse_arguments(int argc, const char* const* argv,
                                        const Streams& s, int& status) {
  Settings settings;
  CLI::App app{kDescription, kProgram};
  app.footer(kFooter);
  app.set_version_flag("--version",
                       std::string(kProgram) + " " + CORRSUM_VERSION);
  app.add_option("FILE", settings.file, "the series (\"-\": standard input)")
      ->required();
  app.add_option("-l,--lag", settings.count.lag, "delay (default 1)")
      ->check(CLI::Range(std::int64_t{1}, kMaxLag));
  std::vector<std::int32_t> dims{1, 10};
  app.add_option("-m,--dims", dims,
                 "embedding dimensions A to B (default 1 10; at most " +
                     std::to_string(engine::kMaxDim) + ")")
      ->expected(2)
      ->allow_extra_args(false)  // "-m 1 10 FILE": FILE is not a third value
      ->type_name("A B");
  auto* theiler =
      app.add_option("-w,--theiler", settings.count.theiler,
                     "count only pairs with |i - j| > W (default 0: every "
                     "pair i < j)")
          ->check(CLI::NonNegativeNumber);
  std::string column_text;
  app.add_option("-c,--column", column_text,
                 "the column of a table, by number (from 1) or by the name "
                 "its header gives it (needed when the table has more than "
                 "one column of numbers)")
      ->type_name("C");
  const std::map<std::string, engine::Norm> norms{
      {"euclidean", engine::Norm::euclidean}, {"max", engine::Norm::max}};
  auto* norm =
      app.add_option("--norm", settings.count.norm,
                     "euclidean (default) or max")
          ->transform(
              CLI::CheckedTransformer(norms, CLI::ignore_case).description(""))
          ->type_name("NAME");
  const std::map<std::string, Scale> scales{{"centred", Scale::centred},
                                            {"centered", Scale::centred},
                                            {"raw", Scale::raw}};
  auto* scale =
      app.add_option("--scale", settings.count.scale,
                     "what the levels are relative to: centred (default) or "
                     "raw")
          ->transform(
              CLI::CheckedTransformer(scales, CLI::ignore_case).description(""))
          ->type_name("NAME");
  bool corrsum = false;
  app.add_flag("--corrsum", corrsum,
               "count exactly as corrsum does (its vectors, its scale, every "
               "pair)")
      ->excludes(theiler)
      ->excludes(norm)
      ->excludes(scale);
  app.add_option("-t,--threads", settings.count.threads,
                 "threads (default: every available core)")
      ->check(CLI::Range(1, kMaxThreads));
  app.add_option("-o,--output", settings.output,
                 "write to FILE (default: standard output)")
      ->type_name("FILE");
  std::string format = "json";
  app.add_option("--format", format, "json (default) or csv")
      ->check(CLI::IsMember({"json", "csv"}, CLI::ignore_case))
      ->type_name("NAME");
  app.add_flag("--stp", settings.stp, "add the space-time separation table");
  std::int64_t surrogate_count = 0;
  auto* surrogates_option =
      app.add_option("--surrogates", surrogate_count,
                     "also count K surrogates of the series")
          ->check(CLI::Range(std::int64_t{1}, kMaxSurrogates))
          ->type_name("K");
  std::string seed_text = std::to_string(kDefaultSeed);
  app.add_option("--seed", seed_text,
                 "the surrogates' seed, 0 to 2^63 - 1 (default 1)")
      ->needs(surrogates_option)
      ->type_name("S");
  std::map<std::string, surrogates::Method> methods;
  for (const surrogates::Method m : surrogates::kMethods) {
    methods.emplace(surrogates::method_name(m), m);
  }
  surrogates::Method method = surrogates::Method::iaaft;
  app.add_option("--surrogate", method, "iaaft (default), ft or shuffle")
      ->transform(
          CLI::CheckedTransformer(methods, CLI::ignore_case).description(""))
      ->needs(surrogates_option)
      ->type_name("METHOD");
  bool no_end_matching = false;
  app.add_flag("--no-end-matching", no_end_matching,
               "iaaft and ft surrogates of the whole series, not of the "
               "stretch whose ends match best")
      ->needs(surrogates_option);
  bool no_stationarity = false;
  app.add_flag("--no-stationarity", no_stationarity,
               "leave out the counts within and across the halves of the "
               "series (half as long again)");
  app.add_flag("--progress", settings.progress,
               "show progress on standard error even when it is not a "
               "terminal");
  app.add_flag("--quiet", settings.quiet,
               "no progress and no notes (wins over --progress)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    status = app.exit(e, s.out, s.err);
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    s.err << kProgram << ": " << e.what() << "\n"
          << "Try '" << kProgram << " --help'.\n";
    status = kExitError;
    return std::nullopt;
  }
  if (dims.size() != 2 || dims[0] < 1 || dims[0] > dims[1] ||
      dims[1] > engine::kMaxDim) {
    s.err << kProgram << ": --dims needs two whole numbers 1 <= A <= B <= "
          << engine::kMaxDim << "\n";
    status = kExitError;
    return std::nullopt;
  }
  if (!column_text.empty() &&
      column_text.find_first_not_of("0123456789") == std::string::npos) {
    // A number names a column by its place: a header cannot name a column
    // "2", since a line with a number is no header.
    std::int32_t number = 0;
    const char* end = column_text.data() + column_text.size();
    const auto [ptr, ec] = std::from_chars(column_text.data(), end, number);
    if (ec != std::errc{} || ptr != end || number < 1) {
      s.err << kProgram << ": --column: columns are numbered from 1 to "
            << std::numeric_limits<std::int32_t>::max() << ", got '"
            << column_text << "'\n"
            << "Try '" << kProgram << " --help'.\n";
      status = kExitError;
      return std::nullopt;
    }
    settings.column.number = number;
  } else {
    settings.column.name = column_text;
  }
  settings.count.dim_first = dims[0];
  settings.count.dim_last = dims[1];
  if (corrsum) settings.count.scale = Scale::corrsum;
  settings.csv = CLI::detail::to_lower(format) == "csv";
  settings.end_matching = !no_end_matching;
  // A table has no room for the halves' counts.
  settings.stationarity = !no_stationarity && !settings.csv;
  if (surrogate_count > 0) {
    if (settings.csv) {
      s.err << kProgram
            << ": --surrogates writes JSON only (a table has no room for "
               "the surrogates' counts); drop --format csv\n";
      status = kExitError;
      return std::nullopt;
    }
    // Read here, not by the option parser, which saturates at the type's
    // limit instead of refusing a larger number.
    std::uint64_t seed = 0;
    const char* end = seed_text.data() + seed_text.size();
    const auto [ptr, ec] = std::from_chars(seed_text.data(), end, seed);
    if (ec != std::errc{} || ptr != end || seed_text.empty() ||
        seed > static_cast<std::uint64_t>(kMaxSeed)) {
      s.err << kProgram << ": --seed needs a whole number 0 to " << kMaxSeed
            << ", got '" << seed_text << "'\n"
            << "Try '" << kProgram << " --help'.\n";
      status = kExitError;
      return std::nullopt;
    }
    surrogates::SurrogateRequest request;
    request.method = method;
    request.count = surrogate_count;
    request.seed = seed;
    settings.surrogates = request;
  }
  return settings;
}

// The name messages give the input.
std::string input_name(const Settings& settings) {
  return settings.file == kStandardInput ? "standard input" : settings.file;
}

Series read_input(const Settings& settings, std::istream& in) {
  if (settings.file == kStandardInput) {
    return read_series(in, input_name(settings), settings.column);
  }
  struct stat st {};
  if (stat(settings.file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw Error{settings.file, 0, "cannot read: is a directory"};
  }
  std::ifstream file(settings.file, std::ios::binary);
  if (!file) {
    throw Error{settings.file, 0,
                std::string("cannot open: ") + std::strerror(errno)};
  }
  return read_series(file, settings.file, settings.column);
}

// A dimension without pairs is not an error (corrsum counts none either),
// but the user should hear of it.
void note_empty_dimensions(const Settings& settings,
                           const std::vector<DimensionResult>& results,
                           std::ostream& err) {
  for (const DimensionResult& r : results) {
    if (r.pairs > 0) continue;
    err << input_name(settings) << ": note: dimension " << r.m
        << (r.m < settings.count.dim_last ? " and above have" : " has")
        << " no pairs (" << r.vectors
        << (r.vectors == 1 ? " vector" : " vectors");
    if (settings.count.theiler > 0 && settings.count.scale != Scale::corrsum) {
      err << ", window " << settings.count.theiler;
    }
    err << ")\n";
    return;
  }
}

// The surrogates counted with the data's options and the data's scale rule;
// surrogates keep the data's values (iaaft, shuffle) or its mean (ft), so the
// centred rule keeps the data's mean.
Report::Surrogates count_surrogates(
    std::span<const double> x, const surrogates::SurrogateRequest& request,
    const CountSettings& settings, const std::string& name,
    const std::function<void(std::int64_t, std::int64_t)>& progress) {
  surrogates::CountOptions options;
  for (std::int32_t m = settings.dim_first; m <= settings.dim_last; ++m) {
    options.dims.push_back(m);
  }
  options.lag = settings.lag;
  options.theiler = settings.scale == Scale::corrsum ? 0 : settings.theiler;
  options.threads = settings.threads;
  options.progress = progress;
  options.rule = count_rule(settings, engine::series_mean(x));
  Report::Surrogates out;
  out.request = request;
  try {
    out.series = surrogates::count_surrogates(x, request, options);
  } catch (const surrogates::Error&) {
    throw Error{name, 0,
                "values too large: the Fourier transform of the series "
                "overflows (surrogates)"};
  } catch (const engine::MathError&) {
    throw Error{name, 0,
                "values too large: a squared distance of a surrogate "
                "overflows binary64"};
  }
  return out;
}

Error write_error(const std::string& path, int error) {
  return Error{path, 0, std::string("cannot write: ") + std::strerror(error)};
}

void run_counts(const Settings& settings, const Streams& s) {
  // The output is opened before the counting, so that an unwritable target
  // is reported at once; its temporary file goes however the run ends.
  std::optional<io::OutputFile> output;
  if (settings.output && *settings.output != kStandardInput) {
    const std::string& path = *settings.output;
    if (settings.file != kStandardInput && io::same_file(path, settings.file)) {
      throw Error{"", 0,
                  "the output " + path + " is the input " + settings.file +
                      "; writing it would destroy the input"};
    }
    output.emplace();
    if (const int error = output->open(path)) throw write_error(path, error);
  }
  Series series = read_input(settings, s.in);
  const std::vector<double>& values = series.values;
  for (const ReadWarning& w : series.warnings) {
    if (!settings.quiet) s.err << "warning: " << w.text << "\n";
  }

  Report report;
  // Fourier surrogates treat the series as periodic: the data and its
  // surrogates are counted on the stretch whose ends match best.
  std::span<const double> x = values;
  if (settings.surrogates && settings.end_matching &&
      settings.surrogates->method != surrogates::Method::shuffle) {
    Report::EndMatch e;
    e.values_read = static_cast<std::int64_t>(values.size());
    e.whole = surrogates::whole_series(values);
    e.stretch = surrogates::end_matched_stretch(values);
    x = x.subspan(e.stretch.first, e.stretch.length);
    report.end_match = e;
  }
  report.input = settings.file;
  report.column = series.column;
  report.column_name = series.column_name;
  report.n = static_cast<std::int64_t>(x.size());
  report.lag = settings.count.lag;
  report.theiler =
      settings.count.scale == Scale::corrsum ? 0 : settings.count.theiler;
  report.norm = settings.count.norm;
  report.scale = settings.count.scale;
  {
    std::optional<ProgressLine> line;
    if ((s.err_is_terminal || settings.progress) && !settings.quiet) {
      line.emplace(s.err);
    }
    // The data and each surrogate take about the same time.
    const double parts =
        1.0 + static_cast<double>(
                  settings.surrogates ? settings.surrogates->count : 0);
    const auto progress = [&](double share) {
      if (line) line->update(share / parts);
    };
    report.dimensions = count_dimensions(
        x, settings.count, input_name(settings),
        line ? std::function<void(double)>(progress) : nullptr);
    if (settings.surrogates) {
      report.surrogates = count_surrogates(
          x, *settings.surrogates, settings.count, input_name(settings),
          [&](std::int64_t done, std::int64_t all) {
            const double share =
                all > 0 ? static_cast<double>(done) / static_cast<double>(all)
                        : 1.0;
            if (line) line->update((1.0 + share * (parts - 1.0)) / parts);
          });
    }
  }
  if (!settings.quiet)
    note_empty_dimensions(settings, report.dimensions, s.err);
  if (settings.stationarity) {
    report.stationarity = stationarity(x, settings.count, report.dimensions,
                                       input_name(settings));
  }

  if (settings.stp) {
    const DimensionResult& last = report.dimensions.back();
    const int threads = settings.count.threads > 0 ? settings.count.threads
                                                   : engine::default_threads();
    try {
      report.stp = space_time_separation(
          x, settings.count.lag, last.m, last.vectors, settings.count.norm,
          stp_separations(last.vectors, report.theiler), threads);
    } catch (const engine::MathError&) {
      throw Error{input_name(settings), 0,
                  "values too large: a squared distance overflows binary64 "
                  "(space-time separation table)"};
    }
  }

  const std::string text =
      settings.csv ? format_csv(report) : format_json(report);
  if (output) {
    int error = output->write(text);
    if (error == 0) error = output->commit();
    if (error != 0) throw write_error(*settings.output, error);
  } else {
    errno = 0;
    s.out << text << std::flush;
    if (!s.out) {
      const int why = errno;
      throw Error{"standard output", 0,
                  why != 0 ? std::string("cannot write: ") + std::strerror(why)
                           : std::string("cannot write")};
    }
  }
}

}  // namespace

int run(int argc, const char* const* argv, Streams streams) {
  int status = kExitOk;
  const std::optional<Settings> settings =
      parse_arguments(argc, argv, streams, status);
  if (!settings) return status;
  try {
    run_counts(*settings, streams);
  } catch (const Error& e) {
    report_error(e, streams.err);
    return kExitError;
  } catch (const std::bad_alloc&) {
    report_error({input_name(*settings), 0, "not enough memory"}, streams.err);
    return kExitError;
  } catch (const std::exception& e) {
    // Threads that cannot start, and the like: still one line and the
    // status, and the temporary file is gone with the stack.
    report_error({"", 0, e.what()}, streams.err);
    return kExitError;
  }
  return kExitOk;
}

}  // namespace count

#include "count/app.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "count/counting.h"
#include "count/error.h"
#include "count/progress.h"
#include "count/report.h"
#include "count/series_reader.h"
#include "count/state_space.h"
#include "count/stationarity.h"
#include "embedding/stp.h"
#include "engine/grid.h"
#include "engine/scale.h"
#include "estimate/input_file.h"
#include "estimate/noise.h"
#include "io/output_file.h"
#include "surrogates/end_match.h"
#include "surrogates/surrogate_counts.h"
#include "text/number.h"
#include "text/terminal.h"
#include "version.h"

namespace count {

namespace {

constexpr const char* kProgram = "corrsum-count";
constexpr const char* kStandardInput = "-";
constexpr std::int64_t kMaxLag = 1'000'000'000;
constexpr int kMaxThreads = engine::kMaxThreads;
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
    "header line skipped; quoted cells and decimal commas as spreadsheets\n"
    "write them); a missing value (an empty cell, NA, NaN) is refused with\n"
    "its line. \"-\" reads standard input (zcat FILE.gz | corrsum-count -).";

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
  // --columns: the vectors are made of these columns; empty for one series.
  std::vector<ColumnRequest> columns;
  bool auto_lag = false;
  bool auto_theiler = false;
  bool lag_given = false;
  bool embedding = false;  // the evidence instead of the counts
  bool embedding_json = false;
  std::optional<std::string> output;
  bool csv = false;
  bool stp = false;
  bool progress = false;
  bool quiet = false;
  bool stationarity = true;
  bool end_matching = true;
  std::optional<surrogates::SurrogateRequest> surrogates;
};

// A bad option value, reported like CLI11's own errors.
struct UsageError {
  std::string message;
};

// A whole number written in decimal, within lo .. hi: no base prefixes
// ("0x10"), no blanks (" 2"), no clamping of a value beyond the range.
//   decimal("--lag", "16", 1, 10) -> UsageError "--lag needs a whole number
//   from 1 to 10, got 16"
std::int64_t decimal(const std::string& option, const std::string& text,
                     std::int64_t lo, std::int64_t hi) {
  // Beyond int64 the shared parser says too_large: refused too.
  const text::ParsedInteger p = text::parse_integer(text);
  if (p.status != text::NumberStatus::ok || p.value < lo || p.value > hi) {
    throw UsageError{option + " needs a whole number from " +
                     std::to_string(lo) + " to " + std::to_string(hi) +
                     " (decimal digits), got '" + text::terminal_text(text) +
                     "'"};
  }
  return p.value;
}

// A word among `words` (any case); numbers do not stand for words.
template <class Value>
Value word(const std::string& option, const std::string& text,
           const std::vector<std::pair<std::string, Value>>& words) {
  std::string names;
  for (const auto& [name, value] : words) {
    if (CLI::detail::to_lower(text) == name) return value;
    names += (names.empty() ? "" : ", ") + name;
  }
  throw UsageError{option + " needs one of " + names + ", got '" +
                   text::terminal_text(text) + "'"};
}

// The surrogate methods by their names.
std::vector<std::pair<std::string, surrogates::Method>> surrogate_methods() {
  std::vector<std::pair<std::string, surrogates::Method>> out;
  for (const surrogates::Method m : surrogates::kMethods) {
    out.emplace_back(surrogates::method_name(m), m);
  }
  return out;
}

// The bound level of --below: "level:L" (2 .. 100) or a ratio r / rmax > 0
// at or below the lower edge of level 100; 0 with the reason otherwise.
//   parse_below("0.1") -> 49, parse_below("level:40") -> 40
std::int32_t parse_below(const std::string& text, std::string& why) {
  constexpr std::string_view kLevel = "level:";
  const auto edges = engine::level_upper_edges();
  if (text.starts_with(kLevel)) {
    const text::ParsedInteger level =
        text::parse_integer(std::string_view(text).substr(kLevel.size()));
    if (level.status != text::NumberStatus::ok || level.value < 2 ||
        level.value > engine::kLevelCount) {
      why = "level:L needs a whole number L from 2 to " +
            std::to_string(engine::kLevelCount) + ", got '" +
            text::terminal_text(text) + "'";
      return 0;
    }
    return static_cast<std::int32_t>(level.value);
  }
  const text::ParsedNumber ratio = text::parse_number(text);
  const double largest = edges[engine::kLevelCount - 2];
  if (ratio.status != text::NumberStatus::ok || !(ratio.value > 0.0) ||
      ratio.value > largest) {
    why = "needs a distance ratio r/rmax above 0 and at most " +
          fmt::format("{:.4g}", largest) + " (e.g. 0.1) or level:L, got '" +
          text::terminal_text(text) + "'";
    return 0;
  }
  return engine::level_below_ratio(ratio.value);
}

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
  // Every value is taken as text and converted here: CLI11's conversions
  // take hexadecimal, blanks and the numbers behind words, and saturate.
  std::string lag_text;
  app.add_option("-l,--lag", lag_text,
                 "delay (default 1), or auto: chosen from the autocorrelation "
                 "and the auto mutual information (see --embedding)")
      ->type_name("INT|auto");
  std::vector<std::string> dims_text;
  app.add_option("-m,--dims", dims_text,
                 "embedding dimensions A to B (default 1 10; at most " +
                     std::to_string(engine::kMaxDim) + ")")
      ->expected(2)
      ->allow_extra_args(false)  // "-m 1 10 FILE": FILE is not a third value
      ->type_name("A B");
  std::string theiler_text;
  auto* theiler =
      app.add_option("-w,--theiler", theiler_text,
                     "count only pairs with |i - j| > W (default 0: every "
                     "pair i < j), or auto: from the autocorrelation time "
                     "and the space-time separation")
          ->type_name("INT|auto");
  std::string column_text;
  app.add_option("-c,--column", column_text,
                 "the column of a table, by number (from 1) or by the name "
                 "its header gives it (needed when the table has more than "
                 "one column of numbers)")
      ->type_name("C");
  std::string columns_text;
  app.add_option("--columns", columns_text,
                 "count vectors made of these columns (numbers or header "
                 "names, split by commas), each delay-embedded with "
                 "--lag in --dims (default 1 1: the columns alone)")
      ->type_name("A,B,...");
  std::string norm_text;
  auto* norm = app.add_option("--norm", norm_text, "euclidean (default) or max")
                   ->type_name("NAME");
  std::string scale_text;
  auto* scale =
      app.add_option("--scale", scale_text,
                     "what the levels are relative to: centred (default) or "
                     "raw")
          ->type_name("NAME");
  bool corrsum = false;
  app.add_flag("--corrsum", corrsum,
               "count exactly as corrsum does (its vectors, its scale, every "
               "pair)")
      ->excludes(theiler)
      ->excludes(norm)
      ->excludes(scale);
  std::string threads_text;
  app.add_option("-t,--threads", threads_text,
                 "threads (default: every available core)")
      ->type_name("INT");
  app.add_option("-o,--output", settings.output,
                 "write to FILE (default: standard output)")
      ->type_name("FILE");
  std::string format = "json";
  app.add_option("--format", format,
                 "json (default) or csv; with --embedding, json instead of "
                 "text")
      ->type_name("NAME");
  std::string below_text;
  auto* below_option =
      app.add_option("--below", below_text,
                     "count only the pairs closer than R (r/rmax, e.g. 0.1, "
                     "rounded up to a level edge) or below level L "
                     "(level:L, 2 to 100) into their levels, the others as "
                     "one total")
          ->type_name("R|level:L");
  std::string below_path_text;
  app.add_option("--below-path", below_path_text,
                 "auto (default): the neighbour search where it looks at "
                 "fewer pairs than it costs, search, or all-pairs")
      ->needs(below_option)
      ->type_name("NAME");
  app.add_flag("--stp", settings.stp, "add the space-time separation table");
  app.add_flag("--embedding", settings.embedding,
               "report the evidence for a lag and a window (autocorrelation, "
               "auto mutual information, space-time separation) and the "
               "values --lag auto and --theiler auto choose, instead of "
               "counting");
  std::string surrogates_text;
  auto* surrogates_option =
      app.add_option("--surrogates", surrogates_text,
                     "also count K surrogates of the series")
          ->type_name("K");
  std::string seed_text = std::to_string(kDefaultSeed);
  app.add_option("--seed", seed_text,
                 "the surrogates' seed, 0 to 2^63 - 1 (default 1)")
      ->needs(surrogates_option)
      ->type_name("S");
  std::string method_text;
  app.add_option("--surrogate", method_text, "iaaft (default), ft or shuffle")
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
    s.err << kProgram << ": " << text::terminal_text(e.what()) << "\n"
          << "Try '" << kProgram << " --help'.\n";
    status = kExitError;
    return std::nullopt;
  }
  const auto given = [&](const char* name) { return app.count(name) > 0; };
  std::int64_t surrogate_count = 0;
  surrogates::Method method = surrogates::Method::iaaft;
  try {
    // "auto": chosen from the series once it is read.
    if (given("--lag")) {
      settings.lag_given = true;
      settings.auto_lag = CLI::detail::to_lower(lag_text) == "auto";
      if (!settings.auto_lag) {
        settings.count.lag = decimal("--lag", lag_text, 1, kMaxLag);
      }
    }
    if (given("--theiler")) {
      settings.auto_theiler = CLI::detail::to_lower(theiler_text) == "auto";
      if (!settings.auto_theiler) {
        settings.count.theiler =
            decimal("--theiler", theiler_text, 0,
                    std::numeric_limits<std::int64_t>::max());
      }
    }
    // A number names a column by its place (a header cannot name a column
    // "2", since a line with a number is no header); other text, by name.
    if (!column_text.empty() &&
        column_text.find_first_not_of("-0123456789") == std::string::npos) {
      settings.column.number = static_cast<std::int32_t>(
          decimal("--column", column_text, 1,
                  std::numeric_limits<std::int32_t>::max()));
    } else {
      settings.column.name = column_text;
    }
    if (given("--threads")) {
      settings.count.threads =
          static_cast<int>(decimal("--threads", threads_text, 1, kMaxThreads));
    }
    if (given("--dims")) {
      const std::int64_t a =
          decimal("--dims", dims_text.at(0), 1, engine::kMaxDim);
      const std::int64_t b =
          decimal("--dims", dims_text.at(1), 1, engine::kMaxDim);
      if (a > b) {
        throw UsageError{"--dims needs two whole numbers 1 <= A <= B <= " +
                         std::to_string(engine::kMaxDim)};
      }
      settings.count.dim_first = static_cast<std::int32_t>(a);
      settings.count.dim_last = static_cast<std::int32_t>(b);
    }
    if (given("--norm")) {
      settings.count.norm = word<engine::Norm>(
          "--norm", norm_text,
          {{"euclidean", engine::Norm::euclidean}, {"max", engine::Norm::max}});
    }
    if (given("--scale")) {
      settings.count.scale = word<Scale>("--scale", scale_text,
                                         {{"centred", Scale::centred},
                                          {"centered", Scale::centred},
                                          {"raw", Scale::raw}});
    }
    settings.csv =
        word<bool>("--format", format, {{"json", false}, {"csv", true}});
    if (settings.embedding) {
      if (settings.csv || given("--surrogates") || settings.stp) {
        throw UsageError{
            "--embedding reports the evidence as text or, with --format "
            "json, as JSON; it takes no --format csv, --stp or "
            "--surrogates"};
      }
      settings.embedding_json = given("--format");
    }
    if (given("--surrogates")) {
      surrogate_count =
          decimal("--surrogates", surrogates_text, 1, kMaxSurrogates);
    }
    if (given("--surrogate")) {
      method = word("--surrogate", method_text, surrogate_methods());
    }
    if (given("--below-path")) {
      settings.count.below_path = word<engine::BelowPath>(
          "--below-path", below_path_text,
          {{"auto", engine::BelowPath::choose},
           {"search", engine::BelowPath::search},
           {"all-pairs", engine::BelowPath::all_pairs}});
    }
  } catch (const UsageError& e) {
    s.err << kProgram << ": " << e.message << "\n"
          << "Try '" << kProgram << " --help'.\n";
    status = kExitError;
    return std::nullopt;
  }
  if (corrsum) settings.count.scale = Scale::corrsum;
  settings.end_matching = !no_end_matching;
  // Without --threads the count takes CORRSUM_THREADS: a value it cannot
  // use is refused, not passed over for every core.
  if (settings.count.threads == 0) {
    const engine::EnvironmentThreads env = engine::environment_threads();
    if (!env.error.empty()) {
      s.err << kProgram << ": " << env.error << "\n";
      status = kExitError;
      return std::nullopt;
    }
  }
  if (!below_text.empty()) {
    std::string why;
    settings.count.below = parse_below(below_text, why);
    if (settings.count.below == 0) {
      s.err << kProgram << ": --below " << why << "\n"
            << "Try '" << kProgram << " --help'.\n";
      status = kExitError;
      return std::nullopt;
    }
    if (surrogate_count > 0) {
      s.err << kProgram
            << ": --below counts the series only; drop --surrogates (or "
               "--below)\n";
      status = kExitError;
      return std::nullopt;
    }
  }
  // A table has no room for the halves' counts; below a bound they would be
  // counted in full.
  settings.stationarity =
      !no_stationarity && !settings.csv && settings.count.below == 0;
  if (!columns_text.empty()) {
    settings.stationarity = false;
    const auto refuse = [&](const std::string& why) {
      s.err << kProgram << ": --columns " << why << "\n"
            << "Try '" << kProgram << " --help'.\n";
      status = kExitError;
    };
    if (!column_text.empty()) {
      refuse("and --column exclude each other");
      return std::nullopt;
    }
    if (corrsum || surrogate_count > 0 || settings.stp) {
      refuse(
          "counts vectors of several columns: --corrsum, --surrogates and "
          "--stp are for one series");
      return std::nullopt;
    }
    std::size_t start = 0;
    while (start <= columns_text.size()) {
      std::size_t end = columns_text.find(',', start);
      if (end == std::string::npos) end = columns_text.size();
      const std::string item = columns_text.substr(start, end - start);
      ColumnRequest request;
      if (item.empty()) {
        refuse("needs column numbers or names split by commas, got '" +
               text::terminal_text(columns_text) + "'");
        return std::nullopt;
      }
      if (item.find_first_not_of("0123456789") == std::string::npos) {
        const text::ParsedInteger number = text::parse_integer(item);
        if (number.status != text::NumberStatus::ok || number.value < 1 ||
            number.value > std::numeric_limits<std::int32_t>::max()) {
          refuse("numbers columns from 1 to " +
                 std::to_string(std::numeric_limits<std::int32_t>::max()) +
                 ", got '" + item + "'");
          return std::nullopt;
        }
        request.number = static_cast<std::int32_t>(number.value);
      } else {
        request.name = item;
      }
      settings.columns.push_back(request);
      start = end + 1;
    }
    if (!given("--dims")) {
      settings.count.dim_first = 1;
      settings.count.dim_last = 1;
    }
    if (static_cast<std::int64_t>(settings.columns.size()) *
            settings.count.dim_last >
        engine::kMaxDim) {
      refuse("and --dims: " + std::to_string(settings.columns.size()) +
             " columns in dimension " +
             std::to_string(settings.count.dim_last) + " are more than " +
             std::to_string(engine::kMaxDim) + " components");
      return std::nullopt;
    }
  }
  if (surrogate_count > 0) {
    if (settings.csv) {
      s.err << kProgram
            << ": --surrogates writes JSON only (a table has no room for "
               "the surrogates' counts); drop --format csv\n";
      status = kExitError;
      return std::nullopt;
    }
    const text::ParsedInteger seed = text::parse_integer(seed_text);
    if (seed.status != text::NumberStatus::ok || seed.value < 0 ||
        seed.value > kMaxSeed) {
      s.err << kProgram << ": --seed needs a whole number 0 to " << kMaxSeed
            << ", got '" << text::terminal_text(seed_text) << "'\n"
            << "Try '" << kProgram << " --help'.\n";
      status = kExitError;
      return std::nullopt;
    }
    surrogates::SurrogateRequest request;
    request.method = method;
    request.count = surrogate_count;
    request.seed = static_cast<std::uint64_t>(seed.value);
    settings.surrogates = request;
  }
  return settings;
}

// The name messages give the input.
std::string input_name(const Settings& settings) {
  return settings.file == kStandardInput ? "standard input" : settings.file;
}

// A surrogate's dimension in the JSON: 100 counts of a digit and ", " at
// least, and its keys.
constexpr std::int64_t kLeastSurrogateDimensionBytes = 300;

std::string too_large_message(double bytes) {
  return fmt::format(
      "the count file would take {:.0f} MiB, more than the {} MiB that "
      "corrsum-d2 and corrsum.read accept: ask for fewer surrogates or "
      "dimensions",
      std::ceil(bytes / 1048576.0), estimate::kMaxInputBytes >> 20);
}

Series read_input(const Settings& settings, std::istream& in,
                  const ColumnRequest& column) {
  if (settings.file == kStandardInput) {
    return read_series(in, input_name(settings), column);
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
  return read_series(file, settings.file, column);
}

// Every column of --columns, each read as -c reads it; standard input is
// read once and kept.
std::vector<Series> read_columns(const Settings& settings, std::istream& in) {
  std::string text;
  if (settings.file == kStandardInput) {
    errno = 0;
    try {
      text.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {  // a directory, an I/O error
      const int error = errno;
      throw Error{input_name(settings), 0,
                  std::string("cannot read: ") +
                      std::strerror(error != 0 ? error : EIO)};
    }
  }
  std::vector<Series> out;
  for (const ColumnRequest& column : settings.columns) {
    if (settings.file == kStandardInput) {
      std::istringstream copy(text);
      out.push_back(read_series(copy, input_name(settings), column));
    } else {
      out.push_back(read_input(settings, in, column));
    }
  }
  return out;
}

// A dimension without pairs is not an error (corrsum counts none either),
// but the user should hear of it.
std::optional<embedding::Warning> empty_dimensions(
    const Settings& settings, const std::vector<DimensionResult>& results) {
  for (const DimensionResult& r : results) {
    if (r.pairs > 0) continue;
    std::string text =
        "dimension " + std::to_string(r.m) +
        (r.m < settings.count.dim_last ? " and above have" : " has") +
        " no pairs (" + std::to_string(r.vectors) +
        (r.vectors == 1 ? " vector" : " vectors");
    if (settings.count.theiler > 0 && settings.count.scale != Scale::corrsum) {
      text += ", window " + std::to_string(settings.count.theiler);
    }
    return embedding::Warning{"no-pairs", text + ")"};
  }
  return std::nullopt;
}

// The evidence, the lag and the window: given, or chosen by the rules of
// embedding.h.
embedding::CountSetting measure_setting(const Settings& settings,
                                        std::span<const double> x,
                                        const std::string& name) {
  const int threads = settings.count.threads > 0 ? settings.count.threads
                                                 : engine::default_threads();
  try {
    return embedding::choose_setting(
        x,
        settings.auto_lag ? std::nullopt
                          : std::optional<std::int64_t>(settings.count.lag),
        settings.lag_given,
        settings.auto_theiler
            ? std::nullopt
            : std::optional<std::int64_t>(settings.count.theiler),
        settings.count.dim_last, settings.count.norm, threads,
        settings.embedding, settings.count.scale == Scale::corrsum);
  } catch (const engine::MathError&) {
    throw distance_overflow(name, "space-time separation");
  }
}

// The setting into the settings and the report's embedding section; its
// warnings are left for the caller.
void apply_setting(embedding::CountSetting c, Settings& settings,
                   Report& report) {
  settings.count.lag = c.lag.value;
  settings.count.theiler = c.window.value;
  EmbeddingSection& e = report.embedding;
  e.evidence = std::move(c.evidence);
  e.stp = std::move(c.stp);
  e.lag = std::move(c.lag);
  e.theiler = std::move(c.window);
  e.warnings = std::move(c.warnings);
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

// The run's one output, to the output file (committed) or standard output.
// A count file that corrsum-d2 could not read is not written.
void write_output(const std::string& text, const Settings& settings,
                  std::optional<io::OutputFile>& output, const Streams& s) {
  if (!settings.csv && !settings.embedding &&
      text.size() > estimate::kMaxInputBytes) {
    throw Error{"", 0, too_large_message(static_cast<double>(text.size()))};
  }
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

// --columns: the vectors of several columns, each delay-embedded in m.
void run_state_space(const Settings& settings, const Streams& s,
                     std::optional<io::OutputFile>& output) {
  const std::vector<Series> series = read_columns(settings, s.in);
  std::vector<std::vector<double>> columns;
  Report report;
  for (const Series& one : series) {
    for (const ReadWarning& w : one.warnings) {
      if (!settings.quiet) s.err << "warning: " << w.text << "\n";
    }
    columns.push_back(one.values);
    report.columns.push_back({one.column, one.column_name});
  }
  report.input = settings.file;
  report.column = series.front().column;
  report.column_name = series.front().column_name;
  report.n = static_cast<std::int64_t>(columns.front().size());
  report.lag = settings.count.lag;
  report.theiler = settings.count.theiler;
  report.norm = settings.count.norm;
  report.scale = settings.count.scale;
  report.below = settings.count.below;
  if (report.below > 0) {
    // The noise level's unit, as the counts of every pair would give it:
    // their mean squared distance, 2 m sum_c var_c over the columns c, over
    // 2 m, square-rooted; in long double, since the square of an sd beyond
    // 1e154 overflows binary64 (corrsum.count of columns sums alike).
    long double variance = 0.0L;
    for (const std::vector<double>& column : columns) {
      const long double sd = estimate::values_sd(column);
      variance += sd * sd;
    }
    report.sd = static_cast<double>(std::sqrt(variance));
  }
  {
    std::optional<ProgressLine> line;
    if ((s.err_is_terminal || settings.progress) && !settings.quiet) {
      line.emplace(s.err);
    }
    report.dimensions =
        count_state_space(columns, settings.count, input_name(settings),
                          line ? std::function<void(double)>(
                                     [&](double share) { line->update(share); })
                               : nullptr);
  }
  if (auto w = empty_dimensions(settings, report.dimensions)) {
    if (!settings.quiet) s.err << "warning: " << w->text << "\n";
    report.warnings.push_back(std::move(*w));
  }
  write_output(settings.csv ? format_csv(report) : format_json(report),
               settings, output, s);
}

void run_counts(Settings settings, const Streams& s) {
  // The output is opened before the counting, so that an unwritable target
  // is reported at once; its temporary file goes however the run ends.
  std::optional<io::OutputFile> output;
  const bool from_standard_input = settings.file == kStandardInput;
  const auto onto_input = [&](const std::string& what) {
    return Error{
        "", 0,
        "the output " + what + " is the input " +
            (from_standard_input ? std::string("(standard input)")
                                 : text::terminal_text(settings.file)) +
            "; writing it would destroy the input"};
  };
  if (settings.output && *settings.output != kStandardInput) {
    const std::string& path = *settings.output;
    // Standard input is named too (/dev/stdin, /proc/self/fd/0): its file
    // would be appended to, its pipe never end.
    if (from_standard_input ? io::same_file(path, STDIN_FILENO)
                            : io::same_file(path, settings.file)) {
      throw onto_input(text::terminal_text(path));
    }
    output.emplace();
    if (const int error = output->open(path)) throw write_error(path, error);
  } else if (from_standard_input
                 ? io::same_file(STDIN_FILENO, STDOUT_FILENO)
                 : io::same_file(settings.file, STDOUT_FILENO)) {
    // "corrsum-count data.dat >> data.dat": the output appended to the
    // series.
    throw onto_input("(standard output)");
  }
  // Before any work: a count file that corrsum-d2 could not read is not
  // written, and the surrogates' counts alone take this much at least.
  if (settings.surrogates) {
    const std::int64_t dims =
        settings.count.dim_last - settings.count.dim_first + 1;
    const double least = static_cast<double>(settings.surrogates->count) *
                         static_cast<double>(dims) *
                         static_cast<double>(kLeastSurrogateDimensionBytes);
    if (least > static_cast<double>(estimate::kMaxInputBytes)) {
      throw Error{"", 0, too_large_message(least)};
    }
  }
  if (!settings.columns.empty()) {
    run_state_space(settings, s, output);
    return;
  }
  Series series = read_input(settings, s.in, settings.column);
  const std::vector<double>& values = series.values;
  Report report;
  // Each warning goes to standard error as it arises and into the JSON.
  const auto warn = [&](embedding::Warning w) {
    if (!settings.quiet) s.err << "warning: " << w.text << "\n";
    report.warnings.push_back(std::move(w));
  };
  for (ReadWarning& w : series.warnings) {
    warn({std::move(w.code), std::move(w.text)});
  }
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
  // With the lag and the window given, the evidence only annotates the
  // count file: it is measured on a thread of its own while the pairs are
  // counted (about 20 ms at 50,000 values), and its warnings follow the
  // count.
  std::future<embedding::CountSetting> beside;
  if (!settings.auto_lag && !settings.auto_theiler && !settings.embedding) {
    try {
      beside = std::async(std::launch::async, [&settings, x] {
        return measure_setting(settings, x, input_name(settings));
      });
    } catch (const std::system_error&) {
      // No thread to spare: measured first, as for auto.
    }
  }
  const auto take_setting = [&](embedding::CountSetting c) {
    apply_setting(std::move(c), settings, report);
    for (embedding::Warning& w : report.embedding.warnings) warn(std::move(w));
    report.embedding.warnings.clear();
  };
  if (!beside.valid()) {
    take_setting(measure_setting(settings, x, input_name(settings)));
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
  report.below = settings.count.below;
  // The pairs above a bound no longer give the noise level's unit.
  if (report.below > 0) report.sd = estimate::values_sd(x);
  if (settings.embedding) {
    write_output(settings.embedding_json ? format_embedding_json(report)
                                         : format_embedding(report),
                 settings, output, s);
    return;
  }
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
  if (beside.valid()) take_setting(beside.get());
  if (auto w = empty_dimensions(settings, report.dimensions)) {
    warn(std::move(*w));
  }
  if (settings.stationarity) {
    report.stationarity = stationarity(x, settings.count, report.dimensions,
                                       input_name(settings));
  }

  if (settings.stp) {
    const DimensionResult& last = report.dimensions.back();
    const int threads = settings.count.threads > 0 ? settings.count.threads
                                                   : engine::default_threads();
    try {
      report.stp = embedding::space_time_separation(
          x, settings.count.lag, last.m, last.vectors, settings.count.norm,
          embedding::stp_separations(last.vectors, report.theiler), threads);
    } catch (const engine::MathError&) {
      throw distance_overflow(input_name(settings),
                              "space-time separation table");
    }
  }

  write_output(settings.csv ? format_csv(report) : format_json(report),
               settings, output, s);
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

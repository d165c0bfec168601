// corrsum-d2: the correlation dimension from a results file of corrsum or
// a count file of corrsum-count.
// Exit status: 0 with a report (an estimate or "none"), 1 when the figure
// was not written, 2 for bad options or an input that cannot be used, 3
// when only standard output failed (the figure, if asked for, is written).

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dimension/html_report.h"
#include "dimension/svg_figure.h"
#include "engine/engine.h"
#include "estimate/count_json.h"
#include "estimate/entropy.h"
#include "estimate/estimate.h"
#include "estimate/findings.h"
#include "estimate/input_file.h"
#include "estimate/noise.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"
#include "estimate/stationarity.h"
#include "estimate/surrogate_test.h"
#include "estimate/text.h"
#include "estimate/theiler.h"
#include "io/output_file.h"
#include "text/error_line.h"
#include "text/number.h"
#include "text/terminal.h"
#include "version.h"

namespace {

constexpr const char* kProgram = "corrsum-d2";
constexpr int kExitFigure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitStdout = 3;
// Far beyond corrsum's longest series; keeps the recount's tiles in range.
constexpr std::int64_t kMaxTheiler = 99'999;
// Keeps --dims A B in an int; a file's dimensions are far fewer.
constexpr std::int64_t kMaxDimsValue = 99'999;

constexpr const char* kDescription =
    "Reads a results file of corrsum (e.g. henon.M) or the JSON of\n"
    "corrsum-count and prints the correlation sums C(r) at the level\n"
    "boundaries, the local slopes d ln C / d ln r, D2(m) for every embedding\n"
    "dimension m over its own scaling range, and the correlation dimension\n"
    "D2: the value where D2(m) saturates, with an interval, or \"none\" and\n"
    "why. The maximum-likelihood (Takens) estimate follows at its own cutoff.\n"
    "r is the distance relative to the largest vector norm of each dimension.\n"
    "A count file with surrogates' counts adds the surrogate test: the mean\n"
    "local slope of the data and of each surrogate over the data's scaling\n"
    "range and dimensions (without one: r/rmax 0.1 .. 0.4, dimensions 2 to\n"
    "4) and the data's rank among them.\n"
    "From the same counts: the correlation entropy K2 (ln(C_m / C_m+1) per\n"
    "step of the lag, where it settles over the saturated dimensions) and the\n"
    "level of Gaussian measurement noise (docs/dimension.md).";

constexpr const char* kFooter =
    "One FILE a run; for many, a loop: for f in *.json; do corrsum-d2 \"$f\";\n"
    "done. Exit status: 0 report printed (an estimate, or none with its\n"
    "reason: with --json, d2.value is null and d2.reason says why), 1 figure\n"
    "not written, 2 bad options or input, 3 standard output could not be\n"
    "written.";

// The usage line and the list of positionals say FILE: the positional takes
// a list only so that a second file is refused by name.
class OneFileFormatter : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* opt) const override {
    return opt->get_name(true, false);
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    return opt->nonpositional() ? CLI::Formatter::make_option_opts(opt) : "";
  }
};

struct Options {
  std::string file;
  estimate::EstimateOptions estimate;
  bool csv = false;
  bool json = false;
  std::optional<std::string> svg;
  std::optional<std::string> html;
  std::optional<std::string> data;
  std::optional<std::int64_t> theiler;
  bool two_sided = false;
  std::optional<double> dt;
};

// The one error of corrsum-d2: whatever ends a run early is thrown as a
// Failure, and main() reports it in one line (text::error_line) and returns
// the status of its kind.
struct Failure {
  enum class Kind {
    usage,   // a bad option: status 2, and the hint to --help
    input,   // an input that cannot be used: status 2
    figure,  // the figure was not written: status 1
    output,  // standard output failed: status 3
  };
  Kind kind;
  std::string file;       // empty: the message is about the program itself
  std::int64_t line = 0;  // 0: no line
  std::string message;
};

Failure usage_error(std::string message) {
  return {Failure::Kind::usage, "", 0, std::move(message)};
}

Failure figure_error(const std::string& svg, int error) {
  return {
      Failure::Kind::figure, "", 0,
      "cannot write " + text::terminal_text(svg) + ": " + std::strerror(error)};
}

void print_error(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

int report(const Failure& f) {
  print_error(text::error_line(kProgram, f.file, f.line, f.message));
  switch (f.kind) {
    case Failure::Kind::usage:
      print_error(std::string("Try '") + kProgram + " --help'.");
      return kExitUsage;
    case Failure::Kind::input:
      return kExitUsage;
    case Failure::Kind::figure:
      return kExitFigure;
    case Failure::Kind::output:
      return kExitStdout;
  }
  return kExitUsage;
}

// Standard output in one piece.
void write_stdout(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure{
          Failure::Kind::output, "", 0,
          std::string("cannot write standard output: ") + std::strerror(errno)};
    }
    done += static_cast<std::size_t>(n);
  }
}

// A value may not look like an option: "--svg --csv" would otherwise write
// a file named "--csv". Negative numbers stay values.
bool looks_like_option(std::string_view value) {
  return value.size() >= 2 && value[0] == '-' &&
         (value[1] == '-' ||
          std::isalpha(static_cast<unsigned char>(value[1])));
}

void check_values(std::string_view option,
                  const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    if (looks_like_option(v)) {
      throw usage_error(std::string(option) + " needs " +
                        (values.size() == 1 ? "1 value" : "2 values") +
                        ", not option " + v);
    }
  }
}

constexpr double kMinDt = 1e-300;
constexpr double kMaxDt = 1e300;

std::optional<double> positive_number(const std::string& value) {
  const text::ParsedNumber p = text::parse_number(value);
  if (p.status != text::NumberStatus::ok || !(p.value > 0.0)) {
    return std::nullopt;
  }
  return p.value;
}

std::optional<std::int64_t> whole_number(const std::string& value,
                                         std::int64_t low, std::int64_t high) {
  const text::ParsedInteger p = text::parse_integer(value);
  if (p.status != text::NumberStatus::ok || p.value < low || p.value > high) {
    return std::nullopt;
  }
  return p.value;
}

// Null when the run ends here with status 0 (help, version); a usage error
// is thrown as a Failure.
std::optional<Options> parse_options(int argc, char** argv) {
  CLI::App app{kDescription, kProgram};
  app.formatter(std::make_shared<OneFileFormatter>());
  app.footer(kFooter);
  app.set_version_flag("--version",
                       std::string(kProgram) + " " + CORRSUM_VERSION);
  // Values are taken as text and read below: CLI11 would take "0x10" and
  // "--csv" as values.
  std::vector<std::string> files;
  app.add_option("FILE", files,
                 "a results file of corrsum, or the JSON of corrsum-count")
      ->type_name("");
  std::vector<std::string> range;
  app.add_option("--range", range,
                 "fit over R1 <= r/rmax <= R2 instead of the plateaus found "
                 "automatically")
      ->expected(2)
      ->allow_extra_args(false)
      ->type_name("R1 R2");
  std::vector<std::string> dims;
  app.add_option("--dims", dims,
                 "use dimensions A to B instead of the saturated ones")
      ->expected(2)
      ->allow_extra_args(false)
      ->type_name("A B");
  std::optional<std::string> data;
  std::optional<std::string> theiler;
  app.add_option("--data", data,
                 "the series that made the results file (checked), for "
                 "--theiler")
      ->type_name("SERIES");
  app.add_option("--theiler", theiler,
                 "leave out the pairs of vectors |i - j| <= W apart (with "
                 "--data)")
      ->type_name("W");
  Options o;
  app.add_flag("--csv", o.csv,
               "print the table as CSV (a header line, then rows)");
  app.add_flag("--json", o.json, "print the estimates as one JSON object");
  app.add_option("--svg", o.svg, "also write a three-panel figure to OUT")
      ->type_name("OUT");
  app.add_option("--html", o.html,
                 "also write one self-contained page to share: the figure, "
                 "the estimates and warnings, the tables, the surrogate "
                 "test and the parameters")
      ->type_name("FILE");
  std::optional<std::string> dt;
  app.add_option("--dt", dt,
                 "the sampling interval: K2 per time unit instead of per "
                 "step")
      ->type_name("DT");
  app.add_flag("--two-sided", o.two_sided,
               "a count file with surrogates: test both sides (the default "
               "is one-sided: determinism lowers D2)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    std::ostringstream out;
    std::ostringstream err;
    app.exit(e, out, err);
    write_stdout(out.str());
    return std::nullopt;
  } catch (const CLI::ParseError& e) {
    throw usage_error(text::terminal_text(e.what()));
  }
  if (o.svg) check_values("--svg", {*o.svg});
  if (o.html) check_values("--html", {*o.html});
  if (data) check_values("--data", {*data});
  if (theiler) check_values("--theiler", {*theiler});
  if (dt) {
    check_values("--dt", {*dt});
    o.dt = positive_number(*dt);
    if (!o.dt) throw usage_error("--dt needs a number above 0, got " + *dt);
    // K2 per step is at most ln(pairs) < 44: beyond these the rate per time
    // unit would overflow to inf (and its interval to NaN) or vanish.
    if (*o.dt < kMinDt || *o.dt > kMaxDt)
      throw usage_error("--dt needs a number from 1e-300 to 1e300, got " + *dt);
  }
  check_values("--range", range);
  check_values("--dims", dims);
  if (files.empty()) throw usage_error("no results file named");
  if (files.size() > 1) {
    throw usage_error("more than one file: " + files[0] + " and " + files[1]);
  }
  o.file = files[0];
  o.data = data;
  if (theiler) {
    const auto w = whole_number(*theiler, 0, kMaxTheiler);
    if (!w) {
      throw usage_error("--theiler needs a whole number 0 to " +
                        std::to_string(kMaxTheiler) + ", got " +
                        text::terminal_text(*theiler));
    }
    o.theiler = *w;
  }
  if (!range.empty()) {
    const auto r1 = positive_number(range[0]);
    const auto r2 = positive_number(range[1]);
    if (!r1 || !r2 || !(*r1 < *r2)) {
      throw usage_error("--range needs two numbers 0 < R1 < R2, got " +
                        text::terminal_text(range[0] + " " + range[1]));
    }
    o.estimate.range = {{*r1, *r2}};
  }
  if (!dims.empty()) {
    const auto d1 = whole_number(dims[0], -kMaxDimsValue, kMaxDimsValue);
    const auto d2 = whole_number(dims[1], -kMaxDimsValue, kMaxDimsValue);
    if (!d1 || !d2 || *d1 > *d2) {
      throw usage_error("--dims needs two whole numbers A <= B, got " +
                        text::terminal_text(dims[0] + " " + dims[1]));
    }
    o.estimate.dims = {{static_cast<int>(*d1), static_cast<int>(*d2)}};
  }
  if (o.csv && o.json) throw usage_error("--csv and --json exclude each other");
  if (o.data.has_value() != o.theiler.has_value()) {
    throw usage_error("--data and --theiler go together");
  }
  // The recount of --data takes CORRSUM_THREADS: a value it cannot use is
  // refused, not passed over for every core.
  if (o.data) {
    const engine::EnvironmentThreads env = engine::environment_threads();
    if (!env.error.empty())
      throw Failure{Failure::Kind::input, "", 0, env.error};
  }
  return o;
}

// What made the analysis, for the shared page: the input and its counting,
// and the options of this run.
std::vector<std::pair<std::string, std::string>> page_parameters(
    const Options& o, const estimate::ResultsFile& file) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("program", std::string(kProgram) + " " + CORRSUM_VERSION);
  out.emplace_back("input", o.file);
  out.emplace_back("format", file.kind == estimate::InputKind::kCountJson
                                 ? "count file of corrsum-count"
                                 : "results file of corrsum");
  if (!file.input.empty()) out.emplace_back("series", file.input);
  if (file.column) {
    out.emplace_back(
        "column",
        std::to_string(*file.column) +
            (file.column_name.empty() ? "" : " (" + file.column_name + ")"));
  }
  if (file.values) out.emplace_back("values", std::to_string(*file.values));
  out.emplace_back("lag", file.lag ? std::to_string(*file.lag) : "unknown");
  if (!file.dimensions.empty()) {
    out.emplace_back("dimensions",
                     std::to_string(file.dimensions.front().dimension) +
                         " to " +
                         std::to_string(file.dimensions.back().dimension));
  }
  out.emplace_back("Theiler window", std::to_string(file.theiler));
  out.emplace_back("norm", file.norm);
  if (!file.scale_rule.empty()) out.emplace_back("scale", file.scale_rule);
  if (file.surrogates) {
    out.emplace_back("surrogates", std::to_string(file.surrogates->count) +
                                       " " + file.surrogates->method +
                                       ", seed " +
                                       std::to_string(file.surrogates->seed));
  }
  if (o.estimate.range) {
    out.emplace_back("--range",
                     fmt::format("{:g} {:g}", o.estimate.range->first,
                                 o.estimate.range->second));
  }
  if (o.estimate.dims) {
    out.emplace_back("--dims", fmt::format("{} {}", o.estimate.dims->first,
                                           o.estimate.dims->second));
  }
  if (o.data) out.emplace_back("--data", *o.data);
  if (o.theiler) out.emplace_back("--theiler", std::to_string(*o.theiler));
  if (o.dt) out.emplace_back("--dt", fmt::format("{:g}", *o.dt));
  out.emplace_back("test side", o.two_sided ? "two-sided" : "one-sided");
  return out;
}

// --json's "run": the program, its options and what the counts were made
// with, so that the estimate can be made again from the JSON alone.
nlohmann::ordered_json run_json(const Options& o,
                                const estimate::ResultsFile& file) {
  using nlohmann::ordered_json;
  const auto or_null = [](const auto& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
  };
  ordered_json run;
  run["program"] = kProgram;
  run["version"] = CORRSUM_VERSION;
  run["input"] = estimate::valid_utf8(o.file);
  run["range"] =
      o.estimate.range
          ? ordered_json({o.estimate.range->first, o.estimate.range->second})
          : ordered_json(nullptr);
  run["dims"] =
      o.estimate.dims
          ? ordered_json({o.estimate.dims->first, o.estimate.dims->second})
          : ordered_json(nullptr);
  run["data"] = o.data ? ordered_json(estimate::valid_utf8(*o.data))
                       : ordered_json(nullptr);
  run["theiler"] = or_null(o.theiler);
  run["two_sided"] = o.two_sided;
  run["dt"] = or_null(o.dt);
  ordered_json counts;
  counts["format"] = file.kind == estimate::InputKind::kCountJson
                         ? "count file"
                         : "results file";
  counts["values"] = or_null(file.values);
  counts["lag"] = or_null(file.lag);
  counts["dims"] = file.dimensions.empty()
                       ? ordered_json(nullptr)
                       : ordered_json({file.dimensions.front().dimension,
                                       file.dimensions.back().dimension});
  counts["theiler"] = file.theiler;
  counts["norm"] = estimate::valid_utf8(file.norm);
  counts["scale"] = file.scale_rule.empty()
                        ? ordered_json(nullptr)
                        : ordered_json(estimate::valid_utf8(file.scale_rule));
  counts["below"] = or_null(file.below);
  if (file.surrogates) {
    counts["surrogates"] = {
        {"count", file.surrogates->count},
        {"method", estimate::valid_utf8(file.surrogates->method)},
        {"seed", file.surrogates->seed}};
  } else {
    counts["surrogates"] = nullptr;
  }
  run["counts"] = counts;
  return run;
}

// The whole run; throws a Failure when it ends early.
void run(int argc, char** argv) {
  std::optional<Options> parsed = parse_options(argc, argv);
  if (!parsed) return;
  const Options& o = *parsed;
  // The figure's target is checked before any work, and a pending temporary
  // file is removed however the run ends.
  io::OutputFile figure;
  io::OutputFile page;
  for (const std::optional<std::string>& input :
       {std::optional(o.file), o.data}) {
    // "corrsum-d2 h.json >> h.json": the report appended to the counts.
    if (input && io::same_file(*input, STDOUT_FILENO)) {
      throw Failure{Failure::Kind::input, "", 0,
                    "the output (standard output) is the input " + *input +
                        "; writing it would destroy the input"};
    }
    for (const std::optional<std::string>& target : {o.svg, o.html}) {
      if (target && input && io::same_file(*target, *input)) {
        throw Failure{Failure::Kind::input, "", 0,
                      "the figure " + *target + " is the input " + *input +
                          "; writing it would destroy the input"};
      }
    }
  }
  if (o.svg && o.html && *o.svg == *o.html) {
    throw usage_error("--svg and --html name the same file " + *o.svg);
  }
  if (o.svg) {
    if (const int error = figure.open(*o.svg)) {
      throw figure_error(*o.svg, error);
    }
  }
  if (o.html) {
    if (const int error = page.open(*o.html)) {
      throw figure_error(*o.html, error);
    }
  }
  const estimate::InputText input = estimate::read_input(o.file);
  if (!input.text) throw Failure{Failure::Kind::input, o.file, 0, input.error};
  const bool json = estimate::looks_like_json(*input.text);
  estimate::ReadResult read = json ? estimate::parse_count_json(*input.text)
                                   : estimate::parse_results(*input.text);
  if (!read.file) {
    throw Failure{Failure::Kind::input, o.file,
                  static_cast<std::int64_t>(read.line), read.message};
  }
  estimate::ResultsFile& file = *read.file;
  if (o.data) {
    if (json) {
      throw Failure{Failure::Kind::input, "", 0,
                    text::terminal_text(o.file) +
                        " is a count file, which carries its window already; "
                        "--data and --theiler are for results files"};
    }
    if (auto error = estimate::apply_theiler(file, *o.data, *o.theiler)) {
      throw Failure{Failure::Kind::input, *o.data, 0, *error};
    }
  }
  if (o.estimate.dims) {
    const auto [a, b] = *o.estimate.dims;
    const auto& dims = file.dimensions;
    if (dims.empty() || a < dims.front().dimension ||
        b > dims.back().dimension) {
      throw Failure{
          Failure::Kind::input, "", 0,
          "--dims " + std::to_string(a) + " " + std::to_string(b) + ": " +
              text::terminal_text(o.file) +
              (dims.empty()
                   ? " holds no dimensions"
                   : " holds dimensions " +
                         std::to_string(dims.front().dimension) + " to " +
                         std::to_string(dims.back().dimension))};
    }
  }
  const estimate::Findings found = estimate::find_all(
      file, o.estimate, o.dt,
      o.two_sided ? surrogates::Side::two_sided : surrogates::Side::lower);
  const estimate::Analysis& analysis = found.analysis;
  const std::optional<estimate::StationarityTest>& halves = found.stationarity;
  const estimate::EntropyEstimate& k2 = found.k2;
  const estimate::NoiseEstimate& noise = found.noise;
  const std::optional<estimate::SurrogateTest>& test = found.surrogates;
  if (o.svg || o.html) {
    const std::string svg = dimension::svg_figure(
        o.file, analysis,
        test ? test->slopes
             : std::vector<std::array<std::optional<double>,
                                      estimate::kBoundaryCount>>{},
        halves ? &*halves : nullptr);
    if (o.svg) {
      int error = figure.write(svg);
      if (error == 0) error = figure.commit();
      if (error != 0) throw figure_error(*o.svg, error);
    }
    if (o.html) {
      dimension::HtmlReport r;
      r.title = o.file;
      r.estimate_lines =
          estimate::format_estimate(analysis) + estimate::format_noise(noise);
      const std::string k2_text = estimate::format_entropy(k2);
      const std::size_t k2_line = k2_text.rfind("\nK2 = ");
      r.estimate_lines +=
          k2_line == std::string::npos ? k2_text : k2_text.substr(k2_line + 1);
      for (const estimate::Warning& w : analysis.warnings) {
        r.warnings.push_back(w.text);
      }
      r.svg = svg;
      for (const estimate::DimensionEstimate& d : analysis.per_dimension) {
        if (d.fit) {
          r.per_dimension.push_back(
              {std::to_string(d.dimension), fmt::format("{:.3f}", d.fit->value),
               fmt::format("{:.3f} .. {:.3f}", d.fit->lo, d.fit->hi),
               fmt::format(
                   "{:.2g} .. {:.2g}",
                   std::exp(estimate::boundary_log_r(d.fit->level_lo)),
                   std::exp(estimate::boundary_log_r(d.fit->level_hi)))});
        } else {
          r.per_dimension.push_back(
              {std::to_string(d.dimension), "none", "", d.reason});
        }
      }
      r.report = estimate::format_report(o.file, file, analysis,
                                         estimate::format_noise(noise)) +
                 k2_text;
      if (halves) r.report += estimate::format_stationarity(*halves);
      if (test) r.surrogate_test = estimate::format_surrogate_test(*test);
      r.parameters = page_parameters(o, file);
      int error = page.write(dimension::html_page(r));
      if (error == 0) error = page.commit();
      if (error != 0) throw figure_error(*o.html, error);
    }
  }
  std::string text;
  if (o.csv) {
    text = estimate::format_csv(analysis);
  } else if (o.json) {
    std::vector<estimate::JsonMember> members = estimate::json_members(found);
    members.push_back({"run", run_json(o, file)});
    text = estimate::format_json(file, analysis, members);
  } else {
    text = estimate::format_report(o.file, file, analysis,
                                   estimate::format_noise(noise));
    text += estimate::format_entropy(k2);
    if (halves) text += estimate::format_stationarity(*halves);
    if (test) text += estimate::format_surrogate_test(*test);
  }
  write_stdout(text);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output or of a figure pipe that goes away, or a
  // file-size limit, is a failed write with its report.
  io::ignore_write_signals();
  // Unwound: a pending temporary figure is gone with the stack.
  try {
    run(argc, argv);
  } catch (const Failure& failure) {
    return report(failure);
  } catch (const std::bad_alloc&) {
    return report({Failure::Kind::input, "", 0, "not enough memory"});
  } catch (const std::exception& e) {
    // What no step reports itself (a library's argument error, say).
    return report({Failure::Kind::input, "", 0, e.what()});
  }
  return 0;
}

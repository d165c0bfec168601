#include "analysis/run_driver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/math_error.h"
#include "analysis/results_file.h"
#include "engine/engine.h"
#include "records/formatted_output.h"
#include "records/free_output.h"
#include "records/io_error.h"
#include "records/layout.h"
#include "records/record_input.h"
#include "records/units.h"

namespace analysis {

namespace {

using records::FormatValue;
using records::Layout;

// Values that the computation is not defined for, or a results file that
// cannot be named or would destroy the data: the run stops before counting.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::string report() const {
    return std::string("\r\nrun refused: ") + what() + "\r\n";
  }
};

struct ConsoleLayouts {
  Layout name_prompt =
      records::parse_layout(R"((" Name of file containing data:"))");
  Layout lag_prompt =
      records::parse_layout(R"((" Enter the lag for embedding:"))");
  Layout dims_prompt = records::parse_layout(
      R"((" Enter the min and max embedding dimensions:"))");
  Layout levels = records::parse_layout("(4F18.12)");
};

const ConsoleLayouts& console_layouts() {
  static const ConsoleLayouts kLayouts;
  return kLayouts;
}

void prompt(records::Units& units, const Layout& layout) {
  records::write_formatted(units.console_out(), layout, {});
}

std::string quoted(std::string_view name) {
  return "\"" + std::string(records::trim_blanks(name)) + "\"";
}

// The results file's name, derived from the data file's name: it must be
// nameable and must not be the data file itself.
std::string results_name_for(std::string_view source_name,
                             const records::Unit& data_unit) {
  std::size_t length = source_name.find_last_not_of(' ');
  length = length == std::string_view::npos ? 0 : length + 1;
  std::optional<std::string> mname = derive_results_name(source_name);
  if (!mname) {
    if (length < 3) {
      throw Refusal(
          "the data file name " + quoted(source_name) +
          " has fewer than three characters; no results file name can be "
          "derived from it");
    }
    throw Refusal("the results file name derived from " + quoted(source_name) +
                  " would be longer than " + std::to_string(kNameLength) +
                  " characters");
  }
  std::optional<records::FileIdentity> data_file = data_unit.file_identity();
  std::optional<records::FileIdentity> results_file =
      records::identify_file(*mname);
  if (data_file && results_file && *data_file == *results_file) {
    throw Refusal(
        "the results file " + quoted(*mname) +
        " is the data file itself; writing it would destroy the data");
  }
  // A link that names no file fails for its own cause, before the counting.
  records::check_results_link(*mname);
  return *mname;
}

// Every dimension that is processed must have its vectors inside the series.
void check_choices(const RunChoices& choices) {
  if (choices.dim2 < choices.dim1) return;  // nothing is processed
  if (choices.lag < 0) {
    throw Refusal("the lag must be 0 or more (lag = " +
                  std::to_string(choices.lag) + ")");
  }
  if (choices.dim1 < 1 || choices.dim2 > kMaxDim) {
    throw Refusal("the embedding dimensions must lie from 1 to " +
                  std::to_string(kMaxDim) +
                  " (dim1 = " + std::to_string(choices.dim1) +
                  ", dim2 = " + std::to_string(choices.dim2) + ")");
  }
  std::int64_t span = std::int64_t{choices.dim2} * choices.lag;
  if (span > std::numeric_limits<std::int32_t>::max()) {
    throw Refusal("dim2 * lag = " + std::to_string(span) +
                  " exceeds the 32-bit range");
  }
}

// The step between reference vectors, which the console reports: always 1.
constexpr std::int32_t kVectorStep = 1;
// Records of the series converted by one thread at a time.
constexpr std::int64_t kRecordsPerPiece = 256;

// The pairs of one dimension: vectors 1 .. nj, every pair i < j, levels
// relative to the largest squared norm of vectors 1 .. nj - 1; or the
// error of that scale.
struct DimensionSet {
  std::int32_t nj = 0;
  engine::PairSet set;
  std::exception_ptr scale_error;
};

// The sets of dimensions dim1 .. dim2, their scales found in one pass.
std::vector<DimensionSet> dimension_sets(const Series& series, std::int32_t lag,
                                         std::int32_t dim1, std::int32_t dim2) {
  std::vector<DimensionSet> dims;
  std::vector<std::int64_t> scanned;
  for (std::int32_t dim = dim1; dim <= dim2; ++dim) {
    DimensionSet& d = dims.emplace_back();
    d.nj = series.np - dim * lag;
    d.set.x = series.values();
    d.set.lag = lag;
    d.set.dim = dim;
    d.set.vectors = std::max<std::int32_t>(d.nj, 0);
    scanned.push_back(std::max<std::int32_t>(d.nj - 1, 0));
  }
  const std::vector<std::optional<double>> zmax =
      engine::find_zmax_dims(series.values(), lag, dim1, scanned);
  for (std::size_t k = 0; k < dims.size(); ++k) {
    if (zmax[k]) {
      dims[k].set.zmax = *zmax[k];
    } else {
      dims[k].scale_error = std::make_exception_ptr(
          engine::MathError(engine::MathError::Kind::overflow));
    }
  }
  return dims;
}

// The dimensions dim1 .. dim2, with the console's reports of each: its
// scale and vectors, then its counts. Where no count can fail (every scale
// positive, every value bounded), the reports come first and the
// dimensions are counted all at once (their plans made in parallel, one
// team of threads for all): the same bytes as one dimension after the
// other, and the reports reach the terminal while the counting runs.
// Otherwise one dimension after the other, each error where it is met.
// `meanwhile` runs once, while the dimensions are counted where they are
// counted all at once, else before the first: work of the calling thread
// that need not wait for the counts.
void process_dimensions(records::Units& units, const Series& series,
                        std::int32_t lag, std::int32_t dim1, std::int32_t dim2,
                        CountsTable& counts,
                        const std::function<void()>& meanwhile) {
  std::vector<DimensionSet> dims = dimension_sets(series, lag, dim1, dim2);
  bool cannot_fail = true;
  for (std::size_t k = 0; k < dims.size(); ++k) {
    if (dims[k].scale_error) {
      dims.resize(k + 1);  // nothing after it is reported
      break;
    }
    cannot_fail = cannot_fail && engine::counts_cannot_fail(dims[k].set);
  }
  records::RecordSink& out = units.console_out();
  const auto report = [&](const DimensionSet& d) {
    records::write_free_form(
        out, {std::string_view("Main loop: dim = "), d.set.dim});
    if (d.scale_error) return;
    records::write_free_form(out, {std::string_view("istp = "), kVectorStep,
                                   std::string_view("    "),
                                   std::string_view("zmaxz = "), d.set.zmax});
    records::write_free_form(out, {std::string_view("nj = "), d.nj});
  };
  const auto store = [&](std::int32_t dim, const engine::Counts& row) {
    for (std::int32_t l = 1; l <= kLevelCount; ++l) {
      counts.at(dim, l) =
          static_cast<float>(row[static_cast<std::size_t>(l - 1)]);
    }
  };
  if (cannot_fail) {
    std::vector<engine::PairSet> sets;
    for (const DimensionSet& d : dims) {
      if (!d.scale_error) sets.push_back(d.set);
    }
    // The reports go out while the helpers plan and count: nothing else is
    // written until the counts are in, so the bytes are those of reports
    // first.
    engine::Options options;
    options.meanwhile = [&] {
      for (const DimensionSet& d : dims) report(d);
      meanwhile();
    };
    const std::vector<engine::SetCounts> rows =
        engine::count_pair_sets(sets, options);
    for (std::size_t k = 0; k < sets.size(); ++k) {
      // No arithmetic can fail here, but memory can (std::bad_alloc): the
      // counts of a failed set are incomplete.
      if (rows[k].error) std::rethrow_exception(rows[k].error);
      store(sets[k].dim, rows[k].counts);
    }
  } else {
    meanwhile();
    for (const DimensionSet& d : dims) {
      report(d);
      if (d.scale_error) break;
      store(d.set.dim, engine::count_pairs(d.set));
    }
  }
  if (!dims.empty() && dims.back().scale_error) {
    std::rethrow_exception(dims.back().scale_error);
  }
}

void dialogue(records::Units& units, RunData& data) {
  const ConsoleLayouts& layouts = console_layouts();
  records::RecordSink& out = units.console_out();
  records::RecordSource& in = units.console_in();
  // The counting threads start while the name is asked for and the series
  // read: they convert its records, then count.
  engine::start_threads();

  prompt(units, layouts.name_prompt);
  std::string typed_name(kNameLength, ' ');
  records::read_formatted(in, records::kNameLayout, typed_name, false);

  // A blank name is replaced by the command-line argument or a reply to the
  // prompt; the results file is then named after that name, as if typed.
  std::string source_name = typed_name;
  if (records::trim_blanks(source_name).empty()) {
    source_name = units.ask_file_name(kDataUnit);
  }
  records::Unit& data_unit =
      units.open_unit(kDataUnit, source_name, records::OpenStatus::must_exist);
  data.results_name = results_name_for(source_name, data_unit);

  Series& series = data.series;
  // The records converted on the counting threads, a few hundred each.
  series.np = records::load_series(
      data_unit, series.x,
      [](std::int64_t n,
         const std::function<void(std::int64_t, std::int64_t)>& piece) {
        engine::parallel_for(n, kRecordsPerPiece, piece);
      });
  records::write_free_form(out, {std::string_view("np = "), series.np});
  std::array<records::FreeItem, 11> echo;
  echo[0] = std::string_view("The first 10 data points are");
  for (std::size_t i = 0; i < 10; ++i) echo[i + 1] = series.x[i];
  records::write_free_form(out, echo);

  RunChoices& choices = data.choices;
  prompt(units, layouts.lag_prompt);
  records::read_free_form(in, choices.lag);
  prompt(units, layouts.dims_prompt);
  records::read_free_form(in, choices.dim1, choices.dim2);
  check_choices(choices);

  data.grid = build_levels();
  records::write_free_form(out, {std::string_view("levels are:")});
  std::array<FormatValue, kLevelCount> levels;
  for (std::size_t l = 0; l < levels.size(); ++l) {
    levels[l] = data.grid.levels[l];
  }
  records::write_formatted(out, layouts.levels, levels);

  data.counts = CountsTable{};
  ResultsHead head;
  process_dimensions(units, series, choices.lag, choices.dim1, choices.dim2,
                     data.counts,
                     [&] { head = format_results_head(choices, data.grid); });

  write_results(units, head, choices, data.counts, data.results_name);
  records::write_free_form(out, {std::string_view("Saved file "),
                                 std::string_view(data.results_name)});
}

void write_report(records::Channel& channel, const std::string& report) {
  (void)channel.write(report.data(), report.size());
}

}  // namespace

int run(records::Channel& standard_input, records::Channel& standard_output,
        records::Channel& standard_error, std::vector<std::string> arguments,
        RunData& data) {
  static constexpr std::string_view kNoMemory =
      "\r\ncorrsum: not enough memory\r\n";
  std::optional<records::Units> made;
  try {
    made.emplace(standard_input, standard_output, std::move(arguments));
  } catch (const std::bad_alloc&) {
    (void)standard_error.write(kNoMemory.data(), kNoMemory.size());
    return 1;
  }
  records::Units& units = *made;
  int status = 0;
  try {
    dialogue(units, data);
  } catch (const records::IoError& error) {
    write_report(standard_error, error.report());
    status = 1;
  } catch (const engine::MathError& error) {
    write_report(standard_error, math_error_report(error.kind()));
    status = math_error_status(error.kind());
  } catch (const Refusal& refusal) {
    write_report(standard_error, refusal.report());
    status = 1;
  } catch (const std::bad_alloc&) {
    // Only a unit's buffers are allocated; without room for them (ulimit
    // -v) the run ends as after a failure, its temporary file removed.
    (void)standard_error.write(kNoMemory.data(), kNoMemory.size());
    status = 1;
  }
  // After a failure the report comes first, then everything written so far
  // reaches its file.
  std::optional<records::IoError> failure = units.close_all_units();
  if (failure && status == 0) {
    write_report(standard_error, failure->report());
    status = 1;
  }
  return status;
}

}  // namespace analysis

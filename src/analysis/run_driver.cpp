#include "analysis/run_driver.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/math_error.h"
#include "analysis/pair_histogram.h"
#include "analysis/results_file.h"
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

// The results file must be nameable and must not be the data file itself.
void check_results_name(std::string_view source_name,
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
}

// Every dimension that is processed must have its vectors inside the series.
void check_choices(const RunData& data) {
  if (data.dim2 < data.dim1) return;  // nothing is processed
  if (data.lag < 0) {
    throw Refusal(
        "the lag must be 0 or more (lag = " + std::to_string(data.lag) + ")");
  }
  if (data.dim1 < 1 || data.dim2 > kMaxDim) {
    throw Refusal("the embedding dimensions must lie from 1 to " +
                  std::to_string(kMaxDim) +
                  " (dim1 = " + std::to_string(data.dim1) +
                  ", dim2 = " + std::to_string(data.dim2) + ")");
  }
  std::int64_t span = std::int64_t{data.dim2} * data.lag;
  if (span > std::numeric_limits<std::int32_t>::max()) {
    throw Refusal("dim2 * lag = " + std::to_string(span) +
                  " exceeds the 32-bit range");
  }
}

void load_series(records::Unit& data_unit, RunData& data) {
  data.np = kMaxValues;
  for (std::int32_t i = 1; i <= kMaxValues; ++i) {
    double& value = data.x[static_cast<std::size_t>(i - 1)];
    if (records::read_formatted(data_unit, records::kValueLayout, value,
                                true) == records::kReadEnd) {
      data.np = i - 1;
      break;
    }
  }
}

void process_dimension(records::Units& units, RunData& data) {
  records::RecordSink& out = units.console_out();
  records::write_free_form(out,
                           {std::string_view("Main loop: dim = "), data.dim});

  ZmaxResult z =
      find_zmax(data.x, data.np, data.lag, data.istp_table, data.dim);
  data.nj = z.nj;
  data.istp = z.istp;
  data.zmax = z.zmax;

  records::write_free_form(
      out, {std::string_view("istp = "), data.istp, std::string_view("    "),
            std::string_view("zmaxz = "), data.zmax});
  records::write_free_form(out, {std::string_view("nj = "), data.nj});

  PairInput input{data.x,    data.lag,  data.dim,      data.nj,
                  data.istp, data.zmax, data.bin_width};
  count_pairs(input, data.dist,
              data.ceps[static_cast<std::size_t>(data.dim - 1)]);
}

void dialogue(records::Units& units, RunData& data) {
  const ConsoleLayouts& layouts = console_layouts();
  records::RecordSink& out = units.console_out();
  records::RecordSource& in = units.console_in();

  prompt(units, layouts.name_prompt);
  records::read_formatted(in, records::kNameLayout, data.fname, false);

  // A blank name is replaced by the command-line argument or a reply to the
  // prompt; the results file is then named after that name, as if typed.
  std::string source_name = data.fname;
  if (records::trim_blanks(source_name).empty()) {
    source_name = units.ask_file_name(kDataUnit);
  }
  records::Unit& data_unit =
      units.open_unit(kDataUnit, source_name, records::OpenStatus::must_exist);
  check_results_name(source_name, data_unit);

  load_series(data_unit, data);
  records::write_free_form(out, {std::string_view("np = "), data.np});
  std::array<records::FreeItem, 11> echo;
  echo[0] = std::string_view("The first 10 data points are");
  for (std::size_t i = 0; i < 10; ++i) echo[i + 1] = data.x[i];
  records::write_free_form(out, echo);

  prompt(units, layouts.lag_prompt);
  records::read_free_form(in, data.lag);
  prompt(units, layouts.dims_prompt);
  records::read_free_form(in, data.dim1, data.dim2);
  check_choices(data);

  data.istp_table.fill(1);
  LevelGrid grid = build_levels();
  data.ratio = grid.ratio;
  data.levels = grid.levels;
  data.bin_width = grid.bin_width;
  for (auto& row : data.ceps) row.fill(0.0f);

  records::write_free_form(out, {std::string_view("levels are:")});
  std::array<FormatValue, kLevelCount> levels;
  for (std::size_t l = 0; l < levels.size(); ++l) levels[l] = data.levels[l];
  records::write_formatted(out, layouts.levels, levels);

  for (std::int32_t dim = data.dim1; dim <= data.dim2; ++dim) {
    data.dim = dim;
    process_dimension(units, data);
  }

  write_results(units, data, source_name);
  records::write_free_form(
      out, {std::string_view("Saved file "), std::string_view(data.mname)});
}

void write_report(records::Channel& channel, const std::string& report) {
  (void)channel.write(report.data(), report.size());
}

}  // namespace

int run(records::Channel& standard_input, records::Channel& standard_output,
        records::Channel& standard_error, std::vector<std::string> arguments,
        RunData& data) {
  records::Units units(standard_input, standard_output, std::move(arguments));
  int status = 0;
  try {
    dialogue(units, data);
  } catch (const records::IoError& error) {
    write_report(standard_error, error.report());
    status = 1;
  } catch (const MathError& error) {
    write_report(standard_error, error.report());
    status = error.exit_status();
  } catch (const Refusal& refusal) {
    write_report(standard_error, refusal.report());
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

#include "analysis/results_file.h"

#include <array>
#include <cassert>
#include <string>
#include <string_view>
#include <vector>

#include "records/formatted_output.h"
#include "records/layout.h"

namespace analysis {

namespace {

using records::FormatValue;
using records::Layout;

// Characters replaced by "M" at the end of the data file name.
constexpr std::size_t kReplacedTail = 3;

struct ResultsLayouts {
  Layout lag = records::parse_layout(R"((" lag = [", I5, "]"))");
  Layout dims =
      records::parse_layout(R"(("dim1=[", I5, "]", /, "dim2=[", I5, "]"))");
  Layout levels =
      records::parse_layout(R"(("levels=[", 100(/, F25.16), "];"))");
  Layout counts = records::parse_layout(R"(("ceps=[", 700(/, F10.0)))");
  Layout closing = records::parse_layout(R"((A3))");
};

const ResultsLayouts& results_layouts() {
  static const ResultsLayouts kLayouts;
  return kLayouts;
}

}  // namespace

std::optional<std::string> derive_results_name(std::string_view name) {
  std::size_t length = name.find_last_not_of(' ');
  length = length == std::string_view::npos ? 0 : length + 1;
  if (length < kReplacedTail) return std::nullopt;
  std::string mname(name.substr(0, length - kReplacedTail));
  mname += 'M';
  if (mname.size() > kNameLength) return std::nullopt;
  mname.resize(kNameLength, ' ');
  return mname;
}

ResultsHead format_results_head(const RunChoices& choices,
                                const LevelGrid& grid) {
  // The records as the file unit would take them, kept.
  class Keep final : public records::RecordSink {
   public:
    explicit Keep(std::vector<std::string>& records) : records_(records) {}
    void write_record(std::string_view record) override {
      records_.emplace_back(record);
    }

   private:
    std::vector<std::string>& records_;
  };
  const ResultsLayouts& layouts = results_layouts();
  ResultsHead head;
  Keep keep(head.records);
  records::write_formatted(keep, layouts.lag,
                           std::array<FormatValue, 1>{choices.lag});
  records::write_formatted(
      keep, layouts.dims,
      std::array<FormatValue, 2>{choices.dim1, choices.dim2});
  std::array<FormatValue, kLevelCount> levels;
  for (std::size_t l = 0; l < levels.size(); ++l) levels[l] = grid.levels[l];
  records::write_formatted(keep, layouts.levels, levels);
  return head;
}

void write_results(records::Units& units, const ResultsHead& head,
                   const RunChoices& choices, const CountsTable& counts,
                   const std::string& results_name) {
  const ResultsLayouts& layouts = results_layouts();
  const std::string closing = "];";
  records::Unit& unit = units.open_unit(kResultsUnit, results_name,
                                        records::OpenStatus::may_exist);
  for (const std::string& record : head.records) unit.write_record(record);

  // Level by level, the counts of every dimension of the range.
  std::vector<FormatValue> table;
  if (choices.dim2 >= choices.dim1) {
    assert(choices.dim1 >= 1 && choices.dim2 <= kMaxDim);
    table.reserve(static_cast<std::size_t>(kLevelCount *
                                           (choices.dim2 - choices.dim1 + 1)));
    for (std::int32_t l = 1; l <= kLevelCount; ++l) {
      for (std::int32_t d = choices.dim1; d <= choices.dim2; ++d) {
        table.emplace_back(counts.at(d, l));
      }
    }
  }
  records::write_formatted(unit, layouts.counts, table);
  records::write_formatted(
      unit, layouts.closing,
      std::array<FormatValue, 1>{std::string_view(closing)});

  units.close_unit(kResultsUnit);
}

}  // namespace analysis

#include "analysis/results_file.h"

#include <array>
#include <cassert>
#include <vector>

#include "records/formatted_output.h"
#include "records/layout.h"

namespace analysis {

namespace {

using records::FormatValue;
using records::Layout;

// Characters replaced by "M" at the end of the data file name.
constexpr std::size_t kReplacedTail = 3;

const Layout& layout(int which) {
  static const std::array<Layout, 5> kLayouts = {
      records::parse_layout(R"((" lag = [", I5, "]"))"),
      records::parse_layout(R"(("dim1=[", I5, "]", /, "dim2=[", I5, "]"))"),
      records::parse_layout(R"(("levels=[", 100(/, F25.16), "];"))"),
      records::parse_layout(R"(("ceps=[", 700(/, F10.0)))"),
      records::parse_layout(R"((A3))"),
  };
  return kLayouts[static_cast<std::size_t>(which)];
}

void write(records::RecordSink& unit, int which,
           std::span<const FormatValue> values) {
  records::write_formatted(unit, layout(which), values);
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

void write_results(records::Units& units, RunData& data,
                   std::string_view source_name) {
  const std::string closing = "];";
  std::optional<std::string> mname = derive_results_name(source_name);
  assert(mname.has_value());
  data.mname = *mname;

  records::Unit& unit =
      units.open_unit(kResultsUnit, data.mname, records::OpenStatus::may_exist);

  write(unit, 0, std::array<FormatValue, 1>{data.lag});
  write(unit, 1, std::array<FormatValue, 2>{data.dim1, data.dim2});

  std::array<FormatValue, kLevelCount> levels;
  for (std::size_t l = 0; l < levels.size(); ++l) levels[l] = data.levels[l];
  write(unit, 2, levels);

  // Level by level, the counts of every dimension of the range.
  std::vector<FormatValue> counts;
  if (data.dim2 >= data.dim1) {
    assert(data.dim1 >= 1 && data.dim2 <= kMaxDim);
    counts.reserve(
        static_cast<std::size_t>(kLevelCount * (data.dim2 - data.dim1 + 1)));
    for (std::int32_t l = 1; l <= kLevelCount; ++l) {
      for (std::int32_t d = data.dim1; d <= data.dim2; ++d) {
        counts.emplace_back(data.ceps_at(d, l));
      }
    }
  }
  write(unit, 3, counts);
  write(unit, 4, std::array<FormatValue, 1>{std::string_view(closing)});

  units.close_unit(kResultsUnit);
}

}  // namespace analysis

// corrsum-d2's readers and estimate on arbitrary bytes. Every input must be
// refused with a one-line message, or give a report, a CSV table, a JSON
// object that parses and an SVG figure that is valid UTF-8 without the
// control bytes XML forbids, with every interval around its value.
//
// Input: one settings byte (bit 0: a fixed range, bit 1: fixed dimensions,
// bits 2-7: where they lie), then the bytes of a results file or of a
// count file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "dimension/svg_figure.h"
#include "estimate/count_json.h"
#include "estimate/estimate.h"
#include "estimate/report.h"
#include "estimate/results_reader.h"
#include "estimate/text.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "d2_fuzzer: %s\n", what);
  std::abort();
}

void check_interval(double value, double lo, double hi, const char* what) {
  if (!(lo <= value && value <= hi) || !std::isfinite(lo) ||
      !std::isfinite(hi)) {
    fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t settings = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  const estimate::ReadResult read = estimate::looks_like_json(text)
                                        ? estimate::parse_count_json(text)
                                        : estimate::parse_results(text);
  if (!read.file) {
    if (read.message.empty() || read.message.find('\n') != std::string::npos) {
      fail("a refusal without a one-line message");
    }
    return 0;
  }
  const estimate::ResultsFile& file = *read.file;
  estimate::EstimateOptions options;
  const int where = settings >> 2;
  if ((settings & 1) != 0) {
    const double lo = std::exp(estimate::boundary_log_r(1 + where));
    options.range = {{lo, lo * 4.0}};
  }
  if ((settings & 2) != 0 && !file.dimensions.empty()) {
    const int first = file.dimensions.front().dimension;
    const int last = file.dimensions.back().dimension;
    const int a = first + where % (last - first + 1);
    options.dims = {{a, last}};
  }
  const estimate::Analysis a = estimate::analyse(file, options);
  const estimate::Estimate& e = a.estimate;
  if (e.value) {
    check_interval(*e.value, e.lo, e.hi, "D2 outside its interval");
  } else if (e.reason.empty()) {
    fail("none without a reason");
  }
  if (a.takens.value) {
    check_interval(*a.takens.value, a.takens.lo, a.takens.hi,
                   "Takens outside its interval");
  }
  for (const estimate::DimensionEstimate& d : a.per_dimension) {
    if (d.fit) {
      check_interval(d.fit->value, d.fit->lo, d.fit->hi,
                     "D2(m) outside its interval");
    } else if (d.reason.empty()) {
      fail("a dimension without a value or a reason");
    }
  }
  (void)estimate::format_report("f.M", file, a);
  const std::string csv = estimate::format_csv(a);
  if (csv.find('#') != std::string::npos) fail("a comment line in the CSV");
  const nlohmann::json json =
      nlohmann::json::parse(estimate::format_json(a), nullptr, false);
  if (json.is_discarded()) fail("JSON that does not parse");
  const std::string svg = dimension::svg_figure(text.substr(0, 64), a);
  if (estimate::valid_utf8(svg) != svg) fail("SVG that is not UTF-8");
  for (const char c : svg) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' &&
        c != '\t') {
      fail("a control byte in the SVG");
    }
  }
  return 0;
}

#include "count/report.h"

#include <fmt/format.h>

#include <cmath>

#include "engine/grid.h"
#include "text/json.h"
#include "version.h"

namespace count {

namespace {

constexpr const char* kAcfEstimator =
    "the series minus its mean, c(tau) / c(0) with c(tau) = sum x_t "
    "x_(t+tau) / n, by FFT";
constexpr const char* kAcfRule = "the 1/e time: the first lag with rho <= 1/e";
constexpr const char* kAmiEstimator =
    "a {} x {} histogram of equal-probability bins (edges at the quantiles; "
    "equal values share a bin), in nats";
constexpr const char* kAmiRule =
    "the first minimum: the first lag whose value is not above the next "
    "one's";

// Enough for every binary64 to read back unchanged; non-finite is null.
std::string real(double v) { return text::json_real(v); }

using text::json_string;

template <typename T, typename Format>
std::string json_array(const T& values, Format format) {
  std::string out = "[";
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ", ";
    first = false;
    out += format(v);
  }
  return out + "]";
}

std::string integer(std::int64_t v) { return fmt::format("{}", v); }

// One entry of "dimensions", indented by `indent` blanks.
std::string dimension_json(std::int32_t m, std::int64_t vectors,
                           std::int64_t pairs, double scale,
                           const engine::Counts& counts,
                           const std::string& indent) {
  return fmt::format(
      "{0}{{\"m\": {1}, \"vectors\": {2}, \"pairs\": {3}, \"scale\": {4},\n"
      "{0} \"counts\": {5}}}",
      indent, m, vectors, pairs, real(scale), json_array(counts, integer));
}

std::string optional_integer(const std::optional<std::int64_t>& v) {
  return v ? integer(*v) : std::string("null");
}

std::string setting_json(const Setting& s) {
  return fmt::format(
      "{{\"value\": {}, \"chosen\": \"{}\", \"rule\": {}}}", s.value, s.chosen,
      s.rule.empty() ? std::string("null") : json_string(s.rule));
}

// The "embedding" member: the summary every count file carries, and with
// `curves` the functions and the table behind it.
std::string embedding_json(const EmbeddingSection& e, bool curves) {
  const embedding::Evidence& v = e.evidence;
  std::string out = "{";
  out += fmt::format(
      "\"values\": {}, \"autocorrelation_time\": {}, "
      "\"ami_bins\": {}, \"ami_first_minimum\": {},\n",
      v.values, optional_integer(v.acf_time), v.bins,
      optional_integer(v.ami_minimum));
  out += "    \"lag\": " + setting_json(e.lag) + ",\n";
  out += "    \"theiler\": " + setting_json(e.theiler);
  if (curves) {
    out += ",\n    \"autocorrelation\": {\"estimator\": " +
           json_string(kAcfEstimator) +
           ",\n      \"rule\": " + json_string(kAcfRule) +
           ",\n      \"values\": " + json_array(v.acf, real) + "}";
    out += ",\n    \"mutual_information\": {\"estimator\": " +
           json_string(fmt::format(kAmiEstimator, v.bins, v.bins)) +
           ",\n      \"rule\": " + json_string(kAmiRule) +
           ",\n      \"values\": " + json_array(v.ami, real) + "}";
    if (e.stp) {
      const embedding::StpTable& t = *e.stp;
      out += fmt::format(
          ",\n    \"stp\": {{\"dim\": {}, \"lag\": {}, "
          "\"pairs_per_dt\": {},\n",
          t.dim, e.lag.value, embedding::kStpSampledPairs);
      out += "      \"dt\": " + json_array(t.dt, integer) + ",\n";
      out += "      \"q10\": " + json_array(t.q10, real) + ",\n";
      out += "      \"q50\": " + json_array(t.q50, real) + ",\n";
      out += "      \"q90\": " + json_array(t.q90, real) + "}";
    }
  }
  return out + "}";
}

std::string warnings_json(const std::vector<embedding::Warning>& warnings) {
  if (warnings.empty()) return "[]";
  std::string out = "[";
  for (std::size_t k = 0; k < warnings.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    out += "    {\"code\": " + json_string(warnings[k].code) +
           ", \"text\": " + json_string(warnings[k].text) + "}";
  }
  return out + "\n  ]";
}

std::string header_json(const Report& report) {
  std::string out = "{\n";
  out += "  \"program\": \"corrsum-count\",\n";
  out += "  \"version\": " + json_string(CORRSUM_VERSION) + ",\n";
  out += "  \"input\": " + json_string(report.input) + ",\n";
  out += fmt::format("  \"column\": {},\n", report.column);
  out += "  \"column_name\": " +
         (report.column_name.empty() ? std::string("null")
                                     : json_string(report.column_name)) +
         ",\n";
  if (!report.columns.empty()) {
    out += "  \"columns\": [";
    for (std::size_t i = 0; i < report.columns.size(); ++i) {
      const Report::Column& c = report.columns[i];
      out += fmt::format(
          "{}{{\"column\": {}, \"name\": {}}}", i > 0 ? ", " : "", c.number,
          c.name.empty() ? std::string("null") : json_string(c.name));
    }
    out += "],\n";
  }
  out += fmt::format("  \"n\": {},\n", report.n);
  return out;
}

std::string surrogates_json(const Report::Surrogates& s) {
  const bool iaaft = s.request.method == surrogates::Method::iaaft;
  std::string out = ",\n  \"surrogates\": {";
  out += fmt::format("\"method\": \"{}\", \"count\": {}, \"seed\": {},",
                     surrogates::method_name(s.request.method), s.request.count,
                     s.request.seed);
  if (iaaft) {
    out += fmt::format(" \"iterations\": {},", s.request.max_iterations);
  }
  out += "\n    \"series\": [";
  for (std::size_t k = 0; k < s.series.size(); ++k) {
    const surrogates::SurrogateCounts& c = s.series[k];
    out += k == 0 ? "\n      {" : ",\n      {";
    if (iaaft) {
      out += fmt::format("\"rounds\": {}, \"converged\": {}, ", c.iterations,
                         c.converged ? "true" : "false");
    }
    out += "\"dimensions\": [";
    for (std::size_t d = 0; d < c.dimensions.size(); ++d) {
      const surrogates::DimensionCounts& r = c.dimensions[d];
      out += d == 0 ? "\n" : ",\n";
      out += dimension_json(r.m, r.vectors, r.pairs, r.scale, r.counts,
                            "        ");
    }
    out += "]}";
  }
  out += s.series.empty() ? "]}" : "\n    ]}";
  return out;
}

std::string half_json(const char* key, const HalfCounts& h, bool vectors) {
  std::string out = fmt::format("\"{}\": {{", key);
  if (vectors) out += fmt::format("\"vectors\": {}, ", h.vectors);
  return out + fmt::format("\"pairs\": {}, \"counts\": {}}}", h.pairs,
                           json_array(h.counts, integer));
}

std::string stationarity_json(const Stationarity& s) {
  const surrogates::HalvesTest& v = s.values;
  std::string out = ",\n  \"stationarity\": {";
  out += fmt::format(
      "\"values\": {{\"first\": {}, \"second\": {}, \"ks\": {}, "
      "\"effective\": [{}, {}], \"p\": {}}},\n",
      v.first, v.second, real(v.distance), real(v.effective_first),
      real(v.effective_second), real(v.p));
  const surrogates::Persistence& p = s.persistence;
  out += fmt::format(
      "    \"persistence\": {{\"decay\": {}, \"horizon\": {}, "
      "\"random_walk\": {}}},\n",
      p.decay_time ? real(*p.decay_time) : std::string("null"), p.horizon,
      p.random_walk ? "true" : "false");
  out += "    \"dimensions\": [";
  for (std::size_t d = 0; d < s.dimensions.size(); ++d) {
    const HalvesOfDimension& h = s.dimensions[d];
    out += d == 0 ? "\n" : ",\n";
    out += fmt::format(
        "      {{\"m\": {},\n       {},\n       {},\n       {}}}", h.m,
        half_json("first", h.first, true), half_json("second", h.second, true),
        half_json("cross", h.cross, false));
  }
  out += s.dimensions.empty() ? "]}" : "\n    ]}";
  return out;
}

// The lower edge of a bound level, as r / rmax.
double below_edge(std::int32_t level) {
  return engine::level_upper_edges()[static_cast<std::size_t>(level - 2)];
}

}  // namespace

const char* scale_name(Scale scale) {
  switch (scale) {
    case Scale::centred:
      return "centred";
    case Scale::raw:
      return "raw";
    case Scale::corrsum:
      return "corrsum";
  }
  return "";
}

const char* norm_name(engine::Norm norm) {
  return norm == engine::Norm::max ? "max" : "euclidean";
}

std::string format_json(const Report& report) {
  std::string out = header_json(report);
  if (report.end_match) {
    const Report::EndMatch& e = *report.end_match;
    out += fmt::format(
        "  \"end_matching\": {{\"first\": {}, \"last\": {}, \"of\": {}, "
        "\"jump\": {}, \"slip\": {},\n"
        "    \"whole\": {{\"jump\": {}, \"slip\": {}}}}},\n",
        e.stretch.first + 1, e.stretch.first + e.stretch.length, e.values_read,
        real(e.stretch.jump), real(e.stretch.slip), real(e.whole.jump),
        real(e.whole.slip));
  }
  out += fmt::format("  \"lag\": {},\n", report.lag);
  out += fmt::format("  \"theiler\": {},\n", report.theiler);
  out += fmt::format("  \"norm\": \"{}\",\n", norm_name(report.norm));
  out += fmt::format("  \"scale\": \"{}\",\n", scale_name(report.scale));
  out += "  \"embedding\": " + embedding_json(report.embedding, false) + ",\n";
  out += "  \"warnings\": " + warnings_json(report.warnings) + ",\n";
  if (report.below > 0) {
    out += fmt::format(
        "  \"below\": {{\"level\": {}, \"edge\": {}, \"sd\": {}}},\n",
        report.below, real(below_edge(report.below)), real(report.sd));
  }
  out +=
      "  \"edges\": " + json_array(engine::level_upper_edges(), real) + ",\n";
  out += "  \"dimensions\": [";
  for (std::size_t d = 0; d < report.dimensions.size(); ++d) {
    const DimensionResult& r = report.dimensions[d];
    out += d == 0 ? "\n" : ",\n";
    out += dimension_json(r.m, r.vectors, r.pairs, r.scale, r.counts, "    ");
    if (report.below > 0) {
      out.pop_back();  // the closing brace
      out += fmt::format(",\n     \"above\": {}, \"candidates\": {}}}", r.above,
                         r.candidates);
    }
  }
  out += report.dimensions.empty() ? "]" : "\n  ]";
  if (report.stp) {
    const embedding::StpTable& t = *report.stp;
    out += ",\n  \"stp\": {";
    out += fmt::format("\"dim\": {},\n", t.dim);
    out += "    \"dt\": " + json_array(t.dt, integer) + ",\n";
    out += "    \"q10\": " + json_array(t.q10, real) + ",\n";
    out += "    \"q50\": " + json_array(t.q50, real) + ",\n";
    out += "    \"q90\": " + json_array(t.q90, real) + "}";
  }
  if (report.stationarity) out += stationarity_json(*report.stationarity);
  if (report.surrogates) out += surrogates_json(*report.surrogates);
  out += "\n}\n";
  return out;
}

std::string format_csv(const Report& report) {
  std::string out = "level,edge";
  for (const DimensionResult& r : report.dimensions) {
    out += fmt::format(",m{}", r.m);
  }
  out += "\n";
  const auto edges = engine::level_upper_edges();
  for (std::int32_t l = 1; l <= engine::kLevelCount; ++l) {
    const auto index = static_cast<std::size_t>(l - 1);
    const double edge = edges[index];
    out += fmt::format("{},{}", l,
                       std::isfinite(edge) ? fmt::format("{:.17g}", edge)
                                           : std::string("inf"));
    for (const DimensionResult& r : report.dimensions) {
      out += fmt::format(",{}", r.counts[index]);
    }
    out += "\n";
  }
  if (report.below > 0) {
    out += "above,";
    for (const DimensionResult& r : report.dimensions) {
      out += fmt::format(",{}", r.above);
    }
    out += "\n";
  }
  if (report.stp) {
    const embedding::StpTable& t = *report.stp;
    out += "\ndt,q10,q50,q90\n";
    for (std::size_t k = 0; k < t.dt.size(); ++k) {
      out += fmt::format("{},{:.17g},{:.17g},{:.17g}\n", t.dt[k], t.q10[k],
                         t.q50[k], t.q90[k]);
    }
  }
  return out;
}

namespace {

// The lags a table shows: every one up to kDenseRows, then about a quarter
// more each row, up to `last`.
constexpr std::int64_t kDenseRows = 30;
constexpr double kRowGrowth = 1.25;

// Which of the ascending `values` a table shows: the first kDenseRows,
// then each one at least kRowGrowth times the last shown, the last one, and
// every one in `marked`.
std::vector<bool> shown_rows(const std::vector<std::int64_t>& values,
                             const std::vector<std::int64_t>& marked) {
  std::vector<bool> shown(values.size(), false);
  double last_shown = 0.0;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const auto v = static_cast<double>(values[k]);
    const bool mark =
        std::find(marked.begin(), marked.end(), values[k]) != marked.end();
    if (static_cast<std::int64_t>(k) <= kDenseRows ||
        v >= kRowGrowth * last_shown || k + 1 == values.size() || mark) {
      shown[k] = true;
      if (!mark) last_shown = v;
    }
  }
  return shown;
}

std::string setting_text(const char* what, const Setting& s) {
  if (s.chosen == "auto") {
    return fmt::format("{} {} (auto): {}\n", what, s.value, s.rule);
  }
  return fmt::format("{} {} ({})\n", what, s.value, s.chosen);
}

}  // namespace

std::string format_embedding(const Report& report) {
  const EmbeddingSection& e = report.embedding;
  const embedding::Evidence& v = e.evidence;
  std::string out = fmt::format(
      "{}: column {}{}, {} values; the evidence from the first {}\n",
      report.input == "-" ? std::string("standard input") : report.input,
      report.column,
      report.column_name.empty() ? std::string()
                                 : " '" + report.column_name + "'",
      report.n, v.values);
  out += fmt::format("autocorrelation rho: {}; ", kAcfEstimator);
  out += v.acf_time ? fmt::format(
                          "1/e time {} (the first lag with rho <= "
                          "1/e)\n",
                          *v.acf_time)
                    : std::string("no 1/e time: a constant series\n");
  if (v.bins > 0) {
    out += "auto mutual information AMI: " +
           fmt::format(kAmiEstimator, v.bins, v.bins) + "; ";
    out += v.ami_minimum
               ? fmt::format(
                     "first minimum at lag {} (the first lag whose "
                     "AMI is not above the next one's)\n",
                     *v.ami_minimum)
               : fmt::format("no minimum up to lag {}\n",
                             static_cast<std::int64_t>(v.ami.size()) - 1);
  }
  const std::size_t lags = std::max(v.acf.size(), v.ami.size());
  if (lags > 0) {
    std::vector<std::int64_t> values(lags);
    for (std::size_t k = 0; k < lags; ++k) {
      values[k] = static_cast<std::int64_t>(k);
    }
    const std::vector<bool> shown = shown_rows(
        values, {v.acf_time.value_or(-1), v.ami_minimum.value_or(-1)});
    out += "\n  lag      rho      AMI\n";
    for (std::size_t k = 0; k < lags; ++k) {
      if (!shown[k]) continue;
      const auto t = static_cast<std::int64_t>(k);
      out += fmt::format(
          "{:5} {:>8} {:>8}{}{}\n", t,
          k < v.acf.size() ? fmt::format("{:.3f}", v.acf[k]) : std::string("-"),
          k < v.ami.size() ? fmt::format("{:.3f}", v.ami[k]) : std::string("-"),
          v.acf_time && t == *v.acf_time ? "  1/e time" : "",
          v.ami_minimum && t == *v.ami_minimum ? "  AMI minimum" : "");
    }
  }
  if (e.stp && !e.stp->dt.empty()) {
    const embedding::StpTable& t = *e.stp;
    const std::optional<std::int64_t> level = embedding::stp_levelled_off(t);
    out += fmt::format(
        "\nspace-time separation, dimension {}, lag {}: the distances below "
        "which 10, 50 and 90 % of the pairs dt apart lie (at most {} pairs "
        "per dt)\n",
        t.dim, e.lag.value, embedding::kStpSampledPairs);
    out += "     dt          q10          q50          q90\n";
    const std::vector<bool> shown =
        shown_rows(t.dt, {level.value_or(-1), e.theiler.value});
    for (std::size_t k = 0; k < t.dt.size(); ++k) {
      if (!shown[k]) continue;
      out += fmt::format("{:7} {:12.6g} {:12.6g} {:12.6g}{}\n", t.dt[k],
                         t.q10[k], t.q50[k], t.q90[k],
                         level && t.dt[k] == *level ? "  levelled off" : "");
    }
  }
  out += '\n';
  out += setting_text("lag", e.lag);
  out += setting_text("Theiler window", e.theiler);
  for (const embedding::Warning& w : report.warnings) {
    out += "warning: " + w.text + "\n";
  }
  return out;
}

std::string format_embedding_json(const Report& report) {
  std::string out = header_json(report);
  out += "  \"embedding\": " + embedding_json(report.embedding, true) + ",\n";
  out += "  \"warnings\": " + warnings_json(report.warnings) + "\n}\n";
  return out;
}

}  // namespace count

#include "count/report.h"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/grid.h"
#include "version.h"

namespace count {

namespace {

// Enough for every binary64 to read back unchanged.
std::string real(double v) {
  if (!std::isfinite(v)) return "null";
  return fmt::format("{:.17g}", v);
}

std::string json_string(const std::string& s) {
  // File names need not be UTF-8; a stray byte must not end the run.
  return nlohmann::json(s).dump(-1, ' ', false,
                                nlohmann::json::error_handler_t::replace);
}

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
  const ValueTest& v = s.values;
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
  std::string out = "{\n";
  out += "  \"program\": \"corrsum-count\",\n";
  out += "  \"version\": " + json_string(CORRSUM_VERSION) + ",\n";
  out += "  \"input\": " + json_string(report.input) + ",\n";
  out += fmt::format("  \"column\": {},\n", report.column);
  out += "  \"column_name\": " +
         (report.column_name.empty() ? std::string("null")
                                     : json_string(report.column_name)) +
         ",\n";
  out += fmt::format("  \"n\": {},\n", report.n);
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
  if (report.below > 0) {
    out += fmt::format("  \"below\": {{\"level\": {}, \"edge\": {}}},\n",
                       report.below, real(below_edge(report.below)));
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
    const StpTable& t = *report.stp;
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
    const StpTable& t = *report.stp;
    out += "\ndt,q10,q50,q90\n";
    for (std::size_t k = 0; k < t.dt.size(); ++k) {
      out += fmt::format("{},{:.17g},{:.17g},{:.17g}\n", t.dt[k], t.q10[k],
                         t.q50[k], t.q90[k]);
    }
  }
  return out;
}

}  // namespace count

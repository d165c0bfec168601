#include "dimension/svg_figure.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "estimate/text.h"

namespace dimension {

using namespace estimate;

namespace {

constexpr double kPanelWidth = 480.0;
constexpr int kPanels = 3;  // a fourth with the stationarity test's halves
constexpr double kHeight = 500.0;
constexpr double kLeftMargin = 62.0;
constexpr double kRightMargin = 18.0;
constexpr double kTopMargin = 62.0;     // panel title and the label above
constexpr double kBottomMargin = 86.0;  // axis label and the legend strip
// Paul Tol's muted scheme (told apart with the common colour-vision
// deficiencies) and a dark grey; dimensions past the fifth are dashed too.
constexpr std::array<const char*, 10> kColours = {
    "#332288", "#88CCEE", "#44AA99", "#117733", "#999933",
    "#DDCC77", "#CC6677", "#882255", "#AA4499", "#555555"};
constexpr std::size_t kSolidDimensions = 5;
// What fits above the slope panel without reaching the next one.
constexpr std::size_t kLabelCharacters = 70;

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

double log10_r(int level) { return boundary_log_r(level) / std::log(10.0); }

// Maps data coordinates into one panel's plot area.
struct Panel {
  int number;  // 0, 1, 2 from the left
  double x_min, x_max, y_min, y_max;
  double left() const { return number * kPanelWidth; }
  double plot_left() const { return left() + kLeftMargin; }
  double plot_right() const { return left() + kPanelWidth - kRightMargin; }
  double plot_top() const { return kTopMargin; }
  double plot_bottom() const { return kHeight - kBottomMargin; }
  double px(double x) const {
    return plot_left() +
           (x - x_min) / (x_max - x_min) * (plot_right() - plot_left());
  }
  double py(double y) const {
    return plot_top() +
           (y_max - y) / (y_max - y_min) * (plot_bottom() - plot_top());
  }
};

std::string dash_of(std::size_t i) {
  return i % (2 * kSolidDimensions) >= kSolidDimensions
             ? " stroke-dasharray=\"7 3\""
             : "";
}

double nice_step(double span, int wanted) {
  const double raw = span / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10.0 * magnitude;
}

std::string axes(const Panel& p, const std::string& title,
                 const std::string& x_label, const std::string& y_label,
                 double x_step, double y_step) {
  std::string out = fmt::format(
      "<clipPath id=\"plot{}\"><rect x=\"{:.1f}\" y=\"{:.1f}\" "
      "width=\"{:.1f}\" height=\"{:.1f}\"/></clipPath>\n",
      p.number, p.plot_left(), p.plot_top(), p.plot_right() - p.plot_left(),
      p.plot_bottom() - p.plot_top());
  for (double x = std::ceil(p.x_min / x_step) * x_step; x <= p.x_max + 1e-9;
       x += x_step) {
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"#e4e4e4\"/>\n<text x=\"{0:.1f}\" y=\"{3:.1f}\" "
        "text-anchor=\"middle\">{4:g}</text>\n",
        p.px(x), p.plot_top(), p.plot_bottom(), p.plot_bottom() + 16.0,
        std::fabs(x) < 1e-9 ? 0.0 : x);
  }
  for (double y = std::ceil(p.y_min / y_step) * y_step; y <= p.y_max + 1e-9;
       y += y_step) {
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{2:.1f}\" x2=\"{1:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"#e4e4e4\"/>\n<text x=\"{3:.1f}\" y=\"{4:.1f}\" "
        "text-anchor=\"end\">{5:g}</text>\n",
        p.plot_left(), p.plot_right(), p.py(y), p.plot_left() - 6.0,
        p.py(y) + 4.0, std::fabs(y) < 1e-9 ? 0.0 : y);
  }
  const double mid_x = 0.5 * (p.plot_left() + p.plot_right());
  const double mid_y = 0.5 * (p.plot_top() + p.plot_bottom());
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"20\" text-anchor=\"middle\" "
      "font-size=\"14\">{}</text>\n",
      mid_x, xml_escaped(title));
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\">{}</text>\n",
      mid_x, p.plot_bottom() + 34.0, xml_escaped(x_label));
  out += fmt::format(
      "<text x=\"{0:.1f}\" y=\"{1:.1f}\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 {0:.1f} {1:.1f})\">{2}</text>\n",
      p.left() + 16.0, mid_y, xml_escaped(y_label));
  return out;
}

std::string frame(const Panel& p) {
  return fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
      "fill=\"none\" stroke=\"#000\"/>\n",
      p.plot_left(), p.plot_top(), p.plot_right() - p.plot_left(),
      p.plot_bottom() - p.plot_top());
}

// A polyline clipped to the plot area, broken where a point is missing.
std::string polyline(const Panel& p, const std::vector<double>& xs,
                     const std::vector<std::optional<double>>& ys,
                     const std::string& style) {
  std::string out;
  std::string points;
  std::size_t count = 0;
  const auto flush = [&] {
    if (count >= 2) {
      out += fmt::format(
          "<polyline clip-path=\"url(#plot{})\" fill=\"none\" "
          "stroke-width=\"1.6\" {} points=\"{}\"/>\n",
          p.number, style, points);
    }
    points.clear();
    count = 0;
  };
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!ys[i] || !std::isfinite(*ys[i])) {
      flush();
      continue;
    }
    // Far-off points are pulled to just outside the area, then clipped.
    const double span = p.y_max - p.y_min;
    const double y = std::clamp(*ys[i], p.y_min - span, p.y_max + span);
    points += fmt::format("{:.1f},{:.1f} ", p.px(xs[i]), p.py(y));
    ++count;
  }
  flush();
  return out;
}

std::string hband(const Panel& p, double x0, double x1, double y0, double y1,
                  const char* fill) {
  const double top = p.py(std::min(std::max(y0, y1), p.y_max));
  const double bottom = p.py(std::max(std::min(y0, y1), p.y_min));
  if (!(bottom > top)) return {};
  return fmt::format(
      "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
      "fill=\"{}\"/>\n",
      x0, top, x1 - x0, bottom - top, fill);
}

std::string hline(const Panel& p, double y, const char* extra) {
  if (y < p.y_min || y > p.y_max) return {};
  return fmt::format(
      "<line x1=\"{0:.1f}\" y1=\"{2:.1f}\" x2=\"{1:.1f}\" y2=\"{2:.1f}\" "
      "stroke=\"#000\" stroke-width=\"1.6\"{3}/>\n",
      p.plot_left(), p.plot_right(), p.py(y), extra);
}

std::vector<std::optional<double>> log10_c(const CorrelationSums& s) {
  std::vector<std::optional<double>> ys;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    const double c = s.c[index_of(l)];
    ys.push_back(c > 0.0 ? std::optional<double>(std::log10(c)) : std::nullopt);
  }
  return ys;
}

// The stationarity test's panel: for up to three of its dimensions (first,
// middle, last) C(r) of the first half (solid), of the second (dotted) and
// of the pairs across them (dashed, thicker), on the axes of the first
// panel; the test's range shaded. Apart curves at small r: the halves
// differ.
std::string halves_panel(const StationarityTest& t, const Analysis& a,
                         const Panel& like, const std::vector<double>& xs) {
  const Panel p{kPanels, like.x_min, like.x_max, like.y_min, like.y_max};
  std::string out;
  if (t.level_lo < t.level_hi) {
    const double x0 = p.px(log10_r(t.level_lo));
    const double x1 = p.px(log10_r(t.level_hi));
    out += fmt::format(
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "fill=\"#f3f0e0\"/>\n",
        x0, p.plot_top(), x1 - x0, p.plot_bottom() - p.plot_top());
  }
  out += axes(p, "Halves: within and across", "log10 r/rmax", "log10 C(r)",
              nice_step(p.x_max - p.x_min, 6), nice_step(-p.y_min, 6));
  std::vector<int> shown{t.dim_lo};
  if (t.dim_hi - t.dim_lo >= 2) shown.push_back((t.dim_lo + t.dim_hi) / 2);
  if (t.dim_hi > t.dim_lo) shown.push_back(t.dim_hi);
  for (const int m : shown) {
    for (std::size_t i = 0; i < a.sums.size() && i < t.cross.size(); ++i) {
      if (a.sums[i].dimension != m) continue;
      const std::string colour = kColours[i % kColours.size()];
      out += polyline(p, xs, log10_c(t.first[i]),
                      fmt::format("stroke=\"{}\"", colour));
      out += polyline(
          p, xs, log10_c(t.second[i]),
          fmt::format("stroke=\"{}\" stroke-dasharray=\"2 2\"", colour));
      out += polyline(p, xs, log10_c(t.cross[i]),
                      fmt::format("stroke=\"{}\" stroke-width=\"3\" "
                                  "stroke-dasharray=\"8 4\"",
                                  colour));
    }
  }
  std::string label =
      std::isnan(t.ratio)
          ? std::string("too few pairs to compare")
          : fmt::format("across / within {:.2g}{}", t.ratio,
                        t.nonstationary ? ": not stationary" : "");
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"42\">{}; solid, dotted: each half; dashed: "
      "across</text>\n",
      p.plot_left() - 40.0, xml_escaped(label));
  out += frame(p);
  return out;
}

}  // namespace

std::string svg_figure(
    std::string_view title, const Analysis& a,
    const std::vector<std::array<std::optional<double>, kBoundaryCount>>&
        background,
    const StationarityTest* halves) {
  const double width = kPanelWidth * (kPanels + (halves ? 1 : 0));
  const Estimate& e = a.estimate;
  const TakensEstimate& t = a.takens;
  // The x range: every boundary where some dimension has 0 < C < 1.
  int first = kBoundaryCount;
  int last = 1;
  double min_log_c = -1.0;
  double max_slope = 1.0;
  for (const CorrelationSums& s : a.sums) {
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double c = s.c[index_of(l)];
      if (c > 0.0 && c < 1.0) {
        first = std::min(first, l);
        last = std::max(last, std::min(l + 1, kBoundaryCount));
        min_log_c = std::min(min_log_c, std::log10(c));
      }
      if (const auto& v = s.smooth_slope[index_of(l)]) {
        max_slope = std::max(max_slope, *v);
      }
    }
  }
  if (first >= last) {
    first = 1;
    last = kBoundaryCount;
  }
  // The slope axis shows what matters: the estimate, its interval and some
  // room above; steep slopes at the edges of the data are clipped.
  double top = std::ceil(max_slope);
  if (e.value) {
    top = std::min(
        top, std::ceil(2.0 * (e.hi + std::max(0.5, 0.5 * *e.value))) / 2.0);
  }
  top = std::max(top, 1.0);

  const double x_min = std::floor(log10_r(first) * 2.0) / 2.0;
  const double x_max = std::ceil(log10_r(last) * 2.0) / 2.0;
  const Panel sums{0, x_min, x_max, std::floor(min_log_c), 0.0};
  const Panel slopes{1, x_min, x_max, 0.0, top};
  int m_lo = a.sums.empty() ? 1 : a.sums.front().dimension;
  int m_hi = a.sums.empty() ? 1 : a.sums.back().dimension;
  const Panel dims{2, m_lo - 0.5, m_hi + 0.5, 0.0, top};

  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" "
      "height=\"{1:.0f}\" viewBox=\"0 0 {0:.0f} {1:.0f}\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%\" "
      "height=\"100%\" fill=\"#fff\"/>\n",
      width, kHeight);
  out += "<title>" + xml_escaped(title) + "</title>\n";

  // Backgrounds first: the range, the interval band.
  if (e.value) {
    for (const Panel* p : {&sums, &slopes}) {
      const double x0 = p->px(log10_r(e.level_lo));
      const double x1 = p->px(log10_r(e.level_hi));
      out += fmt::format(
          "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
          "fill=\"#f3f0e0\"/>\n",
          x0, p->plot_top(), x1 - x0, p->plot_bottom() - p->plot_top());
    }
    out += hband(slopes, slopes.plot_left(), slopes.plot_right(), e.lo, e.hi,
                 "#cfd8e6");
    out += hband(dims, dims.px(e.dim_lo - 0.3), dims.px(e.dim_hi + 0.3), e.lo,
                 e.hi, "#cfd8e6");
  }
  const double x_step = nice_step(x_max - x_min, 6);
  out += axes(sums, "Correlation sums", "log10 r/rmax", "log10 C(r)", x_step,
              nice_step(-sums.y_min, 6));
  out += axes(slopes, "Local slopes (over one doubling)", "log10 r/rmax",
              "d ln C / d ln r", x_step, nice_step(top, 6));
  out +=
      axes(dims, "D2(m) and saturation", "embedding dimension m", "D2(m)",
           std::max(1.0, nice_step(m_hi - m_lo + 1.0, 8)), nice_step(top, 6));

  std::vector<double> xs;
  for (int l = 1; l <= kBoundaryCount; ++l) xs.push_back(log10_r(l));
  // A surrogate test's slopes, faint and behind the data's.
  for (const auto& slope : background) {
    out += polyline(slopes, xs, {slope.begin(), slope.end()},
                    "stroke=\"#888\" stroke-opacity=\"0.25\"");
  }
  for (std::size_t i = 0; i < a.sums.size(); ++i) {
    const CorrelationSums& s = a.sums[i];
    const std::string style = fmt::format(
        "stroke=\"{}\"{}", kColours[i % kColours.size()], dash_of(i));
    std::vector<std::optional<double>> ys;
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double c = s.c[index_of(l)];
      ys.push_back(c > 0.0 ? std::optional<double>(std::log10(c))
                           : std::nullopt);
    }
    out += polyline(sums, xs, ys, style);
    std::vector<std::optional<double>> sl(s.smooth_slope.begin(),
                                          s.smooth_slope.end());
    out += polyline(slopes, xs, sl, style);
    // The legend strip under the panels.
    const double lx = 20.0 + 70.0 * static_cast<double>(i % 20);
    const double ly = kHeight - 14.0 - 16.0 * static_cast<double>(i / 20);
    out += fmt::format(
        "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" {} "
        "stroke-width=\"2.5\"/>\n<text x=\"{:.1f}\" y=\"{:.1f}\">m = "
        "{}</text>\n",
        lx, ly - 4.0, lx + 22.0, ly - 4.0, style, lx + 26.0, ly, s.dimension);
  }
  // The estimate and Takens' on the slopes.
  if (e.value) {
    out += hline(slopes, *e.value, "");
    if (t.value) out += hline(slopes, *t.value, " stroke-dasharray=\"6 4\"");
    if (t.value) {
      const double x = slopes.px(log10_r(t.cutoff_level));
      out += fmt::format(
          "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" "
          "stroke=\"#000\" stroke-dasharray=\"2 3\"/>\n",
          x, slopes.plot_top(), slopes.plot_bottom());
    }
  }
  // The label sits above the plot area, clear of every curve.
  std::string label;
  if (e.value) {
    label = fmt::format("D2 = {:.2f} (line; band {:.2f} .. {:.2f}), m {}..{}",
                        *e.value, e.lo, e.hi, e.dim_lo, e.dim_hi);
    if (t.value) {
      label += fmt::format("; Takens {:.2f} (dashed, cutoff dotted)", *t.value);
    }
  } else {
    // The reason's head; the report gives the whole of it.
    std::string head = e.reason.substr(0, e.reason.find_first_of(":("));
    while (!head.empty() && head.back() == ' ') head.pop_back();
    label = "D2 = none: " + head;
    if (label.size() > kLabelCharacters) {
      label = label.substr(0, kLabelCharacters - 3) + "...";
    }
  }
  out += fmt::format("<text x=\"{:.1f}\" y=\"42\" font-size=\"12\">{}</text>\n",
                     slopes.plot_left() - 40.0, xml_escaped(label));

  // D2(m): the filled embedding D2 = m, each dimension's interval and value.
  out += fmt::format(
      "<line clip-path=\"url(#plot2)\" x1=\"{:.1f}\" y1=\"{:.1f}\" "
      "x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#999\" "
      "stroke-dasharray=\"3 3\"/>\n<text x=\"{:.1f}\" y=\"{:.1f}\" "
      "fill=\"#777\">D2 = m</text>\n",
      dims.px(0.0), dims.py(0.0), dims.px(top), dims.py(top),
      dims.plot_left() + 6.0, dims.plot_top() + 14.0);
  for (std::size_t i = 0; i < a.per_dimension.size(); ++i) {
    const DimensionEstimate& d = a.per_dimension[i];
    const double x = dims.px(d.dimension);
    if (!d.fit) {
      out += fmt::format(
          "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"middle\" "
          "fill=\"#777\">none</text>\n",
          x, dims.plot_bottom() - 6.0);
      continue;
    }
    const bool saturated =
        e.value && d.dimension >= e.dim_lo && d.dimension <= e.dim_hi;
    const double y0 = dims.py(std::clamp(d.fit->lo, 0.0, top));
    const double y1 = dims.py(std::clamp(d.fit->hi, 0.0, top));
    out += fmt::format(
        "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" "
        "stroke=\"{3}\" stroke-width=\"2\"/>\n",
        x, y0, y1, kColours[i % kColours.size()]);
    if (d.fit->value >= 0.0 && d.fit->value <= top) {
      out += fmt::format(
          "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" stroke=\"#000\" "
          "fill=\"{}\"/>\n",
          x, dims.py(d.fit->value), saturated ? "#000" : "#fff");
    }
  }
  out += fmt::format(
      "<text x=\"{:.1f}\" y=\"42\">filled: saturated; bars: intervals</text>\n",
      dims.plot_left());
  for (const Panel* p : {&sums, &slopes, &dims}) out += frame(*p);
  if (halves) out += halves_panel(*halves, a, sums, xs);
  out += "</svg>\n";
  return out;
}

}  // namespace dimension

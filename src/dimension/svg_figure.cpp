#include "dimension/svg_figure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace dimension {
namespace {

constexpr double kWidth = 1000.0;
constexpr double kHeight = 460.0;
constexpr double kPanelWidth = kWidth / 2.0;
constexpr double kLeftMargin = 70.0;
constexpr double kRightMargin = 20.0;
constexpr double kTopMargin = 50.0;
constexpr double kBottomMargin = 60.0;
constexpr std::array<const char*, 10> kColours = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

template <typename... Args>
std::string printf_text(const char* format, Args... args) {
  char buffer[512];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control bytes are not allowed in XML text.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

std::size_t index_of(int level) { return static_cast<std::size_t>(level - 1); }

double log10_r(int level) { return boundary_log_r(level) / std::log(10.0); }

// Maps data coordinates into one panel's plot area.
struct Panel {
  double left;  // panel's left edge in the figure
  double x_min, x_max, y_min, y_max;
  double px(double x) const {
    return left + kLeftMargin +
           (x - x_min) / (x_max - x_min) *
               (kPanelWidth - kLeftMargin - kRightMargin);
  }
  double py(double y) const {
    return kTopMargin + (y_max - y) / (y_max - y_min) *
                            (kHeight - kTopMargin - kBottomMargin);
  }
  double plot_left() const { return left + kLeftMargin; }
  double plot_right() const { return left + kPanelWidth - kRightMargin; }
  double plot_top() const { return kTopMargin; }
  double plot_bottom() const { return kHeight - kBottomMargin; }
};

std::string axes(const Panel& p, const std::string& title,
                 const std::string& x_label, const std::string& y_label,
                 double x_step, double y_step) {
  std::string out;
  out += printf_text(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
      "fill=\"none\" stroke=\"#000\"/>\n",
      p.plot_left(), p.plot_top(), p.plot_right() - p.plot_left(),
      p.plot_bottom() - p.plot_top());
  for (double x = std::ceil(p.x_min / x_step) * x_step; x <= p.x_max + 1e-9;
       x += x_step) {
    out += printf_text(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
        "stroke=\"#ddd\"/>\n<text x=\"%.1f\" y=\"%.1f\" "
        "text-anchor=\"middle\">%g</text>\n",
        p.px(x), p.plot_top(), p.px(x), p.plot_bottom(), p.px(x),
        p.plot_bottom() + 18.0, std::fabs(x) < 1e-9 ? 0.0 : x);
  }
  for (double y = std::ceil(p.y_min / y_step) * y_step; y <= p.y_max + 1e-9;
       y += y_step) {
    out += printf_text(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
        "stroke=\"#ddd\"/>\n<text x=\"%.1f\" y=\"%.1f\" "
        "text-anchor=\"end\">%g</text>\n",
        p.plot_left(), p.py(y), p.plot_right(), p.py(y), p.plot_left() - 6.0,
        p.py(y) + 4.0, std::fabs(y) < 1e-9 ? 0.0 : y);
  }
  const double mid_x = 0.5 * (p.plot_left() + p.plot_right());
  const double mid_y = 0.5 * (p.plot_top() + p.plot_bottom());
  out += printf_text(
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
      "font-size=\"15\">%s</text>\n",
      mid_x, p.plot_top() - 14.0, escaped(title).c_str());
  out += printf_text(
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n", mid_x,
      p.plot_bottom() + 40.0, escaped(x_label).c_str());
  out += printf_text(
      "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
      p.left + 20.0, mid_y, p.left + 20.0, mid_y, escaped(y_label).c_str());
  return out;
}

// A polyline broken wherever a point is missing or outside the y range.
std::string polyline(const Panel& p, const std::vector<double>& xs,
                     const std::vector<std::optional<double>>& ys,
                     const char* colour) {
  std::string out;
  std::string points;
  std::size_t count = 0;
  const auto flush = [&] {
    if (count >= 2) {
      out += "<polyline fill=\"none\" stroke-width=\"1.6\" stroke=\"" +
             std::string(colour) + "\" points=\"" + points + "\"/>\n";
    }
    points.clear();
    count = 0;
  };
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (!ys[i] || *ys[i] < p.y_min || *ys[i] > p.y_max || xs[i] < p.x_min ||
        xs[i] > p.x_max) {
      flush();
      continue;
    }
    points += printf_text("%.1f,%.1f ", p.px(xs[i]), p.py(*ys[i]));
    ++count;
  }
  flush();
  return out;
}

double nice_step(double span, int wanted) {
  const double raw = span / wanted;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * magnitude >= raw) return m * magnitude;
  }
  return 10.0 * magnitude;
}

}  // namespace

std::string svg_figure(std::string_view title, const Analysis& a) {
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
      if (l < kBoundaryCount && s.slope[index_of(l)] &&
          s.below[index_of(l)] >= 100.0) {
        max_slope = std::max(max_slope, *s.slope[index_of(l)]);
      }
    }
  }
  if (first >= last) {
    first = 1;
    last = kBoundaryCount;
  }
  const Estimate& e = a.estimate;
  // Keep the slope panel readable: spikes of a few pairs are cut off.
  double slope_top = std::ceil(max_slope);
  if (e.found) slope_top = std::min(slope_top, std::ceil(2.5 * e.d2 + 0.5));
  slope_top = std::max(slope_top, 1.0);

  const double x_min = std::floor(log10_r(first) * 2.0) / 2.0;
  const double x_max = std::ceil(log10_r(last) * 2.0) / 2.0;
  const Panel left{0.0, x_min, x_max, std::floor(min_log_c), 0.0};
  const Panel right{kPanelWidth, x_min, x_max, 0.0, slope_top};

  std::string out = printf_text(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
      "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
      "font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" "
      "fill=\"#fff\"/>\n",
      kWidth, kHeight, kWidth, kHeight);
  out += "<title>" + escaped(title) + "</title>\n";

  if (e.found) {
    for (const Panel* p : {&left, &right}) {
      const double x0 = p->px(log10_r(e.level_lo));
      const double x1 = p->px(log10_r(e.level_hi));
      out += printf_text(
          "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"#fff3c4\"/>\n",
          x0, p->plot_top(), x1 - x0, p->plot_bottom() - p->plot_top());
    }
  }
  out += axes(left, "Correlation sums: " + std::string(title), "log10 r/rmax",
              "log10 C(r)", nice_step(x_max - x_min, 6),
              nice_step(-left.y_min, 6));
  out +=
      axes(right, "Local slopes d ln C / d ln r", "log10 r/rmax", "local slope",
           nice_step(x_max - x_min, 6), nice_step(slope_top, 6));

  std::vector<double> xs;
  std::vector<double> mids;
  for (int l = 1; l <= kBoundaryCount; ++l) {
    xs.push_back(log10_r(l));
    if (l < kBoundaryCount) mids.push_back(0.5 * (log10_r(l) + log10_r(l + 1)));
  }
  for (std::size_t i = 0; i < a.sums.size(); ++i) {
    const CorrelationSums& s = a.sums[i];
    const char* colour = kColours[i % kColours.size()];
    std::vector<std::optional<double>> ys;
    for (int l = 1; l <= kBoundaryCount; ++l) {
      const double c = s.c[index_of(l)];
      ys.push_back(c > 0.0 ? std::optional<double>(std::log10(c))
                           : std::nullopt);
    }
    out += polyline(left, xs, ys, colour);
    std::vector<std::optional<double>> slopes(s.slope.begin(), s.slope.end());
    out += polyline(right, mids, slopes, colour);
    // Legend in the upper left of the correlation panel.
    const double ly = left.plot_top() + 16.0 + 16.0 * static_cast<double>(i);
    out += printf_text(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
        "stroke-width=\"2\"/>\n<text x=\"%.1f\" y=\"%.1f\">m = %d</text>\n",
        left.plot_left() + 10.0, ly - 4.0, left.plot_left() + 30.0, ly - 4.0,
        colour, left.plot_left() + 36.0, ly, s.dimension);
  }
  if (e.found) {
    const double y = right.py(e.d2);
    out += printf_text(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
        "stroke=\"#000\" stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>\n",
        right.plot_left(), y, right.plot_right(), y);
    out += printf_text(
        "<text x=\"%.1f\" y=\"%.1f\" font-size=\"13\">dashed: D2 = %.2f "
        "\xC2\xB1 %.2f, dimensions %d to %d; shaded: range</text>\n",
        right.plot_left() + 8.0, right.plot_top() + 18.0, e.d2, e.d2_spread,
        e.dim_lo, e.dim_hi);
  } else {
    out += printf_text(
        "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\">no scaling range: "
        "D2 = none</text>\n",
        right.plot_left() + 8.0, right.plot_top() + 20.0);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace dimension

// corrsum-d2 --html: one self-contained page to share an analysis: the
// figure inline (SVG), the estimates and every warning, the D2(m) table,
// the whole text report, the surrogate test, and the parameters and inputs
// that made it. No scripts, no external resources.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dimension {

struct HtmlReport {
  std::string title;           // the input's name
  std::string estimate_lines;  // the "D2 = ..." lines and K2, noise
  std::vector<std::string> warnings;
  std::string svg;  // the figure's document
  // D2(m) rows: m, value (or "none"), interval, range or reason.
  std::vector<std::vector<std::string>> per_dimension;
  std::string report;          // the text report
  std::string surrogate_test;  // empty without one
  std::vector<std::pair<std::string, std::string>> parameters;
};

// The page as UTF-8 text; every text is escaped.
std::string html_page(const HtmlReport& report);

// Text made safe for HTML element content and attribute values (the
// figure's escaping rule).
std::string html_escape(std::string_view text);

}  // namespace dimension

#include "dimension/html_report.h"

#include "estimate/text.h"

namespace dimension {

std::string html_escape(std::string_view text) {
  return estimate::xml_escaped(text);
}

namespace {

// The SVG document without its XML declaration, which may not stand inside
// an HTML page.
std::string inline_svg(std::string_view svg) {
  if (svg.starts_with("<?xml")) {
    const std::size_t end = svg.find("?>");
    if (end != std::string_view::npos) svg.remove_prefix(end + 2);
  }
  while (!svg.empty() && (svg.front() == '\n' || svg.front() == '\r')) {
    svg.remove_prefix(1);
  }
  return std::string(svg);
}

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:2em;max-width:1500px;color:#222}"
    "h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.6em}"
    "pre{background:#f6f6f6;padding:0.8em;overflow-x:auto;font-size:0.85em}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;"
    "padding:0.2em 0.6em;text-align:left}"
    ".estimate{font-size:1.05em;font-weight:bold;white-space:pre-wrap}"
    ".warning{color:#a33}figure{margin:0}svg{max-width:100%;height:auto}";

}  // namespace

std::string html_page(const HtmlReport& r) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>corrsum-d2: " +
      html_escape(r.title) + "</title>\n<style>" + kStyle +
      "</style>\n</head>\n<body>\n";
  out += "<h1>Correlation dimension of " + html_escape(r.title) + "</h1>\n";
  out += "<p class=\"estimate\" id=\"estimate\">" +
         html_escape(r.estimate_lines) + "</p>\n";
  out += "<h2>Warnings</h2>\n";
  if (r.warnings.empty()) {
    out += "<p id=\"warnings\">none</p>\n";
  } else {
    out += "<ul id=\"warnings\">\n";
    for (const std::string& w : r.warnings) {
      out += "<li class=\"warning\">" + html_escape(w) + "</li>\n";
    }
    out += "</ul>\n";
  }
  out += "<h2>Figure</h2>\n<figure id=\"figure\">\n" + inline_svg(r.svg) +
         "</figure>\n";
  out += "<h2>D2(m), each dimension over its own scaling range</h2>\n";
  out +=
      "<table id=\"per-dimension\">\n<tr><th>m</th><th>D2(m)</th>"
      "<th>interval</th><th>r/rmax, or why none</th></tr>\n";
  for (const std::vector<std::string>& row : r.per_dimension) {
    out += "<tr>";
    for (const std::string& cell : row)
      out += "<td>" + html_escape(cell) + "</td>";
    out += "</tr>\n";
  }
  out += "</table>\n";
  if (!r.surrogate_test.empty()) {
    out += "<h2>Surrogate test</h2>\n<pre id=\"surrogates\">" +
           html_escape(r.surrogate_test) + "</pre>\n";
  }
  out += "<h2>Parameters and inputs</h2>\n<table id=\"parameters\">\n";
  for (const auto& [key, value] : r.parameters) {
    out += "<tr><th>" + html_escape(key) + "</th><td>" + html_escape(value) +
           "</td></tr>\n";
  }
  out += "</table>\n";
  out += "<h2>The whole report</h2>\n<pre id=\"report\">" +
         html_escape(r.report) + "</pre>\n";
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace dimension

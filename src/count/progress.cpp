#include "count/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace count {

namespace {

// Redraws closer together than this would only cost time.
constexpr std::chrono::milliseconds kRedrawInterval{250};
// Before this share the time left is a guess; it is not shown.
constexpr double kShareForEstimate = 0.01;

std::string duration_text(double seconds) {
  const auto s = static_cast<long long>(std::ceil(seconds));
  if (s < 60) return fmt::format("{} s", s);
  if (s < 3600) return fmt::format("{} min {} s", s / 60, s % 60);
  return fmt::format("{} h {} min", s / 3600, (s % 3600) / 60);
}

}  // namespace

std::string progress_text(double share, std::chrono::duration<double> elapsed) {
  share = std::clamp(share, 0.0, 1.0);
  std::string text =
      fmt::format("corrsum-count: {}% done", static_cast<int>(share * 100.0));
  if (share >= kShareForEstimate && share < 1.0) {
    text +=
        ", " + duration_text(elapsed.count() * (1.0 - share) / share) + " left";
  }
  return text;
}

ProgressLine::ProgressLine(std::ostream& err, Clock::time_point start)
    : err_(err), start_(start) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(double share, Clock::time_point now) {
  if (finished_ || now - last_shown_ < kRedrawInterval) return;
  last_shown_ = now;
  const std::string text = progress_text(share, now - start_);
  // Blanks over the rest of a longer previous line.
  const std::size_t pad =
      shown_width_ > text.size() ? shown_width_ - text.size() : 0;
  err_ << '\r' << text << std::string(pad, ' ') << std::flush;
  shown_width_ = text.size();
}

void ProgressLine::finish() {
  if (finished_) return;
  finished_ = true;
  if (shown_width_ > 0) {
    err_ << '\r' << std::string(shown_width_, ' ') << '\r' << std::flush;
  }
}

}  // namespace count

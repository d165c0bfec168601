// The progress line on standard error: the share done and the time left,
// rewritten in place (carriage return) at most a few times a second and
// cleared at the end, so that nothing of it stays mixed with other output.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace count {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressLine(std::ostream& err,
                        Clock::time_point start = Clock::now());
  ~ProgressLine();

  // Shows the share done (0 to 1) if the last line is old enough.
  void update(double share, Clock::time_point now = Clock::now());
  // Clears the line; later updates are ignored.
  void finish();

 private:
  std::ostream& err_;
  Clock::time_point start_;
  Clock::time_point last_shown_{};
  std::size_t shown_width_ = 0;
  bool finished_ = false;
};

// The text of one progress line.
//   progress_text(0.25, 30s) -> "corrsum-count: 25% done, 1 min 30 s left"
std::string progress_text(double share, std::chrono::duration<double> elapsed);

}  // namespace count

// corrsum writes the same console, report, status and results file on any
// number of threads: through the real program with CORRSUM_THREADS, and in
// this process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/run_driver.h"
#include "records/channel.h"
#include "support/scratch_files.h"
#include "support/series.h"

namespace analysis {
namespace {

using test_support::read_file;
using test_support::write_file;

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  std::string results;  // empty when none was written
  bool operator==(const Outcome&) const = default;
};

std::string as_lines(const std::vector<double>& values) {
  std::string text;
  char line[64];
  for (const double v : values) {
    std::snprintf(line, sizeof line, "%.9E\n", v);
    text += line;
  }
  return text;
}

std::vector<double> henon(std::size_t n) {
  return test_support::henon_series(n);
}

std::vector<double> noise(std::size_t n) {
  std::mt19937_64 random(7);
  std::vector<double> values(n);
  for (double& value : values) {
    value = std::normal_distribution<double>(0.0, 1.0)(random);
  }
  return values;
}

// Powers of two: many pairs at equal distances right on the level steps.
std::vector<double> near_steps(std::size_t n) {
  std::mt19937_64 random(8);
  std::vector<double> values(n);
  for (double& value : values) {
    value = std::ldexp(1.0, static_cast<int>(random() % 9) - 4);
  }
  return values;
}

struct SeriesCase {
  const char* name;
  std::vector<double> values;
  const char* dims;
};

std::vector<SeriesCase> series_cases() {
  std::vector<double> overflowing = henon(5000);
  // x(np - 1) is in no vector that zmax scans: its distances overflow, zmax
  // does not.
  overflowing[4998] = 1.0E155;
  std::vector<double> late_overflow = henon(2000);
  late_overflow[1998] = 1.0E160;
  std::vector<double> scale_overflow = henon(2000);
  scale_overflow[700] = 1.0E30;  // beyond binary32 squared: in find_zmax
  std::vector<double> zero_scale(2000, 0.0);  // M6202 at the first pair
  std::vector<double> overflow_first(2000, 0.0);
  overflow_first[1998] = 1.0E200;  // unscanned, in the first row: M6104
  return {
      {"chaotic", henon(5000), "1 10"},
      {"noisy", noise(5000), "1 10"},
      {"near steps", near_steps(5000), "1 10"},
      {"overflowing", overflowing, "1 10"},
      {"late overflow", late_overflow, "2 4"},
      {"scale overflow", scale_overflow, "3 4"},
      {"zero scale", zero_scale, "1 3"},
      {"overflow before the logarithm", overflow_first, "1 3"},
  };
}

class ThreadCounts : public test_support::ScratchDirTest {
 protected:
  // The real program with CORRSUM_THREADS = threads ("" leaves it unset).
  static Outcome run_program(const std::string& threads) {
    std::remove("series.M");
    const std::string env = threads.empty()
                                ? "env -u CORRSUM_THREADS "
                                : "env CORRSUM_THREADS=" + threads + " ";
    const std::string command =
        env + "'" + CORRSUM_BINARY + "' <dialogue.txt >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    outcome.out = read_file("out.txt");
    outcome.err = read_file("err.txt");
    outcome.results = read_file("series.M");
    return outcome;
  }

  static Outcome run_here(const std::string& dialogue) {
    std::remove("series.M");
    records::MemoryChannel in(dialogue), out, err;
    auto data = std::make_unique<RunData>();
    Outcome outcome;
    outcome.status = run(in, out, err, {}, *data);
    outcome.out = out.output();
    outcome.err = err.output();
    outcome.results = read_file("series.M");
    return outcome;
  }
};

TEST_F(ThreadCounts, SameOutputOnAnyNumberOfThreads) {
  for (const SeriesCase& c : series_cases()) {
    SCOPED_TRACE(c.name);
    write_file("series.dat", as_lines(c.values));
    const std::string dialogue = std::string("series.dat\n1\n") + c.dims + "\n";
    write_file("dialogue.txt", dialogue);
    const Outcome one = run_program("1");
    EXPECT_NE(one.out.find("Main loop: dim = "), std::string::npos);
    for (const char* threads : {"2", "3", "7", ""}) {
      SCOPED_TRACE(testing::Message() << "threads [" << threads << "]");
      EXPECT_EQ(run_program(threads), one);
    }
    // In this process, on one thread and on seven.
    const char* saved = std::getenv("CORRSUM_THREADS");
    const std::string restore = saved ? saved : "";
    setenv("CORRSUM_THREADS", "1", 1);
    const Outcome here = run_here(dialogue);
    setenv("CORRSUM_THREADS", "7", 1);
    EXPECT_EQ(run_here(dialogue), here);
    if (saved) {
      setenv("CORRSUM_THREADS", restore.c_str(), 1);
    } else {
      unsetenv("CORRSUM_THREADS");
    }
    EXPECT_EQ(here.status, one.status);
    EXPECT_EQ(here.results, one.results);
  }
}

// The errors come where the one-thread program reports them: after the
// reports of the dimension that fails.
TEST_F(ThreadCounts, ErrorsAfterTheirDimensionsReports) {
  const struct {
    const char* name;
    int status;
    const char* report;
    const char* last_line;  // the console's last line before the report
  } expected[] = {
      {"overflowing", 132, "M6104", "nj =        4999"},
      {"late overflow", 132, "M6104", "nj =        1998"},
      {"scale overflow", 132, "M6104", "Main loop: dim =           3"},
      {"zero scale", 1, "M6202", "nj =        1999"},
      {"overflow before the logarithm", 132, "M6104", "nj =        1999"},
  };
  const std::vector<SeriesCase> cases = series_cases();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const SeriesCase* c = nullptr;
    for (const SeriesCase& s : cases) {
      if (std::string(s.name) == e.name) c = &s;
    }
    ASSERT_NE(c, nullptr);
    write_file("series.dat", as_lines(c->values));
    write_file("dialogue.txt", std::string("series.dat\n1\n") + c->dims + "\n");
    const Outcome outcome = run_program("7");
    EXPECT_EQ(outcome.status, e.status);
    EXPECT_NE(outcome.err.find(e.report), std::string::npos);
    EXPECT_EQ(outcome.results, "");
    const std::string tail = std::string(e.last_line) + "\r\n";
    ASSERT_GE(outcome.out.size(), tail.size());
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - tail.size()), tail);
  }
}

}  // namespace
}  // namespace analysis

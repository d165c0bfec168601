// corrsum-d2 as a program: its command line, its errors, and estimates on
// series of known dimension counted by the real corrsum binary.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command in `dir`, capturing standard output and error.
Outcome shell(const fs::path& dir, const std::string& command) {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  const std::string full = "cd '" + dir.string() + "' && (" + command + ") >'" +
                           out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(full.c_str());
  Outcome r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

std::string d2() { return std::string("'") + CORRSUM_D2_BINARY + "'"; }

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "d2test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::copy_file(fs::path(CORRSUM_TEST_DATA) / "d2_henon.M", dir_ / "henon.M");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Files in the directory other than the ones the test put there.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// ---------------------------------------------------------- command line

using CommandLine = TempDir;

TEST_F(CommandLine, HelpAndUsageErrors) {
  const Outcome help = shell(dir_, d2() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: corrsum-d2 FILE", 0), 0u);
  struct Row {
    const char* args;
    const char* message;
  };
  const std::vector<Row> rows = {
      // arguments                   start of the error line
      {"", "corrsum-d2: no results file named"},
      {"henon.M --bogus", "corrsum-d2: unknown option --bogus"},
      {"henon.M --range 0.1", "corrsum-d2: --range needs 2 values"},
      {"henon.M --range 0.2 0.1", "corrsum-d2: --range needs two numbers"},
      {"henon.M --range x 0.1", "corrsum-d2: --range needs two numbers"},
      {"henon.M --dims 5 3", "corrsum-d2: --dims needs two whole numbers"},
      {"henon.M --dims 2 11",
       "corrsum-d2: --dims 2 11: henon.M holds dimensions 1 to 10"},
      {"henon.M other.M", "corrsum-d2: more than one file"},
      {"missing.M", "missing.M: cannot open"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Outcome r = shell(dir_, d2() + " " + row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(row.message, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_F(CommandLine, BadFileGivesOneLineAndNoFigure) {
  std::string text = slurp(dir_ / "henon.M");
  text.replace(text.find("ceps=["), 6, "caps=[");
  std::ofstream(dir_ / "bad.M", std::ios::binary) << text;
  std::ofstream(dir_ / "short.M", std::ios::binary) << text.substr(0, 3000);
  struct Row {
    const char* file;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"bad.M", "bad.M:105: expected 'ceps=[', found 'caps=['\n"},
      {"short.M", "short.M:125: line has no line end (truncated file?)\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const Outcome r = shell(dir_, d2() + " " + row.file + " --svg fig.svg");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, row.error);
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"bad.M", "henon.M", "short.M"}));
}

TEST_F(CommandLine, FigureIsWrittenWhole) {
  const Outcome r = shell(dir_, d2() + " henon.M --svg fig.svg");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nD2 = "), std::string::npos);
  EXPECT_EQ(entries(), (std::vector<std::string>{"fig.svg", "henon.M"}));
  const std::string svg = slurp(dir_ / "fig.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_EQ(fs::status(dir_ / "fig.svg").permissions() & fs::perms::others_read,
            fs::perms::others_read);
  // A figure that cannot be written is an error, and leaves nothing behind.
  const Outcome fail = shell(dir_, d2() + " henon.M --svg no/such/dir/fig.svg");
  EXPECT_EQ(fail.status, 1);
  EXPECT_EQ(fail.err.rfind("corrsum-d2: cannot write no/such/dir/fig.svg: ", 0),
            0u);
}

TEST_F(CommandLine, OptionsReachTheEstimate) {
  const Outcome r =
      shell(dir_, d2() + " henon.M --csv --range 0.01 0.1 --dims 4 8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out.rfind(
          "dimension,level,r_over_rmax,count,pairs_below,C,slope_to_next\n", 0),
      0u);
  EXPECT_NE(r.out.find(",22,47,4,8\n"), std::string::npos)
      << r.out.substr(r.out.size() - 300);
}

// ------------------------------------------------------------ validation

struct Series {
  const char* kind;
  int lag;
  int dim1;
  int dim2;
  double published;
  double tolerance;  // what 5000 values can reach; see docs/dimension.md
  bool check_takens;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Series& series, std::ostream* out) { *out << series.kind; }

struct Estimates {
  std::string d2_line;
  std::string takens_line;
};

double field(const std::string& line, int index) {
  std::istringstream in(line);
  std::string item;
  for (int i = 0; i <= index; ++i) std::getline(in, item, ',');
  return std::stod(item);
}

class Validation : public TempDir,
                   public ::testing::WithParamInterface<Series> {
 protected:
  Estimates run_series(const Series& s) {
    const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
    const std::string name = std::string(s.kind) + ".dat";
    Outcome gen = shell(dir_, "python3 '" + tools + "/make_series.py' " +
                                  s.kind + " 5000 > " + name);
    EXPECT_EQ(gen.status, 0) << gen.err;
    Outcome count =
        shell(dir_, "printf '" + name + "\\n" + std::to_string(s.lag) + "\\n" +
                        std::to_string(s.dim1) + " " + std::to_string(s.dim2) +
                        "\\n' | '" + CORRSUM_BINARY + "'");
    EXPECT_EQ(count.status, 0) << count.err;
    const std::string results = std::string(s.kind) + ".M";
    EXPECT_TRUE(fs::exists(dir_ / results));
    Outcome est = shell(dir_, d2() + " " + results + " --csv");
    EXPECT_EQ(est.status, 0) << est.err;
    Estimates e;
    std::istringstream lines(est.out);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("# D2,", 0) == 0) e.d2_line = line;
      if (line.rfind("# Takens,", 0) == 0) e.takens_line = line;
    }
    return e;
  }
};

TEST_P(Validation, MatchesPublishedDimension) {
  const Series& s = GetParam();
  const Estimates e = run_series(s);
  ASSERT_FALSE(e.d2_line.empty());
  ASSERT_NE(e.d2_line, "# D2,none,,,,,,,") << "no scaling range";
  EXPECT_NEAR(field(e.d2_line, 1), s.published, s.tolerance) << e.d2_line;
  if (s.check_takens) {
    EXPECT_NEAR(field(e.takens_line, 1), s.published, s.tolerance)
        << e.takens_line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attractors, Validation,
    ::testing::Values(
        // kind      lag dims  published tolerance Takens
        Series{"henon", 1, 1, 10, 1.21, 0.06, true},
        Series{"lorenz", 1, 1, 10, 2.05, 0.12, true},
        // A one-dimensional map: dimensions 1 to 4 embed its set. Its ripple
        // pulls the likelihood estimate off, so only the fit is checked.
        Series{"logistic", 1, 1, 4, 0.500, 0.04, false}),
    [](const auto& info) { return std::string(info.param.kind); });

using Noise = Validation;

TEST_F(Noise, SlopesRiseWithDimensionAndNoPlateauIsReported) {
  const Estimates e = run_series({"noise", 1, 1, 10, 0.0, 0.0, false});
  EXPECT_EQ(e.d2_line, "# D2,none,,,,,,,");
  const Outcome table = shell(dir_, d2() + " noise.M");
  EXPECT_NE(table.out.find("\nD2 = none: no range of 1.5 doublings"),
            std::string::npos);
}

}  // namespace

#include "analysis/run_driver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/channel.h"
#include "support/scratch_files.h"

namespace analysis {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// One whole run in this process, in a fresh directory of its own.
class RunDriverTest : public test_support::ScratchDirTest {
 protected:
  static RunResult run_dialogue(const std::string& input, bool terminal = false,
                                std::vector<std::string> arguments = {}) {
    records::MemoryChannel in(input, terminal), out({}, terminal), err;
    auto data = std::make_unique<RunData>();
    int status = run(in, out, err, std::move(arguments), *data);
    return {status, out.output(), err.output()};
  }

  static std::string fixture(const std::string& name) {
    return read_file(fs::path(CORRSUM_TEST_DATA) / name);
  }
};

// The series 1..5, lag 1, dimensions 1 and 2: the whole console output in
// both console modes and the results file, byte for byte.
TEST_F(RunDriverTest, GoldenTranscriptRedirected) {
  write_file("small.dat", "1.\n2.\n3.\n4.\n5.\n");
  RunResult result = run_dialogue("small.dat\n1\n1 2\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, fixture("driver_small_redirected.txt"));
  EXPECT_EQ(read_file("small.M"), fixture("driver_small.M"));
}

TEST_F(RunDriverTest, GoldenTranscriptTerminal) {
  write_file("small.dat", "1.\n2.\n3.\n4.\n5.\n");
  RunResult result = run_dialogue("small.dat\n1\n1 2\n", true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, fixture("driver_small_terminal.txt"));
  EXPECT_EQ(read_file("small.M"), fixture("driver_small.M"));
}

TEST_F(RunDriverTest, DialogueOrder) {
  write_file("d.dat", "");
  RunResult result = run_dialogue("d.dat\n0\n1,1\n");
  ASSERT_EQ(result.status, 0);
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 37u);
  EXPECT_EQ(lines[0], "Name of file containing data:");
  EXPECT_EQ(lines[2],
            "The first 10 data points are  0.000000000000000E+000   "
            "0.000000000000000E+000");
  EXPECT_EQ(lines[1], "np =" + std::string(11, ' ') + "0");
  EXPECT_EQ(lines[6], "Enter the lag for embedding:");
  EXPECT_EQ(lines[7], "Enter the min and max embedding dimensions:");
  EXPECT_EQ(lines[8], "levels are:");
  EXPECT_EQ(lines[9],
            "    .001506066173     .001642376797     .001791024587     "
            ".001953126149");
  EXPECT_EQ(lines[33],
            "   6.168843415045    6.727171404481    7.336032390594    "
            "8.000000000000");
  EXPECT_EQ(lines[34], "Main loop: dim =           1");
  EXPECT_EQ(lines[35],
            "istp =           1    zmaxz =   0.000000000000000E+000");
  EXPECT_EQ(lines[36], "nj =           0");
  EXPECT_EQ(lines[37], "Saved file d.M" + std::string(21, ' '));
  EXPECT_EQ(lines.size(), 38u);
}

// Line counts of the results file for every kind of dimension range.
TEST_F(RunDriverTest, ResultsFileLineTable) {
  struct Row {
    const char* dims;
    std::size_t lines;
  };
  const Row rows[] = {
      {"1 1", 207}, {"1 2", 307},   {"1 6", 707}, {"1 7", 806},
      {"1 8", 908}, {"1 10", 1108}, {"2 1", 107}, {"5 -3", 107},
  };
  write_file(
      "s.dat",
      "0.5\n1.5\n-2.0\n3.25\n4.0\n0.125\n7.0\n8.5\n9.0\n-1.0\n11.0\n12.0\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dims);
    RunResult result =
        run_dialogue(std::string("s.dat\n1\n") + row.dims + "\n");
    ASSERT_EQ(result.status, 0) << result.err;
    std::string file = read_file("s.M");
    std::vector<std::string> lines = lines_of(file);
    EXPECT_EQ(lines.size(), row.lines);
    EXPECT_EQ(lines.back(), " ];");
    EXPECT_EQ(file.substr(file.size() - 5), " ];\r\n");
  }
}

TEST_F(RunDriverTest, WorkedExampleOfTheResultsFile) {
  write_file("ex.dat", "1.\n4.\n9.\n16.\n25.\n36.\n49.\n");
  RunResult result = run_dialogue("ex.dat\n3\n1 2\n");
  ASSERT_EQ(result.status, 0) << result.err;
  std::string file = read_file("ex.M");
  EXPECT_EQ(file.size(), 5171u);
  std::vector<std::string> lines = lines_of(file);
  ASSERT_EQ(lines.size(), 307u);
  struct Line {
    std::size_t number;
    const char* text;
  };
  const Line expected[] = {
      {1, " lag = [    3]"},
      {2, "dim1=[    1]"},
      {3, "dim2=[    2]"},
      {4, "levels=["},
      {5, "        .0015060661729141"},
      {6, "        .0016423767974035"},
      {7, "        .0017910245865426"},
      {8, "        .0019531261490491"},
      {54, "        .1051120841144176"},
      {79, "        .9170041836956584"},
      {80, "       1.0000001470782470"},
      {81, "       1.0905078863723080"},
      {102, "       6.7271714044814250"},
      {103, "       7.3360323905944820"},
      {104, "       8.0000000000000000];"},
      {105, "ceps=["},
      {306, ""},
      {307, " ];"},
  };
  for (const Line& line : expected) {
    SCOPED_TRACE(line.number);
    EXPECT_EQ(lines[line.number - 1], line.text);
  }
  for (std::size_t i = 106; i <= 305; ++i) EXPECT_EQ(lines[i - 1].size(), 10u);
}

TEST_F(RunDriverTest, ExistingLongerResultsFileKeepsNothing) {
  write_file("s.dat", "1.\n2.\n3.\n");
  write_file("s.M", std::string(100000, '#'));
  ASSERT_EQ(run_dialogue("s.dat\n1\n1 1\n").status, 0);
  std::string file = read_file("s.M");
  EXPECT_EQ(lines_of(file).size(), 207u);
  EXPECT_EQ(file.find('#'), std::string::npos);
}

TEST_F(RunDriverTest, BlankNameTakesTheArgumentAndNamesTheResultsAfterIt) {
  write_file("series.txt", "1.\n2.\n");
  RunResult result = run_dialogue("\n0\n1 1\n", false, {"series.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::exists("series.M"));
  EXPECT_NE(result.out.find("Saved file series.M"), std::string::npos);
}

TEST_F(RunDriverTest, BlankNamePromptsWhenThereIsNoArgument) {
  write_file("p.dat", "1.\n");
  RunResult result = run_dialogue("\n\np.dat\n0\n1 1\n");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string prompt =
      "File name missing or blank - please enter file name\r\nUNIT 11? ";
  // Two units: the read leaves the line open, so each prompt and the next
  // record begin with CR LF.
  const std::string expected = "Name of file containing data:\r\n" + prompt +
                               "\r\n" + prompt + "\r\nnp =";
  EXPECT_EQ(result.out.substr(0, expected.size()), expected);
  EXPECT_TRUE(fs::exists("p.M"));
}

// Runs that end early: the report, the status, and no results file.
TEST_F(RunDriverTest, EarlyEnds) {
  struct Row {
    const char* label;
    std::string data;  // written to d.dat
    std::string input;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"missing data file", "", "nofile.dat\n", 1,
       "\r\nrun-time error F6416: OPEN(nofile.dat)\r\n- file not found\r\n"},
      {"bad value", "1.0\nabc\n", "d.dat\n", 1,
       "\r\nrun-time error F6103: READ(d.dat)\r\n- invalid real\r\n"},
      {"input ends at the lag", "1.0\n", "d.dat\n", 1,
       "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"},
      {"lag not an integer", "1.0\n", "d.dat\n3.5\n", 1,
       "\r\nrun-time error F6101: READ(CON)\r\n- invalid integer\r\n"},
      {"log of a zero norm", "0.\n5.\n7.\n", "d.dat\n1\n1 1\n", 1,
       "\r\nrun-time error M6202: MATH\r\n- log: SING error\r\n"},
      {"overflow beats the log error", "0.\n1.0E200\n5.\n", "d.dat\n1\n1 1\n",
       132,
       "\r\nrun-time error M6104: MATH\r\n- floating-point error: "
       "overflow\r\n"},
      {"norm overflow", "2.0E19\n1.\n1.\n", "d.dat\n1\n1 1\n", 132,
       "\r\nrun-time error M6104: MATH\r\n- floating-point error: "
       "overflow\r\n"},
      {"negative lag", "1.\n", "d.dat\n-1\n1 2\n", 1,
       "\r\nrun refused: the lag must be 0 or more (lag = -1)\r\n"},
      {"dimension 0", "1.\n", "d.dat\n1\n0 2\n", 1,
       "\r\nrun refused: the embedding dimensions must lie from 1 to 10 (dim1 "
       "= 0, dim2 = 2)\r\n"},
      {"dimension 11", "1.\n", "d.dat\n1\n3 11\n", 1,
       "\r\nrun refused: the embedding dimensions must lie from 1 to 10 (dim1 "
       "= 3, dim2 = 11)\r\n"},
      {"dim times lag beyond 32 bits", "1.\n", "d.dat\n300000000\n1 10\n", 1,
       "\r\nrun refused: dim2 * lag = 3000000000 exceeds the 32-bit range\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove("d.M");
    write_file("d.dat", row.data);
    RunResult result = run_dialogue(row.input);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    EXPECT_FALSE(fs::exists("d.M"));
    EXPECT_EQ(result.out.substr(result.out.size() - 2), "\r\n");  // line ended
  }
}

TEST_F(RunDriverTest, ErrorAfterTheReportsOfItsDimension) {
  write_file("d.dat", "0.\n5.\n7.\n");
  RunResult result = run_dialogue("d.dat\n1\n1 1\n");
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Main loop: dim =           1");
  EXPECT_EQ(lines[lines.size() - 2],
            "istp =           1    zmaxz =   0.000000000000000E+000");
  EXPECT_EQ(lines[lines.size() - 1], "nj =           2");

  write_file("d.dat", "2.0E19\n1.\n1.\n");
  result = run_dialogue("d.dat\n1\n1 1\n");
  lines = lines_of(result.out);
  EXPECT_EQ(lines.back(), "Main loop: dim =           1");
}

TEST_F(RunDriverTest, OutOfRangeValuesAreFineWhenNothingIsProcessed) {
  write_file("d.dat", "1.\n");
  RunResult result = run_dialogue("d.dat\n100000\n-1 -5\n");
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<std::string> lines = lines_of(read_file("d.M"));
  ASSERT_EQ(lines.size(), 107u);
  EXPECT_EQ(lines[0], " lag = [*****]");
  EXPECT_EQ(lines[1], "dim1=[   -1]");
  EXPECT_EQ(lines[2], "dim2=[   -5]");
  EXPECT_EQ(lines[104], "ceps=[");
  EXPECT_EQ(lines[105], "");
}

TEST_F(RunDriverTest, NamesThatCannotGiveAResultsFile) {
  struct Row {
    const char* label;
    std::string typed;
    std::string err;
  };
  const Row rows[] = {
      {"two characters", "ab\n",
       "\r\nrun refused: the data file name \"ab\" has fewer than three "
       "characters; no "
       "results file name can be derived from it\r\n"},
      {"the results file is the data file", "  M\n",
       "\r\nrun refused: the results file \"M\" is the data file itself; "
       "writing it would "
       "destroy the data\r\n"},
  };
  write_file("ab", "1.\n");
  write_file("M", "1.\n2.\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    RunResult result = run_dialogue(row.typed + "0\n1 1\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, row.err);
  }
  EXPECT_EQ(read_file("M"), "1.\n2.\n");
}

TEST_F(RunDriverTest, ResultsFileLinkedToTheDataFileIsRefused) {
  write_file("data.dat", "1.\n2.\n");
  fs::create_symlink("data.dat", "data.M");
  RunResult result = run_dialogue("data.dat\n0\n1 1\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is the data file itself"), std::string::npos);
  EXPECT_EQ(read_file("data.dat"), "1.\n2.\n");
}

TEST_F(RunDriverTest, LoadingStopsAtTheMaximum) {
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "1.\n";
  data += "not a number\n";
  write_file("big.dat", data);
  RunResult result = run_dialogue("big.dat\n0\n2 1\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("np =        5000"), std::string::npos);
}

// The real process: exit statuses.
TEST(Process, ExitStatuses) {
  struct Row {
    const char* label;
    const char* command;
    int status;
  };
  const std::string binary = CORRSUM_BINARY;
  const Row rows[] = {
      {"missing file", "printf 'absent.dat\\n' | BIN >/dev/null 2>&1", 1},
      {"overflow",
       "printf '0.\\n1.0E200\\n5.\\n' > o.dat && printf 'o.dat\\n1\\n1 1\\n' | "
       "BIN "
       ">/dev/null 2>&1",
       132},
      {"normal",
       "printf '1.\\n2.\\n' > n.dat && printf 'n.dat\\n1\\n1 1\\n' | BIN "
       ">/dev/null "
       "2>&1",
       0},
  };
  fs::path dir = fs::temp_directory_path() /
                 ("process_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string command = row.command;
    command.replace(command.find("BIN"), 3, binary);
    int raw = std::system(("cd " + dir.string() + " && " + command).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), row.status);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace analysis

// Values the computation is not defined for, and names that cannot give a
// results file: each run either works safely or ends with one clear report
// and status 1, and a refused run leaves no results file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "analysis/run_driver.h"
#include "process_runner.h"
#include "records/channel.h"
#include "support/scratch_files.h"

namespace reliability {
namespace {

const std::string kSeries = "1.\n2.\n3.\n";

std::string refused(const std::string& reason) {
  return "\r\nrun refused: " + reason + "\r\n";
}

std::string dims_refused(const std::string& dim1, const std::string& dim2) {
  return refused("the embedding dimensions must lie from 1 to 10 (dim1 = " +
                 dim1 + ", dim2 = " + dim2 + ")");
}

std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Whole runs in this process, in a directory of their own.
class BadValues : public test_support::ScratchDirTest {
 protected:
  static Outcome run(const std::string& input,
                     std::vector<std::string> arguments = {},
                     bool terminal = false) {
    records::MemoryChannel in(input, terminal), out({}, terminal), err;
    auto data = std::make_unique<analysis::RunData>();
    int status = analysis::run(in, out, err, std::move(arguments), *data);
    return {status, out.output(), err.output()};
  }
};

// The delay and the dimensions. A range with dim2 < dim1 processes nothing
// and may hold any values; every processed dimension must lie from 1 to 10
// with its vectors inside 32-bit indices.
TEST_F(BadValues, DelayAndDimensions) {
  struct Row {
    const char* lag;
    const char* dims;
    std::string err;  // empty: the run works
    std::size_t results_lines;
  };
  const Row rows[] = {
      // Refused: a dimension outside 1..10 at either end of the range.
      {"1", "11 12", dims_refused("11", "12"), 0},
      {"1", "-3 5", dims_refused("-3", "5"), 0},
      {"1", "2147483647 2147483647", dims_refused("2147483647", "2147483647"),
       0},
      {"1", "-2147483647 2147483647", dims_refused("-2147483647", "2147483647"),
       0},
      // Null values leave a dimension at 0.
      {"1", "/", dims_refused("0", "0"), 0},
      {"1", ",5", dims_refused("0", "5"), 0},
      // Refused: a negative delay, the lowest one made by a radix form too.
      {"-2147483647", "1 1",
       refused("the lag must be 0 or more (lag = -2147483647)"), 0},
      {"16#80000000", "1 1",
       refused("the lag must be 0 or more (lag = -2147483648)"), 0},
      // dim2 * lag just beyond and just within 32 bits.
      {"1073741824", "1 2",
       refused("dim2 * lag = 2147483648 exceeds the 32-bit range"), 0},
      {"715827883", "1 3",
       refused("dim2 * lag = 2147483649 exceeds the 32-bit range"), 0},
      {"1073741823", "1 2", "", 307},
      {"2147483647", "1 1", "", 207},
      // Nothing processed: any values are fine.
      {"-5", "3 1", "", 107},
      {"1", "5/", "", 107},
      {"-2147483647", "2147483647 -2147483647", "", 107},
  };
  reliability::write_file("d.dat", kSeries);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("lag ") + row.lag + ", dimensions " + row.dims);
    fs::remove("d.M");
    Outcome result =
        run(std::string("d.dat\n") + row.lag + "\n" + row.dims + "\n");
    EXPECT_EQ(result.err, row.err);
    if (row.err.empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(line_count(reliability::read_file("d.M")), row.results_lines);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_FALSE(fs::exists("d.M"));
      // Refused before any counting: not even the levels are listed.
      EXPECT_EQ(result.out.find("levels are:"), std::string::npos);
    }
    EXPECT_EQ(reliability::read_file("d.dat"), kSeries);
  }
}

// Names of the data file that cannot give a results file name, from every
// source of the name: typed, the command-line argument, the prompt reply.
TEST_F(BadValues, DataFileNames) {
  struct Row {
    const char* label;
    std::string input;
    std::vector<std::string> arguments;
    std::string err;    // empty: the run works
    std::string saved;  // the results file of a run that works
  };
  const std::string name26 =
      std::string(23, 'n') + ".dt";  // gives 24 characters
  const std::string name27 = std::string(24, 'n') + ".dt";
  const std::string name30 = std::string(27, 'n') + ".dt";
  const std::string reply100 = std::string(100, 'r');
  const std::string reply79 = reply100.substr(0, 79);
  const std::string long_reply = std::string(79, 'q') + "tail";
  for (const std::string& name :
       {std::string("a"), std::string("ab"), std::string("x"), name26, name27,
        name30, std::string(79, 'q')}) {
    reliability::write_file(name, kSeries);
  }
  auto too_long = [](const std::string& name) {
    return refused("the results file name derived from \"" + name +
                   "\" would be longer than 24 characters");
  };
  auto too_short = [](const std::string& name) {
    return refused("the data file name \"" + name +
                   "\" has fewer than three characters; no results file name "
                   "can be derived "
                   "from it");
  };
  const Row rows[] = {
      {"one character typed", "a\n0\n1 1\n", {}, too_short("a"), ""},
      {"a leading blank counts as a character", " ab\n0\n1 1\n", {}, "", "M"},
      {"an argument of one character", "\n0\n1 1\n", {"x"}, too_short("x"), ""},
      {"a reply of two characters", "\nab\n0\n1 1\n", {}, too_short("ab"), ""},
      {"a reply of 26 characters",
       "\n" + name26 + "\n0\n1 1\n",
       {},
       "",
       std::string(23, 'n') + "M"},
      {"a reply of 27 characters",
       "\n" + name27 + "\n0\n1 1\n",
       {},
       too_long(name27),
       ""},
      {"an argument of 30 characters",
       "\n0\n1 1\n",
       {name30},
       too_long(name30),
       ""},
      {"a reply of 100 characters is cut to 79",
       "\n" + reply100 + "\n0\n1 1\n",
       {},
       "\r\nrun-time error F6416: OPEN(" + reply79 +
           ")\r\n- file not found\r\n",
       ""},
      {"the 79 characters kept name a file",
       "\n" + long_reply + "\n0\n1 1\n",
       {},
       too_long(std::string(79, 'q')),
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::set<std::string> before = names_in(".");
    Outcome result = run(row.input, row.arguments);
    EXPECT_EQ(result.err, row.err);
    if (row.err.empty()) {
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(fs::is_regular_file(row.saved));
      fs::remove(row.saved);
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out.find("np ="),
                std::string::npos);  // nothing was loaded
    }
    EXPECT_EQ(names_in("."), before);
  }
}

// The blank-name prompt when standard input ends: one prompt for each reply
// that the input still held, then the end of input, in both console modes.
TEST_F(BadValues, BlankNamePromptAtTheEndOfInput) {
  struct Row {
    const char* label;
    std::string input;
    bool terminal;
    std::string out;
  };
  const std::string prompt =
      "File name missing or blank - please enter file name\r\nUNIT 11? ";
  const std::string name_prompt = "Name of file containing data:\r\n";
  const Row rows[] = {
      {"no reply at all", "\n", false, name_prompt + prompt + "\r\n"},
      {"two blank replies", "\n \n\n", false,
       name_prompt + prompt + "\r\n" + prompt + "\r\n" + prompt + "\r\n"},
      {"a reply without its line end", "\n   ", false,
       name_prompt + prompt + "\r\n" + prompt + "\r\n"},
      {"at a terminal", "\n\n", true, name_prompt + prompt + prompt},
      {"at a terminal, the Ctrl-Z line", "\n\x1a\r\n", true,
       name_prompt + prompt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Outcome result = run(row.input, {}, row.terminal);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.err,
        "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n");
    EXPECT_EQ(result.out, row.out);
    EXPECT_TRUE(names_in(".").empty());
  }
}

}  // namespace
}  // namespace reliability

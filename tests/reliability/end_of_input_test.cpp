// The end of the input with the real program, decided by what the input
// holds and never by what one buffer holds: runs of trailing Ctrl-Z and NUL
// bytes of any length, on standard input at each read and on a data file
// that is a pipe or a regular file, and the Ctrl-Z CR LF end at the end of
// console lines of any length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"
#include "support/scratch_files.h"

namespace reliability {
namespace {

const std::string kSeries = "1.\n2.\n3.\n4.\n5.\n";
const std::string kNamePrompt = "Name of file containing data:\r\n";
const std::string kEndOfInput =
    "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n";
const std::string kInvalidInteger =
    "\r\nrun-time error F6101: READ(CON)\r\n- invalid integer\r\n";
const std::string kCtrlZ = "\x1a";
const std::string kMarker = "\x1a\r\n";

// Lengths around the console buffer (132) and the file buffer (1024).
const std::size_t kRunLengths[] = {131, 132, 133, 1023, 1024, 1025, 3000};

// A run of end bytes of one of three kinds.
std::string end_bytes(std::size_t length, int kind) {
  std::string run(length, kind == 0 ? '\x1a' : '\0');
  if (kind == 2) {
    for (std::size_t i = 0; i < length; i += 3) run[i] = '\x1a';
  }
  return run;
}

const char* kind_name(int kind) {
  static const char* const kNames[] = {"Ctrl-Z", "NUL", "mixed"};
  return kNames[kind];
}

class EndOfInput : public test_support::ScratchDirTest {
 protected:
  void SetUp() override {
    test_support::ScratchDirTest::SetUp();
    test_support::write_file(dir_ / "s.dat", kSeries);
  }

  ProcessResult run(const std::string& input,
                    std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.binary = CORRSUM_BINARY;
    options.arguments = std::move(arguments);
    options.input = input;
    options.directory = dir_;
    options.timeout = std::chrono::seconds(20);
    ProcessResult result = run_process(options);
    EXPECT_FALSE(result.timed_out) << "the run did not end";
    return result;
  }

  // The program reads `name` while a thread writes `bytes` into it.
  ProcessResult run_with_pipe(const std::string& name, const std::string& bytes,
                              const std::string& input) {
    const fs::path pipe = dir_ / name;
    fs::remove(pipe);
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::thread writer([&] {
      int fd = ::open(pipe.c_str(), O_WRONLY);  // waits for the program
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size();) {
        ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::close(fd);
    });
    ProcessResult result = run(input);
    if (result.timed_out) {
      int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    writer.join();
    return result;
  }

  std::string results(const std::string& name) const {
    return test_support::read_file(dir_ / name);
  }
  static std::string golden_results() {
    return test_support::read_file(fs::path(CORRSUM_TEST_DATA) /
                                   "driver_small.M");
  }
};

// Standard input that ends in a run of end bytes ends where the run begins,
// at whichever read that is; the same run followed by another byte is data.
TEST_F(EndOfInput, TrailingEndBytesOnStandardInput) {
  struct Row {
    const char* label;
    std::string before;  // the input before the run
    std::string after;   // after it: empty, or a byte that makes it data
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"at the name", "", "", {}, 1, kEndOfInput},
      {"at the reply to the blank-name prompt", "\n", "", {}, 1, kEndOfInput},
      {"at the lag", "s.dat\n", "", {}, 1, kEndOfInput},
      {"at the dimensions", "s.dat\n1\n", "", {}, 1, kEndOfInput},
      {"after the whole dialogue", "s.dat\n1\n1 2\n", "", {}, 0, ""},
      {"after a last line without LF", "s.dat\n1\n1 2", "", {}, 0, ""},
      {"after a blank name and its argument",
       "\n1\n1 2\n",
       "",
       {"s.dat"},
       0,
       ""},
      {"followed by a digit: the lag is invalid",
       "s.dat\n",
       "1\n1 2\n",
       {},
       1,
       kInvalidInteger},
  };
  for (const Row& row : rows) {
    for (std::size_t length : kRunLengths) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << row.label << ", " << length << " "
                                        << kind_name(kind) << " bytes");
        fs::remove(dir_ / "s.M");
        ProcessResult result = run(
            row.before + end_bytes(length, kind) + row.after, row.arguments);
        ASSERT_EQ(result.status, row.status) << result.err;
        EXPECT_EQ(result.err, row.err);
        if (row.status == 0) {
          EXPECT_TRUE(results("s.M") == golden_results());
        } else {
          EXPECT_FALSE(fs::exists(dir_ / "s.M"));
        }
      }
    }
  }
}

// A data file that ends in a run of end bytes has the values before it,
// whether it is a pipe or a regular file; a line of end bytes followed by
// another line is an invalid value.
TEST_F(EndOfInput, TrailingEndBytesOfADataFile) {
  struct Row {
    const char* label;
    std::string series;
    std::string after;
    int status;
  };
  const Row rows[] = {
      {"after the last line end", kSeries, "", 0},
      {"after a last line without LF", "1.\n2.\n3.\n4.\n5.", "", 0},
      {"followed by another line", kSeries, "\n6.\n", 1},
  };
  const std::string invalid =
      "\r\nrun-time error F6103: READ(p.dat)\r\n- invalid real\r\n";
  for (const Row& row : rows) {
    for (bool pipe : {true, false}) {
      for (std::size_t length : kRunLengths) {
        for (int kind = 0; kind < 3; ++kind) {
          SCOPED_TRACE(testing::Message()
                       << row.label << (pipe ? ", a pipe, " : ", a file, ")
                       << length << " " << kind_name(kind) << " bytes");
          fs::remove(dir_ / "p.M");
          const std::string bytes =
              row.series + end_bytes(length, kind) + row.after;
          ProcessResult result;
          if (pipe) {
            result = run_with_pipe("p.dat", bytes, "p.dat\n1\n1 2\n");
          } else {
            fs::remove(dir_ / "p.dat");
            test_support::write_file(dir_ / "p.dat", bytes);
            result = run("p.dat\n1\n1 2\n");
          }
          ASSERT_EQ(result.status, row.status) << result.err;
          if (row.status == 0) {
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(results("p.M") == golden_results());
          } else {
            EXPECT_EQ(result.err, invalid);
          }
        }
      }
    }
  }
}

// A console line that ends with Ctrl-Z CR LF is the end of the input at
// every read, however long the line; a failure that the line's text would
// give before its end gives way to it. Ctrl-Z LF alone is no end.
TEST_F(EndOfInput, CtrlZCrLfAtTheEndOfLongConsoleLines) {
  struct Row {
    const char* label;
    std::string before;  // the lines before the marked one
    std::string text;    // the start of the marked line
    std::string after;   // the lines after it
  };
  const Row rows[] = {
      {"the name", "", "s.dat", "1\n1 2\n"},
      {"the reply to the blank-name prompt", "\n", "s.dat", "1\n1 2\n"},
      {"the lag", "s.dat\n", "1", "1 2\n"},
      {"the dimensions", "s.dat\n1\n", "1 2", ""},
      {"an invalid lag", "s.dat\n", "x", "1 2\n"},
      {"a lag then an invalid value", "s.dat\n", "1 x", "1 2\n"},
      {"the dimensions over two lines", "s.dat\n1\n1\n", "2", ""},
  };
  const std::size_t lengths[] = {131,  132,  133,  134, 200,
                                 1023, 1024, 1025, 1100};
  for (const Row& row : rows) {
    for (std::size_t length : lengths) {
      SCOPED_TRACE(testing::Message() << row.label << ", " << length
                                      << " bytes with the line end");
      std::string line = row.text;
      line.resize(length - kMarker.size(), ' ');
      ProcessResult result = run(row.before + line + kMarker + row.after);
      ASSERT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(result.err, kEndOfInput);
      EXPECT_EQ(result.out.find("levels are:"), std::string::npos);
      EXPECT_FALSE(fs::exists(dir_ / "s.M"));
    }
  }
  // Ctrl-Z LF and Ctrl-Z CR before other text are ordinary characters.
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string name = "s.dat";
    name.resize(length - 2, ' ');
    std::string lag = "1";
    lag.resize(length - 4, ' ');
    fs::remove(dir_ / "s.M");
    ProcessResult result =
        run(name + kCtrlZ + "\n" + lag + "\x1a\rx\n" + "1 2\n");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(results("s.M") == golden_results());
  }
}

// A data file whose series is followed by a hole of a terabyte (a sparse
// file: NUL bytes that take no room) has the values before it. Read a
// kilobyte at a time, the hole alone would keep the run busy for hours
// before its first value; the run's time limit is far below that.
TEST_F(EndOfInput, SparseDataFileEndingInAHugeHole) {
  constexpr off_t kTerabyte = off_t{1} << 40;
  test_support::write_file(dir_ / "h.dat", kSeries);
  if (::truncate((dir_ / "h.dat").c_str(), kTerabyte) != 0) {
    GTEST_SKIP() << "this file system takes no sparse file of a terabyte";
  }
  ProcessResult result = run("h.dat\n1\n1 2\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(results("h.M") == golden_results());
  fs::remove(dir_ / "h.dat");
}

}  // namespace
}  // namespace reliability

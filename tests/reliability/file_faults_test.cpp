// File faults with the real program: what it reports, its exit status and
// what it leaves on disk. Denials of permission are real: a test that needs
// one runs the program as an unprivileged user when the suite runs as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"

namespace reliability {
namespace {

const std::string kSeries = "1.\n2.\n3.\n4.\n5.\n";
const std::string kNamePrompt = "Name of file containing data:\r\n";

// Every user may read and enter (or run), nobody may write.
constexpr fs::perms kReadAndEnter =
    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

class FileFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "corrsum_file_faults_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    fs::permissions(base_, fs::perms::owner_all | kReadAndEnter);
    work_ = base_ / "work";
    fs::create_directory(work_);
    // The unprivileged user writes here.
    fs::permissions(work_, fs::perms::all);
    // A copy that every user may run, wherever the build tree lies.
    fs::create_directory(base_ / "bin");
    binary_ = base_ / "bin" / "corrsum";
    fs::copy_file(CORRSUM_BINARY, binary_);
    fs::permissions(binary_, fs::perms::owner_all | kReadAndEnter);
  }
  void TearDown() override {
    // Directories that a test closed to writing are opened again first.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(base_, ignored)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all,
                        fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(base_, ignored);
  }

  ProcessResult run(const std::string& input, bool unprivileged = false,
                    std::optional<rlim_t> file_size_limit = std::nullopt) {
    ProcessOptions options;
    options.input = input;
    options.unprivileged = unprivileged;
    options.file_size_limit = file_size_limit;
    return run(options);
  }
  ProcessResult run(ProcessOptions options) {
    options.binary = binary_.string();
    options.directory = work_;
    ProcessResult result = run_process(options);
    EXPECT_FALSE(result.timed_out) << "the run did not end";
    return result;
  }

  fs::path at(const std::string& name) const { return work_ / name; }

  // A file of the suite's own user with the given permission bits.
  void write_protected(const std::string& name, const std::string& text,
                       fs::perms perms) {
    write_file(at(name), text);
    fs::permissions(at(name), perms);
  }

  static std::string golden_results() {
    return read_file(fs::path(CORRSUM_TEST_DATA) / "driver_small.M");
  }

  fs::path base_;
  fs::path work_;
  fs::path binary_;
};

// Opening the data file fails: the report, status 1, only the name prompt on
// the console, and nothing new on disk.
TEST_F(FileFaults, DataFileThatCannotBeOpened) {
  struct Row {
    const char* label;
    std::string typed;
    bool unprivileged;
    std::string err;
  };
  fs::create_directory(at("adir"));
  write_protected("secret.dat", kSeries, fs::perms::none);
  const Row rows[] = {
      {"missing", "absent.dat", false,
       "\r\nrun-time error F6416: OPEN(absent.dat)\r\n- file not found\r\n"},
      {"blanks around the name", "   absent.dat   ", false,
       "\r\nrun-time error F6416: OPEN(absent.dat)\r\n- file not found\r\n"},
      {"a directory", "adir", false,
       "\r\nrun-time error F6414: OPEN(adir)\r\n- access denied\r\n"},
      {"in a directory that does not exist", "nodir/x.dat", false,
       "\r\nrun-time error F6416: OPEN(nodir/x.dat)\r\n- file not found\r\n"},
      {"under a plain file", "secret.dat/x", false,
       "\r\nrun-time error F6416: OPEN(secret.dat/x)\r\n- file not found\r\n"},
      {"may not be read or written", "secret.dat", true,
       "\r\nrun-time error F6414: OPEN(secret.dat)\r\n- access denied\r\n"},
  };
  ASSERT_TRUE(access_denied(at("secret.dat"), R_OK));
  const std::set<std::string> before = names_in(work_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ProcessResult result = run(row.typed + "\n1\n1 2\n", row.unprivileged);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, kNamePrompt);
    EXPECT_EQ(names_in(work_), before);
  }
}

TEST_F(FileFaults, DataFileThatMayOnlyBeReadIsRead) {
  write_protected(
      "r.dat", kSeries,
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(access_denied(at("r.dat"), W_OK))
      << "the denial would not be real";
  ProcessResult result = run("r.dat\n1\n1 2\n", true);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(at("r.M")) == golden_results());
  EXPECT_EQ(read_file(at("r.dat")), kSeries);
  // Created by the unprivileged run, so the denial was in force.
  struct stat st;
  ASSERT_EQ(::stat(at("r.M").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid,
            must_drop_privileges() ? unprivileged_identity().uid : ::getuid());
}

// An existing results file that may not be written is opened for reading;
// the first record fails, after every dimension has been counted, and the
// old content stays.
TEST_F(FileFaults, ResultsFileThatMayNotBeWritten) {
  write_file(at("r.dat"), kSeries);
  const std::string old_content = "old results\r\n";
  write_protected(
      "r.M", old_content,
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(access_denied(at("r.M"), W_OK)) << "the denial would not be real";
  ProcessResult result = run("r.dat\n1\n1 2\n", true);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "\r\nrun-time error F6421: WRITE(r.M)\r\n- write permission denied\r\n");
  EXPECT_EQ(read_file(at("r.M")), old_content);
  EXPECT_NE(result.out.find("Main loop: dim =           2"), std::string::npos);
  EXPECT_EQ(result.out.find("Saved file"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("nj =           3\r\n"));
}

// A results file in a directory that may not be written: the open fails
// after the counting, and nothing is created.
TEST_F(FileFaults, ResultsFileInADirectoryThatMayNotBeWritten) {
  fs::create_directory(at("ro"));
  write_file(at("ro/r.dat"), kSeries);
  fs::permissions(at("ro"), kReadAndEnter);
  ASSERT_TRUE(access_denied(at("ro"), W_OK)) << "the denial would not be real";
  ProcessResult result = run("ro/r.dat\n1\n1 2\n", true);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "\r\nrun-time error F6414: OPEN(ro/r.M)\r\n- access denied\r\n");
  EXPECT_EQ(names_in(at("ro")), std::set<std::string>{"r.dat"});
  EXPECT_EQ(result.out.find("Saved file"), std::string::npos);
}

// An existing results file that may be written, in a directory that may
// not: no temporary file can stand beside it, so it is written in place.
TEST_F(FileFaults, WritableResultsFileInADirectoryThatMayNotBeWritten) {
  fs::create_directory(at("ro"));
  write_file(at("ro/r.dat"), kSeries);
  write_file(at("ro/r.M"), std::string(9000, 'o'));
  fs::permissions(at("ro/r.M"), fs::perms::all);
  fs::permissions(at("ro"), kReadAndEnter);
  ASSERT_TRUE(access_denied(at("ro"), W_OK)) << "the denial would not be real";
  ProcessResult result = run("ro/r.dat\n1\n1 2\n", true);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(at("ro/r.M")) == golden_results());
  EXPECT_EQ(names_in(at("ro")), (std::set<std::string>{"r.dat", "r.M"}));
}

// Another user's results file that this user may write, in a sticky
// directory (as /tmp is): it may be written but not replaced, so the
// complete results are copied into it.
TEST_F(FileFaults, ResultsFileThatMayBeWrittenButNotReplaced) {
  if (!must_drop_privileges()) {
    GTEST_SKIP() << "needs a second user: run the suite as root";
  }
  fs::create_directory(at("shared"));
  fs::permissions(at("shared"), fs::perms::all | fs::perms::sticky_bit);
  write_file(at("shared/r.dat"), kSeries);
  write_file(at("shared/r.M"), std::string(9000, 'o'));
  fs::permissions(at("shared/r.M"), fs::perms::all);
  ProcessResult result = run("shared/r.dat\n1\n1 2\n", true);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(at("shared/r.M")) == golden_results());
  EXPECT_EQ(names_in(at("shared")), (std::set<std::string>{"r.dat", "r.M"}));
  struct stat st;
  ASSERT_EQ(::stat(at("shared/r.M").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());  // still the other user's file
}

// A write that finds no room: the file-size limit makes the platform refuse
// it as it would on a full disk (the program ignores SIGXFSZ, which would
// end it without a report). The results go to a temporary file, so the
// previous results file stays as it was, and no partial file remains; a
// failure of the last block comes at the closing.
TEST_F(FileFaults, NoRoomWhileWritingTheResults) {
  struct Row {
    rlim_t limit;
    std::string err;
  };
  const Row rows[] = {
      {4096,
       "\r\nrun-time error F6422: WRITE(r.M)\r\n- no space left on device\r\n"},
      {5000,
       "\r\nrun-time error F6422: WRITE(r.M)\r\n- no space left on device\r\n"},
      {5120,
       "\r\nrun-time error F6422: CLOSE(r.M)\r\n- no space left on device\r\n"},
  };
  write_file(at("r.dat"), kSeries);
  const std::string old_content = "results of the run before\r\n";
  for (const Row& row : rows) {
    for (bool previous : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << row.limit << (previous ? ", a previous file" : ""));
      fs::remove(at("r.M"));
      if (previous) write_file(at("r.M"), old_content);
      ProcessResult result = run("r.dat\n1\n1 2\n", false, row.limit);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, row.err);
      if (previous) {
        EXPECT_EQ(read_file(at("r.M")), old_content);
      } else {
        EXPECT_FALSE(fs::exists(at("r.M")));
      }
      const std::set<std::string> left =
          previous ? std::set<std::string>{"r.dat", "r.M"}
                   : std::set<std::string>{"r.dat"};
      EXPECT_EQ(names_in(work_), left);
      EXPECT_EQ(result.out.find("Saved file"), std::string::npos);
    }
  }
}

// close() is where a file system may report a write that failed late (a
// network file system does): that is a failed write, reported at the
// closing, and the previous results file stays.
TEST_F(FileFaults, FailingCloseOfTheResultsFile) {
  write_file(at("r.dat"), kSeries);
  const std::string old_content = "results of the run before\r\n";
  write_file(at("r.M"), old_content);
  ProcessOptions options;
  options.input = "r.dat\n1\n1 2\n";
  options.environment = {"LD_PRELOAD=" FAIL_CLOSE_SHIM,
                         "CORRSUM_FAIL_CLOSE=r.M| (deleted)",
                         "ASAN_OPTIONS=verify_asan_link_order=0"};
  ProcessResult result = run(options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "\r\nrun-time error F6422: CLOSE(r.M)\r\n- no space left on device\r\n");
  EXPECT_EQ(result.out.find("Saved file"), std::string::npos);
  EXPECT_EQ(read_file(at("r.M")), old_content);
  EXPECT_EQ(names_in(work_), (std::set<std::string>{"r.dat", "r.M"}));
}

// A regular results file is replaced whole at the closing: the same bytes
// as ever, the permission bits of the file it replaces, a link followed to
// the file it names (the link stays), and no temporary file left.
TEST_F(FileFaults, ResultsFileIsReplacedWhole) {
  struct Row {
    const char* label;
    std::string typed;
    std::string results;  // the file that receives the results
    fs::perms perms;
  };
  fs::create_directory(at("sub"));
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms group_too = owner_only | fs::perms::group_read;
  const fs::perms fresh =
      owner_only | fs::perms::group_read | fs::perms::others_read;  // rw-r--r--
  const Row rows[] = {
      {"a new file", "n.dat", "n.M", fresh},
      {"an old file, rw-------", "o.dat", "o.M", owner_only},
      {"an old file, rw-r-----", "g.dat", "g.M", group_too},
      {"a link to an old file", "l.dat", "sub/l_target", group_too},
      {"a link to no file yet", "d.dat", "sub/d_target", fresh},
  };
  write_file(at("o.M"), std::string(9000, 'o'));
  fs::permissions(at("o.M"), owner_only);
  write_file(at("g.M"), "old\r\n");
  fs::permissions(at("g.M"), group_too);
  write_file(at("sub/l_target"), "old\r\n");
  fs::permissions(at("sub/l_target"), group_too);
  fs::create_symlink("sub/l_target", at("l.M"));
  fs::create_symlink("sub/d_target", at("d.M"));
  ::umask(022);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    write_file(at(row.typed), kSeries);
    ProcessResult result = run(row.typed + "\n1\n1 2\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(at(row.results)) == golden_results());
    EXPECT_EQ(fs::status(at(row.results)).permissions(), row.perms);
  }
  EXPECT_TRUE(fs::is_symlink(at("l.M")));
  EXPECT_TRUE(fs::is_symlink(at("d.M")));
  for (const std::string& name : names_in(work_)) {
    EXPECT_FALSE(name.starts_with(".")) << name;
  }
  EXPECT_EQ(names_in(at("sub")),
            (std::set<std::string>{"l_target", "d_target"}));
}

// A results name that is a symbolic link naming no file that can be made:
// reported for its cause right after the data file is opened, before any
// value is read or counted.
TEST_F(FileFaults, DanglingLinkAsTheResultsFile) {
  struct Row {
    const char* label;
    std::string link_target;
    std::string err;
  };
  const Row rows[] = {
      {"its directory does not exist", "nodir/r.M",
       "\r\nrun-time error F6416: OPEN(r.M)\r\n- file not found\r\n"},
      {"a loop of links", "r.M",
       "\r\nrun-time error F6412: OPEN(r.M)\r\n- invalid file name or "
       "request\r\n"},
  };
  write_file(at("r.dat"), kSeries);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    fs::remove(at("r.M"));
    fs::create_symlink(row.link_target, at("r.M"));
    ProcessResult result = run("r.dat\n1\n1 2\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, kNamePrompt);
    EXPECT_EQ(names_in(work_), (std::set<std::string>{"r.dat", "r.M"}));
  }
  fs::remove(at("r.M"));  // a loop would stop the clean-up
}

// A results file that is a named pipe whose reader goes away: the write
// fails (the program ignores SIGPIPE, which would end it without a report).
// The pipe is made smaller than the results, so the writer must meet the
// missing reader whenever the reader leaves.
TEST_F(FileFaults, ResultsFileIsAPipeWhoseReaderGoesAway) {
  write_file(at("r.dat"), kSeries);
  LeavingReader reader(at("r.M"));
  ASSERT_TRUE(reader.ready());
  ProcessResult result = run("r.dat\n1\n1 2\n");
  reader.wait();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "\r\nrun-time error F6422: WRITE(r.M)\r\n- no space left on device\r\n");
  EXPECT_EQ(result.out.find("Saved file"), std::string::npos);
}

TEST_F(FileFaults, ResultsFileOnAFullDevice) {
  write_file(at("r.dat"), kSeries);
  fs::create_symlink("/dev/full", at("r.M"));
  ProcessResult result = run("r.dat\n1\n1 2\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err,
      "\r\nrun-time error F6422: WRITE(r.M)\r\n- no space left on device\r\n");
  EXPECT_TRUE(fs::is_symlink(at("r.M")));
  EXPECT_TRUE(fs::is_character_file(at("r.M")));
}

// A file that is not a regular file is not emptied before the first record
// (a pipe cannot be cut): the records flow through it.
TEST_F(FileFaults, ResultsFileThatIsANamedPipe) {
  write_file(at("r.dat"), kSeries);
  ASSERT_EQ(::mkfifo(at("r.M").c_str(), 0644), 0);
  int reader = ::open(at("r.M").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ProcessResult result = run("r.dat\n1\n1 2\n");
  EXPECT_EQ(result.status, 0) << result.err;
  std::string flowed;
  char buffer[4096];
  for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) {
    flowed.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(reader);
  EXPECT_EQ(flowed.size(), 5171u);
  EXPECT_TRUE(flowed == golden_results());
}

// A data file that is a named pipe is read to the writer's end: the unit
// must not hold the writing end itself, or the loading would never end.
TEST_F(FileFaults, DataFileThatIsANamedPipe) {
  ASSERT_EQ(::mkfifo(at("p.dat").c_str(), 0644), 0);
  std::thread writer([&] {
    int fd = ::open(at("p.dat").c_str(), O_WRONLY);  // waits for the program
    if (fd < 0) return;
    for (std::size_t at = 0; at < kSeries.size();) {
      ssize_t put = ::write(fd, kSeries.data() + at, kSeries.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  ProcessOptions options;
  options.input = "p.dat\n1\n1 2\n";
  options.timeout = std::chrono::seconds(10);
  ProcessResult result = run(options);
  if (result.timed_out) {
    // Let the writer go if the program never opened the pipe.
    int fd = ::open(at("p.dat").c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  writer.join();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(read_file(at("p.M")) == golden_results());
}

TEST_F(FileFaults, RunningTwiceGivesTheSameResultsFile) {
  std::string series;
  for (int i = 0; i < 300; ++i) {
    series +=
        std::to_string((i * 7919) % 1000) + "." + std::to_string(i % 10) + "\n";
  }
  write_file(at("t.dat"), series);
  const std::string dialogue = "t.dat\n2\n1 8\n";
  ProcessResult first = run(dialogue);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string results = read_file(at("t.M"));
  EXPECT_EQ(std::count(results.begin(), results.end(), '\n'), 908);
  ProcessResult second = run(dialogue);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(read_file(at("t.M")), results);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(read_file(at("t.dat")), series);
}

// The results file must never be the data file, however the two names
// reach it: refused right after the open, before a value is read.
TEST_F(FileFaults, ResultsFileIsNeverTheDataFile) {
  struct Row {
    const char* label;
    std::string typed;
    std::string data;     // the file that holds the series
    std::string results;  // the name the refusal shows
  };
  fs::create_directory(at("sub"));
  const Row rows[] = {
      {"typed with leading blanks", "  M", "M", "M"},
      {"a hard link", "h.dat", "h.dat", "h.M"},
      {"a symbolic link", "s.dat", "s.dat", "s.M"},
      {"a chain of links", "c.dat", "c.dat", "c.M"},
      {"both names links to a third", "l.dat", "real.dat", "l.M"},
      {"in a directory", "sub/d.dat", "sub/d.dat", "sub/d.M"},
  };
  write_file(at("M"), kSeries);
  write_file(at("h.dat"), kSeries);
  fs::create_hard_link(at("h.dat"), at("h.M"));
  write_file(at("s.dat"), kSeries);
  fs::create_symlink("s.dat", at("s.M"));
  write_file(at("c.dat"), kSeries);
  fs::create_symlink("c.dat", at("c.link"));
  fs::create_symlink("c.link", at("c.M"));
  write_file(at("real.dat"), kSeries);
  fs::create_symlink("real.dat", at("l.dat"));
  fs::create_hard_link(at("real.dat"), at("l.M"));
  write_file(at("sub/d.dat"), kSeries);
  fs::create_symlink("../sub/d.dat", at("sub/d.M"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ProcessResult result = run(row.typed + "\n1\n1 2\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "\r\nrun refused: the results file \"" + row.results +
                  "\" is the data file itself; writing it would destroy the "
                  "data\r\n");
    EXPECT_EQ(result.out, kNamePrompt);
    EXPECT_EQ(read_file(at(row.data)), kSeries);
  }
}

// Standard streams that are closed or cannot take output. The data file
// never takes the place of a closed stream, so neither console records nor
// a report can reach it.
TEST_F(FileFaults, StandardStreams) {
  struct Row {
    const char* label;
    std::string input;
    std::string stdin_path, stdout_path, stderr_path;
    int status;
    std::string err;
  };
  const Row rows[] = {
      {"standard error closed, a bad delay", "r.dat\nx\n", "", "", "-", 1, ""},
      {"standard error closed, a whole run", "r.dat\n1\n1 2\n", "", "", "-", 0,
       ""},
      {"standard output closed", "r.dat\n1\n1 2\n", "", "-", "", 1,
       "\r\nrun-time error F6421: WRITE(CON)\r\n- write permission denied\r\n"},
      {"standard output full", "r.dat\n1\n1 2\n", "", "/dev/full", "", 1,
       "\r\nrun-time error F6422: WRITE(CON)\r\n- no space left on device\r\n"},
      {"standard input closed", "", "-", "", "", 1,
       "\r\nrun-time error F6500: READ(CON)\r\n- read error\r\n"},
      {"standard input empty", "", "/dev/null", "", "", 1,
       "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    write_file(at("r.dat"), kSeries);
    fs::remove(at("r.M"));
    ProcessOptions options;
    options.input = row.input;
    options.stdin_path = row.stdin_path;
    options.stdout_path = row.stdout_path;
    options.stderr_path = row.stderr_path;
    ProcessResult result = run(options);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(read_file(at("r.dat")), kSeries);
    if (row.status == 0) {
      EXPECT_TRUE(read_file(at("r.M")) == golden_results());
    } else {
      EXPECT_FALSE(fs::exists(at("r.M")));
    }
  }
}

// Device names: each works as its device or ends with a report naming the
// device; none leaves a file behind.
TEST_F(FileFaults, DeviceNames) {
  struct Row {
    const char* label;
    std::string input;
    const char* node;  // the platform device behind a name that may be absent
    int status;
    std::string err;  // only its start for a device node
    std::string out_tail;
  };
  auto saved = [](std::string mname) {
    mname.resize(24, ' ');
    return "Saved file " + mname + "\r\n";
  };
  std::string console_series;
  for (int i = 0; i < 5000; ++i) console_series += "1.\n";
  const Row rows[] = {
      {"NUL: an empty series, results discarded", "NUL.dat\n0\n1 1\n", nullptr,
       0, "", saved("NUL.M")},
      {"CON: the series typed, ended by the console's end", "CON.dat\n1.\n2.\n",
       nullptr, 1,
       "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n",
       "Enter the lag for embedding:\r\n"},
      // A console record loses its first character: " ];" shows as "];".
      {"USER: 5000 typed values, then the results on the console",
       "USER.dat\n" + console_series + "0\n2 1\n", nullptr, 0, "",
       "\r\n];\r\n" + saved("USER.M")},
      {"ERR: standard error cannot be read", "ERR.dat\n", nullptr, 1,
       "\r\nrun-time error F6500: READ(ERR)\r\n- read error\r\n", kNamePrompt},
      {"lower case is a file name", "nul.dat\n", nullptr, 1,
       "\r\nrun-time error F6416: OPEN(nul.dat)\r\n- file not found\r\n",
       kNamePrompt},
      {"PRN: the printer", "PRN.dat\n", "/dev/lp0", 1,
       "\r\nrun-time error F641", kNamePrompt},
      {"COM1: the serial line", "COM1\n", "/dev/ttyS0", 1,
       "\r\nrun-time error F641", kNamePrompt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.node != nullptr && fs::exists(row.node) &&
        !access_denied(row.node, R_OK)) {
      // A device that opens would wait for its own input.
      std::cout << "skipped: " << row.label << ": " << row.node
                << " is open to the test user\n";
      continue;
    }
    ProcessResult result = run(row.input, row.node != nullptr);
    EXPECT_EQ(result.status, row.status);
    if (row.node != nullptr) {
      // The node may be missing (F6416) or closed to this user (F6414); the
      // report names the device, not the node.
      std::string device = row.input.substr(0, row.input.find_first_of(".\n"));
      EXPECT_TRUE(result.err.starts_with(row.err)) << result.err;
      EXPECT_NE(result.err.find(": OPEN(" + device + ")\r\n"),
                std::string::npos)
          << result.err;
    } else {
      EXPECT_EQ(result.err, row.err);
    }
    EXPECT_TRUE(result.out.ends_with(row.out_tail)) << result.out.substr(
        result.out.size() - std::min<std::size_t>(result.out.size(), 200));
    EXPECT_TRUE(names_in(work_).empty());
  }
}

}  // namespace
}  // namespace reliability

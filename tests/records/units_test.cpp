#include "records/units.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "support/scratch_files.h"

namespace records {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// Reads everything a unit delivers, up to the end of its input.
std::string drain(Unit& unit) {
  std::string text;
  for (int c = unit.get(); c != RecordSource::kEnd; c = unit.get()) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

using UnitsTest = test_support::ScratchDirTest;

void expect_io_error(int code, Statement statement, const std::string& name,
                     const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no error, expected F" << code;
  } catch (const IoError& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.statement(), statement);
    EXPECT_EQ(error.unit_name(), name);
  }
}

TEST(IoErrorReport, LayoutWithAndWithoutMessage) {
  IoError missing(code::kFileNotFound, Statement::open, "DATA.TXT");
  EXPECT_EQ(missing.report(),
            "\r\nrun-time error F6416: OPEN(DATA.TXT)\r\n- file not found\r\n");
  IoError unknown(1234, Statement::close, "X");
  EXPECT_EQ(unknown.report(), "\r\nrun-time error F1234: CLOSE(X)\r\n\r\n");
  EXPECT_EQ(IoError(code::kEndOfInput, Statement::read, "CON").what(),
            std::string("run-time error F6501: READ(CON)"));
}

TEST(IoErrorReport, EveryCodeHasItsOwnMessage) {
  const int codes[] = {6100, 6101, 6102, 6103, 6104, 6302, 6303,
                       6407, 6412, 6414, 6415, 6416, 6417, 6421,
                       6422, 6500, 6501, 6502, 6503, 6504};
  std::set<std::string_view> messages;
  for (int c : codes) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(io_error_message(c).empty());
    messages.insert(io_error_message(c));
  }
  EXPECT_EQ(messages.size(), std::size(codes));
}

// Console line rules with two console units (redirected input or output).
TEST(ConsoleTwoUnits, ReadsNeitherEndNorClearTheLine) {
  MemoryChannel in("5\n"), out;
  Units units(in, out, {});
  EXPECT_FALSE(units.shared_console());
  units.console_out().write_record(" prompt:");
  units.console_in().before_read();
  EXPECT_EQ(units.console_in().get(), '5');
  units.console_in().after_read();
  EXPECT_EQ(out.output(), "prompt:");
  units.console_out().write_record(" after");
  units.console_out().write_record("");
  units.console_out().write_record(" last");
  EXPECT_FALSE(units.close_all_units().has_value());
  EXPECT_EQ(out.output(), "prompt:\r\nafter\r\n\r\nlast\r\n");
}

// One shared console unit: the read ends the line, the next record follows
// the typed line directly.
TEST(ConsoleShared, ReadEndsTheLine) {
  MemoryChannel in("5\n", true), out({}, true);
  Units units(in, out, {});
  EXPECT_TRUE(units.shared_console());
  EXPECT_EQ(&units.console_in(), &units.console_out());
  units.console_out().write_record(" prompt:");
  units.console_in().before_read();
  EXPECT_EQ(out.output(), "prompt:\r\n");
  EXPECT_TRUE(
      units.console_out().console_line_open());  // until the line is taken
  EXPECT_EQ(units.console_in().get(), '5');
  units.console_in().after_read();
  EXPECT_FALSE(units.console_out().console_line_open());
  units.console_out().write_record(" np");
  units.close_all_units();
  EXPECT_EQ(out.output(), "prompt:\r\nnp\r\n");
}

TEST(ConsoleShared, NothingBeforeTheFirstRecordAndNoEndWhenClosed) {
  MemoryChannel in({}, true), out({}, true);
  Units units(in, out, {});
  units.console_in().before_read();
  units.close_all_units();
  EXPECT_EQ(out.output(), "");
}

TEST(Console, LongRecordIsNeverBroken) {
  MemoryChannel in, out;
  Units units(in, out, {});
  std::string record(200, 'x');
  record[0] = ' ';
  units.console_out().write_record(record);
  EXPECT_EQ(out.output(), std::string(199, 'x'));
  EXPECT_GE(out.write_calls(), 2u);  // in pieces of the console buffer
}

TEST(Console, WriteFailureEndsTheRun) {
  MemoryChannel in, out;
  out.fail_writes(-ENOSPC);
  Units units(in, out, {});
  expect_io_error(code::kDiskFull, Statement::write, "CON",
                  [&] { units.console_out().write_record(" x"); });
}

// How console input ends.
TEST(ConsoleInput, EndOfInputRules) {
  struct Row {
    const char* label;
    std::string input;
    bool terminal;
    std::string delivered;
  };
  // clang-format off
  const Row rows[] = {
      // label                      input                     tty    delivered
      {"plain",                     "ab\ncd",                 false, "ab\ncd"},
      {"trailing ctrl-z and nul",   std::string("ab\n\x1a\0\x1a", 6), false, "ab\n"},
      {"ctrl-z inside",             "a\x1a" "b\n",           false, "a\x1a" "b\n"},
      {"ctrl-z cr lf line",         "ab\nxy\x1a\r\nmore\n",   false, "ab\n"},
      {"ctrl-z lf is ordinary",     "ab\n\x1a\nmore",         false, "ab\n\x1a\nmore"},
      {"terminal ctrl-z enter",     "ab\n\x1a\nmore\n",       true,  "ab\n"},
      {"terminal 130 characters",   std::string(130, 'a') + "\n", true,
                                    std::string(130, 'a') + "\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    MemoryChannel in(row.input, row.terminal), out({}, row.terminal);
    in.set_read_piece(3);  // lines arrive in small pieces
    Units units(in, out, {});
    EXPECT_EQ(drain(units.console_in()), row.delivered);
    EXPECT_EQ(units.console_in().peek(), RecordSource::kEnd);  // stays ended
  }
}

// A run of end bytes is delivered byte for byte when another byte follows
// it and not at all when it ends the input, however it is made up: one
// byte, strict alternation, stretches of every length around 64.
TEST(ConsoleInput, EndByteRunsOfAnyMakeUp) {
  std::mt19937_64 random(11);
  std::vector<std::string> runs = {std::string(5000, '\x1a'),
                                   std::string(5000, '\0')};
  std::string alternating(3001, '\0');
  for (std::size_t i = 0; i < alternating.size(); i += 2) alternating[i] = 26;
  runs.push_back(alternating);
  for (int i = 0; i < 20; ++i) {
    std::string run;
    std::uniform_int_distribution<std::size_t> stretch(1, 140);
    while (run.size() < 3000) {
      run.append(stretch(random), run.size() % 2 == 0 ? '\x1a' : '\0');
      if (random() % 3 == 0) run.push_back(random() % 2 == 0 ? '\x1a' : '\0');
    }
    runs.push_back(run);
  }
  for (const std::string& run : runs) {
    for (const std::string& tail : {std::string(), std::string("x")}) {
      SCOPED_TRACE(testing::Message()
                   << run.size() << " bytes" << (tail.empty() ? "" : ", x"));
      for (std::size_t piece : {1u, 64u, 1000u}) {
        MemoryChannel in("ab\n" + run + tail), out;
        in.set_read_piece(piece);
        Units units(in, out, {});
        ASSERT_TRUE(drain(units.console_in()) ==
                    "ab\n" + (tail.empty() ? std::string() : run + tail));
      }
    }
  }
}

TEST(ConsoleInput, TerminalLineLongerThan130Characters) {
  for (std::size_t length : {131u, 200u}) {
    SCOPED_TRACE(length);
    MemoryChannel in(std::string(length, 'a') + "\n", true), out({}, true);
    Units units(in, out, {});
    expect_io_error(code::kLineTooLong, Statement::read, "CON",
                    [&] { units.console_in().get(); });
  }
}

TEST(ConsoleInput, LongLinesFromAPipeAreFine) {
  std::string line(500, 'z');
  MemoryChannel in(line + "\n"), out;
  Units units(in, out, {});
  EXPECT_EQ(drain(units.console_in()), line + "\n");
}

TEST_F(UnitsTest, OpenRemovesBlanksAndReads) {
  write_file("data.dat", "1.5\n2.5\n\x1a\x1a");
  MemoryChannel in, out;
  Units units(in, out, {});
  Unit& unit = units.open_unit(11, "  data.dat   ", OpenStatus::must_exist);
  EXPECT_EQ(unit.name(), "data.dat");
  EXPECT_EQ(drain(unit), "1.5\n2.5\n");
}

TEST_F(UnitsTest, TrailingEndBytesAcrossManyBlocks) {
  std::string tail(5000, '\0');
  for (std::size_t i = 0; i < tail.size(); i += 3) tail[i] = '\x1a';
  write_file("data.dat", "7\n" + tail);
  MemoryChannel in, out;
  Units units(in, out, {});
  EXPECT_EQ(drain(units.open_unit(11, "data.dat", OpenStatus::must_exist)),
            "7\n");
}

TEST_F(UnitsTest, OpenFailures) {
  fs::create_directory("adir");
  MemoryChannel in, out;
  Units units(in, out, {});
  expect_io_error(code::kFileNotFound, Statement::open, "missing.dat", [&] {
    units.open_unit(11, " missing.dat", OpenStatus::must_exist);
  });
  expect_io_error(code::kFileNotFound, Statement::open, "nodir/x.dat", [&] {
    units.open_unit(11, "nodir/x.dat", OpenStatus::must_exist);
  });
  expect_io_error(code::kFileNotFound, Statement::open, "nodir/x.M", [&] {
    units.open_unit(12, "nodir/x.M", OpenStatus::may_exist);
  });
  expect_io_error(code::kAccessDenied, Statement::open, "adir",
                  [&] { units.open_unit(11, "adir", OpenStatus::must_exist); });
  expect_io_error(code::kAccessDenied, Statement::open, "adir",
                  [&] { units.open_unit(12, "adir", OpenStatus::may_exist); });
  expect_io_error(
      code::kNameInvalid, Statement::open, std::string("a\0b", 3), [&] {
        units.open_unit(11, std::string("a\0b", 3), OpenStatus::must_exist);
      });
}

TEST_F(UnitsTest, NewResultsFileIsCreatedReadableByAll) {
  MemoryChannel in, out;
  Units units(in, out, {});
  ::umask(022);
  Unit& unit = units.open_unit(12, "new.M", OpenStatus::may_exist);
  unit.write_record("abc");
  units.close_unit(12);
  EXPECT_EQ(read_file("new.M"), "abc\r\n");
  struct stat st;
  ASSERT_EQ(::stat("new.M", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The names in the working directory: a temporary results file shows here.
std::set<std::string> names_here() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.insert(entry.path().filename().string());
  return names;
}

// The file a results file is being written into, through this process's
// descriptor of it: a file without a name in the working directory until
// the closing (or, where the file system has none such, ".NAME.XXXXXX").
fs::path temporary_file_of(const std::string& name) {
  const std::string here = fs::current_path().string() + "/";
  for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(fd.path(), error).string();
    if (error || !target.starts_with(here)) continue;
    const std::string base = target.substr(here.size());
    if (base.starts_with("." + name + ".") ||
        (base.starts_with("#") && base.ends_with(" (deleted)")))
      return fd.path();
  }
  return {};
}

// An existing results file keeps its content until the new one is
// complete, then holds only the new records, with its permission bits.
TEST_F(UnitsTest, ExistingFileIsReplacedAtTheClosing) {
  write_file("old.M", std::string(3000, 'o'));
  fs::permissions("old.M", fs::perms::owner_read | fs::perms::owner_write);
  MemoryChannel in, out;
  Units units(in, out, {});
  Unit& unit = units.open_unit(12, "old.M", OpenStatus::may_exist);
  unit.write_record("new");
  unit.write_record("");
  EXPECT_EQ(read_file("old.M"), std::string(3000, 'o'));
  units.close_unit(12);
  EXPECT_EQ(read_file("old.M"), "new\r\n\r\n");
  EXPECT_EQ(fs::status("old.M").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_here(), std::set<std::string>{"old.M"});
}

TEST_F(UnitsTest, RecordsReachTheFileInBlocks) {
  MemoryChannel in, out;
  Units units(in, out, {});
  Unit& unit = units.open_unit(12, "big.M", OpenStatus::may_exist);
  const fs::path temporary = temporary_file_of("big.M");
  ASSERT_FALSE(temporary.empty());
  std::string record(998, 'r');  // 1000 bytes with CR LF
  unit.write_record(record);
  EXPECT_EQ(fs::file_size(temporary), 0u);
  unit.write_record(record);
  EXPECT_EQ(fs::file_size(temporary), 1024u);
  EXPECT_FALSE(fs::exists("big.M"));
  units.close_unit(12);
  EXPECT_EQ(fs::file_size("big.M"), 2000u);
  EXPECT_EQ(names_here(), std::set<std::string>{"big.M"});
  units.close_unit(12);  // not connected: ignored
}

// A run that ends before the closing leaves the previous file (or none)
// and no temporary file.
TEST_F(UnitsTest, ResultsFileNotClosedLeavesThePreviousOne) {
  write_file("old.M", "old\r\n");
  {
    MemoryChannel in, out;
    Units units(in, out, {});
    units.open_unit(12, "old.M", OpenStatus::may_exist)
        .write_record(std::string(5000, 'n'));
    units.open_unit(13, "none.M", OpenStatus::may_exist).write_record("n");
    EXPECT_FALSE(units.close_all_units().has_value());
    EXPECT_EQ(read_file("old.M"), "old\r\n");
  }
  EXPECT_EQ(names_here(), std::set<std::string>{"old.M"});
}

// A signal that ends the run while the results are written takes the
// temporary file with it; the previous results file stays.
TEST_F(UnitsTest, InterruptedWhileWritingLeavesThePreviousFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_file("old.M", "old\r\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const auto interrupted_run = [signal] {
      MemoryChannel in;
      MemoryChannel out;
      Units units(in, out, {});
      units.open_unit(12, "old.M", OpenStatus::may_exist)
          .write_record(std::string(5000, 'n'));
      ::raise(signal);
      std::_Exit(0);
    };
    EXPECT_EXIT(interrupted_run(), ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(read_file("old.M"), "old\r\n");
    EXPECT_EQ(names_here(), std::set<std::string>{"old.M"});
  }
}

// A link is followed to the file it names, which gets the records; the
// link stays a link.
TEST_F(UnitsTest, ResultsFileThatIsALink) {
  fs::create_directory("sub");
  write_file("sub/real.M", "old\r\n");
  fs::create_symlink("sub/real.M", "link.M");
  fs::create_symlink("link.M", "chain.M");
  fs::create_symlink("sub/absent.M", "dangling.M");
  MemoryChannel in, out;
  Units units(in, out, {});
  for (const char* name : {"link.M", "chain.M", "dangling.M"}) {
    SCOPED_TRACE(name);
    check_results_link(name);
    units.open_unit(12, name, OpenStatus::may_exist).write_record(name);
    units.close_unit(12);
    EXPECT_TRUE(fs::is_symlink(name));
    EXPECT_EQ(read_file(name), std::string(name) + "\r\n");
  }
  EXPECT_EQ(read_file("sub/absent.M"), "dangling.M\r\n");
  std::set<std::string> in_sub;
  for (const auto& entry : fs::directory_iterator("sub"))
    in_sub.insert(entry.path().filename().string());
  EXPECT_EQ(in_sub, (std::set<std::string>{"real.M", "absent.M"}));
}

// A link that names no file, checked before any work: its opening would
// fail for the cause shown.
TEST_F(UnitsTest, DanglingLinkIsCheckedForItsCause) {
  fs::create_symlink("nodir/r.M", "missing_dir.M");
  fs::create_symlink("loop_b.M", "loop_a.M");
  fs::create_symlink("loop_a.M", "loop_b.M");
  write_file("plain", "x");
  fs::create_symlink("plain/r.M", "through_file.M");
  expect_io_error(code::kFileNotFound, Statement::open, "missing_dir.M",
                  [] { check_results_link(" missing_dir.M "); });
  expect_io_error(code::kNameInvalid, Statement::open, "loop_a.M",
                  [] { check_results_link("loop_a.M"); });
  expect_io_error(code::kFileNotFound, Statement::open, "through_file.M",
                  [] { check_results_link("through_file.M"); });
  MemoryChannel in, out;
  Units units(in, out, {});
  expect_io_error(code::kFileNotFound, Statement::open, "missing_dir.M", [&] {
    units.open_unit(12, "missing_dir.M", OpenStatus::may_exist);
  });
  // Names that are not links, or links to files, pass.
  check_results_link("absent.M");
  check_results_link("plain");
}

TEST_F(UnitsTest, FullDiskAtWriteAndAtClose) {
  fs::create_symlink("/dev/full", "full.M");
  MemoryChannel in, out;
  Units units(in, out, {});
  Unit& small = units.open_unit(12, "full.M", OpenStatus::may_exist);
  small.write_record("short");
  expect_io_error(code::kDiskFull, Statement::close, "full.M",
                  [&] { units.close_unit(12); });
  EXPECT_EQ(units.find(12), nullptr);

  Unit& big = units.open_unit(12, "full.M", OpenStatus::may_exist);
  expect_io_error(code::kDiskFull, Statement::write, "full.M", [&] {
    for (int i = 0; i < 100; ++i) big.write_record(std::string(50, 'x'));
  });
}

TEST_F(UnitsTest, CloseAllUnitsEndsTheConsoleLineAndReportsFailures) {
  fs::create_symlink("/dev/full", "full.M");
  write_file("data.dat", "1\n");
  MemoryChannel in, out;
  Units units(in, out, {});
  units.open_unit(11, "data.dat", OpenStatus::must_exist);
  units.open_unit(12, "full.M", OpenStatus::may_exist).write_record("x");
  units.console_out().write_record(" line");
  std::optional<IoError> failure = units.close_all_units();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), code::kDiskFull);
  EXPECT_EQ(out.output(), "line\r\n");
  EXPECT_EQ(units.find(11), nullptr);
  EXPECT_FALSE(units.close_all_units().has_value());
  EXPECT_EQ(out.output(), "line\r\n");  // the line is ended once
}

TEST_F(UnitsTest, BlankNameTakesTheFirstArgument) {
  write_file("arg.dat", "3\n");
  MemoryChannel in, out;
  Units units(in, out, {"  arg.dat  ", "second"});
  Unit& unit =
      units.open_unit(11, std::string(24, ' '), OpenStatus::must_exist);
  EXPECT_EQ(unit.name(), "arg.dat");
  EXPECT_EQ(out.output(), "");
}

TEST_F(UnitsTest, ArgumentIsCutTo80Characters) {
  std::string name(80, 'n');
  write_file(name, "3\n");
  MemoryChannel in, out;
  Units units(in, out, {name + "tail"});
  EXPECT_EQ(units.open_unit(11, "", OpenStatus::must_exist).name(), name);
}

TEST(AskFileName, PromptRepeatsUntilANameIsGiven) {
  struct Row {
    const char* label;
    bool terminal;
    bool line_open;
    std::string expected_output;
  };
  const std::string prompt =
      "File name missing or blank - please enter file name\r\nUNIT 11? ";
  const Row rows[] = {
      {"two units, line open", false, true, "x\r\n" + prompt + "\r\n" + prompt},
      {"shared, line closed", true, false, prompt + prompt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    MemoryChannel in("   \n  name.dat  \n", row.terminal),
        out({}, row.terminal);
    Units units(in, out, {"   "});  // a blank argument leads to the prompt
    if (row.line_open) units.console_out().write_record(" x");
    EXPECT_EQ(units.ask_file_name(11), "name.dat");
    EXPECT_EQ(out.output(), row.expected_output);
    EXPECT_EQ(units.console_out().console_line_open(), row.line_open);
  }
}

TEST(AskFileName, ReplyIsCutTo79Characters) {
  MemoryChannel in(std::string(100, 'r') + "\r\n"), out;
  Units units(in, out, {});
  EXPECT_EQ(units.ask_file_name(11), std::string(79, 'r'));
}

TEST(AskFileName, EndOfInputEndsTheRun) {
  MemoryChannel in("\n \n"), out;
  Units units(in, out, {});
  expect_io_error(code::kEndOfInput, Statement::read, "CON",
                  [&] { units.ask_file_name(11); });
}

TEST(DeviceNames, ConsoleAndNull) {
  MemoryChannel in("typed\n"), out;
  Units units(in, out, {});
  Unit& con = units.open_unit(11, "CON.dat", OpenStatus::must_exist);
  EXPECT_EQ(con.name(), "CON");
  EXPECT_TRUE(con.is_console());
  EXPECT_EQ(con.get(), 't');
  con.write_record(" shown");
  EXPECT_EQ(out.output(), "shown");

  Unit& null = units.open_unit(12, "NUL", OpenStatus::may_exist);
  EXPECT_EQ(null.name(), "NUL");
  EXPECT_EQ(null.peek(), RecordSource::kEnd);
  null.write_record("gone");
  units.close_unit(12);
  // Only the exact upper-case names are devices.
  expect_io_error(code::kFileNotFound, Statement::open, "con.dat", [&] {
    units.open_unit(12, "con.dat", OpenStatus::must_exist);
  });
}

TEST_F(UnitsTest, FileIdentityTellsTheSameFile) {
  write_file("data.dat", "1\n");
  fs::create_hard_link("data.dat", "M");
  MemoryChannel in, out;
  Units units(in, out, {});
  Unit& unit = units.open_unit(11, "data.dat", OpenStatus::must_exist);
  ASSERT_TRUE(unit.file_identity().has_value());
  EXPECT_EQ(unit.file_identity(), identify_file("  M  "));
  EXPECT_FALSE(identify_file("absent").has_value());
  EXPECT_FALSE(identify_file("/dev/null").has_value());
}

}  // namespace
}  // namespace records

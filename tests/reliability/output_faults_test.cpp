// The output of all three programs through the one shared writer: each case
// runs corrsum (its results file), corrsum-count (-o) and corrsum-d2
// (--svg) against the same target, and checks the report, the status and
// what is left on disk. The attacks of another user in a sticky
// world-writable directory need root and a second user; they run with
// fs.protected_symlinks at 0 and at 1, since the programs must refuse what
// the kernel's rule would refuse whatever the setting is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"

namespace reliability {
namespace {

// d2_page: corrsum-d2's --html page, where d2 is its --svg figure.
enum class Program { corrsum, count, d2, d2_page };
constexpr Program kPrograms[] = {Program::corrsum, Program::count, Program::d2};
constexpr Program kEveryOutput[] = {Program::corrsum, Program::count,
                                    Program::d2, Program::d2_page};

const char* name_of(Program p) {
  switch (p) {
    case Program::corrsum:
      return "corrsum";
    case Program::count:
      return "corrsum-count";
    case Program::d2:
    case Program::d2_page:
      return "corrsum-d2";
  }
  return "";
}

// The report of a target that the writer refuses with `message` (strerror
// text); corrsum names its own code for it.
std::string refusal(Program p, const std::string& target,
                    const std::string& message) {
  switch (p) {
    case Program::corrsum:
      return "\r\nrun-time error F6414: OPEN(" + target +
             ")\r\n- access denied\r\n";
    case Program::count:
      return target + ": cannot write: " + message + "\n";
    case Program::d2:
    case Program::d2_page:
      return "corrsum-d2: cannot write " + target + ": " + message + "\n";
  }
  return "";
}

int refusal_status(Program p) { return p == Program::count ? 2 : 1; }

mode_t mode_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The second user that plants links and pipes: "nobody", or one made for
// the suite (and removed after it) where there is none.
class SecondUser {
 public:
  static std::optional<uid_t> uid() {
    if (const passwd* user = ::getpwnam("nobody")) return user->pw_uid;
    if (!made_ && ::geteuid() == 0 &&
        std::system("useradd -r -M -s /usr/sbin/nologin corrsum-second "
                    ">/dev/null 2>&1") == 0) {
      made_ = true;
    }
    if (const passwd* user = ::getpwnam("corrsum-second")) return user->pw_uid;
    return std::nullopt;
  }
  static void remove() {
    if (made_) (void)std::system("userdel corrsum-second >/dev/null 2>&1");
    made_ = false;
  }

 private:
  static inline bool made_ = false;
};

// fs.protected_symlinks set for the lifetime of the object, then restored.
class ProtectedSymlinks {
 public:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  explicit ProtectedSymlinks(int value) {
    std::ifstream in(kPath);
    if (!(in >> old_)) return;
    std::ofstream out(kPath);
    out << value << "\n";
    out.close();
    std::ifstream check(kPath);
    int now = -1;
    set_ = static_cast<bool>(out) && (check >> now) && now == value;
  }
  ~ProtectedSymlinks() {
    if (old_ < 0) return;
    std::ofstream out(kPath);
    out << old_ << "\n";
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  bool set() const { return set_; }

 private:
  int old_ = -1;
  bool set_ = false;
};

constexpr fs::perms kReadAndEnter =
    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

class OutputFaults : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { SecondUser::remove(); }

  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "corrsum_output_faults_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    fs::permissions(base_, fs::perms::owner_all | kReadAndEnter);
    work_ = base_ / "work";
    fs::create_directory(work_);
    fs::permissions(work_, fs::perms::all);  // the unprivileged runs write
    fs::create_directory(base_ / "bin");
    for (const char* binary :
         {CORRSUM_BINARY, CORRSUM_COUNT_BINARY, CORRSUM_D2_BINARY}) {
      const fs::path copy = base_ / "bin" / fs::path(binary).filename();
      fs::copy_file(binary, copy);
      fs::permissions(copy, fs::perms::owner_all | kReadAndEnter);
    }
    // corrsum-count's series and corrsum-d2's results file.
    std::string series;
    for (int i = 0; i < 300; ++i)
      series += std::to_string((i * 7919) % 1000) + "." +
                std::to_string(i % 10) + "\n";
    series_ = series;
    write_file(at("series.dat"), series);
    fs::copy_file(fs::path(CORRSUM_TEST_DATA) / "d2_henon.M", at("henon.M"));
    for (const char* name : {"series.dat", "henon.M"})
      fs::permissions(at(name), fs::perms::owner_all | kReadAndEnter);
    ::umask(002);
  }
  void TearDown() override {
    ::umask(022);
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(base_, ignored)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all,
                        fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(base_, ignored);
  }

  fs::path at(const std::string& name) const { return work_ / name; }

  // The options that make `p` write `target` (relative to the working
  // directory, a name ending in ".M" so that corrsum derives it from its
  // data file, which is put beside it).
  ProcessOptions options_for(Program p, const std::string& target) {
    ProcessOptions options;
    options.directory = work_;
    options.timeout = std::chrono::seconds(20);
    options.binary = (base_ / "bin" / name_of(p)).string();
    switch (p) {
      case Program::corrsum: {
        const std::string data = target.substr(0, target.size() - 2) + ".dat";
        std::error_code ignored;
        if (!fs::exists(at(data), ignored) &&
            fs::is_directory(at(data).parent_path(), ignored)) {
          write_file(at(data), "1.\n2.\n3.\n4.\n5.\n");
        }
        options.input = data + "\n1\n1 2\n";
        break;
      }
      case Program::count:
        options.arguments = {"series.dat", "-m", "1", "10", "-o", target};
        break;
      case Program::d2:
        options.arguments = {"henon.M", "--svg", target};
        break;
      case Program::d2_page:
        options.arguments = {"henon.M", "--html", target};
        break;
    }
    return options;
  }

  ProcessResult run(Program p, const std::string& target,
                    bool unprivileged = false,
                    std::optional<rlim_t> file_size_limit = std::nullopt) {
    ProcessOptions options = options_for(p, target);
    options.unprivileged = unprivileged;
    options.file_size_limit = file_size_limit;
    ProcessResult result = run_process(options);
    EXPECT_FALSE(result.timed_out) << "the run did not end";
    return result;
  }

  // A directory of mode 1777 (as /tmp), owned by `owner`.
  fs::path sticky_directory(const std::string& name, uid_t owner) {
    fs::create_directory(at(name));
    EXPECT_EQ(::chown(at(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    fs::permissions(at(name), fs::perms::all | fs::perms::sticky_bit);
    return at(name);
  }

  fs::path base_;
  fs::path work_;
  std::string series_;
};

// Another user plants a link, a pipe or a file in a sticky world-writable
// directory that root writes into: the kernel's rules refuse to follow such
// a link or to open such a file, and so must each program, whatever
// fs.protected_symlinks says; nothing is written or created where the link
// points, and the planted file gets nothing. A link of the user's own,
// or of the directory's owner, is followed.
TEST_F(OutputFaults, PlantedLinksAndPipesInASharedDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  const std::optional<uid_t> other = SecondUser::uid();
  if (!other) GTEST_SKIP() << "no second user, and useradd failed";
  const uid_t me = ::geteuid();

  struct Row {
    const char* label;
    // Plants the trap (as the second user where it says so); returns the
    // target to name.
    std::function<std::string()> plant;
    bool refused;
    std::string err_name;  // the name in the refusal (default: the target)
  };
  const fs::path victim = base_ / "victim";
  const std::string precious = "precious, root's only\n";
  const auto reset_victim = [&] {
    std::error_code ignored;
    fs::remove_all(victim, ignored);
    fs::create_directory(victim);
    fs::permissions(victim, fs::perms::owner_all);
    write_file(victim / "important.txt", precious);
    write_file(victim / "out.dat", "1.\n2.\n3.\n4.\n5.\n");
  };
  const auto planted_link = [&](const fs::path& to, const fs::path& link,
                                uid_t owner) {
    fs::create_symlink(to, link);
    EXPECT_EQ(::lchown(link.c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  const Row rows[] = {
      {"a link to root's file",
       [&] {
         sticky_directory("shared", me);
         planted_link(victim / "important.txt", at("shared/out.M"), *other);
         return std::string("shared/out.M");
       },
       true, ""},
      {"a dangling link into root's directory",
       [&] {
         sticky_directory("shared", me);
         planted_link(victim / "new.txt", at("shared/out.M"), *other);
         return std::string("shared/out.M");
       },
       true, ""},
      {"a link to root's directory, as a directory on the way",
       [&] {
         sticky_directory("shared", me);
         planted_link(victim, at("shared/d"), *other);
         return std::string("shared/d/out.M");
       },
       true, "shared/d/out."},
      {"a pipe of the other user (nobody reads it)",
       [&] {
         sticky_directory("shared", me);
         EXPECT_EQ(::mkfifo(at("shared/out.M").c_str(), 0666), 0);
         EXPECT_EQ(::chown(at("shared/out.M").c_str(), *other,
                           static_cast<gid_t>(-1)),
                   0);
         return std::string("shared/out.M");
       },
       true, ""},
      {"a regular file of the other user, as a mailbox for root's output",
       [&] {
         sticky_directory("shared", me);
         write_file(at("shared/out.M"), "theirs\n");
         EXPECT_EQ(::chown(at("shared/out.M").c_str(), *other,
                           static_cast<gid_t>(-1)),
                   0);
         fs::permissions(at("shared/out.M"), fs::perms::all);
         return std::string("shared/out.M");
       },
       true, ""},
      {"root's own link there: followed",
       [&] {
         sticky_directory("shared", me);
         planted_link(victim / "important.txt", at("shared/out.M"), me);
         return std::string("shared/out.M");
       },
       false, ""},
      {"a link of the directory's owner: followed",
       [&] {
         sticky_directory("theirs", *other);
         write_file(at("theirs/out.dat"), "1.\n2.\n3.\n4.\n5.\n");
         planted_link(victim / "important.txt", at("theirs/out.M"), *other);
         return std::string("theirs/out.M");
       },
       false, ""},
      {"a link of the user in the user's own directory: followed",
       [&] {
         fs::create_directory(at("mine"));
         planted_link(victim / "important.txt", at("mine/out.M"), me);
         return std::string("mine/out.M");
       },
       false, ""},
  };
  bool ran = false;
  for (int setting : {0, 1}) {
    ProtectedSymlinks sysctl(setting);
    if (!sysctl.set()) {
      std::cout << "skipped: fs.protected_symlinks=" << setting
                << ": /proc/sys/fs/protected_symlinks is not writable\n";
      continue;
    }
    ran = true;
    for (const Row& row : rows) {
      for (Program p : kEveryOutput) {
        SCOPED_TRACE(testing::Message()
                     << "protected_symlinks=" << setting << ", " << row.label
                     << ", " << name_of(p));
        reset_victim();
        const std::string target = row.plant();
        const std::set<std::string> victim_before = names_in(victim);
        ProcessResult result = run(p, target);
        if (row.refused) {
          EXPECT_EQ(result.status, refusal_status(p)) << result.err;
          if (p == Program::corrsum && !row.err_name.empty()) {
            // The data file beside it is refused by the kernel under
            // protected_symlinks=1, the results file by corrsum under 0.
            EXPECT_TRUE(result.err.starts_with(
                "\r\nrun-time error F6414: OPEN(" + row.err_name))
                << result.err;
          } else {
            EXPECT_EQ(result.err, refusal(p, target, "Permission denied"));
          }
          EXPECT_EQ(read_file(victim / "important.txt"), precious);
          EXPECT_EQ(names_in(victim), victim_before);
          if (fs::is_regular_file(fs::symlink_status(at(target)))) {
            EXPECT_EQ(read_file(at(target)), "theirs\n");
          }
        } else {
          EXPECT_EQ(result.status, 0) << result.err;
          EXPECT_NE(read_file(victim / "important.txt"), precious);
          EXPECT_TRUE(fs::is_symlink(at(target)));
          EXPECT_EQ(names_in(victim), victim_before);
        }
        // No temporary file stays anywhere.
        for (const auto& entry : fs::recursive_directory_iterator(
                 work_, fs::directory_options::none)) {
          EXPECT_FALSE(entry.path().filename().string().starts_with(".out.M"))
              << entry.path();
        }
        std::error_code ignored;
        for (const char* dir : {"shared", "theirs", "mine"})
          fs::remove_all(at(dir), ignored);
      }
    }
  }
  // A hard link to root's file, which the other user may make where
  // fs.protected_hardlinks is 0: the name is replaced, never the file it
  // shares with the victim.
  for (Program p : kEveryOutput) {
    SCOPED_TRACE(testing::Message() << "a hard link, " << name_of(p));
    reset_victim();
    sticky_directory("shared", me);
    fs::create_hard_link(victim / "important.txt", at("shared/out.M"));
    ProcessResult result = run(p, "shared/out.M");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(victim / "important.txt"), precious);
    EXPECT_NE(read_file(at("shared/out.M")), precious);
    std::set<std::string> left = names_in(at("shared"));
    left.erase("out.dat");  // corrsum's series
    EXPECT_EQ(left, std::set<std::string>{"out.M"});
    std::error_code ignored;
    fs::remove_all(at("shared"), ignored);
  }
  if (!ran) GTEST_SKIP() << "fs.protected_symlinks cannot be set";
}

// The target itself: what each program does with it, the same for all
// three where the writer decides.
TEST_F(OutputFaults, Targets) {
  // A mode-0444 file that the user may not write: refused, never replaced.
  write_file(at("ro.M"), "old\n");
  fs::permissions(at("ro.M"), fs::perms::owner_read | fs::perms::group_read |
                                  fs::perms::others_read);
  ASSERT_TRUE(access_denied(at("ro.M"), W_OK))
      << "the denial would not be real";
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    ProcessResult result = run(p, "ro.M", true);
    EXPECT_EQ(result.status, refusal_status(p));
    EXPECT_EQ(result.err,
              p == Program::corrsum
                  ? "\r\nrun-time error F6421: WRITE(ro.M)\r\n- write "
                    "permission denied\r\n"
                  : refusal(p, "ro.M", "Permission denied"));
    EXPECT_EQ(read_file(at("ro.M")), "old\n");
    EXPECT_EQ(mode_of(at("ro.M")), 0444u);
  }
  // A directory.
  fs::create_directory(at("adir.M"));
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    ProcessResult result = run(p, "adir.M");
    EXPECT_EQ(result.status, refusal_status(p));
    EXPECT_EQ(result.err, refusal(p, "adir.M", "Is a directory"));
    EXPECT_TRUE(names_in(at("adir.M")).empty());
  }
  // The user's own link to a file in a subdirectory: that file receives the
  // content, with its bits, and the link stays.
  fs::create_directory(at("sub"));
  fs::create_symlink("sub/real.M", at("link.M"));
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    write_file(at("sub/real.M"), "old\n");
    ASSERT_EQ(::chmod(at("sub/real.M").c_str(), 0600), 0);
    ProcessResult result = run(p, "link.M");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(at("link.M")));
    EXPECT_NE(read_file(at("sub/real.M")), "old\n");
    EXPECT_EQ(mode_of(at("sub/real.M")), 0600u);
    EXPECT_EQ(names_in(at("sub")), std::set<std::string>{"real.M"});
  }
  // A link to /dev/stdout (a link of /proc that only the kernel can
  // follow): written directly into the pipe the process holds.
  fs::create_symlink("/dev/stdout", at("stdout.M"));
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    ProcessResult result = run(p, "stdout.M");
    EXPECT_EQ(result.status, 0) << result.err;
    const char* piece = p == Program::corrsum ? "ceps=["
                        : p == Program::count ? "\"program\": \"corrsum-count\""
                                              : "<svg";
    EXPECT_NE(result.out.find(piece), std::string::npos) << result.out;
    EXPECT_TRUE(fs::is_symlink(at("stdout.M")));
  }
  // Permission bits: the replaced file's kept, a new file's from the umask
  // (002 here): rw-rw-r--, except corrsum's rw-r--r--.
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    for (mode_t mode : {0600u, 0640u, 0664u}) {
      write_file(at("old.M"), "old\n");
      ASSERT_EQ(::chmod(at("old.M").c_str(), mode), 0);
      ProcessResult result = run(p, "old.M");
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(read_file(at("old.M")), "old\n");
      EXPECT_EQ(mode_of(at("old.M")), mode);
    }
    fs::remove(at("new.M"));
    ProcessResult result = run(p, "new.M");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(mode_of(at("new.M")), p == Program::corrsum ? 0644u : 0664u);
  }
}

// The input named as the output, through a link: refused by each program
// before anything is written; the input stays.
TEST_F(OutputFaults, InputAsOutputIsRefused) {
  fs::create_symlink("series.dat", at("alias.dat"));
  fs::create_symlink("series.dat", at("alias.M"));
  fs::create_symlink("henon.M", at("alias_h.M"));
  const std::string henon = read_file(at("henon.M"));
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    ProcessResult result = run(p, p == Program::d2 ? "alias_h.M" : "alias.M");
    EXPECT_EQ(result.status, p == Program::corrsum ? 1 : 2) << result.err;
    const std::string expected =
        p == Program::corrsum
            ? "\r\nrun refused: the results file \"alias.M\" is the data file "
              "itself; writing it would destroy the data\r\n"
        : p == Program::count
            ? "corrsum-count: the output alias.M is the input series.dat; "
              "writing it would destroy the input\n"
            : "corrsum-d2: the figure alias_h.M is the input henon.M; "
              "writing it would destroy the input\n";
    EXPECT_EQ(result.err, expected);
    EXPECT_EQ(read_file(at("series.dat")), series_);
    EXPECT_EQ(read_file(at("henon.M")), henon);
  }
  // corrsum-count x.dat -o x.dat, the plain case.
  ProcessOptions options = options_for(Program::count, "series.dat");
  ProcessResult result = run_process(options);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err,
            "corrsum-count: the output series.dat is the input series.dat; "
            "writing it would destroy the input\n");
  EXPECT_EQ(read_file(at("series.dat")), series_);

  // The input named through standard input or standard output: "-o
  // /dev/stdin" appended the counts to the series (and, from a pipe, held
  // its writing end open, so that the read never ended), and "prog data
  // >> data" appended the report to the data.
  const std::string series = at("series.dat").string();
  const std::string count = (base_ / "bin" / name_of(Program::count)).string();
  const std::string d2 = (base_ / "bin" / name_of(Program::d2)).string();
  struct Row {
    const char* label;
    std::string binary;
    std::vector<std::string> arguments;
    std::string stdin_path;   // empty: the series through a pipe
    std::string stdout_path;  // empty: a pipe
    std::string err;
  };
  const std::string tail = "; writing it would destroy the input\n";
  const Row rows[] = {
      {"-o /dev/stdin, the series as standard input",
       count,
       {"-", "-m", "1", "2", "-o", "/dev/stdin"},
       series,
       "",
       "corrsum-count: the output /dev/stdin is the input (standard input)" +
           tail},
      {"-o /proc/self/fd/0, a pipe as standard input",
       count,
       {"-", "-m", "1", "2", "-o", "/proc/self/fd/0"},
       "",
       "",
       "corrsum-count: the output /proc/self/fd/0 is the input (standard "
       "input)" +
           tail},
      {"standard input and standard output the series",
       count,
       {"-", "-m", "1", "2"},
       series,
       series,
       "corrsum-count: the output (standard output) is the input (standard "
       "input)" +
           tail},
      {"standard output the series named",
       count,
       {"series.dat", "-m", "1", "2"},
       "-",
       series,
       "corrsum-count: the output (standard output) is the input series.dat" +
           tail},
      {"standard output the counts",
       d2,
       {"henon.M"},
       "-",
       at("henon.M").string(),
       "corrsum-d2: the output (standard output) is the input henon.M" + tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ProcessOptions o;
    o.directory = work_;
    o.timeout = std::chrono::seconds(20);
    o.binary = row.binary;
    o.arguments = row.arguments;
    o.stdin_path = row.stdin_path == "-" ? "" : row.stdin_path;
    if (row.stdin_path.empty()) o.input = series_;
    o.stdout_path = row.stdout_path;
    const ProcessResult r = run_process(o);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(read_file(at("series.dat")), series_);
    EXPECT_EQ(read_file(at("henon.M")), henon);
  }
}

// No room (a file-size limit, SIGXFSZ ignored) and a pipe whose reader goes
// away (SIGPIPE ignored): a write failure with its report and status, the
// previous file kept, no temporary file left.
TEST_F(OutputFaults, WritesThatFail) {
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    for (bool previous : {false, true}) {
      std::error_code ignored;
      fs::remove(at("lim.M"), ignored);
      if (previous) write_file(at("lim.M"), "old\n");
      ProcessResult result = run(p, "lim.M", false, 1024);
      EXPECT_EQ(result.status, refusal_status(p)) << result.err;
      EXPECT_EQ(result.err,
                p == Program::corrsum
                    ? "\r\nrun-time error F6422: WRITE(lim.M)\r\n- no space "
                      "left on device\r\n"
                    : refusal(p, "lim.M", "File too large"));
      if (previous) {
        EXPECT_EQ(read_file(at("lim.M")), "old\n");
      } else {
        EXPECT_FALSE(fs::exists(at("lim.M")));
      }
      for (const std::string& name : names_in(work_))
        EXPECT_FALSE(name.starts_with(".lim.M")) << name;
    }
  }
  // A named pipe smaller than the output, whose reader leaves once the
  // first bytes have arrived.
  for (Program p : kPrograms) {
    SCOPED_TRACE(name_of(p));
    std::error_code ignored;
    fs::remove(at("pipe.M"), ignored);
    LeavingReader reader(at("pipe.M"));
    ASSERT_TRUE(reader.ready());
    ProcessResult result = run(p, "pipe.M");
    reader.wait();
    EXPECT_EQ(result.status, refusal_status(p)) << result.err;
    EXPECT_EQ(result.err,
              p == Program::corrsum
                  ? "\r\nrun-time error F6422: WRITE(pipe.M)\r\n- no space "
                    "left on device\r\n"
                  : refusal(p, "pipe.M", "Broken pipe"));
  }
}

// corrsum-count's standard output whose reader has gone.
TEST_F(OutputFaults, CountStandardOutputWithoutReader) {
  ProcessOptions options;
  options.binary = "/bin/bash";
  options.directory = work_;
  // The series arrives after the reader (true) has gone.
  options.arguments = {
      "-c",
      "{ sleep 0.5; cat series.dat; } | \"$0\" - -m 1 10 2>err.txt | true; "
      "echo \"status ${PIPESTATUS[1]}\"; cat err.txt",
      (base_ / "bin" / "corrsum-count").string()};
  ProcessResult result = run_process(options);
  EXPECT_EQ(result.out,
            "status 2\nstandard output: cannot write: Broken pipe\n");
}

// The name, in `dir`, of the file that process `pid` writes its output
// into: "#INODE (deleted)" for a file without a name yet, ".sig.M.XXXXXX"
// for a temporary one; empty while it has none open.
std::string output_of(pid_t pid, const fs::path& dir) {
  const std::string here = dir.string() + "/";
  std::error_code error;
  for (const auto& fd :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(fd.path(), unreadable).string();
    if (unreadable || !target.starts_with(here)) continue;
    const std::string base = target.substr(here.size());
    if (base.starts_with(".sig.M.") || base.starts_with("#")) return base;
  }
  return {};
}

// An ending signal while the output is being made: the previous file
// stays, nothing new is left, and the program ends by that signal. The
// content has no name until it is complete, so even SIGKILL (the hard CPU
// limit of ulimit -t, the out-of-memory killer) leaves nothing; SIGXCPU is
// the soft CPU limit. corrsum writes its results file only after the
// counting; units_test ends it there.
TEST_F(OutputFaults, EndingSignalsRemoveTheTemporaryFile) {
  ASSERT_EQ(::mkfifo(at("never.dat").c_str(), 0644), 0);
  // Where the file system can make a file without a name, the programs do.
  const int probe =
      ::open(work_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed_possible = probe >= 0;
  if (probe >= 0) ::close(probe);
  for (Program p : {Program::count, Program::d2}) {
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXCPU, SIGKILL}) {
      SCOPED_TRACE(testing::Message() << name_of(p) << ", signal " << sig);
      write_file(at("sig.M"), "old\n");
      // The input is a pipe nobody writes to: the run waits with its
      // temporary file made.
      std::vector<std::string> words = {
          (base_ / "bin" / name_of(p)).string(), "never.dat",
          p == Program::d2 ? "--svg" : "-o", "sig.M"};
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (::chdir(work_.c_str()) != 0) ::_exit(120);
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);  // SIGQUIT would dump one
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXCPU})
          ::signal(s, SIG_DFL);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      std::string made;
      for (int tries = 0; tries < 1000 && made.empty(); ++tries) {
        made = output_of(pid, work_);
        if (made.empty())
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_FALSE(made.empty()) << "no output open while waiting";
      // A temporary file that has a name cannot outlive SIGKILL.
      const bool unnamed = made.starts_with("#");
      EXPECT_TRUE(unnamed || !unnamed_possible) << made;
      ::kill(pid, sig);
      int raw = 0;
      ::waitpid(pid, &raw, 0);
      EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << raw;
      EXPECT_EQ(read_file(at("sig.M")), "old\n");
      if (sig == SIGKILL && !unnamed) continue;
      for (const std::string& name : names_in(work_))
        EXPECT_FALSE(name.starts_with(".sig.M")) << name;
    }
  }
}

}  // namespace
}  // namespace reliability

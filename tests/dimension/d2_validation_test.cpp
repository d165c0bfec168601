// corrsum-d2 as a program: its command line, its errors, and estimates on
// series of known dimension counted by the real corrsum binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "version.h"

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

// The first five columns of corrsum-d2's --csv: the level, its edge and
// the counts, without the estimates that follow them.
std::string counts_only(const std::string& csv) {
  std::istringstream in(csv);
  std::string line, out;
  while (std::getline(in, line)) {
    std::size_t cut = 0;
    for (int i = 0; i < 5; ++i) cut = line.find(',', cut) + 1;
    out += line.substr(0, cut) + "\n";
  }
  return out;
}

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

// The options of a --json "run", written out for the command line ("%.17g"
// gives the range back to the bit).
std::string fmt_args(const nlohmann::json& run) {
  std::string out;
  char buffer[64];
  if (!run.at("range").is_null()) {
    std::snprintf(buffer, sizeof buffer, " --range %.17g %.17g",
                  run["range"][0].get<double>(), run["range"][1].get<double>());
    out += buffer;
  }
  if (!run.at("dims").is_null()) {
    out += " --dims " + std::to_string(run["dims"][0].get<int>()) + " " +
           std::to_string(run["dims"][1].get<int>());
  }
  if (run.at("two_sided").get<bool>()) out += " --two-sided";
  return out;
}

TEST_F(CommandLine, HelpAndUsageErrors) {
  const Outcome help = shell(dir_, d2() + " --help");
  EXPECT_EQ(help.status, 0);
  // One file a run, as the usage says.
  EXPECT_NE(help.out.find("\nUsage: corrsum-d2 [OPTIONS] FILE\n"),
            std::string::npos)
      << help.out;
  struct Row {
    const char* args;
    const char* message;
  };
  const std::vector<Row> rows = {
      // arguments                   start of the error line
      {"", "corrsum-d2: no results file named"},
      {"henon.M --bogus",
       "corrsum-d2: The following argument was not expected: --bogus"},
      {"henon.M --range 0.1",
       "corrsum-d2: --range: At least 2 required but received 1"},
      {"henon.M --range 0x1 0.5", "corrsum-d2: --range needs two numbers"},
      {"henon.M --range inf 0.5", "corrsum-d2: --range needs two numbers"},
      {"henon.M --dims 1.0 3", "corrsum-d2: --dims needs two whole numbers"},
      {"henon.M --data henon.M --theiler 1e3",
       "corrsum-d2: --theiler needs a whole number 0 to 99999, got 1e3"},
      {"henon.M --data henon.M --theiler 100000",
       "corrsum-d2: --theiler needs a whole number 0 to 99999"},
      {"henon.M --theiler 3", "corrsum-d2: --data and --theiler go together"},
      {"henon.M --csv --json", "corrsum-d2: --csv and --json exclude each"},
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
  EXPECT_EQ(r.out.rfind("dimension,level,r_over_rmax,count,pairs_below,C,"
                        "slope_to_next,slope_one_doubling,in_range\n",
                        0),
            0u);
  // Rows of the range given and the dimensions given are marked.
  const auto row_end = [&](const std::string& start) {
    const std::size_t at = r.out.find("\n" + start);
    return at == std::string::npos
               ? std::string()
               : r.out.substr(r.out.find('\n', at + 1) - 2, 2);
  };
  EXPECT_EQ(row_end("4,30,"), ",1");
  EXPECT_EQ(row_end("8,47,"), ",1");
  EXPECT_EQ(row_end("3,30,"), ",0");
  EXPECT_EQ(row_end("4,21,"), ",0");
  EXPECT_EQ(r.out.find('#'), std::string::npos);
}

// --json's "run" holds what the estimate was made with: the options read
// back from it give the same estimate again.
TEST_F(CommandLine, TheJsonSaysHowToRepeatTheRun) {
  const Outcome first =
      shell(dir_, d2() + " henon.M --json --range 0.01 0.1 --dims 4 8");
  ASSERT_EQ(first.status, 0) << first.err;
  const nlohmann::json doc = nlohmann::json::parse(first.out);
  const nlohmann::json& run = doc.at("run");
  EXPECT_EQ(run.at("program"), "corrsum-d2");
  EXPECT_EQ(run.at("version"), CORRSUM_VERSION);
  EXPECT_EQ(run.at("input"), "henon.M");
  EXPECT_EQ(run.at("dims"), nlohmann::json({4, 8}));
  EXPECT_TRUE(run.at("data").is_null() && run.at("theiler").is_null());
  EXPECT_EQ(run.at("two_sided"), false);
  const nlohmann::json& counts = run.at("counts");
  EXPECT_EQ(counts.at("format"), "results file");
  EXPECT_EQ(counts.at("lag"), 1);
  EXPECT_EQ(counts.at("dims"), nlohmann::json({1, 10}));
  EXPECT_EQ(counts.at("theiler"), 0);
  // The range as given, to the bit.
  const std::string again = fmt_args(run);
  const Outcome second = shell(dir_, d2() + " henon.M --json" + again);
  ASSERT_EQ(second.status, 0) << second.err << again;
  EXPECT_EQ(nlohmann::json::parse(second.out).at("d2"), doc.at("d2"));
  // Without options, nulls.
  const Outcome plain = shell(dir_, d2() + " henon.M --json");
  const nlohmann::json bare = nlohmann::json::parse(plain.out).at("run");
  EXPECT_TRUE(bare.at("range").is_null() && bare.at("dims").is_null() &&
              bare.at("dt").is_null());
}

// ------------------------------------------------------- files and names

using Files = TempDir;

// Starts corrsum-d2 directly (so SIGINT keeps its default action) with its
// output in files of the directory.
pid_t spawn_d2(const fs::path& dir, const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    const int out = open("spawn.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(121);
    std::vector<char*> argv;
    std::string binary = CORRSUM_D2_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".fig.svg.", 0) == 0) found.push_back(name);
  }
  return found;
}

TEST_F(Files, LongAndOddNamesAreEscapedInTheFigure) {
  // About 600 bytes of name: 100 ampersands, quotes, a byte that is not
  // UTF-8 and a control byte, in nested directories.
  const std::string amps(100, '&');
  const fs::path sub = fs::path(amps) / std::string("x\"<'>\xFF\x01y") /
                       std::string(200, 'n') / std::string(200, 'm');
  fs::create_directories(dir_ / sub);
  fs::copy_file(dir_ / "henon.M", dir_ / sub / "h.M");
  std::string quoted = "'";
  for (const char c : (sub / "h.M").string()) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  const Outcome r = shell(dir_, d2() + " " + quoted + "' --svg fig.svg");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string svg = slurp(dir_ / "fig.svg");
  EXPECT_EQ(svg.find('\0'), std::string::npos);
  EXPECT_EQ(svg.find("\xFF"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  std::string escaped;
  for (int i = 0; i < 100; ++i) escaped += "&amp;";
  escaped += "/x&quot;&lt;&apos;&gt;\xEF\xBF\xBD\xEF\xBF\xBDy/";
  EXPECT_NE(svg.find("<title>" + escaped), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

TEST_F(Files, FigureTargetsThatAreNotRegularFilesAreWrittenInPlace) {
  // A device stays the device.
  const Outcome null = shell(dir_, d2() + " henon.M --svg /dev/null");
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // A pipe stays a pipe, and its reader gets the figure.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  const Outcome pipe =
      shell(dir_, "cat fifo > got.svg & " + d2() +
                      " henon.M --svg fifo > /dev/null; st=$?; wait; exit $st");
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_EQ(slurp(dir_ / "got.svg").rfind("<?xml", 0), 0u);
  // A pipe whose reader has gone: a write error, not death by SIGPIPE.
  const Outcome gone =
      shell(dir_, "(exec 3<fifo; exec 3<&-) & " + d2() +
                      " henon.M --svg fifo > /dev/null; st=$?; wait; exit $st");
  EXPECT_EQ(gone.status, 1) << gone.err;
  EXPECT_EQ(gone.err.rfind("corrsum-d2: cannot write fifo: ", 0), 0u)
      << gone.err;
}

TEST_F(Files, SymbolicLinksAreFollowedToTheFileTheyName) {
  std::ofstream(dir_ / "real.svg") << "old";
  fs::permissions(dir_ / "real.svg", fs::perms(0640));
  fs::create_symlink("real.svg", dir_ / "link1.svg");
  fs::create_symlink("link1.svg", dir_ / "link2.svg");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("../absent.svg", dir_ / "sub" / "dangling.svg");
  for (const char* target : {"link2.svg", "sub/dangling.svg"}) {
    SCOPED_TRACE(target);
    const Outcome r = shell(dir_, d2() + " henon.M --svg " + target);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "link1.svg"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2.svg"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "dangling.svg"));
  EXPECT_EQ(slurp(dir_ / "real.svg").rfind("<?xml", 0), 0u);
  EXPECT_EQ(slurp(dir_ / "absent.svg").rfind("<?xml", 0), 0u);
  // The file keeps its mode.
  EXPECT_EQ(fs::status(dir_ / "real.svg").permissions(), fs::perms(0640));
  fs::create_symlink("loop2.svg", dir_ / "loop1.svg");
  fs::create_symlink("loop1.svg", dir_ / "loop2.svg");
  const Outcome loop = shell(dir_, d2() + " henon.M --svg loop1.svg");
  EXPECT_EQ(loop.status, 1);
  EXPECT_EQ(loop.err, "corrsum-d2: cannot write loop1.svg: " +
                          std::string(std::strerror(ELOOP)) + "\n");
}

// The files in `dir` that process `pid` holds open: its figure while it is
// made has no name there ("#INODE (deleted)") or a temporary one.
std::vector<std::string> open_in(pid_t pid, const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code error;
  const std::string here = dir.string() + "/";
  for (const auto& e :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(e.path(), unreadable).string();
    if (unreadable || target.rfind(here, 0) != 0) continue;
    const std::string name = target.substr(here.size());
    if (name.rfind("#", 0) == 0 || name.rfind(".fig.svg.", 0) == 0)
      found.push_back(name);
  }
  return found;
}

TEST_F(Files, InterruptedRunLeavesNoTemporaryFigure) {
  // The input is a pipe nobody writes to: the run waits with its figure
  // open.
  ASSERT_EQ(mkfifo((dir_ / "in.M").c_str(), 0644), 0);
  std::ofstream(dir_ / "fig.svg") << "old figure";
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const pid_t pid = spawn_d2(dir_, {"in.M", "--svg", "fig.svg"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && open_in(pid, dir_).empty(); ++i) usleep(10000);
    EXPECT_EQ(open_in(pid, dir_).size(), 1u);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
    EXPECT_TRUE(temporaries(dir_).empty());
    EXPECT_EQ(slurp(dir_ / "fig.svg"), "old figure");
  }
}

TEST_F(Files, InputsThatCannotBeReadGiveOneLineAndStatus2) {
  fs::create_directory(dir_ / "adir");
  // A sparse file just over the limit, and endless inputs.
  { std::ofstream(dir_ / "huge.M"); }
  fs::resize_file(dir_ / "huge.M", (std::uintmax_t{64} << 20) + 1);
  struct Row {
    const char* input;
    std::string error;
  };
  const std::string too_large =
      ": larger than 64 MiB, more than any results or count file; not read\n";
  const std::vector<Row> rows = {
      {"adir", "adir: is a directory, not a file\n"},
      {"/proc/self/mem", "/proc/self/mem: cannot read: " +
                             std::string(std::strerror(EIO)) + "\n"},
      {"/dev/zero", "/dev/zero" + too_large},
      {"huge.M", "huge.M" + too_large},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const Outcome r = shell(dir_, d2() + " " + row.input + " --svg fig.svg");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, row.error);
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(dir_ / "fig.svg"));
    EXPECT_TRUE(temporaries(dir_).empty());
  }
  // An endless pipe ends too.
  const Outcome pipe = shell(dir_, "yes | " + d2() + " /dev/stdin");
  EXPECT_EQ(pipe.status, 2);
  EXPECT_EQ(pipe.err, "/dev/stdin" + too_large);
}

TEST_F(Files, StatusSaysWhatFailed) {
  // Standard output full: status 3, and the figure is there.
  const Outcome full = shell(dir_, d2() + " henon.M --svg fig.svg >/dev/full");
  EXPECT_EQ(full.status, 3);
  EXPECT_EQ(full.err, "corrsum-d2: cannot write standard output: " +
                          std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_EQ(slurp(dir_ / "fig.svg").rfind("<?xml", 0), 0u);
  const Outcome help = shell(dir_, d2() + " --help >/dev/full");
  EXPECT_EQ(help.status, 3);
  // A value that is an option is refused, and no file named after it made.
  struct Row {
    const char* args;
    const char* message;
  };
  for (const Row& row : std::vector<Row>{
           {"henon.M --svg --csv", "--svg needs 1 value, not option --csv"},
           {"henon.M --svg -x", "--svg needs 1 value, not option -x"},
           {"henon.M --range 0.1 --csv", "--range: At least 2 required"}}) {
    SCOPED_TRACE(row.args);
    const Outcome r = shell(dir_, d2() + " " + row.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"fig.svg", "henon.M"}));
  // The figure may not be the input: it would destroy it.
  fs::create_symlink("henon.M", dir_ / "alias.svg");
  const Outcome self = shell(dir_, d2() + " henon.M --svg alias.svg");
  EXPECT_EQ(self.status, 2);
  EXPECT_EQ(self.err,
            "corrsum-d2: the figure alias.svg is the input henon.M; writing it "
            "would destroy the input\n");
  EXPECT_EQ(slurp(dir_ / "henon.M").rfind(" lag = [", 0), 0u);
  fs::remove(dir_ / "alias.svg");
  const Outcome version = shell(dir_, d2() + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("corrsum-d2 ") + CORRSUM_VERSION + "\n");
}

// ------------------------------------------------------------ validation

struct Series {
  const char* kind;
  int lag;
  int dim1;
  int dim2;
  int theiler;       // the window, 0 for none
  double published;  // 0 for "none"
  double tolerance;  // what 5000 values can reach; see docs/dimension.md
  int seed = 0;      // make_series.py --seed, 0 for the system's own orbit
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Series& series, std::ostream* out) {
  *out << series.kind;
  if (series.seed != 0) *out << " seed " << series.seed;
}

class Validation : public TempDir,
                   public ::testing::WithParamInterface<Series> {
 protected:
  // corrsum on the generated series, then corrsum-d2 --json.
  nlohmann::json run_series(const Series& s) {
    const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
    const std::string name = std::string(s.kind) + ".dat";
    Outcome gen =
        shell(dir_, "/usr/bin/python3 '" + tools + "/make_series.py' " +
                        s.kind + " 5000" +
                        (s.seed != 0 ? " --seed " + std::to_string(s.seed)
                                     : std::string()) +
                        " > " + name);
    EXPECT_EQ(gen.status, 0) << gen.err;
    Outcome count =
        shell(dir_, "printf '" + name + "\\n" + std::to_string(s.lag) + "\\n" +
                        std::to_string(s.dim1) + " " + std::to_string(s.dim2) +
                        "\\n' | '" + CORRSUM_BINARY + "'");
    EXPECT_EQ(count.status, 0) << count.err;
    const std::string results = std::string(s.kind) + ".M";
    EXPECT_TRUE(fs::exists(dir_ / results));
    std::string args = " " + results + " --json";
    if (s.theiler > 0) {
      args += " --data " + name + " --theiler " + std::to_string(s.theiler);
    }
    Outcome est = shell(dir_, d2() + args);
    EXPECT_EQ(est.status, 0) << est.err;
    return nlohmann::json::parse(est.out);
  }
};

TEST_P(Validation, MatchesPublishedDimensionAndIntervalCoversIt) {
  const Series& s = GetParam();
  const nlohmann::json j = run_series(s);
  const nlohmann::json& d2 = j["d2"];
  ASSERT_FALSE(d2["value"].is_null()) << d2["reason"];
  EXPECT_NEAR(d2["value"].get<double>(), s.published, s.tolerance) << j;
  EXPECT_LE(d2["interval"][0].get<double>(), s.published) << j;
  EXPECT_GE(d2["interval"][1].get<double>(), s.published) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Attractors, Validation,
    ::testing::Values(
        // kind         lag dims   window published tolerance
        Series{"henon", 1, 1, 10, 0, 1.21, 0.06},
        Series{"lorenz", 2, 1, 10, 10, 2.05, 0.12},
        // A one-dimensional map; its set's ripple is averaged over.
        Series{"logistic", 1, 1, 10, 0, 0.500, 0.04},
        // A two-dimensional map, biased high by the upper half of the
        // dimensions before saturation chose them.
        Series{"lozi", 1, 1, 10, 0, 1.39, 0.08},
        // A delay equation, sampled densely: the window takes out the
        // pairs along the trajectory.
        Series{"mackey-glass-17", 11, 1, 10, 50, 1.95, 0.12},
        // A closed curve whose slopes fall towards the top of the set.
        Series{"sine", 4, 1, 10, 16, 1.0, 0.05},
        // A map whose y needs a few dimensions to unfold; with seed 1 the
        // longest range that suits all saturated dimensions gives 1.55,
        // a value none of them shows over its own range (1.34 to 1.43).
        Series{"kaplan-yorke", 1, 1, 10, 0, 1.42, 0.08},
        Series{"kaplan-yorke", 1, 1, 10, 0, 1.42, 0.08, 1}),
    [](const auto& info) {
      std::string name = info.param.kind;
      std::replace(name.begin(), name.end(), '-', '_');
      if (info.param.seed != 0)
        name += "_seed" + std::to_string(info.param.seed);
      return name;
    });

// The same series counted by corrsum (a results file) and by corrsum-count
// --corrsum (a count file): the same counts, and with the series given
// (which gives the scale a results file lacks) the same report to the
// byte. Without it the epsilon floor is only bounded, from the lowest
// occupied level, so the range may start higher; each estimate lies in the
// other's interval.
TEST_F(Files, ACountFileOfCorrsumCountGivesTheEstimateOfTheResultsFile) {
  const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
  struct Case {
    const char* kind;
    int lag;
    int dim1;
    int dim2;
  };
  for (const Case& c : {Case{"henon", 1, 1, 10}, Case{"lorenz", 2, 1, 10},
                        Case{"logistic", 1, 1, 10}, Case{"lozi", 1, 3, 8}}) {
    SCOPED_TRACE(c.kind);
    const std::string name = std::string(c.kind) + ".dat";
    const std::string lag = std::to_string(c.lag);
    const std::string dims =
        std::to_string(c.dim1) + " " + std::to_string(c.dim2);
    ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools + "/make_series.py' " +
                              c.kind + " 5000 > " + name)
                  .status,
              0);
    ASSERT_EQ(shell(dir_, "printf '" + name + "\n" + lag + "\n" + dims +
                              "\n' | '" + CORRSUM_BINARY + "'")
                  .status,
              0);
    const Outcome count =
        shell(dir_, std::string("'") + CORRSUM_COUNT_BINARY +
                        "' --corrsum --quiet --lag " + lag + " --dims " + dims +
                        " --output c.json " + name);
    ASSERT_EQ(count.status, 0) << count.err;
    const std::string results = std::string(c.kind) + ".M";
    const std::string with_series = " --data " + name + " --theiler 0 --json";
    const Outcome from_file = shell(dir_, d2() + " " + results + with_series);
    const Outcome from_count = shell(dir_, d2() + " c.json --json");
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_EQ(from_count.status, 0) << from_count.err;
    // The same estimates and the same stationarity evidence (the results
    // file's from its series); the count file also names the column counted.
    nlohmann::json j = nlohmann::json::parse(from_count.out);
    EXPECT_EQ(j["series"]["input"], name);
    EXPECT_EQ(j["series"]["column"], 1);
    EXPECT_TRUE(j["series"]["column_name"].is_null());
    j.erase("series");
    // Both know the series' autocorrelation time (the results file from
    // the series given): Lorenz at dt = 0.1 falls to 1/e in 4 steps, more
    // than corrsum's window of 0; its interval's top passes 95 % of the
    // 2.28 that 5000 vectors resolve.
    std::vector<std::string> codes;
    for (const auto& w : j["warnings"]) codes.push_back(w["code"]);
    const std::vector<std::string> lorenz = {"window-below-correlation-time",
                                             "short-series"};
    EXPECT_EQ(codes, std::string(c.kind) == "lorenz"
                         ? lorenz
                         : std::vector<std::string>{});
    // The same estimate; the records of the runs name their own inputs.
    nlohmann::json file_json = nlohmann::json::parse(from_file.out);
    EXPECT_EQ(j["run"]["counts"]["lag"], file_json["run"]["counts"]["lag"]);
    j.erase("run");
    file_json.erase("run");
    EXPECT_EQ(j, file_json);
    ASSERT_FALSE(j["d2"]["value"].is_null()) << j["d2"]["reason"];
    EXPECT_EQ(j["per_dimension"].size(), std::size_t(c.dim2 - c.dim1 + 1));
    EXPECT_EQ(j["per_dimension"][0]["m"], c.dim1);
    // The file alone: the same counts; the floor may lie higher.
    const Outcome csv_file = shell(dir_, d2() + " " + results + " --csv");
    const Outcome csv_count = shell(dir_, d2() + " c.json --csv");
    EXPECT_EQ(counts_only(csv_file.out), counts_only(csv_count.out));
    const nlohmann::json alone = nlohmann::json::parse(
        shell(dir_, d2() + " " + results + " --json").out);
    ASSERT_FALSE(alone["d2"]["value"].is_null()) << alone["d2"]["reason"];
    const auto inside = [](const nlohmann::json& v, const nlohmann::json& d) {
      return d["interval"][0] <= v && v <= d["interval"][1];
    };
    EXPECT_TRUE(inside(alone["d2"]["value"], j["d2"])) << alone << j;
    EXPECT_TRUE(inside(j["d2"]["value"], alone["d2"])) << alone << j;
  }
}

using Noise = Validation;

TEST_F(Noise, WhiteRedAndNoisyHenonGiveNoneWithTheReason) {
  // Red noise with its lag and window: time-close pairs of a correlated
  // noise would fake a low dimension.
  for (const Series& s : {Series{"noise", 1, 1, 10, 0, 0.0, 0.0},
                          Series{"henon-noise", 1, 1, 10, 0, 0.0, 0.0},
                          Series{"red-noise", 20, 1, 10, 40, 0.0, 0.0}}) {
    SCOPED_TRACE(s.kind);
    const nlohmann::json j = run_series(s);
    EXPECT_TRUE(j["d2"]["value"].is_null());
    EXPECT_EQ(j["d2"]["reason"].get<std::string>().rfind(
                  "no saturation: D2(m) does not settle as m grows", 0),
              0u)
        << j;
  }
  const Outcome table = shell(dir_, d2() + " noise.M");
  EXPECT_NE(table.out.find("\nD2 = none: no saturation"), std::string::npos);
}

TEST_F(Noise, ALargeOffsetIsNamedAsTheReason) {
  const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
  ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools +
                            "/make_series.py' henon 2000 | awk '{printf "
                            "\"%.8f\\n\", $1 + 1000}' > off.dat")
                .status,
            0);
  ASSERT_EQ(shell(dir_, "printf 'off.dat\\n1\\n1 3\\n' | '" +
                            std::string(CORRSUM_BINARY) + "'")
                .status,
            0);
  const Outcome r = shell(dir_, d2() + " off.M --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reason =
      nlohmann::json::parse(r.out)["d2"]["reason"].get<std::string>();
  EXPECT_EQ(reason.rfind("all pairs in a few levels (", 0), 0u) << reason;
  EXPECT_NE(reason.find("subtract the mean or count with corrsum-count"),
            std::string::npos);
}

using Misleading = Validation;

// Series that once gave a narrow interval far from the truth, with nothing
// to warn: Lorenz rounded to 5 bits was "D2 = 0.00, saturated" over an
// empty stretch of levels; the intermittent logistic map was 0.28 [0.24,
// 0.35], saturated, for about 0.95, while D2(m) fell with m.
TEST_F(Misleading, QuantisedAndIntermittentSeriesAreNotConfidentlyWrong) {
  const auto codes = [](const nlohmann::json& j) {
    std::vector<std::string> out;
    for (const auto& w : j["warnings"]) out.push_back(w["code"]);
    return out;
  };
  const nlohmann::json quantised =
      run_series(Series{"lorenz-5bit", 2, 1, 10, 10, 2.05, 0.15});
  const nlohmann::json& q = quantised["d2"];
  if (!q["value"].is_null()) {
    EXPECT_GT(q["value"].get<double>(), 1.0) << quantised;
  }
  const auto q_codes = codes(quantised);
  EXPECT_NE(std::find(q_codes.begin(), q_codes.end(), "ties"), q_codes.end())
      << quantised;
  for (const auto& row : quantised["per_dimension"]) {
    if (!row["d2"].is_null()) {
      EXPECT_GT(row["d2"].get<double>(), 1.0) << row;
    }
  }
  const Outcome report = shell(dir_, d2() +
                                         " lorenz-5bit.M --data "
                                         "lorenz-5bit.dat --theiler 10");
  EXPECT_EQ(report.out.find("D2 = 0.00"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\nwarning: ties: "), std::string::npos);

  const nlohmann::json intermittent =
      run_series(Series{"logistic-int", 1, 1, 10, 0, 0.95, 0.1});
  const nlohmann::json& i = intermittent["d2"];
  if (!i["value"].is_null()) {
    const bool reaches = i["interval"][1].get<double>() >= 0.85;
    EXPECT_TRUE(reaches || !intermittent["warnings"].empty()) << intermittent;
  } else {
    EXPECT_EQ(i["reason"].get<std::string>().rfind("no saturation", 0), 0u)
        << i["reason"];
  }
}

// Roessler seed 3 fits 1.85 over a range all its saturated dimensions
// share, while dimension 10's own range, halves and shifts reach 2.0: the
// interval once stopped at 1.97 for 1.99, with no warning. It holds each
// saturated dimension's own interval top now.
TEST_F(Misleading, TheIntervalReachesTheSaturatedDimensionsOwnTops) {
  const nlohmann::json j =
      run_series(Series{"rossler", 6, 1, 10, 24, 1.99, 0.15, 3});
  const nlohmann::json& d2 = j["d2"];
  ASSERT_FALSE(d2["value"].is_null()) << d2["reason"];
  const double top = d2["interval"][1].get<double>();
  for (const auto& p : j["per_dimension"]) {
    const int m = p["m"].get<int>();
    if (m < d2["dims"][0].get<int>() || m > d2["dims"][1].get<int>()) continue;
    EXPECT_GE(top, p["interval"][1].get<double>()) << m;
  }
  EXPECT_GE(top, 1.99) << j["d2"];
}

// 42^D vectors estimate D to about 5 %: 5000 values of Mackey-Glass
// tau = 30 (D about 3) come out 2.2 to 2.8 with intervals below 3, and a
// warning says the series is too short for that; Henon's 1.2 needs no
// more than it has.
TEST_F(Misleading, ASeriesShortForItsDimensionIsWarnedOf) {
  const auto has_short = [](const nlohmann::json& j) {
    for (const auto& w : j["warnings"]) {
      if (w["code"] == "short-series") return true;
    }
    return false;
  };
  const nlohmann::json mg =
      run_series(Series{"mackey-glass-30", 19, 1, 10, 60, 3.0, 0.3});
  ASSERT_FALSE(mg["d2"]["value"].is_null()) << mg["d2"]["reason"];
  EXPECT_TRUE(has_short(mg)) << mg["warnings"];
  const Outcome report =
      shell(dir_, d2() +
                      " mackey-glass-30.M --data mackey-glass-30.dat "
                      "--theiler 60");
  EXPECT_NE(report.out.find("\nwarning: the series is short for a dimension "
                            "this high: "),
            std::string::npos)
      << report.out;
  const nlohmann::json henon =
      run_series(Series{"henon", 1, 1, 10, 0, 1.21, 0.06});
  ASSERT_FALSE(henon["d2"]["value"].is_null());
  EXPECT_FALSE(has_short(henon)) << henon["warnings"];
}

// A drifting series gave 2.8 [2.3, 3.0] from corrsum's results file alone;
// given its series, corrsum-d2 tests the halves as a count file's evidence
// lets it, window or none.
TEST_F(Misleading, ADriftingSeriesGivenWithItsResultsFileIsRefused) {
  for (const Series& s : {Series{"lorenz-drift", 2, 1, 10, 10, 0.0, 0.0},
                          Series{"henon-drift", 1, 1, 10, 0, 0.0, 0.0}}) {
    SCOPED_TRACE(s.kind);
    run_series(s);
    const std::string kind = s.kind;
    const Outcome r =
        shell(dir_, d2() + " " + kind + ".M --json --data " + kind +
                        ".dat --theiler " + std::to_string(s.theiler));
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    std::vector<std::string> codes;
    for (const auto& w : j["warnings"]) codes.push_back(w["code"]);
    EXPECT_NE(std::find(codes.begin(), codes.end(), "nonstationary"),
              codes.end())
        << j["warnings"];
    EXPECT_TRUE(j["d2"]["value"].is_null()) << j["d2"];
    EXPECT_LT(j["stationarity"]["ratio"].get<double>(), 0.25);
  }
}

TEST_F(Files, TheWindowIsRecountedFromTheSeriesAndChecked) {
  const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
  ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools +
                            "/make_series.py' henon 600 > h.dat")
                .status,
            0);
  ASSERT_EQ(shell(dir_, "printf 'h.dat\\n1\\n1 3\\n' | '" +
                            std::string(CORRSUM_BINARY) + "'")
                .status,
            0);
  const Outcome plain = shell(dir_, d2() + " h.M --csv");
  const Outcome zero =
      shell(dir_, d2() + " h.M --csv --data h.dat --theiler 0");
  EXPECT_EQ(zero.status, 0) << zero.err;
  // The recount of nothing changes no count.
  EXPECT_EQ(counts_only(zero.out), counts_only(plain.out));
  const Outcome five = shell(dir_, d2() + " h.M --data h.dat --theiler 5");
  EXPECT_EQ(five.status, 0) << five.err;
  EXPECT_NE(five.out.find("pairs with |i - j| <= 5 taken out"),
            std::string::npos);
  // 597 vectors in dimension 3, 5 * 597 - 15 close pairs fewer.
  EXPECT_NE(five.out.find("3: " + std::to_string(597 * 596 / 2 - 5 * 597 + 15)),
            std::string::npos)
      << five.out.substr(0, 300);
  // Another series, or one cut short, is not the one behind the file.
  shell(dir_, "head -n 599 h.dat > short.dat; /usr/bin/python3 '" + tools +
                  "/make_series.py' logistic 700 > other.dat");
  const Outcome cut = shell(dir_, d2() + " h.M --data short.dat --theiler 5");
  EXPECT_EQ(cut.status, 2);
  EXPECT_EQ(cut.err.rfind("short.dat: 599 values with lag 1 give ", 0), 0u)
      << cut.err;
  const Outcome other = shell(dir_, d2() + " h.M --data other.dat --theiler 5");
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.err.rfind("other.dat: 700 values with lag 1 give 243951 "
                            "pairs in dimension 1, the file holds 179101: not "
                            "the series of this results file\n",
                            0),
            0u)
      << other.err;
  const Outcome missing =
      shell(dir_, d2() + " h.M --data none.dat --theiler 5");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err.rfind("none.dat: the series cannot be read: "
                              "run-time error F6416: OPEN(none.dat)",
                              0),
            0u)
      << missing.err;
  const Outcome alone = shell(dir_, d2() + " h.M --theiler 5");
  EXPECT_EQ(alone.status, 2);
}

// Files as numpy and pandas write them, which corrsum misreads without a
// word (a table's first column, a value cut at 17 characters): the recount
// refuses them, naming the line, instead of taking out the pairs of other
// numbers than the user's.
TEST_F(Files, SeriesThatCorrsumMisreadsAreNotRecounted) {
  const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
  ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools +
                            "/make_series.py' henon 600 > h.dat && printf "
                            "'h.dat\\n1\\n1 3\\n' | '" +
                            std::string(CORRSUM_BINARY) + "' > /dev/null")
                .status,
            0);
  struct Row {
    const char* file;
    const char* make;  // from h.dat
    std::string error;
  };
  const std::vector<Row> rows = {
      {"index.csv", "awk 'BEGIN { print \",x\" } { print NR - 1 \",\" $1 }'",
       "index.csv: line 1 (',x') is a row of a table, of which corrsum reads "
       "only what comes before the first comma (an index or a time?): give "
       "the series one value per line, and count a column of a table with "
       "corrsum-count -c\n"},
      {"tv.csv", "awk '{ print (NR - 1) / 10 \", \" $1 }'",
       "tv.csv: line 1 ('0, 0.767510186855743') is a row of a table"},
      {"e18.dat", "awk '{ printf \"%.18e\\n\", $1 }'",
       "e18.dat: line 1 ('7.675101868557430151e-01') is longer than the 17 "
       "characters corrsum reads of a line, so its value was cut to "
       "'7.675101868557430': write at most 17 characters a value (numpy: "
       "fmt=\"%.10e\"), or count the file with corrsum-count --corrsum\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ASSERT_EQ(
        shell(dir_, std::string(row.make) + " h.dat > " + row.file).status, 0);
    const Outcome r = shell(
        dir_, d2() + " h.M --data " + std::string(row.file) + " --theiler 5");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(row.error, 0), 0u) << r.err;
  }
  // Trailing blanks and CR LF are no part of the value.
  ASSERT_EQ(shell(dir_, "awk '{ printf \"%s   \\r\\n\", $1 }' h.dat > crlf.dat")
                .status,
            0);
  const Outcome crlf = shell(dir_, d2() + " h.M --data crlf.dat --theiler 5");
  EXPECT_EQ(crlf.status, 0) << crlf.err;
}

TEST_F(Files, CountFilesAreReadWithTheirScales) {
  fs::copy_file(fs::path(CORRSUM_TEST_DATA) / "d2_henon_count.json",
                dir_ / "h.json");
  const Outcome r = shell(dir_, d2() + " h.json");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("h.json: count file: column 1 of examples/henon.dat, "
                        "5000 values, window 0, euclidean norm, scale "
                        "corrsum, lag 1, dimensions 1 to 10\n",
                        0),
            0u)
      << r.out.substr(0, 200);
  // The same counts as the results file, and with the scales known the
  // epsilon floor no longer cuts the range at r/rmax 0.0069.
  EXPECT_NE(r.out.find("\nD2 = 1.1"), std::string::npos);
  EXPECT_NE(r.out.find("r/rmax 0.002 .. "), std::string::npos);
  std::string text = slurp(dir_ / "h.json");
  std::ofstream(dir_ / "big.json") << "{\"program\": 1e999}";
  std::ofstream(dir_ / "sum.json") << std::string(text).replace(
      text.find("\"pairs\": 12492501"), 17, "\"pairs\": 12492502");
  struct Row {
    std::string args;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"big.json",
       "big.json:1: a number beyond the range of binary64: '1e999'\n"},
      {"sum.json",
       "sum.json: dimension 1 (m = 1): pairs is 12492502, but 4999 vectors "
       "with window 0 make 12492501\n"},
      {"h.json --data h.dat --theiler 3",
       "corrsum-d2: h.json is a count file, which carries its window "
       "already; --data and --theiler are for results files\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Outcome bad = shell(dir_, d2() + " " + row.args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, row.error);
  }
}

// A pandas file counted by the header's name: the report and the JSON of
// corrsum-d2 say which column of which file was counted.
TEST_F(Files, TheColumnCountedIsNamed) {
  std::ofstream table(dir_ / "t.csv");
  table << ",x\n";
  for (int i = 0; i < 300; ++i) table << i << "," << (i * 7919) % 10007 << "\n";
  table.close();
  const Outcome count =
      shell(dir_, std::string("'") + CORRSUM_COUNT_BINARY +
                      "' --quiet -m 1 3 -c x -o c.json t.csv");
  ASSERT_EQ(count.status, 0) << count.err;
  const Outcome report = shell(dir_, d2() + " c.json");
  EXPECT_EQ(report.out.rfind("c.json: count file: column 2 'x' of t.csv, 300 "
                             "values, ",
                             0),
            0u)
      << report.out.substr(0, 200);
  const nlohmann::json j =
      nlohmann::json::parse(shell(dir_, d2() + " c.json --json").out);
  EXPECT_EQ(j["series"],
            nlohmann::json::parse(
                R"({"input": "t.csv", "column": 2, "column_name": "x"})"));
}

// Lorenz at dt = 0.01 counted with lag 1 and no window gives a low D2 with
// a narrow interval; corrsum-d2 says why not to trust it, in the report and
// the JSON, and the run with --lag auto --theiler auto has nothing to say.
TEST_F(Files, AnOversampledFlowCountedAtLagOneIsWarnedOf) {
  const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
  ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools +
                            "/make_series.py' lorenz-fine 5000 --full > lz.txt")
                .status,
            0);
  const std::string count = std::string("'") + CORRSUM_COUNT_BINARY + "'";
  ASSERT_EQ(shell(dir_, count + " --quiet -o one.json lz.txt").status, 0);
  ASSERT_EQ(shell(dir_, count + " --quiet --lag auto --theiler auto -o "
                                "auto.json lz.txt")
                .status,
            0);
  const Outcome report = shell(dir_, d2() + " one.json");
  EXPECT_NE(report.out.find("\nwarning: the lag 1 is far below the series' "
                            "autocorrelation time of "),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("\nwarning: the Theiler window 0 is below the "
                            "series' autocorrelation time of "),
            std::string::npos);
  const auto codes = [&](const std::string& file) {
    const nlohmann::json j =
        nlohmann::json::parse(shell(dir_, d2() + " " + file + " --json").out);
    std::vector<std::string> out;
    for (const auto& w : j["warnings"]) out.push_back(w["code"]);
    return out;
  };
  // The lag and the window come first; the estimate may add its own.
  const auto first_two = [&](const std::string& file) {
    std::vector<std::string> all = codes(file);
    all.resize(std::min<std::size_t>(all.size(), 2));
    return all;
  };
  const std::vector<std::string> lag_and_window = {
      "lag-below-correlation-time", "window-below-correlation-time"};
  EXPECT_EQ(first_two("one.json"), lag_and_window);
  const std::vector<std::string> on_auto = codes("auto.json");
  for (const std::string& code : lag_and_window) {
    EXPECT_EQ(std::count(on_auto.begin(), on_auto.end(), code), 0) << code;
  }
  // A count file without the warnings (written by hand, or by an earlier
  // version) is checked against the time scales it records.
  std::string text = slurp(dir_ / "one.json");
  const std::size_t from = text.find("\"warnings\": [");
  const std::size_t to = text.find("\n  ],", from);
  ASSERT_NE(to, std::string::npos);
  text.replace(from, to + 5 - from, "\"warnings\": [],");
  std::ofstream(dir_ / "bare.json") << text;
  EXPECT_EQ(first_two("bare.json"), lag_and_window);
  // corrsum's results file records the lag but not the series' time
  // scales: given the series, corrsum-d2 measures them and warns the same;
  // at the series' own lag and window it has nothing to say.
  ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools +
                            "/make_series.py' lorenz-fine 5000 > a.dat && "
                            "cp a.dat b.dat")
                .status,
            0);
  for (const auto& [name, lag] : {std::pair{"a", 1}, std::pair{"b", 16}}) {
    ASSERT_EQ(shell(dir_, std::string("printf '") + name + ".dat\\n" +
                              std::to_string(lag) + "\\n1 10\\n' | '" +
                              CORRSUM_BINARY + "'")
                  .status,
              0);
  }
  EXPECT_EQ(first_two("a.M --data a.dat --theiler 0"), lag_and_window);
  const std::vector<std::string> own = codes("b.M --data b.dat --theiler 100");
  for (const std::string& code : lag_and_window) {
    EXPECT_EQ(std::count(own.begin(), own.end(), code), 0) << code;
  }
}

// The Gingerbreadman map's own orbit of 5000 values gives 1.76 with an
// interval up to 1.90 for 2, while the pairs across the two halves of the
// series, which pass the stationarity test, give 1.98: the interval leaves
// out what the cross pairs show, and a warning says so. Hénon's cross pairs
// lie inside its interval: no warning.
TEST_F(Files, CrossPairsOutsideTheIntervalAreWarnedOf) {
  const std::string tools = std::string(CORRSUM_TEST_DATA) + "/../../tools";
  const std::string count = std::string("'") + CORRSUM_COUNT_BINARY + "'";
  for (const auto& [kind, warned] :
       {std::pair{"gingerbreadman", true}, std::pair{"henon", false}}) {
    SCOPED_TRACE(kind);
    const std::string k = kind;
    ASSERT_EQ(shell(dir_, "/usr/bin/python3 '" + tools + "/make_series.py' " +
                              k + " 5000 --full > " + k + ".txt && " + count +
                              " --quiet --lag 1 --theiler 0 -o " + k +
                              ".json " + k + ".txt")
                  .status,
              0);
    const Outcome r = shell(dir_, d2() + " " + k + ".json --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_FALSE(j["d2"]["value"].is_null()) << j["d2"];
    const double cross = j["stationarity"]["cross_d2"].get<double>();
    const auto& iv = j["d2"]["interval"];
    EXPECT_EQ(cross < iv[0].get<double>() || cross > iv[1].get<double>(),
              warned)
        << cross << " " << iv;
    EXPECT_FALSE(j["stationarity"]["nonstationary"].get<bool>());
    bool has = false;
    for (const auto& w : j["warnings"])
      has = has || w["code"] == "halves-disagree";
    EXPECT_EQ(has, warned) << j["warnings"];
  }
  const Outcome report = shell(dir_, d2() + " gingerbreadman.json");
  EXPECT_NE(report.out.find("\nwarning: pairs of vectors across the two "
                            "halves of the series give D2 = "),
            std::string::npos)
      << report.out;
}

TEST_F(Files, JsonLoadsInPythonAndOctave) {
  const Outcome json = shell(dir_, d2() + " henon.M --json > out.json");
  ASSERT_EQ(json.status, 0) << json.err;
  const Outcome py = shell(
      dir_,
      "/usr/bin/python3 -c \"import json; d = json.load(open('out.json')); "
      "print(round(d['d2']['value'], 1), len(d['per_dimension']), "
      "d['takens']['cutoff'] > 0)\"");
  EXPECT_EQ(py.status, 0) << py.err;
  EXPECT_EQ(py.out, "1.2 10 True\n");
  if (std::system("command -v octave-cli >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no octave-cli";
  }
  const Outcome oct =
      shell(dir_,
            "octave-cli --no-gui --quiet --eval \"d = "
            "jsondecode(fileread('out.json'));"
            " printf('%.1f %d\\n', d.d2.value, numel(d.per_dimension))\"");
  EXPECT_EQ(oct.status, 0) << oct.err;
  EXPECT_EQ(oct.out, "1.2 10\n");
}

}  // namespace

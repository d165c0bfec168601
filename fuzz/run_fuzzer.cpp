// The whole run on an arbitrary data file and arbitrary console input, in
// this process. Every input must end normally with a results file of the
// right shape, or with one report and no results file.
//
// Input: the console bytes, then optionally the marker line "@@DATA@@" and
// the bytes of the data file d.dat. A first byte 0x01 (taken off) makes
// standard input and output terminals.
//
// Runs take place in a private directory that is emptied before each run.
// The process enters it only for the run, so that libFuzzer's own relative
// paths (corpus, artifacts) keep their meaning.
// Inputs that could name a file outside it, or a device that waits for
// input of its own (the serial line, the printer, standard error), are
// passed over.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/run_data.h"
#include "analysis/run_driver.h"
#include "records/channel.h"
#include "records/units.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDataMarker = "@@DATA@@\n";
constexpr char kTerminalFlag = '\x01';
// Positions of a name line that can make the name: the (A20) field, and a
// reply to the blank-name prompt.
constexpr std::size_t kNameField = 20;

fs::path g_dir;
int g_dir_fd = -1;
int g_home_fd = -1;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "run_fuzzer: %s\n", what);
  std::abort();
}

// True when every line up to the one that gives the name (the first with
// something other than blanks in its first 20 positions) stays away from
// paths and from the devices that wait.
bool names_stay_here(std::string_view console) {
  constexpr std::string_view kWaiting[] = {"ERR", "COM1", "AUX", "PRN", "LPT1"};
  std::size_t start = 0;
  while (start < console.size()) {
    std::size_t end = console.find('\n', start);
    if (end == std::string_view::npos) end = console.size();
    std::string_view line = console.substr(start, end - start);
    if (line.find('/') != std::string_view::npos) return false;
    for (std::string_view device : kWaiting) {
      if (line.find(device) != std::string_view::npos) return false;
    }
    std::string_view field = line.substr(0, std::min(line.size(), kNameField));
    field = field.substr(0, field.find('\r'));
    if (field.find_first_not_of(' ') != std::string_view::npos) return true;
    start = end + 1;
  }
  return true;
}

void empty_directory() {
  for (const auto& entry : fs::directory_iterator(g_dir))
    fs::remove_all(entry.path());
}

std::size_t count_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)),
                   std::istreambuf_iterator<char>());
  std::size_t lines = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string::npos;
       at = text.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

// Lines of a results file for the dimension range dim1..dim2.
std::size_t expected_lines(std::int32_t dim1, std::int32_t dim2) {
  if (dim2 < dim1) return 107;
  std::size_t k = static_cast<std::size_t>(dim2 - dim1 + 1);
  if (k <= 6) return 107 + 100 * k;
  if (k == 7) return 806;
  return 108 + 100 * k;
}

bool is_device_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.rfind('.'));
  return stem == "CON" || stem == "USER" || stem == "LINE" || stem == "NUL";
}

void check_outcome(int status, const std::string& out, const std::string& err,
                   const analysis::RunData& data) {
  const bool saved = out.find("Saved file ") != std::string::npos;
  if (status == 0) {
    if (!err.empty()) fail("a normal end with a report");
    if (!saved) fail("a normal end without the results file");
    // Nothing writes outside the parts of the tables that the run uses.
    const analysis::Series& series = data.series;
    for (std::size_t i = static_cast<std::size_t>(series.np);
         i < series.x.size(); ++i) {
      if (series.x[i] != 0.0) fail("the series changed after its last value");
    }
    const analysis::RunChoices& choices = data.choices;
    for (std::int32_t d = 1; d <= analysis::kMaxDim; ++d) {
      if (d >= choices.dim1 && d <= choices.dim2) continue;
      for (float count : data.counts.ceps[static_cast<std::size_t>(d - 1)]) {
        if (count != 0.0f) fail("counts in a dimension that was not processed");
      }
    }
    std::string mname(records::trim_blanks(data.results_name));
    if (!is_device_stem(mname)) {
      if (!fs::is_regular_file(g_dir / mname))
        fail("the results file is missing");
      if (count_lines(g_dir / mname) !=
          expected_lines(choices.dim1, choices.dim2)) {
        fail("the results file has the wrong number of lines");
      }
    }
    return;
  }
  const bool report = err.starts_with("\r\nrun-time error ") ||
                      err.starts_with("\r\nrun refused: ");
  if (!report || !err.ends_with("\r\n"))
    fail("an early end without its report");
  if (status != 1 && status < 128) fail("an exit status of no report");
  if (saved) fail("a results file reported by a run that failed");
  for (const auto& entry : fs::directory_iterator(g_dir)) {
    if (entry.path().filename() != "d.dat")
      fail("a failed run left a results file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern =
      (fs::temp_directory_path() / "corrsum-run-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("no private directory");
  g_dir = pattern;
  g_dir_fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  g_home_fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_dir_fd < 0 || g_home_fd < 0) fail("cannot hold the directories");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  bool terminal = !input.empty() && input.front() == kTerminalFlag;
  if (terminal) input.remove_prefix(1);
  std::string_view console = input;
  std::string_view series;
  if (std::size_t marker = input.find(kDataMarker);
      marker != std::string_view::npos) {
    console = input.substr(0, marker);
    series = input.substr(marker + kDataMarker.size());
  }
  if (!names_stay_here(console)) return -1;

  empty_directory();
  std::ofstream(g_dir / "d.dat", std::ios::binary)
      .write(series.data(), static_cast<std::streamsize>(series.size()));

  static auto* data = new analysis::RunData;
  *data = analysis::RunData{};
  records::MemoryChannel in{std::string(console), terminal};
  records::MemoryChannel out{{}, terminal};
  records::MemoryChannel err;
  if (::fchdir(g_dir_fd) != 0) fail("cannot enter the private directory");
  int status = analysis::run(in, out, err, {}, *data);
  if (::fchdir(g_home_fd) != 0) fail("cannot leave the private directory");
  check_outcome(status, out.output(), err.output(), *data);
  return 0;
}

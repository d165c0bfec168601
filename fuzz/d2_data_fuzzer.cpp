// corrsum-d2 --data SERIES --theiler W on crafted counts: the window's
// recount takes the lag and the dimensions of the file to the engine, so a
// file made by hand (or counts changed in Python) must end in a message,
// never outside a table.
//
// Input: a mode byte, the lag and two dimensions as signed bytes times a
// scale, the window, then the series' bytes. Mode bit 0 clear: the counts
// are written as a results file whose pairs add up for the series (so the
// reader's checks are met wherever they can be) and read back; set: they are
// handed to apply_theiler directly, as the Python binding does.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "estimate/results_reader.h"
#include "estimate/theiler.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "d2_data_fuzzer: %s\n", what);
  std::abort();
}

// The series file, private to this process, removed at its end.
struct SeriesFile {
  std::string path =
      "/tmp/d2_data_fuzzer." + std::to_string(::getpid()) + ".dat";
  ~SeriesFile() { ::unlink(path.c_str()); }
};

const std::string& series_path() {
  static const SeriesFile file;
  return file.path;
}

// The pairs of dimension m of the series, as the window's check computes
// them, all at level 100.
estimate::DimensionCounts counted(int m, std::int64_t np, std::int64_t lag) {
  estimate::DimensionCounts d;
  d.dimension = m;
  const std::int64_t v = std::max<std::int64_t>(np - m * lag, 0);
  d.counts[99] = static_cast<double>(v) * static_cast<double>(v - 1) / 2.0;
  return d;
}

std::string results_text(const estimate::ResultsFile& file) {
  std::string text;
  const auto i5 = [](std::int64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%5lld", static_cast<long long>(v));
    return std::string(buf).size() == 5 ? std::string(buf) : "*****";
  };
  text += " lag = [" + i5(*file.lag) + "]\n";
  text += "dim1=[" + i5(*file.dim1) + "]\n";
  text += "dim2=[" + i5(*file.dim2) + "]\nlevels=[\n";
  // The grid: level 100 is 8, each below it times the binary32 2^-1/8.
  double levels[100];
  const float ratio = 0.917004048824310302734375f;  // 0x3F6AC0C7
  levels[99] = 8.0;
  for (int k = 98; k >= 0; --k) levels[k] = levels[k + 1] * ratio;
  for (int k = 0; k < 100; ++k) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%25.16f%s\n", levels[k],
                  k == 99 ? "];" : "");
    text += buf;
  }
  text += "ceps=[\n";
  std::size_t n = 0;
  for (int l = 0; l < 100; ++l) {
    for (const estimate::DimensionCounts& d : file.dimensions) {
      char buf[64];
      double c = d.counts[static_cast<std::size_t>(l)];
      if (c >= 1e7) {
        const double scale = std::pow(10.0, std::floor(std::log10(c)) - 6);
        c = std::round(c / scale) * scale;
      }
      std::snprintf(buf, sizeof buf, "%9.0f.\n", c);
      text += buf;
      if (++n % 700 == 0) text += "\n";
    }
  }
  if (n % 700 != 0 || n == 0) text += "\n";
  text += " ];\n";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size < 6) return 0;
  const std::uint8_t mode = data[0];
  const int scale = (mode & 2) != 0 ? 100 : 1;
  const std::int64_t lag = static_cast<std::int8_t>(data[1]) * scale;
  const int dim1 = static_cast<std::int8_t>(data[2]) * ((mode & 4) ? 40 : 1);
  const int dim2 = dim1 + (data[3] % 12);
  const std::int64_t window = static_cast<std::int8_t>(data[4]);
  const std::string_view series(reinterpret_cast<const char*>(data + 5),
                                size - 5);
  {
    std::ofstream out(series_path(), std::ios::binary | std::ios::trunc);
    out.write(series.data(), static_cast<std::streamsize>(series.size()));
  }
  // Every line of the series a value: np is the number of lines, at most.
  std::int64_t np = 0;
  for (const char c : series) np += c == '\n';

  estimate::ResultsFile file;
  file.lag = static_cast<std::int32_t>(lag);
  file.dim1 = dim1;
  file.dim2 = dim2;
  for (int m = dim1; m <= dim2; ++m)
    file.dimensions.push_back(counted(m, np, lag));
  if ((mode & 1) == 0) {
    const estimate::ReadResult read =
        estimate::parse_results(results_text(file));
    if (!read.file) {
      if (read.message.empty() ||
          read.message.find('\n') != std::string::npos) {
        fail("a refusal without a one-line message");
      }
      return 0;
    }
    file = *read.file;
  }
  const std::optional<std::string> error =
      estimate::apply_theiler(file, series_path(), window);
  if (error) {
    if (error->empty() || error->find('\n') != std::string::npos) {
      fail("a refusal without a one-line message");
    }
    return 0;
  }
  for (const estimate::DimensionCounts& d : file.dimensions) {
    for (const double c : d.counts) {
      if (!(c >= 0.0)) fail("a negative count after the window");
    }
  }
  return 0;
}

#include "analysis/results_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "records/channel.h"
#include "support/scratch_files.h"

namespace analysis {
namespace {

namespace fs = std::filesystem;

std::string padded(const std::string& text) {
  return text + std::string(kNameLength - text.size(), ' ');
}

TEST(ResultsName, Derivation) {
  struct Row {
    std::string name;
    std::optional<std::string> mname;  // before padding
  };
  // clang-format off
  const Row rows[] = {
      // name                          results name
      {padded("data.dat"),             "data.M"},
      {padded("series"),               "serM"},
      {padded("abc"),                  "M"},
      {padded("C:\\DATA\\S1.TXT"),     "C:\\DATA\\S1.M"},
      {padded("run1.dat"),             "run1.M"},
      {padded("  run1.dat"),           "  run1.M"},
      {padded("a b.dat"),              "a b.M"},
      {padded("abcdefghijklmnopqrst"), "abcdefghijklmnopqM"},
      {std::string(26, 'x'),           std::string(23, 'x') + "M"},
      {std::string(27, 'x'),           std::nullopt},  // would not fit 24
      {padded("ab"),                   std::nullopt},
      {padded("  a"),                  "M"},
      {padded(""),                     std::nullopt},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE("[" + row.name + "]");
    std::optional<std::string> mname = derive_results_name(row.name);
    ASSERT_EQ(mname.has_value(), row.mname.has_value());
    if (mname) {
      EXPECT_EQ(*mname, padded(*row.mname));
    }
  }
}

class WriteResultsTest : public test_support::ScratchDirTest {
 protected:
  std::string write(const RunData& data, const std::string& name) {
    records::MemoryChannel in, out;
    records::Units units(in, out, {});
    write_results(units, format_results_head(data.choices, data.grid),
                  data.choices, data.counts, padded(name));
    EXPECT_EQ(out.output(), "");  // nothing on the console
    return test_support::read_file(name);
  }
};

// Counts appear level by level, dimension within level, and large counts
// show the 7 digits of a binary32 value.
TEST_F(WriteResultsTest, CountOrderAndWideCounts) {
  auto data = std::make_unique<RunData>();
  data->choices = {2, 3, 4};
  data->grid.levels.fill(1.0);
  data->counts.at(3, 1) = 12345678.0f;
  data->counts.at(4, 1) = 7.0f;
  data->counts.at(3, 2) = 12497500.0f;
  data->counts.at(4, 100) = 1.0f;
  data->counts.at(5, 1) = 99.0f;  // outside the range: not written
  std::string file = write(*data, "x.M");
  std::string expected_start =
      " lag = [    2]\r\ndim1=[    3]\r\ndim2=[    4]\r\nlevels=[\r\n";
  EXPECT_EQ(file.substr(0, expected_start.size()), expected_start);
  std::size_t ceps = file.find("ceps=[\r\n");
  ASSERT_NE(ceps, std::string::npos);
  EXPECT_EQ(file.substr(ceps + 8, 36),
            " 12345680.\r\n        7.\r\n 12497500.\r\n");
  EXPECT_EQ(file.substr(file.size() - 19), "        1.\r\n\r\n ];\r\n");
  EXPECT_EQ(file.find("99."), std::string::npos);
}

}  // namespace
}  // namespace analysis

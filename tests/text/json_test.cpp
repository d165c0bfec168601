// The one JSON number policy: non-finite is null in both forms (a built
// value and hand-laid text); a finite number keeps every bit.
#include "text/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(JsonNumber, ValueAndTextFollowOnePolicy) {
  struct Row {
    double value;
    const char* as_value;  // text::json_text(text::json_number(value))
    const char* as_text;   // text::json_real(value), corrsum-count's layout
  };
  const Row rows[] = {
      {kInf, "null", "null"},
      {-kInf, "null", "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
      {-std::numeric_limits<double>::quiet_NaN(), "null", "null"},
      {-0.0, "-0.0", "-0"},
      {0.1, "0.1", "0.10000000000000001"},
      {1.7976931348623157e308, "1.7976931348623157e+308",
       "1.7976931348623157e+308"},
      {4.9406564584124654e-324, "5e-324", "4.9406564584124654e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308",
       "2.2250738585072014e-308"},
      {1e21, "1e+21", "1e+21"},
      {-3.0, "-3.0", "-3"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.as_text);
    EXPECT_EQ(text::json_text(text::json_number(r.value)), r.as_value);
    EXPECT_EQ(text::json_real(r.value), r.as_text);
    // Finite numbers read back as the same binary64 from either form.
    if (std::string(r.as_text) != "null") {
      EXPECT_EQ(nlohmann::json::parse(r.as_value).get<double>(), r.value);
      EXPECT_EQ(nlohmann::json::parse(r.as_text).get<double>(), r.value);
    }
  }
}

TEST(JsonNumber, NonFiniteIsNullInsideStructures) {
  // A raw non-finite double put in a value is null too, not "inf" text.
  nlohmann::ordered_json j;
  j["values"] = {1.5, kInf, text::json_number(-kInf)};
  j["data"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(text::json_text(j), R"({"values":[1.5,null,null],"data":null})");
  EXPECT_EQ(text::json_text(j, 2),
            "{\n  \"values\": [\n    1.5,\n    null,\n    null\n  ],\n"
            "  \"data\": null\n}");
}

TEST(JsonString, StrayBytesBecomeReplacementCharacters) {
  EXPECT_EQ(text::json_string("a\"b\\c\n"), R"("a\"b\\c\n")");
  EXPECT_EQ(text::json_string("x\xff.dat"), "\"x\xef\xbf\xbd.dat\"");
}

}  // namespace

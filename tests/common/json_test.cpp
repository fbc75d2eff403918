// JSON text of the companions: every byte of a string survives as ASCII, and numbers
// read back to the same bits.
#include "core/companion/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixture/capture.h"

namespace quarnel::companion {
namespace {

template <class F>
std::string json_of(F write) {
  fixture::report_capture cap;
  write();
  return cap.text();
}

TEST(JsonText, StringsEscapeAllButPrintableAscii) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "\"\""},
      {"Leger, Amelie", "\"Leger, Amelie\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\0\x1f\x7f", 3), "\"\\u0000\\u001f\\u007f\""},
      {"L\xe9ger \xff", "\"L\\u00e9ger \\u00ff\""},
      {"tab\there\n", "\"tab\\u0009here\\u000a\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_of([&] { json_str(c.in); }), c.want) << c.want;
    EXPECT_EQ(json_quoted(c.in), c.want) << c.want;
  }
}

TEST(JsonText, NumbersAreShortestAtTheirOwnPrecision) {
  EXPECT_EQ(json_of([] { json_float(8.99f); }), "8.99");
  EXPECT_EQ(json_of([] { json_double(8.99); }), "8.99");
  EXPECT_EQ(json_of([] { json_double(0.1); }), "0.1");
  // Reals always read as reals: a point or an exponent, ".0" where the digits have none.
  EXPECT_EQ(json_of([] { json_float(-0.0f); }), "-0.0");
  EXPECT_EQ(json_of([] { json_double(5.0); }), "5.0");
  EXPECT_EQ(json_of([] { json_float(-107485184.0f); }), "-107485184.0");
  EXPECT_EQ(json_of([] { json_double(1e21); }), "1e+21");
  EXPECT_EQ(json_of([] { real_number(0.0); }), "0.0");
  EXPECT_EQ(json_of([] { json_double(std::numeric_limits<double>::quiet_NaN()); }), "\"NaN\"");
  EXPECT_EQ(json_of([] { json_float(std::numeric_limits<float>::infinity()); }), "\"Infinity\"");
  EXPECT_EQ(json_of([] { json_double(-std::numeric_limits<double>::infinity()); }),
            "\"-Infinity\"");
  EXPECT_EQ(json_of([] { json_int(std::numeric_limits<std::int64_t>::min()); }),
            "-9223372036854775808");
  EXPECT_EQ(json_of([] { json_uint(std::numeric_limits<std::uint64_t>::max()); }),
            "18446744073709551615");
  // The text reads back to the same bits.
  float f = 3.14159274f;
  std::string t = json_of([&] { json_float(f); });
  EXPECT_EQ(std::strtof(t.c_str(), nullptr), f) << t;
}

}  // namespace
}  // namespace quarnel::companion

#include "export/json_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kestrun {
namespace {

struct NumberCase {
  double value;
  std::string text;
};

// Texts as OpenTimelineIO 0.18.1 writes them (taken from the library).
TEST(JsonNumberText, MatchesTheLibrarysWriter) {
  const NumberCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {30.0, "30.0"},
      {-2.5, "-2.5"},
      {23.976, "23.976"},
      {12 * (23.976 / 30), "9.5904"},
      {90000.0, "90000.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      // Grisu2 is not always shortest: one digit more than repr().
      {59.78185437382459, "59.781854373824594"},
      {4770.224999999999, "4770.2249999999995"},
      // Whole numbers up to 21 digits are written out in full.
      {6.741530142468642e16, "67415301424686416.0"},
      {123456789012345678901.0, "123456789012345680000.0"},
      {1e21, "1e21"},
      {1e22, "1e22"},
      {1e-6, "0.000001"},
      {1.234e-6, "0.000001234"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_number_text(c.value), c.text) << c.text;
  }
}

}  // namespace
}  // namespace kestrun

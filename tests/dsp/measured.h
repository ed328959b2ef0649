#pragma once

// Measured parity errors, recorded as test properties (visible with
// --gtest_output=json or xml) so that the figures behind each stated
// tolerance can be read again from any run.

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace kestrun::test {

inline void record_measured(const std::string& key, double value) {
  std::ostringstream text;
  text << std::scientific << std::setprecision(2) << value;
  ::testing::Test::RecordProperty(key, text.str());
}

}  // namespace kestrun::test

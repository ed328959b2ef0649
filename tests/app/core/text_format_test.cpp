/*
 * Pins the exact text produced and accepted by the helpers for numbers, UTF-8 and MD5. Numbers are
 * checked in both directions, written by repr_real and format_g and read by parse_real. The UTF-8
 * tests cover well-formed text as well as broken bytes, which must neither stop the functions nor
 * be counted wrongly.
 */
#include "app/core/text_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrun {
namespace {

TEST(ReprReal, ShortestRoundTripFormWithADecimalPoint) {
  // The cases stand on both sides of the change to exponents: 1234567890123456.0 is written out
  // but 1e16 is not, and 0.0001 is written out but 1e-05 is not.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {1e22, "1e+22"},
      {0.0001, "0.0001"},
      {1e-05, "1e-05"},
      {29.97, "29.97"},
      {23.976, "23.976"},
      {30000.0 / 1001.0, "29.97002997002997"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repr_real(c.value), c.text) << c.text;
    // Exact equality is meant: the text has to read back as the very same double.
    EXPECT_EQ(std::stod(repr_real(c.value)), c.value) << c.text;
  }
}

TEST(FormatG, SixSignificantDigitsWithoutTrailingZeros) {
  EXPECT_EQ(format_g(23.976), "23.976");
  EXPECT_EQ(format_g(24.0), "24");
  EXPECT_EQ(format_g(29.97), "29.97");
  EXPECT_EQ(format_g(59.94), "59.94");
  // The value is 29.97002997..., which six digits round to 29.9700; the zeros are then dropped.
  EXPECT_EQ(format_g(30000.0 / 1001.0), "29.97");
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  // Four characters take six bytes here, since é and à have two each. A cut after four bytes would
  // give only "Déj".
  EXPECT_EQ(utf8_prefix("Déjà vu", 4), "Déjà");
  EXPECT_EQ(utf8_length("Déjà vu"), 7U);
  EXPECT_EQ(utf8_prefix("日本語の歌", 2), "日本");
  EXPECT_EQ(utf8_prefix("short", 25), "short");
  // Invalid bytes count as one character each and are kept as they are.
  EXPECT_EQ(utf8_prefix("a\xff\xfe"
                        "b",
                        2),
            "a\xff");
}

TEST(ValidUtf8, ReplacesEachByteThatIsNotPartOfACharacter) {
  const struct {
    const char* text;
    const char* valid;
  } cases[] = {
      {"Déjà vu 日本 🎵", "Déjà vu 日本 🎵"},
      {"caf\xe9", "caf_"},              // Latin-1
      {"\xff\xfe", "__"},               // never in UTF-8
      {"a\x80z", "a_z"},                // a stray continuation byte
      {"\xc0\xaf", "__"},               // an overlong "/"
      {"\xed\xa0\x80", "___"},          // a surrogate
      {"\xf4\x90\x80\x80", "____"},     // beyond U+10FFFF
      {"end \xe2\x82", "end __"},       // cut off
      {"\xe2\x82\xac\xe2\x82", "€__"},  // whole, then cut off
  };
  // There is one replacement for each bad byte, not for each bad sequence: the three bytes of the
  // surrogate give three underscores.
  for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.text, "_"), c.valid) << c.text;
  // The replacement may itself be several bytes long. The literals are split because b is a hex
  // digit and would otherwise be read as part of the escape before it.
  EXPECT_EQ(valid_utf8("a\xff"
                       "b",
                       "\xef\xbf\xbd"),
            "a\xef\xbf\xbd"
            "b");
}

TEST(Md5Hex, LowerCaseHexDigest) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("été"), "deaf6a1e9612a4d8c221e68ee23d58d2");
}

}  // namespace
}  // namespace kestrun

namespace kestrun {
namespace {

TEST(ParseReal, ReadsDecimalNumbersAsPythonsFloatDoes) {
  // The whole text has to be a number apart from white space around it: "1.5x" gives no value
  // rather than 1.5.
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12.5", 12.5},        {" 10.500000\n", 10.5}, {"+2", 2.0},           {"-0.25", -0.25},
      {"1e3", 1000.0},       {"N/A", std::nullopt},  {"", std::nullopt},    {"1.5x", std::nullopt},
      {"--1", std::nullopt}, {"+-1", std::nullopt},  {"1,5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_real(c.text), c.value) << c.text;
  EXPECT_TRUE(std::isinf(*parse_real("inf")));
  // A number too large for a double becomes infinity and one too small becomes 0; neither counts
  // as unreadable.
  EXPECT_TRUE(std::isinf(*parse_real("1e999")));
  EXPECT_EQ(parse_real("1e-999"), 0.0);
  // NaN is not equal to itself, so it cannot stand in the table above.
  EXPECT_TRUE(std::isnan(*parse_real("nan")));
}

}  // namespace
}  // namespace kestrun

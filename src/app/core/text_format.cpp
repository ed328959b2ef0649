/*
 * Converts numbers to and from text and does the small UTF-8, ASCII and digest jobs that go with
 * it, keeping no state between calls. repr_real lets std::to_chars choose the digits and then lays
 * them out itself, while parse_real trims through trim_ascii and strips the sign before
 * std::from_chars reads the rest. utf8_length and utf8_prefix both step with utf8_char_size, so
 * they agree on what one character is. split_lines and trim_ascii return views into the caller's
 * buffer, which must outlive them.
 */
#include "app/core/text_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <utf8proc.h>

namespace kestrun {

std::string repr_real(double value) {
  // NaN and the infinities leave first: their text has no digits or 'e' for the steps below to
  // take apart.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

  // Shortest round-trip digits in scientific form: "d.ddde[+-]x".
  std::array<char, 64> buf{};
  // The longest output, such as "-2.2250738585072014e-308", has 24 characters, so the buffer has
  // room to spare.
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  if (ec != std::errc()) throw std::runtime_error("repr_real: cannot format value");
  std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));

  // The sign is read from the text, not from value < 0, so -0.0 keeps it and comes out as "-0.0".
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  // atoi takes the leading sign and zeros ("+03" gives 3); the std::string supplies the terminator
  // that the view lacks.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // Position of the decimal point relative to the first digit.
  const int point = exponent + 1;

  std::string out = negative ? "-" : "";
  // 1e15 has point 16 and is written out in full, 1e16 has point 17 and becomes "1e+16". At the
  // small end 0.0001 has point -3 and stays plain, 0.00001 has point -4 and becomes "1e-05".
  if (point > 16 || point < -3) {
    // Scientific form, exponent with sign and at least two digits.
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  } else if (point <= 0) {
    out += "0.";
    // 0.05 has digits "5" and point -1, so one zero goes between "0." and the digits.
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1500.0 has digits "15" and point 4: two zeros fill up to the point, then ".0" marks it as a
    // real number.
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // 29.97 has digits "2997" and point 2, so the point falls after "29".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string_view bool_word(bool value) { return value ? "True" : "False"; }

std::string format_g(double value) { return fmt::format("{:g}", value); }

namespace {

// Length in bytes of the character starting at `pos`; 1 for an invalid byte.
std::size_t utf8_char_size(std::string_view text, std::size_t pos) {
  utf8proc_int32_t code_point = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
  const auto consumed =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
  // utf8proc returns a negative number for a bad sequence. The result is at least 1, or the loops
  // that add it to their position would never end.
  return consumed > 0 ? static_cast<std::size_t>(consumed) : 1;
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += utf8_char_size(text, pos)) ++count;
  return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // A count beyond the end of the text returns all of it.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    pos += utf8_char_size(text, pos);
  }
  return std::string(text.substr(0, pos));
}

std::string valid_utf8(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8proc_int32_t code_point = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos);
    const auto consumed =
        utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - pos), &code_point);
    if (consumed > 0) {
      out.append(text.substr(pos, static_cast<std::size_t>(consumed)));
      pos += static_cast<std::size_t>(consumed);
    } else {
      out.append(replacement);
      // Only one byte is skipped, so a valid character right after a bad byte is still found:
      // "a\xFFb" with replacement "?" gives "a?b".
      ++pos;
    }
  }
  return out;
}

std::string md5_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  std::string hex;
  hex.reserve(std::size_t{size} * 2);
  // Two digits per byte with a leading zero kept; the 16 bytes of an MD5 digest make 32
  // characters.
  for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // An explicit range instead of std::tolower, so the locale plays no part and the bytes of
    // multi-byte UTF-8 characters stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<double> parse_real(std::string_view text) {
  std::string_view value = trim_ascii(text);
  bool negative = false;
  // The sign comes off by hand because std::from_chars does not accept a leading '+'.
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // A second sign is not a number.
  if (value.empty() || value.front() == '+' || value.front() == '-') return std::nullopt;
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
  // Comes before the range check, since an out-of-range number also sets `end` past its digits:
  // "1e999x" is refused here, while "1e999" goes on and becomes infinite.
  if (end != value.data() + value.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero: only a negative exponent
    // makes a number too small.
    const auto exponent = value.find_first_of("eE");
    const bool tiny =
        exponent != std::string_view::npos && exponent + 1 < value.size() && value[exponent + 1] == '-';
    parsed = tiny ? 0.0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -parsed : parsed;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    lines.push_back(text.substr(0, newline));
    // "a\n\nb\n" gives "a", "" and "b": after the last line feed the remainder is empty and the
    // loop stops. A CR before the line feed stays in the line.
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  }
  return lines;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace kestrun

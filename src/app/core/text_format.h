#pragma once

// Text forms of values that appear in seeds, log lines and files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

// Shortest decimal text that reads back as the same double, always with a
// decimal point or an exponent: 0.5 -> "0.5", 1.0 -> "1.0", 0.0 -> "0.0",
// 1e16 -> "1e+16", 1e-05 -> "1e-05" (the form Python's repr() gives).
std::string repr_real(double value);

// "True" or "False".
std::string_view bool_word(bool value);

// At most six significant digits without trailing zeros: 29.97 -> "29.97",
// 24.0 -> "24" (the "g" presentation).
std::string format_g(double value);

// Number of Unicode characters in UTF-8 text; a byte that is not part of a
// valid sequence counts as one character.
std::size_t utf8_length(std::string_view text);

// The first `count` Unicode characters of UTF-8 text (never cut inside a
// character); invalid bytes count as one character each.
std::string utf8_prefix(std::string_view text, std::size_t count);

// The text with every byte that is not part of a valid UTF-8 sequence
// (a stray continuation byte, an overlong form, a surrogate, a cut-off
// sequence) replaced by `replacement`; valid text comes back unchanged.
std::string valid_utf8(std::string_view text, std::string_view replacement);

// Lower-case hexadecimal MD5 digest of the bytes of `text`.
std::string md5_hex(std::string_view text);

// Lower-case ASCII copy.
std::string ascii_lower(std::string_view text);

// A decimal floating-point number (optional sign, surrounding white space,
// "inf" and "nan" accepted), read the same way whatever the process locale.
std::optional<double> parse_real(std::string_view text);

// The lines of a text, split at line feeds (a final line feed ends the last
// line rather than starting an empty one).
std::vector<std::string_view> split_lines(std::string_view text);

// Copy without leading and trailing white space (blank, tab, CR, LF, VT, FF).
std::string_view trim_ascii(std::string_view text);

}  // namespace kestrun

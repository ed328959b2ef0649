#pragma once

// The text of a real number as OpenTimelineIO's JSON writer (RapidJSON) puts
// it in a .otio file. The digits come from the Grisu2 algorithm, which always
// reads back as the same double but is not always the shortest such text
// (59.78185437382459 is written "59.781854373824594"), so neither Python's
// repr nor std::to_chars gives the same bytes.

#include <string>

namespace kestrun {

// Layout of the digits: a whole number keeps ".0" up to 21 digits
// ("30.0", "67415301424686416.0"); decimals down to 1e-6 are written plainly
// ("0.000001"); beyond that an exponent without "+" or leading zeros ("1e-7",
// "1.5e22"). Zero is "0.0" or "-0.0"; NaN and infinities are "NaN",
// "Infinity" and "-Infinity".
std::string json_number_text(double value);

}  // namespace kestrun

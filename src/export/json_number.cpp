#include "export/json_number.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrun {

namespace {

// A floating-point value with a 64-bit significand: f × 2^e.
struct DiyFp {
  std::uint64_t f = 0;
  int e = 0;
};

constexpr int SIGNIFICAND_BITS = 52;
constexpr std::uint64_t HIDDEN_BIT = std::uint64_t{1} << SIGNIFICAND_BITS;
constexpr std::uint64_t SIGNIFICAND_MASK = HIDDEN_BIT - 1;
constexpr int EXPONENT_BIAS = 1075;  // 1023 + 52
constexpr int SUBNORMAL_EXPONENT = -1074;

DiyFp from_double(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> SIGNIFICAND_BITS) & 0x7FF);
  const std::uint64_t significand = bits & SIGNIFICAND_MASK;
  if (biased == 0) return {significand, SUBNORMAL_EXPONENT};
  return {significand + HIDDEN_BIT, biased - EXPONENT_BIAS};
}

DiyFp normalized(DiyFp x) {
  const int shift = std::countl_zero(x.f);
  return {x.f << shift, x.e - shift};
}

// Product rounded to the upper 64 bits (half up), from 32-bit halves.
DiyFp multiply(DiyFp a, DiyFp b) {
  constexpr std::uint64_t LOW = 0xFFFFFFFFULL;
  const std::uint64_t a_hi = a.f >> 32, a_lo = a.f & LOW;
  const std::uint64_t b_hi = b.f >> 32, b_lo = b.f & LOW;
  const std::uint64_t hi_hi = a_hi * b_hi;
  const std::uint64_t lo_hi = a_lo * b_hi;
  const std::uint64_t hi_lo = a_hi * b_lo;
  const std::uint64_t lo_lo = a_lo * b_lo;
  std::uint64_t middle = (lo_lo >> 32) + (hi_lo & LOW) + (lo_hi & LOW);
  middle += std::uint64_t{1} << 31;  // rounds on the bit below the result
  return {hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (middle >> 32), a.e + b.e + 64};
}

// The upper and lower boundaries of the interval of reals that round to the
// value, both with the exponent of a normalised upper boundary.
struct Boundaries {
  DiyFp minus;
  DiyFp plus;
};

Boundaries boundaries_of(DiyFp v) {
  DiyFp plus{(v.f << 1) + 1, v.e - 1};
  while ((plus.f & (HIDDEN_BIT << 1)) == 0) {
    plus.f <<= 1;
    plus.e -= 1;
  }
  constexpr int ALIGN = 64 - SIGNIFICAND_BITS - 2;
  plus.f <<= ALIGN;
  plus.e -= ALIGN;
  // At a power of two the gap below is half the gap above.
  DiyFp minus = v.f == HIDDEN_BIT ? DiyFp{(v.f << 2) - 1, v.e - 2} : DiyFp{(v.f << 1) - 1, v.e - 1};
  minus.f <<= minus.e - plus.e;
  minus.e = plus.e;
  return {minus, plus};
}

// 10^k rounded to 64 significant bits, k = -348, -340, ..., 340, as
// (significand, binary exponent); computed with exact rational arithmetic.
struct CachedPower {
  std::uint64_t f;
  int e;
};
constexpr int CACHED_POWER_MIN_EXPONENT = -348;
constexpr int CACHED_POWER_STEP = 8;
constexpr std::array<CachedPower, 87> CACHED_POWERS = {{
    {0xfa8fd5a0081c0288ULL, -1220},  // 1e-348
    {0xbaaee17fa23ebf76ULL, -1193},  // 1e-340
    {0x8b16fb203055ac76ULL, -1166},  // 1e-332
    {0xcf42894a5dce35eaULL, -1140},  // 1e-324
    {0x9a6bb0aa55653b2dULL, -1113},  // 1e-316
    {0xe61acf033d1a45dfULL, -1087},  // 1e-308
    {0xab70fe17c79ac6caULL, -1060},  // 1e-300
    {0xff77b1fcbebcdc4fULL, -1034},  // 1e-292
    {0xbe5691ef416bd60cULL, -1007},  // 1e-284
    {0x8dd01fad907ffc3cULL, -980},   // 1e-276
    {0xd3515c2831559a83ULL, -954},   // 1e-268
    {0x9d71ac8fada6c9b5ULL, -927},   // 1e-260
    {0xea9c227723ee8bcbULL, -901},   // 1e-252
    {0xaecc49914078536dULL, -874},   // 1e-244
    {0x823c12795db6ce57ULL, -847},   // 1e-236
    {0xc21094364dfb5637ULL, -821},   // 1e-228
    {0x9096ea6f3848984fULL, -794},   // 1e-220
    {0xd77485cb25823ac7ULL, -768},   // 1e-212
    {0xa086cfcd97bf97f4ULL, -741},   // 1e-204
    {0xef340a98172aace5ULL, -715},   // 1e-196
    {0xb23867fb2a35b28eULL, -688},   // 1e-188
    {0x84c8d4dfd2c63f3bULL, -661},   // 1e-180
    {0xc5dd44271ad3cdbaULL, -635},   // 1e-172
    {0x936b9fcebb25c996ULL, -608},   // 1e-164
    {0xdbac6c247d62a584ULL, -582},   // 1e-156
    {0xa3ab66580d5fdaf6ULL, -555},   // 1e-148
    {0xf3e2f893dec3f126ULL, -529},   // 1e-140
    {0xb5b5ada8aaff80b8ULL, -502},   // 1e-132
    {0x87625f056c7c4a8bULL, -475},   // 1e-124
    {0xc9bcff6034c13053ULL, -449},   // 1e-116
    {0x964e858c91ba2655ULL, -422},   // 1e-108
    {0xdff9772470297ebdULL, -396},   // 1e-100
    {0xa6dfbd9fb8e5b88fULL, -369},   // 1e-92
    {0xf8a95fcf88747d94ULL, -343},   // 1e-84
    {0xb94470938fa89bcfULL, -316},   // 1e-76
    {0x8a08f0f8bf0f156bULL, -289},   // 1e-68
    {0xcdb02555653131b6ULL, -263},   // 1e-60
    {0x993fe2c6d07b7facULL, -236},   // 1e-52
    {0xe45c10c42a2b3b06ULL, -210},   // 1e-44
    {0xaa242499697392d3ULL, -183},   // 1e-36
    {0xfd87b5f28300ca0eULL, -157},   // 1e-28
    {0xbce5086492111aebULL, -130},   // 1e-20
    {0x8cbccc096f5088ccULL, -103},   // 1e-12
    {0xd1b71758e219652cULL, -77},    // 1e-4
    {0x9c40000000000000ULL, -50},    // 1e4
    {0xe8d4a51000000000ULL, -24},    // 1e12
    {0xad78ebc5ac620000ULL, 3},      // 1e20
    {0x813f3978f8940984ULL, 30},     // 1e28
    {0xc097ce7bc90715b3ULL, 56},     // 1e36
    {0x8f7e32ce7bea5c70ULL, 83},     // 1e44
    {0xd5d238a4abe98068ULL, 109},    // 1e52
    {0x9f4f2726179a2245ULL, 136},    // 1e60
    {0xed63a231d4c4fb27ULL, 162},    // 1e68
    {0xb0de65388cc8ada8ULL, 189},    // 1e76
    {0x83c7088e1aab65dbULL, 216},    // 1e84
    {0xc45d1df942711d9aULL, 242},    // 1e92
    {0x924d692ca61be758ULL, 269},    // 1e100
    {0xda01ee641a708deaULL, 295},    // 1e108
    {0xa26da3999aef774aULL, 322},    // 1e116
    {0xf209787bb47d6b85ULL, 348},    // 1e124
    {0xb454e4a179dd1877ULL, 375},    // 1e132
    {0x865b86925b9bc5c2ULL, 402},    // 1e140
    {0xc83553c5c8965d3dULL, 428},    // 1e148
    {0x952ab45cfa97a0b3ULL, 455},    // 1e156
    {0xde469fbd99a05fe3ULL, 481},    // 1e164
    {0xa59bc234db398c25ULL, 508},    // 1e172
    {0xf6c69a72a3989f5cULL, 534},    // 1e180
    {0xb7dcbf5354e9beceULL, 561},    // 1e188
    {0x88fcf317f22241e2ULL, 588},    // 1e196
    {0xcc20ce9bd35c78a5ULL, 614},    // 1e204
    {0x98165af37b2153dfULL, 641},    // 1e212
    {0xe2a0b5dc971f303aULL, 667},    // 1e220
    {0xa8d9d1535ce3b396ULL, 694},    // 1e228
    {0xfb9b7cd9a4a7443cULL, 720},    // 1e236
    {0xbb764c4ca7a44410ULL, 747},    // 1e244
    {0x8bab8eefb6409c1aULL, 774},    // 1e252
    {0xd01fef10a657842cULL, 800},    // 1e260
    {0x9b10a4e5e9913129ULL, 827},    // 1e268
    {0xe7109bfba19c0c9dULL, 853},    // 1e276
    {0xac2820d9623bf429ULL, 880},    // 1e284
    {0x80444b5e7aa7cf85ULL, 907},    // 1e292
    {0xbf21e44003acdd2dULL, 933},    // 1e300
    {0x8e679c2f5e44ff8fULL, 960},    // 1e308
    {0xd433179d9c8cb841ULL, 986},    // 1e316
    {0x9e19db92b4e31ba9ULL, 1013},   // 1e324
    {0xeb96bf6ebadf77d9ULL, 1039},   // 1e332
    {0xaf87023b9bf0ee6bULL, 1066},   // 1e340
}};

// The cached power c = 10^-k that brings an exponent e into the range where
// the digits of the integer part fit 32 bits; returns c and sets k.
DiyFp cached_power_for(int e, int& k) {
  // log10(2), and the 347 that keeps the index positive.
  const double estimate = (-61 - e) * 0.30102999566398114 + 347;
  int rounded_up = static_cast<int>(estimate);
  if (estimate - rounded_up > 0.0) ++rounded_up;
  const auto index = static_cast<std::size_t>(rounded_up >> 3) + 1;
  k = -(CACHED_POWER_MIN_EXPONENT + static_cast<int>(index) * CACHED_POWER_STEP);
  return {CACHED_POWERS[index].f, CACHED_POWERS[index].e};
}

constexpr std::array<std::uint64_t, 20> POW10 = {1ULL,
                                                 10ULL,
                                                 100ULL,
                                                 1000ULL,
                                                 10000ULL,
                                                 100000ULL,
                                                 1000000ULL,
                                                 10000000ULL,
                                                 100000000ULL,
                                                 1000000000ULL,
                                                 10000000000ULL,
                                                 100000000000ULL,
                                                 1000000000000ULL,
                                                 10000000000000ULL,
                                                 100000000000000ULL,
                                                 1000000000000000ULL,
                                                 10000000000000000ULL,
                                                 100000000000000000ULL,
                                                 1000000000000000000ULL,
                                                 10000000000000000000ULL};

int decimal_digit_count(std::uint32_t n) {
  int count = 1;
  while (count < 10 && n >= POW10[static_cast<std::size_t>(count)]) ++count;
  return count;
}

// Moves the last digit down while that brings the text closer to the value
// and keeps it inside the rounding interval.
void round_last_digit(std::string& digits, std::uint64_t delta, std::uint64_t rest, std::uint64_t ten_kappa,
                      std::uint64_t distance_to_upper) {
  while (rest < distance_to_upper && delta - rest >= ten_kappa &&
         (rest + ten_kappa < distance_to_upper ||
          distance_to_upper - rest > rest + ten_kappa - distance_to_upper)) {
    --digits.back();
    rest += ten_kappa;
  }
}

// Digits of a positive finite value and the decimal exponent k such that the
// value is digits × 10^k.
struct Decimal {
  std::string digits;
  int k = 0;
};

Decimal grisu2(double value) {
  const DiyFp v = from_double(value);
  const Boundaries b = boundaries_of(v);
  int k = 0;
  const DiyFp c = cached_power_for(b.plus.e, k);
  const DiyFp w = multiply(normalized(v), c);
  DiyFp upper = multiply(b.plus, c);
  DiyFp lower = multiply(b.minus, c);
  ++lower.f;
  --upper.f;

  const DiyFp one{std::uint64_t{1} << -upper.e, upper.e};
  const std::uint64_t distance_to_upper = upper.f - w.f;
  std::uint64_t delta = upper.f - lower.f;
  auto p1 = static_cast<std::uint32_t>(upper.f >> -one.e);
  std::uint64_t p2 = upper.f & (one.f - 1);

  Decimal result;
  int kappa = decimal_digit_count(p1);
  while (kappa > 0) {
    const auto divisor = static_cast<std::uint32_t>(POW10[static_cast<std::size_t>(kappa - 1)]);
    const std::uint32_t digit = p1 / divisor;
    p1 %= divisor;
    if (digit != 0 || !result.digits.empty()) result.digits.push_back(static_cast<char>('0' + digit));
    --kappa;
    const std::uint64_t rest = (static_cast<std::uint64_t>(p1) << -one.e) + p2;
    if (rest <= delta) {
      result.k = k + kappa;
      round_last_digit(result.digits, delta, rest, POW10[static_cast<std::size_t>(kappa)] << -one.e,
                       distance_to_upper);
      return result;
    }
  }
  for (;;) {
    p2 *= 10;
    delta *= 10;
    const auto digit = static_cast<char>(p2 >> -one.e);
    if (digit != 0 || !result.digits.empty()) result.digits.push_back(static_cast<char>('0' + digit));
    p2 &= one.f - 1;
    --kappa;
    if (p2 < delta) {
      result.k = k + kappa;
      const auto index = static_cast<std::size_t>(-kappa);
      round_last_digit(result.digits, delta, p2, one.f,
                       distance_to_upper * (index < POW10.size() ? POW10[index] : 0));
      return result;
    }
  }
}

std::string exponent_text(int exponent) {
  std::string text = "e";
  if (exponent < 0) {
    text += '-';
    exponent = -exponent;
  }
  return text + std::to_string(exponent);
}

// Places the decimal point: d1d2...dn × 10^k.
std::string layout(const Decimal& decimal) {
  const std::string& digits = decimal.digits;
  const int length = static_cast<int>(digits.size());
  const int k = decimal.k;
  const int point = length + k;  // 10^(point-1) <= value < 10^point
  constexpr int MAX_PLAIN_DIGITS = 21;
  if (k >= 0 && point <= MAX_PLAIN_DIGITS) {
    return digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  }
  if (point > 0 && point <= MAX_PLAIN_DIGITS) {
    return digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  if (point > -6 && point <= 0) {
    return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  }
  if (length == 1) return digits + exponent_text(point - 1);
  return digits.substr(0, 1) + "." + digits.substr(1) + exponent_text(point - 1);
}

}  // namespace

std::string json_number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  if (value >= 0) return layout(grisu2(value));
  std::string text = layout(grisu2(-value));
  text.insert(text.begin(), '-');
  return text;
}

}  // namespace kestrun

// FormatNumber over finite values below 10^18 in magnitude, any count of
// decimals and any pair of separators, against a reference that works on the
// exact decimal expansion of the binary value: big-integer arithmetic, no
// floating point. Any difference aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakePlatform.h"
#include "Misc_Utilities.h"

namespace {

// A non-negative integer in base 10^9, least significant limb first.
class Decimal {
 public:
  explicit Decimal(std::uint64_t value) {
    while (value > 0) {
      limbs_.push_back(static_cast<std::uint32_t>(value % kBase));
      value /= kBase;
    }
  }
  void Multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry > 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  // The digits without leading zeros; "" for zero.
  std::string Digits() const {
    std::string text;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      std::string limb = std::to_string(limbs_[i]);
      if (i + 1 < limbs_.size()) {
        limb.insert(0, 9 - limb.size(), '0');
      }
      text += limb;
    }
    return text;
  }

 private:
  static constexpr std::uint64_t kBase = 1000000000;
  std::vector<std::uint32_t> limbs_;
};

// Adds one unit in the last place of a digit string; may grow it by a digit.
std::string RoundUp(std::string digits) {
  std::size_t at = digits.size();
  while (at > 0 && digits[at - 1] == '9') {
    digits[--at] = '0';
  }
  if (at == 0) {
    digits.insert(digits.begin(), '1');
  } else {
    ++digits[at - 1];
  }
  return digits;
}

// |value| = digits * 10^-scale exactly.
struct Exact {
  std::string digits;  // no leading zeros; "" for zero
  long scale = 0;
};

Exact ExactMagnitude(long double value) {
  int exponent = 0;
  const long double fraction = std::frexp(std::fabs(value), &exponent);
  // 64 significant bits: the whole significand as an integer.
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  long binary_exponent = static_cast<long>(exponent) - 64;
  Decimal number(significand);
  Exact exact;
  if (binary_exponent >= 0) {
    for (; binary_exponent > 0; --binary_exponent) {
      number.Multiply(2);
    }
  } else {
    // m * 2^-k = m * 5^k / 10^k
    for (long k = 0; k < -binary_exponent; ++k) {
      number.Multiply(5);
    }
    exact.scale = -binary_exponent;
  }
  exact.digits = number.Digits();
  return exact;
}

// Rounds to `keep` leading digits; `tie_up` decides an exact half.
Exact RoundSignificant(const Exact& exact, std::size_t keep, bool tie_up) {
  if (exact.digits.size() <= keep) {
    return exact;
  }
  const std::string dropped = exact.digits.substr(keep);
  std::string kept = exact.digits.substr(0, keep);
  const bool above_half =
      dropped[0] > '5' ||
      (dropped[0] == '5' && dropped.find_first_not_of('0', 1) != std::string::npos);
  const bool half = dropped[0] == '5' && !above_half;
  if (above_half || (half && tie_up)) {
    kept = RoundUp(kept);
  }
  Exact rounded{kept, exact.scale - static_cast<long>(dropped.size())};
  return rounded;
}

bool IsExactHalfAt18(const Exact& exact) {
  return exact.digits.size() > 18 && exact.digits[18] == '5' &&
         exact.digits.find_first_not_of('0', 19) == std::string::npos;
}

std::string Reference(std::int32_t decimals, long double value, bool tie_up, char thousands,
                      char point) {
  const int places = decimals >= 0 && decimals <= 18 ? decimals : 2;
  Exact magnitude = value == 0 ? Exact{} : RoundSignificant(ExactMagnitude(value), 18, tie_up);

  // Scale to exactly `places` decimals, halves away from zero.
  std::string scaled = magnitude.digits.empty() ? "0" : magnitude.digits;
  const long shift = places - magnitude.scale;
  if (shift >= 0) {
    scaled.append(static_cast<std::size_t>(shift), '0');
  } else {
    const auto drop = static_cast<std::size_t>(-shift);
    const char first_dropped = drop <= scaled.size() ? scaled[scaled.size() - drop] : '0';
    scaled = drop < scaled.size() ? scaled.substr(0, scaled.size() - drop) : "0";
    if (first_dropped >= '5') {
      scaled = RoundUp(scaled);
    }
  }
  const std::size_t nonzero = scaled.find_first_not_of('0');
  const bool zero = nonzero == std::string::npos;
  scaled = zero ? "0" : scaled.substr(nonzero);
  if (scaled.size() < static_cast<std::size_t>(places) + 1) {
    scaled.insert(0, static_cast<std::size_t>(places) + 1 - scaled.size(), '0');
  }
  const std::string whole = scaled.substr(0, scaled.size() - static_cast<std::size_t>(places));
  std::string text = std::signbit(value) && !zero ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      text += thousands;
    }
    text += whole[i];
  }
  if (places > 0) {
    text += point;
    text += scaled.substr(whole.size());
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto decimals = input.ConsumeIntegral<std::int32_t>();
  const bool negative = input.ConsumeBool();
  const auto exponent = input.ConsumeIntegralInRange<int>(-140, 64);
  const auto significand = input.ConsumeIntegral<std::uint64_t>();
  const char separators[] = {',', '.', ' ', '\'', '\xA0', '_'};
  const char thousands = separators[input.ConsumeIntegralInRange<std::size_t>(0, 5)];
  const char point = separators[input.ConsumeIntegralInRange<std::size_t>(0, 5)];

  long double value = std::ldexp(static_cast<long double>(significand), exponent);
  if (negative) {
    value = -value;
  }
  if (!std::isfinite(value) || std::fabs(value) >= 1e18L) {
    return 0;
  }

  kx::testing::FakePlatform platform;
  platform.thousand_separator = thousands;
  platform.decimal_separator = point;
  const std::string got = kx::FormatNumber(decimals, value);

  // "Rounded to nearest" leaves an exact half at the 18th digit open: either
  // neighbour is accepted there, and only there.
  const std::string expected = Reference(decimals, value, true, thousands, point);
  if (got == expected) {
    return 0;
  }
  if (value != 0 && IsExactHalfAt18(ExactMagnitude(value)) &&
      got == Reference(decimals, value, false, thousands, point)) {
    return 0;
  }
  std::fprintf(stderr, "FormatNumber(%d, %.25Lg) gave \"%s\", expected \"%s\"\n", decimals, value,
               got.c_str(), expected.c_str());
  std::abort();
}

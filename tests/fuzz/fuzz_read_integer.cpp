// Reads arbitrary bytes as the first parameter and compares ReadInteger with a
// slow reader written straight from the rules: any disagreement aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "main.h"

namespace {

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (IsDecimalDigit(c)) {
    return c - '0';
  }
  return (c | 0x20) - 'a' + 10;
}

// Non-empty and every byte a digit of the kind asked for.
template <typename Pred>
bool AllDigits(std::string_view digits, Pred is_digit) {
  if (digits.empty()) {
    return false;
  }
  for (const char c : digits) {
    if (!is_digit(c)) {
      return false;
    }
  }
  return true;
}

std::string_view WithoutLeadingZeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  return digits;
}

// The reference: count significant digits first, so no arithmetic ever runs
// on a number that could overflow 64 bits.
std::optional<std::int32_t> ReferenceRead(std::string_view text) {
  while (!text.empty() && text.front() == ' ') {
    text.remove_prefix(1);
  }
  for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (!text.starts_with(prefix)) {
      continue;
    }
    const std::string_view digits = text.substr(prefix.size());
    if (!AllDigits(digits, IsHexDigit)) {
      return std::nullopt;
    }
    const std::string_view significant = WithoutLeadingZeros(digits);
    if (significant.size() > 8) {
      return std::nullopt;
    }
    std::int64_t bits = 0;
    for (const char c : significant) {
      bits = bits * 16 + HexValue(c);
    }
    // The 32 bits are a two's-complement number.
    return static_cast<std::int32_t>(
        bits >= (std::int64_t{1} << 31) ? bits - (std::int64_t{1} << 32) : bits);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!AllDigits(text, IsDecimalDigit)) {
    return std::nullopt;
  }
  const std::string_view significant = WithoutLeadingZeros(text);
  if (significant.size() > 10) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (const char c : significant) {
    magnitude = magnitude * 10 + (c - '0');
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

[[noreturn]] void Disagree(const char* what, std::string_view text) {
  std::fprintf(stderr, "ReadInteger: %s for a text of %zu bytes\n", what, text.size());
  std::abort();
}

// The kx reading of `text`, with a check that a refusal leaves the value alone.
std::optional<std::int32_t> KxRead(std::string_view text) {
  constexpr std::int32_t kUntouched = 0x5A5A5A5A;
  std::int32_t value = kUntouched;
  if (kx::ReadInteger(text, value)) {
    return value;
  }
  if (value != kUntouched) {
    Disagree("a refused text changed the value", text);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> got = KxRead(text);
  const std::optional<std::int32_t> expected = ReferenceRead(text);
  if (got.has_value() != expected.has_value()) {
    Disagree(got.has_value() ? "accepted a text the rules refuse" : "refused a valid text", text);
  }
  if (got.has_value() && *got != *expected) {
    Disagree("read a different value", text);
  }
  if (got.has_value()) {
    // Blanks count only in front, never behind the last digit.
    if (KxRead(" " + text) != got) {
      Disagree("a leading blank changed the reading", text);
    }
    if (KxRead(text + " ").has_value()) {
      Disagree("accepted a trailing blank", text);
    }
  }
  return 0;
}

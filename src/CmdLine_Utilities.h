// Recognition of the program's switches among its parameters: the short form
// ("-v" or "/v") and the long form ("--version"), compared without regard to
// case. Every call reads the parameters afresh from the platform.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace kx {

// A set of prefix bytes, membership tested by byte code.
using TCharSet = std::bitset<256>;

enum class TSwitchForm : int { Short = 0, Long = 1 };

struct TSwitchCheckResult {
  std::int32_t UnknownIndex = 0;  // lowest switch-shaped parameter not recognised
  std::int32_t KnownCount = 0;    // parameters recognised as a listed switch
};

extern const TCharSet ShortSwitchChars;  // "-" and "/"
extern const TCharSet LongSwitchChars;   // "-"

// 1-based byte position at which the switch name begins, by form.
inline constexpr std::int32_t SwitchTextStart[2] = {2, 3};

// Index (1..ParamCount) of the first parameter whose remainder after the prefix
// equals `switch_text` (or, with `prefix_flag`, begins with it), both
// lower-cased; -1 when none matches or `prefix_set` is empty.
std::int32_t FindSwitch(const std::string& switch_text, const TCharSet& prefix_set,
                        bool prefix_flag, bool long_form);

// Sorts every parameter by switch shape for one form, recognises the listed
// switches (each at its first occurrence only), and reports the lowest
// switch-shaped parameter that was not recognised. `prefix_flags` must hold at
// least as many entries as `switches`. Every parameter takes part, however many.
void CheckSwitches(const std::vector<std::string>& switches, const TCharSet& prefix_set,
                   const std::vector<bool>& prefix_flags, bool long_form,
                   TSwitchCheckResult& result);

// The unknown-switch index: the short form's unknown parameter if there is
// one, otherwise the long form's, 0 when neither has one.
std::int32_t FirstUnknownSwitch(const TSwitchCheckResult& long_result,
                                const TSwitchCheckResult& short_result);

}  // namespace kx

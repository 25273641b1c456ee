/*
 * Looks switches up among the program's parameters and reports the first one that is not
 * recognised. CheckSwitches gives one mark per parameter: it marks by shape, lets FindSwitch
 * locate the listed switches and raise their marks, then reads the marks in order.
 * FirstUnknownSwitch joins the results of a short-form and a long-form run. No state is kept
 * between calls except the two constant prefix sets.
 */
#include "CmdLine_Utilities.h"

#include <string_view>

#include "Platform.h"

namespace kx {
namespace {

// Cannot throw: the sets are built before main, where nothing could catch.
TCharSet MakeSet(std::string_view members) noexcept {
  TCharSet set;
  for (const char c : members) {
    set[static_cast<unsigned char>(c)] = true;
  }
  return set;
}

// Membership of the byte at 0-based `position`; a missing byte is in no set.
bool ByteInSet(const std::string& text, std::size_t position, const TCharSet& set) {
  return position < text.size() && set.test(static_cast<unsigned char>(text[position]));
}

enum Mark : unsigned char { kNoSwitch = 0, kUnknown = 1, kKnown = 2 };

}  // namespace

const TCharSet ShortSwitchChars = MakeSet("-/");
const TCharSet LongSwitchChars = MakeSet("-");

std::int32_t FindSwitch(const std::string& switch_text, const TCharSet& prefix_set,
                        bool prefix_flag, bool long_form) {
  if (prefix_set.none()) {
    return -1;
  }
  Platform& sys = Sys();
  const std::string wanted = sys.LowerCase(switch_text);
  // SwitchTextStart counts from 1, so the offset is 1 for "-v" and 2 for "--version".
  const auto name_start = static_cast<std::size_t>(SwitchTextStart[long_form ? 1 : 0] - 1);
  const int count = sys.ParamCount();
  for (int index = 1; index <= count; ++index) {
    const std::string param = sys.LowerCase(sys.ParamStr(index));
    if (!ByteInSet(param, 0, prefix_set)) {
      continue;
    }
    if (long_form && !ByteInSet(param, 1, prefix_set)) {
      continue;
    }
    const std::string_view remainder =
        name_start < param.size() ? std::string_view(param).substr(name_start) : std::string_view();
    // An empty text begins every string, so without the empty check it would match the first
    // prefixed parameter; it is left to the exact comparison below.
    if (prefix_flag && !wanted.empty() && remainder.starts_with(wanted)) {
      return index;
    }
    if (remainder == wanted) {
      return index;
    }
  }
  return -1;
}

void CheckSwitches(const std::vector<std::string>& switches, const TCharSet& prefix_set,
                   const std::vector<bool>& prefix_flags, bool long_form,
                   TSwitchCheckResult& result) {
  result = TSwitchCheckResult{};
  if (prefix_set.none()) {
    return;
  }
  Platform& sys = Sys();
  const int count = sys.ParamCount();
  // One mark per parameter, however many there are; entry 0 is unused.
  std::vector<unsigned char> marks(static_cast<std::size_t>(count) + 1, kNoSwitch);

  // Shape pass: raw bytes, no lower-casing.
  for (int index = 1; index <= count; ++index) {
    const std::string param = sys.ParamStr(index);
    const bool first = ByteInSet(param, 0, prefix_set);
    const bool second = ByteInSet(param, 1, prefix_set);
    bool shaped = false;
    if (long_form) {
      shaped = first && second && param[0] == param[1];
    } else {
      // "--version" is not short because its second byte is a prefix too, while a lone "-" is, as
      // a missing byte is in no set.
      shaped = first && !second;
    }
    if (shaped) {
      marks[static_cast<std::size_t>(index)] = kUnknown;
    }
  }

  // Recognition pass: each listed switch marks the first parameter it finds.
  for (std::size_t k = 0; k < switches.size(); ++k) {
    const std::int32_t found = FindSwitch(switches[k], prefix_set, prefix_flags[k], long_form);
    if (found != -1) {
      // Overwriting the mark counts a parameter once even if two listed switches find it. With "v"
      // listed, "-v -v" gives KnownCount 1 and UnknownIndex 2, since the second occurrence stays
      // kUnknown.
      marks[static_cast<std::size_t>(found)] = kKnown;
    }
  }

  for (int index = 1; index <= count; ++index) {
    const unsigned char mark = marks[static_cast<std::size_t>(index)];
    if (mark == kUnknown && result.UnknownIndex == 0) {
      result.UnknownIndex = index;
    } else if (mark == kKnown) {
      ++result.KnownCount;
    }
  }
}

std::int32_t FirstUnknownSwitch(const TSwitchCheckResult& long_result,
                                const TSwitchCheckResult& short_result) {
  // The form decides, not the position: short 3 and long 1 give 3.
  if (short_result.UnknownIndex != 0) {
    return short_result.UnknownIndex;
  }
  return long_result.UnknownIndex;
}

}  // namespace kx

// Feeds arbitrary parameter lists (any bytes, empty ones, more than 256 of
// them) to the switch recogniser, both as the program calls it and with an
// arbitrary switch list, prefix set and form. Every result is compared with a
// plain reading of the shape and recognition rules; any disagreement aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "CmdLine_Utilities.h"
#include "FakePlatform.h"

namespace {

using kx::TCharSet;
using kx::TSwitchCheckResult;

// Ends the process by abort, so the fuzzer keeps the input that led here; the parameter count
// tells a long repeated list from a short one.
[[noreturn]] void Fail(const char* what, std::size_t param_count) {
  std::fprintf(stderr, "switch recogniser: %s (%zu parameters)\n", what, param_count);
  std::abort();
}

// A position past the end counts as outside the set, so empty and one-byte parameters need no test
// of their own. The cast keeps bytes above 0x7F from turning into negative positions.
bool ByteIn(const TCharSet& set, const std::string& text, std::size_t position) {
  return position < text.size() && set.test(static_cast<unsigned char>(text[position]));
}

// The shape of a switch of one form, judged on the raw bytes.
bool HasShape(const std::string& param, const TCharSet& set, bool long_form) {
  // Two prefix bytes are not enough, they must be equal: with both - and / in the set, "-/x" has
  // neither the long shape nor the short one.
  if (long_form) {
    return ByteIn(set, param, 0) && ByteIn(set, param, 1) && param[0] == param[1];
  }
  // A lone prefix byte has the short shape too, because its missing second byte is not in the set.
  return ByteIn(set, param, 0) && !ByteIn(set, param, 1);
}

// The plain reading of the rules that results are held against. It keeps references only, so the
// platform and the parameter list must outlive it, and it lowers all parameters once, when it is
// built.
struct Reference {
  Reference(const kx::Platform& platform, const std::vector<std::string>& parameters)
      : sys(platform), params(parameters) {
    for (const std::string& param : params) {
      lowered.push_back(sys.LowerCase(param));
    }
  }

  const kx::Platform& sys;
  const std::vector<std::string>& params;
  std::vector<std::string> lowered;  // the parameters by the locale's rules

  // Gives the 1-based index of the first parameter that matches, or -1 for no match or an empty
  // prefix set.
  int Find(const std::string& text, const TCharSet& set, bool prefix_flag, bool long_form) const {
    if (set.none()) {
      return -1;
    }
    const std::string wanted = sys.LowerCase(text);
    const std::size_t prefix_length = long_form ? 2 : 1;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      const std::string& param = lowered[i];
      // Looser than HasShape: the short form does not look at the second byte, and the long form
      // takes two different prefix bytes. So "--v" is found by the short switch text "-v" although
      // it lacks the short shape.
      if (!ByteIn(set, param, 0) || (long_form && !ByteIn(set, param, 1))) {
        continue;
      }
      const std::string rest = param.size() > prefix_length ? param.substr(prefix_length) : "";
      const bool begins = rest.compare(0, wanted.size(), wanted) == 0;
      // Every text begins with an empty one, so an empty switch is kept out of the prefix match
      // and finds just a bare prefix such as "-".
      if ((prefix_flag && !wanted.empty() && begins) || rest == wanted) {
        return static_cast<int>(i) + 1;
      }
    }
    return -1;
  }

  // Recognised = found by some listed switch; unknown = shaped and not
  // recognised. No marking table: sets of indexes instead.
  TSwitchCheckResult Check(const std::vector<std::string>& switches, const TCharSet& set,
                           const std::vector<bool>& flags, bool long_form) const {
    TSwitchCheckResult result;
    if (set.none()) {
      return result;
    }
    // Two switches that find the same parameter count once: "v" listed twice against a single "-v"
    // gives a KnownCount of 1.
    std::set<int> recognised;
    for (std::size_t k = 0; k < switches.size(); ++k) {
      const int found = Find(switches[k], set, flags[k], long_form);
      if (found > 0) {
        recognised.insert(found);
      }
    }
    result.KnownCount = static_cast<std::int32_t>(recognised.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      // The shape is judged on the parameter as given, not on its lowered copy. Find stops at the
      // first match, so in "-q -q" the second one is not recognised and index 2 is the unknown
      // one.
      if (HasShape(params[i], set, long_form) && recognised.count(index) == 0) {
        result.UnknownIndex = index;
        break;
      }
    }
    return result;
  }
};

void Compare(const TSwitchCheckResult& got, const TSwitchCheckResult& expected,
             const std::vector<std::string>& params, std::size_t switch_count) {
  if (got.UnknownIndex != expected.UnknownIndex) {
    Fail("UnknownIndex differs from the rules", params.size());
  }
  if (got.KnownCount != expected.KnownCount) {
    Fail("KnownCount differs from the rules", params.size());
  }
  // A bound that holds without the reference: a switch adds at most one index, and an index stands
  // for one parameter.
  if (got.KnownCount < 0 || static_cast<std::size_t>(got.KnownCount) > switch_count ||
      static_cast<std::size_t>(got.KnownCount) > params.size()) {
    Fail("KnownCount exceeds the switches or the parameters", params.size());
  }
}

TCharSet SetFromBytes(const std::string& bytes) {
  TCharSet set;
  for (const char c : bytes) {
    set.set(static_cast<unsigned char>(c));
  }
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The order of the Consume calls decides which bytes mean what; changing it gives saved inputs
  // another meaning.
  const bool latin1 = input.ConsumeBool();
  const bool many = input.ConsumeBool();

  // An arbitrary call besides the program's own two.
  std::vector<std::string> switches;
  std::vector<bool> flags;
  const auto switch_count = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t k = 0; k < switch_count; ++k) {
    switches.push_back(input.ConsumeRandomLengthString(10));
    flags.push_back(input.ConsumeBool());
  }
  TCharSet set;
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      break;  // empty: nothing is ever a switch
    case 1:
      set = kx::ShortSwitchChars;
      break;
    case 2:
      set = kx::LongSwitchChars;
      break;
    default:
      set = SetFromBytes(input.ConsumeRandomLengthString(4));
      break;
  }
  const bool long_form = input.ConsumeBool();

  std::vector<std::string> params;
  // The parameters take whatever bytes are left, so this loop comes after all other draws. It ends
  // because a draw uses up at least one byte while some remain.
  while (input.remaining_bytes() > 0) {
    params.push_back(input.ConsumeRandomLengthString(64));
  }
  // Well past the 256 parameters a fixed marking table would hold.
  if (many && !params.empty()) {
    const std::size_t base = params.size();
    // Repeats the drawn parameters in turn until there are 301: with three of them, the fourth is
    // a copy of the first, the fifth of the second.
    while (params.size() <= 300) {
      params.push_back(params[params.size() % base]);
    }
  }

  kx::testing::FakePlatform platform(params);
  // Has to be set before the reference is built, since its constructor lowers the parameters
  // straight away.
  platform.latin1_lower = latin1;
  const Reference reference(platform, params);

  TSwitchCheckResult short_result;
  TSwitchCheckResult long_result;
  kx::CheckSwitches({"v", "h", "q"}, kx::ShortSwitchChars, {false, false, false}, false,
                    short_result);
  kx::CheckSwitches({"version", "history", "quiet"}, kx::LongSwitchChars, {false, false, false},
                    true, long_result);
  Compare(short_result,
          reference.Check({"v", "h", "q"}, kx::ShortSwitchChars, {false, false, false}, false),
          params, 3);
  Compare(long_result,
          reference.Check({"version", "history", "quiet"}, kx::LongSwitchChars,
                          {false, false, false}, true),
          params, 3);

  // The long result goes in first but the short one wins: short 3 and long 1 must give 3.
  const std::int32_t unknown = kx::FirstUnknownSwitch(long_result, short_result);
  if (unknown !=
      (short_result.UnknownIndex != 0 ? short_result.UnknownIndex : long_result.UnknownIndex)) {
    Fail("FirstUnknownSwitch does not prefer the short form", params.size());
  }
  if (unknown != 0) {
    const std::string& param = params[static_cast<std::size_t>(unknown) - 1];
    if (!HasShape(param, kx::ShortSwitchChars, false) &&
        !HasShape(param, kx::LongSwitchChars, true)) {
      Fail("the unknown switch has no switch shape", params.size());
    }
  }

  // Starts from values no check can yield, so a field that CheckSwitches leaves unwritten shows up
  // as a difference, also for an empty prefix set.
  TSwitchCheckResult result{-7, -7};
  kx::CheckSwitches(switches, set, flags, long_form, result);
  Compare(result, reference.Check(switches, set, flags, long_form), params, switches.size());
  // The check above calls FindSwitch with each switch's own flag; the other
  // flag is compared here.
  for (std::size_t k = 0; k < switches.size(); ++k) {
    const bool other_flag = !flags[k];
    if (kx::FindSwitch(switches[k], set, other_flag, long_form) !=
        reference.Find(switches[k], set, other_flag, long_form)) {
      Fail("FindSwitch differs from the rules", params.size());
    }
  }
  return 0;
}

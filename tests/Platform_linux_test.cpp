// The real Linux platform, as kx meets it at start-up.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "Platform.h"
#include "Process.h"

namespace kx {
namespace {

// The system platform loads the user's locale only when it needs it, and
// then still follows it for every byte but the letters A to Z, which keep
// the plain ASCII mapping (Turkish rules would turn "I" into a dotless i,
// and no long switch would be recognised): the capital C cedilla (0xC7 in
// ISO-8859-9) lowers to 0xE7, and the separators are the locale's.
TEST(SystemPlatform, FollowsTheUsersLocaleWhenItIsNeeded) {
  struct Case {
    const char* locale;
    std::string text;
    std::string lower;
    char thousands;
    char decimal;
  };
  for (const Case& c :
       {Case{"tr_TR.ISO-8859-9", "--hIstory", "--history", '.', ','},
        Case{"tr_TR.ISO-8859-9", "--HISTORY-\xC7", "--history-\xE7", '.', ','},
        Case{"tr_TR.ISO-8859-9", "--history", "--history", '.', ','},
        Case{"de_DE.UTF-8", "-Q", "-q", '.', ','}, Case{"C", "--HISTORY", "--history", ',', '.'}}) {
    KX_NEED(std::setlocale(LC_ALL, c.locale) != nullptr, std::string("the locale ") + c.locale);
    std::setlocale(LC_ALL, "C");
    ASSERT_EQ(::setenv("LC_ALL", c.locale, 1), 0);
    char name[] = "kx";
    char* argv[] = {name, nullptr};
    const auto platform = CreateSystemPlatform(1, argv);
    EXPECT_EQ(platform->LowerCase(c.text), c.lower) << c.locale << " " << c.text;
    EXPECT_EQ(platform->ThousandSeparator(), c.thousands) << c.locale;
    EXPECT_EQ(platform->DecimalSeparator(), c.decimal) << c.locale;
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace kx

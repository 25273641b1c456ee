// The stored form of version data: the search through a block of records.
#include "VersionStore.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kx {
namespace {

// A damaged version store inside an intact section: every record length is
// checked against the block.
TEST(VersionStore, DamagedRecordsEndTheSearch) {
  const std::string good = EncodeVersionStore({{"\\A", "1"}, {"\\B", std::string("22\0", 3)}});
  std::string_view value;
  ASSERT_TRUE(FindVersionValue(good, "\\b", value));  // paths compare without case
  EXPECT_EQ(value, std::string_view("22\0", 3));
  const struct {
    const char* what;
    std::string block;
  } cases[] = {
      {"path without NUL", "\\B"},
      {"length cut short", std::string("\\B\0\x01\x00", 5)},
      {"value longer than the block", std::string("\\B\0\x05\x00\x00\x00"
                                                  "abc",
                                                  10)},
      {"length near 2^32", std::string("\\A\0\xFF\xFF\xFF\xFF"
                                       "x\\B\0\x01\x00\x00\x00"
                                       "y",
                                       16)},
      {"damage before the key", good.substr(0, 6) + std::string("\xFF\xFF", 2) + good.substr(8)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(FindVersionValue(c.block, "\\B", value)) << c.what;
  }
}

}  // namespace
}  // namespace kx

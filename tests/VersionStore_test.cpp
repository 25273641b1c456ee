// The stored form of version data: the search through a block of records.
#include "VersionStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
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

// A block that ends inside a record: the search must stop at the block's end,
// whatever follows it. Each block is read twice: as the front of a longer
// buffer whose next bytes would complete a record that matches, and as an
// exactly sized heap copy, where a sanitizer sees any read past its end.
TEST(VersionStore, ARecordCutByTheBlockEndIsNeverReadPastIt) {
  const std::string whole = EncodeVersionStore({{"\\A", "1"}, {"\\B", "value"}});
  const std::size_t second = whole.find("\\B");
  struct Case {
    const char* what;
    std::size_t cut;  // the block is whole's first `cut` bytes
  };
  for (const Case& c :
       {Case{"no length field", second + 3}, Case{"one byte of the length", second + 4},
        Case{"three bytes of the length", second + 6}, Case{"length without value", second + 7},
        Case{"value cut short", whole.size() - 1}}) {
    std::string_view value;
    EXPECT_FALSE(FindVersionValue(std::string_view(whole).substr(0, c.cut), "\\B", value))
        << c.what;
    const auto exact = std::make_unique<char[]>(c.cut);
    std::memcpy(exact.get(), whole.data(), c.cut);
    EXPECT_FALSE(FindVersionValue(std::string_view(exact.get(), c.cut), "\\B", value)) << c.what;
    EXPECT_TRUE(FindVersionValue(std::string_view(exact.get(), c.cut), "\\A", value)) << c.what;
    EXPECT_EQ(value, "1") << c.what;
  }
}

}  // namespace
}  // namespace kx

/*
 * Checks how an entry name splits at its slashes and which names may be used as paths. Empty
 * components are kept, and folder_count counts those before the last, which leading(n) joins
 * again.
 */
#include "tool/extract/entry_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vkz {
namespace {

TEST(entry_path_test, ComponentsFoldersAndBaseName) {
  const entry_path path("a//b/c.bin");
  EXPECT_EQ(path.components(), (std::vector<std::string_view>{"a", "", "b", "c.bin"}));
  EXPECT_EQ(path.folder_count(), 3u);
  EXPECT_EQ(path.leading(0), "");
  EXPECT_EQ(path.leading(2), "a/");
  EXPECT_EQ(path.leading(3), "a//b");
  EXPECT_EQ(path.base_name(), "c.bin");
  EXPECT_EQ(entry_path("plain").base_name(), "plain");
  EXPECT_EQ(entry_path("").folder_count(), 0u);
  EXPECT_EQ(entry_path("dir/").base_name(), "");
}

TEST(entry_path_test, NameChecks) {
  for (const char* safe : {"a", "a/b/c.txt", "..x", "a/..b/c", "./a", "a//b"}) {
    EXPECT_TRUE(entry_path(safe).is_safe()) << safe;
  }
  // A ".." component is refused wherever it stands, even in a/.. which climbs nowhere; dots inside
  // a longer component pass above.
  for (const char* unsafe : {"", "/a", "..", "../a", "a/..", "a/../b", "a/b/../../.."}) {
    EXPECT_FALSE(entry_path(unsafe).is_safe()) << unsafe;
  }
  EXPECT_TRUE(is_safe_base_name("a.dds"));
  EXPECT_TRUE(is_safe_base_name("..a"));
  for (const char* unsafe : {"", ".", ".."}) EXPECT_FALSE(is_safe_base_name(unsafe)) << unsafe;
}

}  // namespace
}  // namespace vkz

// Unit tests of how two files are compared: one file by device and number
// whatever else changed, and a file on another device taken as the same
// only when nothing tells them apart.
#include "base/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/platform.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

constexpr file_identity archive_part{41, 7001, 4096, 1798971492, 802467814};

file_identity with(void (*change)(file_identity&)) {
  file_identity changed = archive_part;
  change(changed);
  return changed;
}

TEST(file_identity_test, SameFileAndIndistinguishableFiles) {
  const struct {
    const char* what;
    file_identity other;
    bool same;
    bool indistinguishable;
  } cases[] = {
      {"itself", archive_part, true, true},
      {"itself, written to since", with([](file_identity& id) {
         id.size += 4;
         id.modified_nanoseconds += 1;
       }),
       true, true},
      // An overlay mount shows the file under its own device number.
      {"seen through another mount", with([](file_identity& id) { id.device = 44; }), false,
       true},
      {"another mount, another size", with([](file_identity& id) {
         id.device = 44;
         id.size -= 1;
       }),
       false, false},
      {"another mount, a nanosecond later", with([](file_identity& id) {
         id.device = 44;
         id.modified_nanoseconds += 1;
       }),
       false, false},
      {"another mount, a second later", with([](file_identity& id) {
         id.device = 44;
         id.modified_seconds += 1;
       }),
       false, false},
      {"another number, all else equal", with([](file_identity& id) { id.number += 1; }), false,
       false},
      {"another mount, another number", with([](file_identity& id) {
         id.device = 44;
         id.number = 7002;
       }),
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_file(c.other, archive_part), c.same);
    EXPECT_EQ(same_file(archive_part, c.other), c.same);
    EXPECT_EQ(indistinguishable_files(c.other, archive_part), c.indistinguishable);
    EXPECT_EQ(indistinguishable_files(archive_part, c.other), c.indistinguishable);
  }
}

class file_identity_of_files_test : public testing::temp_dir_test {};

// What the system gives: a handle and every name of the file agree on all
// of it, a copy is another file, and a write shows in the size.
TEST_F(file_identity_of_files_test, HandlesAndNamesOfOneFileAgree) {
  testing::write_file(work() / "a", "four");
  std::filesystem::copy_file(work() / "a", work() / "copy");
  std::error_code error;
  std::filesystem::create_hard_link(work() / "a", work() / "link", error);
  const bool linked = !error;
  file opened = file::open_for_patching("a");
  ASSERT_TRUE(opened.is_open());
  file::identity held;
  file::identity named;
  file::identity copy;
  ASSERT_TRUE(opened.get_identity(&held));
  ASSERT_TRUE(linked_file_identity("a", &named));
  ASSERT_TRUE(linked_file_identity("copy", &copy));
  EXPECT_TRUE(same_file(held, named));
  EXPECT_EQ(held.size, 4u);
  EXPECT_EQ(held.size, named.size);
  EXPECT_EQ(held.modified_seconds, named.modified_seconds);
  EXPECT_EQ(held.modified_nanoseconds, named.modified_nanoseconds);
  EXPECT_FALSE(same_file(held, copy));
  EXPECT_FALSE(indistinguishable_files(held, copy));
  if (linked) {
    file::identity other_name;
    ASSERT_TRUE(identity_at("link", &other_name));
    EXPECT_TRUE(same_file(held, other_name));
  }
  ASSERT_TRUE(opened.write_at(4, "more", 4));
  file::identity grown;
  ASSERT_TRUE(linked_file_identity("a", &grown));
  EXPECT_EQ(grown.size, 8u);
  EXPECT_TRUE(same_file(held, grown));
  EXPECT_TRUE(opened.close());
}

}  // namespace
}  // namespace vkz

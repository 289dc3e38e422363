/*
 * Checks how parent folders are created, how whole files are saved and how names are judged, by
 * calling the functions directly and then looking at the disk. Paths are given relative and looked
 * up below work(), so the tests need that folder to be the current directory. A made_directories
 * set passed to several make_parent_dirs calls carries what is known from one to the next.
 */
#include "tool/output_files.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::read_file;

class output_files_test : public testing::temp_dir_test {};

TEST_F(output_files_test, MakeParentDirsCreatesEveryFolderBeforeASlash) {
  make_parent_dirs("out/a/b.bin");
  EXPECT_TRUE(std::filesystem::is_directory(work() / "out" / "a"));
  EXPECT_FALSE(std::filesystem::exists(work() / "out" / "a" / "b.bin"));
  // A trailing slash makes the last name a folder too, while x has no slash and so names only a
  // file.
  make_parent_dirs("second/");
  EXPECT_TRUE(std::filesystem::is_directory(work() / "second"));
  make_parent_dirs("x");
  make_parent_dirs("/");
  make_parent_dirs(nullptr);
  EXPECT_FALSE(std::filesystem::exists(work() / "x"));
}

TEST_F(output_files_test, MadeDirectoriesAreNotAskedForAgain) {
  made_directories made;
  make_parent_dirs("tree/deep/one.bin", &made);
  EXPECT_TRUE(made.contains("tree") && made.contains("tree/deep"));
  // Once known, a folder is not made again in this run, even if it went
  // away meanwhile; a new folder below it still is.
  std::filesystem::remove_all(work() / "tree");
  make_parent_dirs("tree/deep/two.bin", &made);
  EXPECT_FALSE(std::filesystem::exists(work() / "tree"));
  std::filesystem::create_directories(work() / "tree" / "deep");
  make_parent_dirs("tree/deep/new/three.bin", &made);
  EXPECT_TRUE(std::filesystem::is_directory(work() / "tree" / "deep" / "new"));
  // A folder that could not be made is not remembered as made.
  testing::write_file(work() / "blocker", "");
  make_parent_dirs("blocker/inner/file", &made);
  EXPECT_FALSE(made.contains("blocker"));
}

TEST_F(output_files_test, SaveOutputFileWritesOrReportsAndLeavesNothing) {
  const unsigned char bytes[] = {'d', 'a', 't', 'a', 0, 1};
  EXPECT_TRUE(save_output_file("file.bin", bytes, sizeof bytes));
  EXPECT_EQ(read_file(work() / "file.bin"), std::string("data\0\1", 6));
  // Saving 2 bytes over a file of 6 must leave 2, so the old content is cut off, not just
  // overwritten.
  EXPECT_TRUE(save_output_file("file.bin", bytes, 2));
  EXPECT_EQ(read_file(work() / "file.bin"), "da");
  EXPECT_TRUE(save_output_file("empty.bin", nullptr, 0));
  EXPECT_EQ(std::filesystem::file_size(work() / "empty.bin"), 0u);

  ::testing::internal::CaptureStdout();
  // A null name, or null data with a size above zero, fails without a word; only the missing
  // folder prints a message.
  EXPECT_FALSE(save_output_file(nullptr, bytes, 1));
  EXPECT_FALSE(save_output_file("no_data.bin", nullptr, 1));
  EXPECT_FALSE(save_output_file("missing/folder/file.bin", bytes, 1));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "unable to write file missing/folder/file.bin");
  EXPECT_FALSE(std::filesystem::exists(work() / "no_data.bin"));
}

TEST_F(output_files_test, NameChecks) {
  // Only a whole component of two dots is refused, wherever it stands: a/../b fails although it
  // stays inside, while ..x passes.
  for (const char* safe : {"a", "a/b/c.txt", "..x", "a/..b/c", "./a", "a//b"}) {
    EXPECT_TRUE(is_safe_entry_path(safe)) << safe;
  }
  for (const char* unsafe : {"", "/a", "..", "../a", "a/..", "a/../b", "a/b/../../.."}) {
    EXPECT_FALSE(is_safe_entry_path(unsafe)) << unsafe;
  }
  EXPECT_TRUE(is_safe_base_name("a.dds"));
  EXPECT_TRUE(is_safe_base_name("..a"));
  for (const char* unsafe : {"", ".", ".."}) EXPECT_FALSE(is_safe_base_name(unsafe)) << unsafe;
}

}  // namespace
}  // namespace vkz

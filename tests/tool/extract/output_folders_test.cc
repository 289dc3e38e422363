/*
 * Checks how folders are made for output files, on a real temporary directory that relative paths
 * start from. make_parent_dirs takes a typed path and returns nothing, so its effect is read from
 * the disk and from the made_directories set; open_entry_folder works below an open root, reports
 * a folders_result and hands back the folder it reached. The set carries over between calls that
 * share a context, so the order of steps within a test matters.
 */
#include "tool/extract/output_folders.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::read_file;

class output_folders_test : public testing::temp_dir_test {};

TEST_F(output_folders_test, MakeParentDirsCreatesEveryFolderBeforeASlash) {
  const folder_context plain;
  make_parent_dirs("out/a/b.bin", plain);
  EXPECT_TRUE(std::filesystem::is_directory(work() / "out" / "a"));
  EXPECT_FALSE(std::filesystem::exists(work() / "out" / "a" / "b.bin"));
  // A trailing slash makes the last name a folder too, while "x" below has no slash and leaves
  // nothing behind.
  make_parent_dirs("second/", plain);
  EXPECT_TRUE(std::filesystem::is_directory(work() / "second"));
  make_parent_dirs("x", plain);
  make_parent_dirs("/", plain);
  make_parent_dirs("", plain);
  EXPECT_FALSE(std::filesystem::exists(work() / "x"));
}

TEST_F(output_folders_test, MadeDirectoriesAreNotAskedForAgain) {
  made_directories made;
  const folder_context context{nullptr, &made, nullptr};
  make_parent_dirs("tree/deep/one.bin", context);
  EXPECT_TRUE(made.contains("tree") && made.contains("tree/deep"));
  // Once known, a folder is not made again in this run, even if it went
  // away meanwhile; a new folder below it still is.
  std::filesystem::remove_all(work() / "tree");
  make_parent_dirs("tree/deep/two.bin", context);
  EXPECT_FALSE(std::filesystem::exists(work() / "tree"));
  // The set still holds both upper folders, so they are put back by hand; only "new" is left for
  // the call to make.
  std::filesystem::create_directories(work() / "tree" / "deep");
  make_parent_dirs("tree/deep/new/three.bin", context);
  EXPECT_TRUE(std::filesystem::is_directory(work() / "tree" / "deep" / "new"));
  // A folder that could not be made is not remembered as made.
  testing::write_file(work() / "blocker", "");
  make_parent_dirs("blocker/inner/file", context);
  EXPECT_FALSE(made.contains("blocker"));
}

TEST_F(output_folders_test, EntryFoldersAreMadeInOrderAndNeverThroughALink) {
  made_directories made;
  std::vector<std::string> created;
  const folder_context context{nullptr, &made, &created};
  const folder root = folder::open_path("");
  ASSERT_TRUE(root.is_open());
  folder below;
  EXPECT_EQ(open_entry_folder(root, entry_path("a//b/c.bin"), context, &below),
            folders_result::made);
  // The recorded names keep the entry's doubled slash, while the opened folder's path has it
  // collapsed.
  EXPECT_EQ(created, (std::vector<std::string>{"a", "a//b"}));
  EXPECT_EQ(below.path(), "a/b/");
  folder file_below;
  testing::write_file(work() / "a" / "plain", "");
  EXPECT_EQ(open_entry_folder(root, entry_path("a/plain/c.bin"), context, &file_below),
            folders_result::failed);
  folder at_root;
  EXPECT_EQ(open_entry_folder(root, entry_path("top.bin"), context, &at_root),
            folders_result::made);
  // With no folder in the entry's name the result is still made, but the output folder stays
  // closed.
  EXPECT_FALSE(at_root.is_open());
#ifndef _WIN32
  // The link leads to the real folder "a" made above, so the failure comes from the link itself,
  // not from a missing target.
  std::filesystem::create_directory_symlink("a", work() / "link");
  folder through_link;
  EXPECT_EQ(open_entry_folder(root, entry_path("link/x.bin"), context, &through_link),
            folders_result::failed);
#endif
}

}  // namespace
}  // namespace vkz

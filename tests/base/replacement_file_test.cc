#include "base/replacement_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::read_file;
using testing::snapshot_tree;

class replacement_file_test : public testing::temp_dir_test {
 protected:
  void TearDown() override {
    testing::set_failure_plan("");
    temp_dir_test::TearDown();
  }

  // Writes "new bytes" through a replacement of "out/final.bin" and commits.
  static bool replace(bool durable) {
    replacement_file replacement("out/final.bin", "prefix-", ".part");
    if (!replacement.is_open()) return false;
    return replacement.output().append("new ", 4) && replacement.output().append("bytes", 5) &&
           replacement.commit(durable);
  }
};

TEST_F(replacement_file_test, CommitPutsTheNewFileInPlaceAndLeavesNoOther) {
  std::filesystem::create_directory(work() / "out");
  for (const bool durable : {false, true}) {
    SCOPED_TRACE(durable);
    testing::write_file(work() / "out" / "final.bin", "the old file, longer than the new");
    ASSERT_TRUE(replace(durable));
    EXPECT_EQ(snapshot_tree(work()),
              (std::map<std::string, std::string>{{"out/", "<directory>"},
                                                  {"out/final.bin", "new bytes"}}));
  }
  // A final path that did not exist yet.
  std::filesystem::remove(work() / "out" / "final.bin");
  ASSERT_TRUE(replace(true));
  EXPECT_EQ(read_file(work() / "out" / "final.bin"), "new bytes");
}

TEST_F(replacement_file_test, TheNewFileIsNamedWithinTheFinalFolder) {
  std::filesystem::create_directory(work() / "out");
  replacement_file replacement("out/final.bin", "prefix-", ".part");
  ASSERT_TRUE(replacement.is_open());
  auto during = snapshot_tree(work());
  during.erase("out/");
  ASSERT_EQ(during.size(), 1u);
  const std::string name = during.begin()->first;
  EXPECT_EQ(name.rfind("out/prefix-", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("out/prefix-").size() + 16 + std::string(".part").size());
  EXPECT_EQ(name.substr(name.size() - 5), ".part");
}

TEST_F(replacement_file_test, DiscardingRemovesTheNewFile) {
  std::filesystem::create_directory(work() / "out");
  testing::write_file(work() / "out" / "final.bin", "old");
  const auto before = snapshot_tree(work());
  {
    replacement_file replacement("out/final.bin", "prefix-", ".part");
    ASSERT_TRUE(replacement.is_open());
    ASSERT_TRUE(replacement.output().append("half", 4));
  }
  EXPECT_EQ(snapshot_tree(work()), before);
  // A folder that does not exist: nothing is made.
  replacement_file nowhere("missing/final.bin", "prefix-", ".part");
  EXPECT_FALSE(nowhere.is_open());
  EXPECT_FALSE(nowhere.commit(true));
  EXPECT_EQ(snapshot_tree(work()), before);
}

// Whichever step fails (making the file, a write, the sync, the close, the
// rename), the final path keeps its old bytes and no new file is left. The
// one step after the rename, the sync of the folder, finds the new file in
// place already: it is reported, and the new file stays whole.
TEST_F(replacement_file_test, AFailureAtAnyStepLeavesTheFinalPathAsItWas) {
  std::filesystem::create_directory(work() / "out");
  testing::write_file(work() / "out" / "final.bin", "old");
  const auto before = snapshot_tree(work());
  for (const std::string operation : {"open_for_writing", "write", "sync", "close", "rename"}) {
    int call = 1;
    for (;; ++call) {
      const std::string plan = operation + ":" + std::to_string(call);
      SCOPED_TRACE(plan);
      ASSERT_TRUE(testing::set_failure_plan(plan));
      const bool replaced = replace(true);
      // Fewer calls than planned: the run went through; that ends the walk.
      if (testing::failure_seam_calls(operation) < call) {
        EXPECT_TRUE(replaced);
        EXPECT_EQ(testing::failed_seam_calls(), 0);
        break;
      }
      EXPECT_EQ(testing::failed_seam_calls(), 1);
      EXPECT_FALSE(replaced);
      const bool folder_sync = operation == "sync" && call == 2;
      EXPECT_EQ(read_file(work() / "out" / "final.bin"), folder_sync ? "new bytes" : "old");
      EXPECT_EQ(snapshot_tree(work()).size(), before.size());
      testing::write_file(work() / "out" / "final.bin", "old");
      ASSERT_LT(call, 100);
    }
    EXPECT_GT(call, 1) << operation << " was never called";
    testing::write_file(work() / "out" / "final.bin", "old");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

}  // namespace
}  // namespace vkz

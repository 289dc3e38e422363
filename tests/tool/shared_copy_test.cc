#include "tool/shared_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using copy_result = archive::copy_result;

// Pieces of 1 KiB, over an entry of 10,500 bytes in parts of 1,000.
class shared_copy_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    set_shared_piece_size(1024);
    testing::fixture_archive spec;
    spec.part_size = 1000;
    spec.entries = {testing::fixture_entry("entry", testing::pattern_bytes(10500, 9))};
    ASSERT_TRUE(testing::write_archive(spec, work()));
  }
  void TearDown() override {
    set_shared_piece_size(0);
    testing::temp_dir_test::TearDown();
  }

  // The archive is each test's own, closed before its folder is removed.
  static void open_archive(archive& arch) {
    buffer_sink messages;
    ASSERT_TRUE(arch.open("datafile.vkz", messages));
  }
};

TEST_F(shared_copy_test, EntriesOfTwoPiecesOrMoreAreShared) {
  EXPECT_FALSE(shared_copy::shares(2047));
  EXPECT_TRUE(shared_copy::shares(2048));
}

// Pieces that cross the parts' ends, copied last first, each to its place.
TEST_F(shared_copy_test, PiecesCopiedInAnyOrderMakeTheEntry) {
  archive arch;
  open_archive(arch);
  file out = file::create_new("copy");
  ASSERT_TRUE(out.is_open());
  shared_copy shared(arch, arch.entry_offset(0), arch.entry_size(0), out, nullptr);
  std::vector<std::size_t> taken;
  std::size_t piece = 0;
  while (shared.take(&piece)) taken.push_back(piece);
  ASSERT_EQ(taken.size(), 11u);
  std::vector<unsigned char> buffer;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    EXPECT_FALSE(shared.finished());
    shared.settle(*it, shared.copy(*it, buffer));
  }
  EXPECT_TRUE(shared.finished());
  EXPECT_EQ(shared.result(), copy_result::copied);
  ASSERT_TRUE(out.close());
  EXPECT_EQ(testing::read_file(work() / "copy"), testing::pattern_bytes(10500, 9));
}

// Once a piece fails no piece is handed out; of those taken, the first
// that failed says why, whichever order they end in.
TEST_F(shared_copy_test, TheFirstPieceThatFailedSaysWhy) {
  archive arch;
  open_archive(arch);
  file out = file::create_new("copy");
  ASSERT_TRUE(out.is_open());
  shared_copy shared(arch, arch.entry_offset(0), arch.entry_size(0), out, nullptr);
  std::size_t piece = 0;
  for (std::size_t expected = 0; expected < 6; ++expected) {
    ASSERT_TRUE(shared.take(&piece));
    EXPECT_EQ(piece, expected);
  }
  shared.settle(4, copy_result::unwritable);
  EXPECT_FALSE(shared.take(&piece));
  shared.settle(5, copy_result::unreadable);
  shared.settle(0, copy_result::copied);
  shared.settle(2, copy_result::unreadable);
  shared.settle(3, copy_result::unwritable);
  EXPECT_FALSE(shared.finished());
  shared.settle(1, copy_result::copied);
  EXPECT_TRUE(shared.finished());
  EXPECT_EQ(shared.result(), copy_result::unreadable);
}

}  // namespace
}  // namespace vkz

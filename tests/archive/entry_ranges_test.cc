#include "archive/entry_ranges.h"
#include "archive/record_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

class entry_ranges_test : public testing::temp_dir_test {
 protected:
  // Entries that start together, nest, are too short for a value, are empty
  // or reach past the top of 64 bits, out of order in the table.
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    testing::fixture_archive spec;
    spec.entries = {{"a", "", 1000, 100}, {"b", "", 1000, 8},  {"c", "", 1050, 10},
                    {"d", "", 2000, 4},   {"e", "", 3000, 0},  {"f", "", 1200, 2},
                    {"top", "", UINT64_MAX - 4, 8}};
    spec.logical_size = 4096;
    ASSERT_TRUE(testing::write_archive(spec, work()));
    buffer_sink messages;
    ASSERT_TRUE(arch_.open("datafile.vkz", messages)) << messages.text();
  }
  // The parts are let go before their folder is removed: some systems keep
  // an open file's folder.
  void TearDown() override {
    arch_.close();
    testing::temp_dir_test::TearDown();
  }

  archive arch_;
};

TEST_F(entry_ranges_test, TheHolderIsTheEntryThatStartsNearestBefore) {
  const entry_ranges all(arch_, entry_ranges::kept::entries);
  const entry_ranges ranges_only(arch_);
  const entry_ranges without_a(
      arch_, [](const archive::entry_view& entry) { return entry.name != "a"; },
      entry_ranges::kept::entries);
  ASSERT_TRUE(all.complete() && ranges_only.complete() && without_a.complete());
  const struct {
    uint64_t offset, length;
    int32_t holder, holder_without_a;
  } cases[] = {
      {1000, 4, 1, 1},   {1004, 4, 1, 1},    {1005, 4, 0, -1},  {1000, 100, 0, -1},
      {1000, 101, -1, -1}, {1050, 4, 2, 2},  {1057, 4, 0, -1},  {1096, 4, 0, -1},
      {1097, 4, -1, -1}, {999, 4, -1, -1},   {1200, 2, 5, 5},   {1200, 4, -1, -1},
      {2000, 4, 3, 3},   {2001, 4, -1, -1},  {3000, 1, -1, -1}, {UINT64_MAX - 4, 4, -1, -1},
      {UINT64_MAX - 1, 4, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.length);
    EXPECT_EQ(all.holder(c.offset, c.length), c.holder);
    EXPECT_EQ(all.contains(c.offset, c.length), c.holder != -1);
    EXPECT_EQ(ranges_only.contains(c.offset, c.length), c.holder != -1);
    EXPECT_EQ(without_a.holder(c.offset, c.length), c.holder_without_a);
    EXPECT_EQ(without_a.contains(c.offset, c.length), c.holder_without_a != -1);
  }
}

TEST_F(entry_ranges_test, EntriesComeByFirstByteInTableOrderAmongEqualStarts) {
  const entry_ranges all(arch_, entry_ranges::kept::entries);
  std::vector<std::pair<uint64_t, uint64_t>> listed;
  for (std::size_t k = 0; k < all.size(); ++k) listed.emplace_back(all.begin_of(k), all.end_of(k));
  EXPECT_EQ(listed, (std::vector<std::pair<uint64_t, uint64_t>>{
                        {1000, 1100}, {1000, 1008}, {1050, 1060}, {1200, 1202}, {2000, 2004}}));
  EXPECT_EQ(entry_ranges(arch_).size(), 5u);
}

// The records are 26 bytes ("a" to "f") and 28 ("top") from 24 on; of the
// picked "b" [50, 76), "c" [76, 102) and "top" [180, 208), bytes 4 on count.
TEST_F(entry_ranges_test, RecordRangesAreThePickedRecordsButTheirFirstFourBytes) {
  const record_ranges picked(arch_, [](const archive::entry_view& entry) {
    return entry.name == "b" || entry.name == "c" || entry.name == "top";
  });
  ASSERT_TRUE(picked.complete());
  const struct {
    uint64_t offset, length;
    bool overlaps;
  } cases[] = {
      {50, 4, false}, {51, 4, true},   {72, 4, true},   {75, 1, true},  {76, 4, false},
      {77, 4, true},  {100, 4, true},  {102, 4, false}, {180, 4, false}, {181, 4, true},
      {204, 4, true}, {208, 4, false}, {0, 1000, true}, {60, 0, false}, {0, 54, false},
      {UINT64_MAX - 3, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.length);
    EXPECT_EQ(picked.overlaps(c.offset, c.length), c.overlaps);
  }
  const record_ranges none(arch_, [](const archive::entry_view&) { return false; });
  EXPECT_FALSE(none.overlaps(0, 1000));
}

}  // namespace
}  // namespace vkz

// A patch run that fails takes itself back: the undo journal gives back what
// it was handed, from memory or from its spill file, and a run whose new
// bytes changed between its two walks leaves the archive and the backup as
// they were.
#include "patch/undo_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/coding.h"
#include "patch/patch_transaction.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

class patch_undo_test : public testing::temp_dir_test {};

// Offsets far apart and close together, the top offset included, and
// enough records that most go through the spill file.
TEST_F(patch_undo_test, TheJournalGivesBackItsRecordsInOrder) {
  std::vector<undo_journal::record> records;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < 600000; ++i) {
    const bool in_backup = i % 4 == 1;
    records.push_back({offset, in_backup ? 0 : i * 2654435761u, in_backup || i % 3 == 0, in_backup});
    offset += i % 1000 == 999 ? uint64_t{1} << (20 + i % 40) : 1 + i % 40;
    // Rows of windows 4 bytes apart whose bytes are in the backup, of 1 to
    // 3,000 windows, one right after a window of another kind.
    if (i % 10000 == 5000) {
      for (uint32_t k = 0; k < 1 + i / 200; ++k, offset += 4) records.push_back({offset, 0, true, true});
      records.push_back({offset, 9, true, false});
      offset += 4;
    }
  }
  records.push_back({uint64_t{1} << 63, 6, true, false});
  records.push_back({UINT64_MAX - 3, 0, true, true});
  records.push_back({UINT64_MAX, 8, false, false});
  undo_journal journal;
  for (const auto& record : records) {
    journal.add(record.offset, record.raw, record.recorded_now, record.raw_in_backup);
  }
  ASSERT_TRUE(journal.usable());
  EXPECT_EQ(journal.count(), records.size());
  EXPECT_TRUE(journal.adds_to_backup());
  // A spill file beside the backup, while the journal lives.
  EXPECT_EQ(testing::snapshot_tree(work()).size(), 1u);
  for (int pass = 0; pass < 2; ++pass) {
    journal.rewind();
    undo_journal::record got;
    for (const auto& record : records) {
      ASSERT_TRUE(journal.next(&got));
      ASSERT_EQ(got.offset, record.offset);
      ASSERT_EQ(got.raw, record.raw);
      ASSERT_EQ(got.recorded_now, record.recorded_now);
      ASSERT_EQ(got.raw_in_backup, record.raw_in_backup);
    }
    EXPECT_FALSE(journal.next(&got));
    EXPECT_TRUE(journal.usable());
  }
}

TEST_F(patch_undo_test, ASmallJournalStaysInMemory) {
  {
    undo_journal journal;
    journal.add(4, 1, false, false);
    journal.add(8, 2, false, false);
    EXPECT_FALSE(journal.adds_to_backup());
    EXPECT_TRUE(testing::snapshot_tree(work()).empty());
    journal.rewind();
    undo_journal::record got;
    ASSERT_TRUE(journal.next(&got));
    EXPECT_EQ(got.offset, 4u);
    ASSERT_TRUE(journal.next(&got));
    EXPECT_EQ(got.raw, 2u);
    EXPECT_FALSE(journal.next(&got));
  }
  EXPECT_TRUE(testing::snapshot_tree(work()).empty());
}

// The new bytes of an entry, compared with the archive window by window.
class changing_bytes : public window_changes {
 public:
  changing_bytes(const archive& arch, uint64_t offset, std::string bytes)
      : arch_(arch), offset_(offset), bytes_(std::move(bytes)) {}

  std::string& bytes() { return bytes_; }

  bool for_each(const visitor& changed) override {
    const auto* fresh = reinterpret_cast<const unsigned char*>(bytes_.data());
    for (std::size_t at = 0; at + 4 <= bytes_.size(); at += 4) {
      unsigned char old[4];
      if (!arch_.read_absolute(offset_ + at, old)) return false;
      if (std::equal(old, old + 4, fresh + at)) continue;
      if (!changed({offset_ + at, fresh + at, old, offset_, std::span(fresh, bytes_.size())})) {
        return false;
      }
    }
    return true;
  }

 private:
  const archive& arch_;
  uint64_t offset_;
  std::string bytes_;
};

// Windows recorded in the first walk and found again are written; a window
// that differs only in the second walk is not, and the run is put back:
// the archive as before, and the backup as before (absent, or holding an
// earlier run's record over a window this run wrote).
TEST_F(patch_undo_test, NewBytesThatChangedBetweenTheWalksLeaveEverythingAsBefore) {
  for (const bool earlier_backup : {false, true}) {
    SCOPED_TRACE(earlier_backup);
    clear_work();
    testing::fixture_archive spec;
    spec.entries = {{"e", testing::pattern_bytes(64, 4)}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
    const uint64_t e = *spec.entries[0].offset;
    if (earlier_backup) testing::write_file(work() / "backup.tmp", testing::backup_bytes({{e + 4, 9}}));
    const auto before = testing::snapshot_tree(work());
    archive arch;
    buffer_sink messages;
    ASSERT_TRUE(arch.open("datafile.vkz", messages));
    patch_transaction transaction(arch, messages);
    transaction.set_quiet(true);
    ASSERT_TRUE(transaction.begin());
    std::string fresh = spec.entries[0].data;
    fresh.replace(4, 8, "AAAABBBB");
    fresh.replace(20, 4, "CCCC");
    changing_bytes changes(arch, e, fresh);
    uint64_t found = 0;
    ASSERT_TRUE(transaction.record_changes(changes, &found));
    EXPECT_EQ(found, 3u);
    changes.bytes().replace(40, 4, "DDDD");
    uint64_t unrecorded = 0;
    EXPECT_FALSE(transaction.write_changes(changes, &unrecorded));
    EXPECT_EQ(unrecorded, 1u);
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(testing::snapshot_tree(work()), before);
  }
}

}  // namespace
}  // namespace vkz

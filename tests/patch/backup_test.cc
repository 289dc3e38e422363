#include "patch/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "patch/backup_merge.h"
#include "patch/backup_sort.h"
#include "patch/backup_stream.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::read_file;
using testing::write_file;

std::string record(uint64_t offset, uint32_t value) {
  return testing::backup_record_bytes(offset, value);
}

std::string count(uint32_t value) { return testing::fixed32_bytes(value); }

using pairs = std::vector<std::pair<uint64_t, uint32_t>>;

pairs ascending(pairs records) {
  std::sort(records.begin(), records.end());
  return records;
}

class backup_test : public testing::temp_dir_test {
 protected:
  void TearDown() override {
    set_backup_sort_budget(0);
    testing::temp_dir_test::TearDown();
  }

  // Saves `records` through a backup writer, in ascending offset order, and
  // returns what was reported.
  std::string save(const pairs& records, bool expected = true) {
    backup_writer output;
    for (const auto& [offset, value] : ascending(records)) output.add({offset, value, 0});
    buffer_sink messages;
    EXPECT_EQ(output.commit(messages), expected);
    return messages.text();
  }

  // Every record a backup reader hands out, read through twice.
  pairs load(backup_state expected = backup_state::loaded) {
    backup_reader reader;
    EXPECT_EQ(reader.open(), expected);
    pairs result;
    for (int pass = 0; pass < 2; ++pass) {
      pairs read;
      backup_record record;
      while (reader.next(&record)) read.emplace_back(record.offset, record.value);
      EXPECT_FALSE(reader.failed());
      if (pass == 1) {
        EXPECT_EQ(read, result);
      }
      result = std::move(read);
      reader.rewind();
    }
    return result;
  }

  // The saved backup merged with windows of a patch run, as a patch run
  // merges them, and the new backup read back.
  pairs merge(const pairs& saved, const pairs& windows) {
    save(saved);
    backup_reader reader;
    EXPECT_EQ(reader.open(), backup_state::loaded);
    backup_writer output;
    backup_merge merged(reader, output);
    for (const auto& [offset, raw] : windows) EXPECT_TRUE(merged.add(offset, raw));
    EXPECT_TRUE(merged.finish());
    reader.close();
    buffer_sink messages;
    EXPECT_TRUE(output.commit(messages));
    EXPECT_EQ(messages.text(), "");
    return load();
  }
};

TEST_F(backup_test, SavesRecordsInAscendingUnsignedOrder) {
  EXPECT_EQ(save({}), "");
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
  EXPECT_TRUE(load().empty());

  const pairs records{{8, 0x88}, {4, 0x44}, {12, 0xCC}, {0x8000000000000000ull, 0xFFFFFFFF}};
  EXPECT_EQ(save(records), "");
  EXPECT_EQ(read_file(work() / "backup.tmp"),
            count(4) + record(4, 0x44) + record(8, 0x88) + record(12, 0xCC) +
                record(0x8000000000000000ull, 0xFFFFFFFF));
  EXPECT_EQ(load(), (pairs{{4, 0x44}, {8, 0x88}, {12, 0xCC}, {0x8000000000000000ull, 0xFFFFFFFF}}));
  // Nothing but the backup itself is left in the folder.
  EXPECT_EQ(testing::snapshot_tree(work()).size(), 1u);
}

// Out of order, a backup is sorted in memory when it fits the sort budget
// and through spill files when not; either way the same records come out.
TEST_F(backup_test, LoadsAnyOrderAndLaterRecordsWin) {
  for (const std::size_t budget : {std::size_t{0}, sizeof(backup_record)}) {
    SCOPED_TRACE(budget);
    set_backup_sort_budget(budget);
    EXPECT_TRUE(load().empty());  // no file at all is an empty backup
    write_file(work() / "backup.tmp", count(3) + record(16, 1) + record(4, 9) + record(16, 2));
    EXPECT_EQ(load(), (pairs{{4, 9}, {16, 2}}));
    write_file(work() / "backup.tmp", count(3) + record(0x8000000000000000ull, 1) + record(8, 2) +
                                          record(0x7FFFFFFFFFFFFFFFull, 3));
    EXPECT_EQ(load(), (pairs{{8, 2}, {0x7FFFFFFFFFFFFFFFull, 3}, {0x8000000000000000ull, 1}}));
    write_file(work() / "backup.tmp", count(0));
    EXPECT_TRUE(load().empty());
    // No spill file is left behind.
    EXPECT_EQ(testing::snapshot_tree(work()).size(), 1u);
  }
}

// A file whose size is not 4 + 12 x its count is damaged; its complete
// records are still loaded, for restore.
TEST_F(backup_test, DamagedFilesAreToldApartAndTheirCompleteRecordsLoaded) {
  // The count 0x80000001 tests the width of the size check: times 12 it is 0x60000000C, which cut
  // to 32 bits is 12, and 4 + 12 is exactly this file's 16 bytes. Only wider arithmetic finds the
  // damage. In the last row the second record is one byte short, so only the first is loaded.
  const struct {
    std::string bytes;
    pairs records;
  } cases[] = {
      {std::string(), {}},
      {std::string("\x01\0", 2), {}},
      {count(1000) + record(1, 1) + record(2, 2) + "\x03\0\0", {{1, 1}, {2, 2}}},
      {count(0) + record(5, 5), {{5, 5}}},
      {count(0x80000001) + record(5, 5), {{5, 5}}},
      {count(2) + record(5, 5) + record(9, 9) + "x", {{5, 5}, {9, 9}}},
      {count(2) + record(5, 5) + record(9, 9).substr(0, 11), {{5, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::snapshot_tree(work()).size());
    write_file(work() / "backup.tmp", c.bytes);
    EXPECT_EQ(load(backup_state::damaged), c.records);
  }
}

// What is there but cannot be opened as a file is unreadable, not damaged:
// the system's reason comes with it and no record of it is read.
TEST_F(backup_test, UnopenableFilesAreUnreadableWithTheReason) {
  std::filesystem::create_directory(work() / "backup.tmp");
  backup_reader reader;
  std::string reason;
  EXPECT_EQ(reader.open(&reason), backup_state::unreadable);
  EXPECT_NE(reason, "");
  backup_record record;
  EXPECT_FALSE(reader.next(&record));
  std::filesystem::remove(work() / "backup.tmp");
  reason.clear();
  EXPECT_EQ(reader.open(&reason), backup_state::loaded);
  EXPECT_EQ(reason, "");
  EXPECT_FALSE(reader.next(&record));
}

// A window's new record takes each byte that a saved record covers from the
// saved record that restore writes last over it (the highest), and the
// window's own byte where none does; a saved record of the same offset
// stays as it was.
TEST_F(backup_test, CoveredBytesComeFromTheRecordRestoreWritesLast) {
  const pairs saved{{0, 0x44332211}, {2, 0x88776655}};
  const struct {
    uint64_t offset;
    uint32_t recorded;
  } cases[] = {{0, 0x44332211}, {1, 0x77665522}, {4, 0xDDCC8877}, {6, 0xDDCCBBAA}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    pairs expected = saved;
    if (c.offset != 0) expected.emplace_back(c.offset, c.recorded);
    EXPECT_EQ(merge(saved, {{c.offset, 0xDDCCBBAA}}), ascending(expected));
  }
  EXPECT_EQ(merge({{8, 8}, {100, 100}}, {{4, 4}, {50, 50}, {200, 200}}),
            (pairs{{4, 4}, {8, 8}, {50, 50}, {100, 100}, {200, 200}}));
}

// Whatever step of a save fails, the old file stays byte-identical and no
// temporary file is left behind.
TEST_F(backup_test, FailedSaveReportsAndKeepsTheOldFile) {
  const std::string old_file = count(1) + record(40, 4);
  write_file(work() / "backup.tmp", old_file);
  const auto before = testing::snapshot_tree(work());
  for (const char* plan : {"open_for_writing:1", "write:1", "write:2", "sync:1", "close:1",
                           "rename:1"}) {
    SCOPED_TRACE(plan);
    ASSERT_TRUE(testing::set_failure_plan(plan));
    EXPECT_EQ(save({{1, 2}}, false),
              "unable to save backup backup.tmp\n" + testing::injected_reason_line());
    EXPECT_EQ(testing::failed_seam_calls(), 1);
    EXPECT_EQ(testing::snapshot_tree(work()), before);
  }
  ASSERT_TRUE(testing::set_failure_plan(""));
  // Many records take several writes; the last one failing still keeps it.
  pairs many;
  for (uint64_t offset = 0; offset < 200000; ++offset) many.emplace_back(offset * 4, 1);
  ASSERT_TRUE(testing::set_failure_plan("write:3"));
  EXPECT_EQ(save(many, false),
            "unable to save backup backup.tmp\n" + testing::injected_reason_line());
  EXPECT_EQ(testing::failed_seam_calls(), 1);
  EXPECT_EQ(testing::snapshot_tree(work()), before);
  ASSERT_TRUE(testing::set_failure_plan(""));
}

TEST_F(backup_test, BackupFileNamesAreKnown) {
  EXPECT_TRUE(is_backup_file_name("backup.tmp", false));
  EXPECT_TRUE(is_backup_file_name("backup.tmp.0123456789abcdef.new", false));
  EXPECT_TRUE(is_backup_file_name("Backup.Tmp.0123456789ABCDEF.Spill", true));
  EXPECT_FALSE(is_backup_file_name("backup.tmp.spill", false));
  EXPECT_TRUE(is_backup_file_name("BACKUP.TMP", true));
  EXPECT_FALSE(is_backup_file_name("BACKUP.TMP", false));
  EXPECT_FALSE(is_backup_file_name("backup.tmp.new", false));
  EXPECT_FALSE(is_backup_file_name("backup.tmpx", false));
}

#ifndef _WIN32
// The temporary file is a new one of the run's own: a link planted under
// the old fixed name, or any other, is never written through.
TEST_F(backup_test, PlantedLinksAreNeverWrittenThrough) {
  const std::filesystem::path outside = work().parent_path() / "outside";
  write_file(outside, "must stay");
  std::filesystem::create_symlink(outside, work() / "backup.tmp.new");
  EXPECT_EQ(save({{8, 1}}), "");
  EXPECT_EQ(read_file(outside), "must stay");
  EXPECT_TRUE(std::filesystem::is_symlink(work() / "backup.tmp.new"));
  EXPECT_EQ(load(), (pairs{{8, 1}}));
}

TEST_F(backup_test, FullDiskReportsAndKeepsTheOldFile) {
  const std::string old_file = count(1) + record(40, 4);
  write_file(work() / "backup.tmp", old_file);
  pairs many;
  for (uint64_t offset = 0; offset < 1000; ++offset) many.emplace_back(offset * 4, 1);
  const auto before = testing::snapshot_tree(work());

  struct rlimit previous, limited;
  getrlimit(RLIMIT_FSIZE, &previous);
  limited = previous;
  limited.rlim_cur = 1000;
  struct sigaction ignore = {}, previous_action = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous_action);
  setrlimit(RLIMIT_FSIZE, &limited);
  const std::string printed = save(many, false);
  setrlimit(RLIMIT_FSIZE, &previous);
  sigaction(SIGXFSZ, &previous_action, nullptr);

  EXPECT_EQ(printed, "unable to save backup backup.tmp\nreason: File too large\n");
  EXPECT_EQ(testing::snapshot_tree(work()), before);
}
#endif

}  // namespace
}  // namespace vkz

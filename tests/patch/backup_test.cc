#include "patch/backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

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

backup_values make_values(const pairs& records) {
  std::vector<backup_record> sorted;
  for (const auto& [offset, value] : records) sorted.push_back({offset, value, 0});
  std::sort(sorted.begin(), sorted.end(),
            [](const backup_record& a, const backup_record& b) { return a.offset < b.offset; });
  backup_values values;
  values.merge(std::move(sorted));
  return values;
}

pairs as_pairs(const backup_values& values) {
  pairs result;
  for (const backup_record& record : values.records()) result.emplace_back(record.offset, record.value);
  return result;
}

class backup_test : public testing::temp_dir_test {
 protected:
  // Saves and returns what was reported.
  std::string save(const backup_values& values, bool expected = true) {
    buffer_sink messages;
    EXPECT_EQ(save_backup(values, messages), expected);
    return messages.text();
  }

  pairs load(backup_state expected = backup_state::loaded) {
    backup_values values;
    EXPECT_EQ(load_backup(values), expected);
    return as_pairs(values);
  }
};

TEST_F(backup_test, SavesRecordsInAscendingUnsignedOrder) {
  EXPECT_EQ(save({}), "");
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
  EXPECT_TRUE(load().empty());

  const pairs records{{8, 0x88}, {4, 0x44}, {12, 0xCC}, {0x8000000000000000ull, 0xFFFFFFFF}};
  EXPECT_EQ(save(make_values(records)), "");
  EXPECT_EQ(read_file(work() / "backup.tmp"),
            count(4) + record(4, 0x44) + record(8, 0x88) + record(12, 0xCC) +
                record(0x8000000000000000ull, 0xFFFFFFFF));
  EXPECT_EQ(load(), (pairs{{4, 0x44}, {8, 0x88}, {12, 0xCC}, {0x8000000000000000ull, 0xFFFFFFFF}}));
  // Nothing but the backup itself is left in the folder.
  EXPECT_EQ(testing::snapshot_tree(work()).size(), 1u);
}

TEST_F(backup_test, LoadsAnyOrderAndLaterRecordsWin) {
  EXPECT_TRUE(load().empty());  // no file at all is an empty backup
  write_file(work() / "backup.tmp", count(3) + record(16, 1) + record(4, 9) + record(16, 2));
  EXPECT_EQ(load(), (pairs{{4, 9}, {16, 2}}));
  write_file(work() / "backup.tmp", count(0));
  EXPECT_TRUE(load().empty());
}

// A file whose size is not 4 + 12 x its count is damaged; its complete
// records are still loaded, for restore.
TEST_F(backup_test, DamagedFilesAreToldApartAndTheirCompleteRecordsLoaded) {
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
// the system's reason comes with it and nothing of it is loaded.
TEST_F(backup_test, UnopenableFilesAreUnreadableWithTheReason) {
  std::filesystem::create_directory(work() / "backup.tmp");
  backup_values values = make_values({{8, 1}});
  std::string reason;
  EXPECT_EQ(load_backup(values, &reason), backup_state::unreadable);
  EXPECT_NE(reason, "");
  EXPECT_TRUE(values.empty());
  std::filesystem::remove(work() / "backup.tmp");
  reason.clear();
  EXPECT_EQ(load_backup(values, &reason), backup_state::loaded);
  EXPECT_EQ(reason, "");
}

TEST_F(backup_test, CoveredBytesComeFromTheRecordRestoreWritesLast) {
  const backup_values values = make_values({{0, 0x44332211}, {2, 0x88776655}});
  unsigned char byte = 0;
  const struct {
    uint64_t offset;
    bool covered;
    unsigned char byte;
  } cases[] = {{0, true, 0x11}, {1, true, 0x22}, {2, true, 0x55}, {3, true, 0x66},
               {5, true, 0x88}, {6, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    EXPECT_EQ(values.covered_byte(c.offset, &byte), c.covered);
    if (c.covered) {
      EXPECT_EQ(byte, c.byte);
    }
  }
  backup_values merged = make_values({{8, 8}, {100, 100}});
  merged.merge({{4, 4, 0}, {50, 50, 0}, {200, 200, 0}});
  EXPECT_EQ(as_pairs(merged), (pairs{{4, 4}, {8, 8}, {50, 50}, {100, 100}, {200, 200}}));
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
    EXPECT_EQ(save(make_values({{1, 2}}), false),
              "unable to save backup backup.tmp\n" + testing::injected_reason_line());
    EXPECT_EQ(testing::failed_seam_calls(), 1);
    EXPECT_EQ(testing::snapshot_tree(work()), before);
  }
  ASSERT_TRUE(testing::set_failure_plan(""));
  // Many records take several writes; the last one failing still keeps it.
  pairs many;
  for (uint64_t offset = 0; offset < 200000; ++offset) many.emplace_back(offset * 4, 1);
  ASSERT_TRUE(testing::set_failure_plan("write:3"));
  EXPECT_EQ(save(make_values(many), false),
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
  EXPECT_EQ(save(make_values({{8, 1}})), "");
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
  const std::string printed = save(make_values(many), false);
  setrlimit(RLIMIT_FSIZE, &previous);
  sigaction(SIGXFSZ, &previous_action, nullptr);

  EXPECT_EQ(printed, "unable to save backup backup.tmp\nreason: File too large\n");
  EXPECT_EQ(testing::snapshot_tree(work()), before);
}
#endif

}  // namespace
}  // namespace vkz

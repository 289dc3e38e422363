#include "patch/backup.h"

#include <gtest/gtest.h>

#include "tests/support/fixture_writer.h"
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

class backup_test : public testing::temp_dir_test {
 protected:
  // Saves and returns what was printed.
  std::string save(const backup_values& values, bool expected = true) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(save_backup(values), expected);
    return ::testing::internal::GetCapturedStdout();
  }

  backup_values load() {
    backup_values values;
    ::testing::internal::CaptureStdout();
    load_backup(values);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    return values;
  }
};

TEST_F(backup_test, SavesRecordsInAscendingUnsignedOrder) {
  EXPECT_EQ(save({}), "");
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
  EXPECT_TRUE(load().empty());

  backup_values values;
  values[8] = 0x88;
  values[4] = 0x44;
  values[12] = 0xCC;
  values[0x8000000000000000ull] = 0xFFFFFFFF;
  EXPECT_EQ(save(values), "");
  EXPECT_EQ(read_file(work() / "backup.tmp"),
            count(4) + record(4, 0x44) + record(8, 0x88) + record(12, 0xCC) +
                record(0x8000000000000000ull, 0xFFFFFFFF));
  EXPECT_EQ(load(), values);
  EXPECT_FALSE(std::filesystem::exists(work() / backup_temporary_name));
}

TEST_F(backup_test, LoadsAnyOrderLaterRecordsWinAndShortFilesKeepWholeRecords) {
  EXPECT_TRUE(load().empty());  // no file at all

  write_file(work() / "backup.tmp", count(3) + record(16, 1) + record(4, 9) + record(16, 2));
  EXPECT_EQ(load(), (backup_values{{4, 9}, {16, 2}}));

  // A count larger than the file: the complete records, then the cut one ignored.
  write_file(work() / "backup.tmp", count(1000) + record(1, 1) + record(2, 2) + "\x03\0\0");
  EXPECT_EQ(load(), (backup_values{{1, 1}, {2, 2}}));

  for (const std::string& holds_nothing :
       {std::string(), std::string("\x01\0", 2), count(0) + record(5, 5), count(0x80000000) + record(5, 5)}) {
    write_file(work() / "backup.tmp", holds_nothing);
    EXPECT_TRUE(load().empty());
  }

  // Loading adds to what is already there.
  write_file(work() / "backup.tmp", count(1) + record(7, 70));
  backup_values values{{7, 1}, {8, 80}};
  load_backup(values);
  EXPECT_EQ(values, (backup_values{{7, 70}, {8, 80}}));
}

TEST_F(backup_test, FailedSaveReportsAndKeepsTheOldFile) {
  const std::string old_file = count(1) + record(40, 4);
  write_file(work() / "backup.tmp", old_file);
  // A folder where the new file would be written.
  std::filesystem::create_directory(work() / backup_temporary_name);
  std::filesystem::create_directory(work() / backup_temporary_name / "keep");
  EXPECT_EQ(save({{1, 2}}, false), "unable to save backup backup.tmp\n");
  EXPECT_EQ(read_file(work() / "backup.tmp"), old_file);
  std::filesystem::remove_all(work() / backup_temporary_name);

#ifndef _WIN32
  if (geteuid() != 0) {
    std::filesystem::permissions(work(), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
    EXPECT_EQ(save({{1, 2}}, false), "unable to save backup backup.tmp\n");
    std::filesystem::permissions(work(), std::filesystem::perms::owner_all);
    EXPECT_EQ(read_file(work() / "backup.tmp"), old_file);
  }
#endif
}

#ifndef _WIN32
TEST_F(backup_test, FullDiskReportsAndKeepsTheOldFile) {
  const std::string old_file = count(1) + record(40, 4);
  write_file(work() / "backup.tmp", old_file);
  backup_values many;
  for (uint64_t offset = 0; offset < 1000; ++offset) many[offset * 4] = static_cast<uint32_t>(offset);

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

  EXPECT_EQ(printed, "unable to save backup backup.tmp\n");
  EXPECT_EQ(read_file(work() / "backup.tmp"), old_file);
  EXPECT_FALSE(std::filesystem::exists(work() / backup_temporary_name));
}
#endif

}  // namespace
}  // namespace vkz

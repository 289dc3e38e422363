// Runs of arbitrary bytes through the patch transaction: lengths that are
// not a multiple of 4 are recorded as windows, the last one overlapping, and
// restore brings every byte back.
#include "patch/patch_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/coding.h"
#include "patch/patch_transaction.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

class recorded_reports : public patch_reporter {
 public:
  void value_written(std::size_t /*run*/, uint64_t index, uint32_t old_value,
                     message_sink& /*out*/) override {
    // Kept in call order, so the test can check the order of the windows as well as their values.
    // The run number is dropped because one run is written at a time.
    reports.emplace_back(index, old_value);
  }
  std::vector<std::pair<uint64_t, uint32_t>> reports;
};

// Reads four bytes, lowest first; `at` + 4 must not pass the end of `bytes`.
uint32_t value_at(const std::string& bytes, uint64_t at) {
  return decode_fixed32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

class patch_run_test : public testing::temp_dir_test {};

// Nine bytes take windows at 0, 4 and 5: the last is moved back to 9 - 4 and shares bytes 5 to 7
// with the one before. Eight bytes divide evenly, so nothing overlaps.
TEST(patch_run_windows, LastWindowEndsWithTheRun) {
  EXPECT_EQ(window_count(4), 1u);
  EXPECT_EQ(window_count(9), 3u);
  EXPECT_EQ(window_position(9, 1), 4u);
  EXPECT_EQ(window_position(9, 2), 5u);
  EXPECT_EQ(window_position(8, 1), 4u);
}

TEST(patch_run_sources, RepeatedValuesKeepTheirByteOrderAtAnyPosition) {
  unsigned char bytes[6];
  // The value's bytes are 01 02 03 04. Filling from position 3 starts at the fourth of them and
  // then wraps round to 01.
  ASSERT_TRUE(byte_source::repeated(0x04030201).fill(3, bytes));
  EXPECT_EQ(std::string(bytes, bytes + 6), "\x04\x01\x02\x03\x04\x01");
}

TEST_F(patch_run_test, ByteRunsOfAnyLengthAreWrittenRecordedAndRestored) {
  // Lengths of one window, with a short tail, and past one batch with a tail
  // window alone in the last batch.
  for (const uint64_t length : {uint64_t{4}, uint64_t{6}, uint64_t{9}, uint64_t{16386}}) {
    SCOPED_TRACE(length);
    clear_work();
    testing::fixture_archive spec;
    // The 16 extra bytes leave 3 before the run and 13 after it, so a write outside the run
    // changes bytes that are compared below.
    spec.entries = {{"e", testing::pattern_bytes(static_cast<std::size_t>(length) + 16, 1)}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
    const std::string original = testing::read_file(work() / "datafile.vkz");
    // The offset has a value here because write_archive fills it in.
    const uint64_t at = *spec.entries[0].offset + 3;
    const std::string fresh = testing::pattern_bytes(static_cast<std::size_t>(length), 7);
    {
      archive arch;
      buffer_sink messages;
      ASSERT_TRUE(arch.open("datafile.vkz", messages));
      patch_transaction transaction(arch, messages);
      ASSERT_TRUE(transaction.begin());
      const patch_run run{at, length,
                          byte_source::copied(std::span(
                              reinterpret_cast<const unsigned char*>(fresh.data()), fresh.size()))};
      recorded_reports reporter;
      ASSERT_TRUE(transaction.write_values(patch_run_span(std::span(&run, 1)), reporter));
      ASSERT_EQ(reporter.reports.size(), window_count(length));
      for (uint64_t k = 0; k < window_count(length); ++k) {
        EXPECT_EQ(reporter.reports[k].first, k);
        // The old value is the original one even where windows overlap. For length 9, window 2
        // starts at 5, inside window 1, and must not report bytes that window 1 has just replaced.
        EXPECT_EQ(reporter.reports[k].second, value_at(original, at + window_position(length, k)));
      }
    }
    std::string patched = original;
    patched.replace(at, fresh.size(), fresh);
    EXPECT_EQ(testing::read_file(work() / "datafile.vkz"), patched);
    std::vector<std::pair<uint64_t, uint32_t>> records;
    for (uint64_t k = 0; k < window_count(length); ++k) {
      const uint64_t window = at + window_position(length, k);
      records.emplace_back(window, value_at(original, window));
    }
    // Since every record holds original bytes, overlapping records agree, and restoring them in
    // either order gives the same result.
    EXPECT_EQ(testing::read_file(work() / "backup.tmp"), testing::backup_bytes(records));
    {
      // A new archive and transaction, so restoring cannot lean on what the first pair held in
      // memory.
      archive arch;
      buffer_sink messages;
      ASSERT_TRUE(arch.open("datafile.vkz", messages));
      patch_transaction transaction(arch, messages);
      ASSERT_TRUE(transaction.begin());
      ASSERT_TRUE(transaction.restore());
    }
    EXPECT_EQ(testing::read_file(work() / "datafile.vkz"), original);
  }
}

}  // namespace
}  // namespace vkz

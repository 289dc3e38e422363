// End to end: a run that reads the archive never sees a patch half done. A
// reader started while a long write_uint runs sees every byte from before it
// or every byte from after it.
#include <gtest/gtest.h>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::read_file;

class archive_lock_test : public testing::temp_dir_test {};

#ifndef _WIN32
TEST_F(archive_lock_test, ReadersSeeAPatchWholeOrNotAtAll) {
  constexpr uint32_t value_count = 1 << 18;
  testing::fixture_archive spec;
  spec.entries = {{"values.bin", std::string(4 * value_count, '\0')}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const auto all_of = [](const std::string& bytes, const std::string& value) {
    for (std::size_t i = 0; i < bytes.size(); i += value.size()) {
      if (bytes.compare(i, value.size(), value) != 0) return false;
    }
    return true;
  };
  for (int trial = 1; trial <= 20; ++trial) {
    SCOPED_TRACE(trial);
    const std::string before = testing::fixed32_bytes(static_cast<uint32_t>(trial - 1));
    const std::string after = testing::fixed32_bytes(static_cast<uint32_t>(trial));
    const int writer = testing::start_vkz_tool(
        {"write_uint", "values.bin", "0", std::to_string(trial), std::to_string(value_count)});
    ASSERT_GT(writer, 0);
    // The reader starts once the writer has written its first value.
    for (int wait = 0; wait < 100000; ++wait) {
      if (testing::read_file_range(work() / "datafile.vkz", *spec.entries[0].offset, 4) == after) {
        break;
      }
    }
    const std::vector<std::string> reader =
        trial % 2 == 0 ? std::vector<std::string>{"extract_file", "values.bin", "out"}
                       : std::vector<std::string>{"extract_all", "out"};
    const testing::run_result read = testing::run_vkz_tool(reader);
    const testing::run_result last =
        testing::run_vkz_tool({"read_uint", "values.bin", std::to_string(4 * (value_count - 1))});
    EXPECT_EQ(testing::wait_vkz_tool(writer), 0);
    ASSERT_EQ(read.status, 0);
    const std::string extracted = read_file(work() / "out" / "values.bin");
    ASSERT_EQ(extracted.size(), 4u * value_count);
    EXPECT_TRUE(all_of(extracted, before) || all_of(extracted, after));
    EXPECT_TRUE(last.output == std::to_string(4 * (value_count - 1)) + " " +
                                   std::to_string(trial - 1) + "\n" ||
                last.output == std::to_string(4 * (value_count - 1)) + " " +
                                   std::to_string(trial) + "\n")
        << last.output;
  }
}
#endif

}  // namespace
}  // namespace vkz

#include "archive/record_starts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "base/messages.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

std::vector<uint32_t> starts_found(const std::string& piece) {
  std::vector<uint32_t> starts(record_starts_room(piece.size()));
  const auto* begin = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t found = find_record_starts(begin, begin + piece.size(), starts.data());
  starts.resize(found + 1);
  return starts;
}

struct piece_case {
  const char* label;
  std::string piece;
};

std::vector<piece_case> pieces() {
  return {
      {"empty", ""},
      {"shorter_than_a_record", std::string(24, '\0')},
      {"one_record", testing::record_bytes("a\\b", 1, 2)},
      {"short_names", testing::random_records(300000, 1, 40)},
      {"names_past_64_bytes", testing::random_records(300000, 2, 300)},
      {"few_records", testing::random_records(20000, 3, 3000)},
      // Every byte zero: every guess not a multiple of 25 bytes away walks
      // beside the true walk and never meets it.
      {"all_zeros", std::string(100003, '\0')},
      // The records stop at bytes with no zero: the walk ends at the first
      // record that does not end in the piece.
      {"cut_short", testing::random_records(50000, 4, 50) + std::string(60000, 'x')},
      {"one_long_name", testing::random_records(1000, 5, 10) + std::string(70000, 'n') + '\0' +
                            testing::random_records(30000, 6, 10)},
  };
}

TEST(record_starts_test, AgreesWithOneWalkFromTheFirstRecord) {
  for (const piece_case& example : pieces()) {
    EXPECT_EQ(starts_found(example.piece), testing::record_starts_walked_alone(example.piece)) << example.label;
  }
}

// A streamed table of many windows' worth, checked at open.
class streamed_table_check_test : public testing::temp_dir_test {
 protected:
  static constexpr uint32_t count = 240000;

  // `count` records of about 40 bytes, then `slack` bytes of zeros. No zero
  // byte in a record but the one that ends its name, so that a name whose
  // zero is lost runs into the next record's.
  static std::string table_bytes(std::size_t slack = 0) {
    std::string table;
    for (uint32_t i = 0; i < count; ++i) {
      table += testing::record_bytes("folder\\" + std::string(i % 23, 'n') + std::to_string(i),
                                     uint64_t{0x0101010101010101} * (1 + i % 200),
                                     uint64_t{0x0202020202020202}, 0xFFFFFFFF, 0xFFFFFFFF);
    }
    return table + std::string(slack, '\0');
  }

  bool fit(const std::string& table, uint32_t announced) {
    const std::string path = (work() / "datafile.vkz").string();
    testing::write_file(path, testing::header_bytes(testing::valid_signature, 4096, announced,
                                                    static_cast<uint32_t>(table.size())) +
                                  table);
    archive arch;
    buffer_sink messages;
    const bool answer = arch.open(path.c_str(), messages, archive::table_use::streamed);
    EXPECT_EQ(answer, testing::record_starts_walked_alone(table).size() > announced);
    EXPECT_EQ(messages.text(), answer ? "" : "invalid archive table\n");
    return answer;
  }
};

TEST_F(streamed_table_check_test, AnswersAsOneWalkFromTheFirstRecord) {
  const std::string table = table_bytes();
  ASSERT_GT(table.size(), std::size_t{8} << 20);
  std::string last_not_ended = table;
  last_not_ended.back() = 'x';
  std::string merged_in_the_middle = table;
  // A name's zero byte lost: that record and the next are one.
  merged_in_the_middle[table.find('\0', table.size() / 2)] = 'x';
  EXPECT_TRUE(fit(table, count));
  EXPECT_TRUE(fit(table, 1));
  EXPECT_FALSE(fit(table, count + 1));
  EXPECT_FALSE(fit(last_not_ended, count));
  EXPECT_TRUE(fit(last_not_ended, count - 1));
  EXPECT_FALSE(fit(merged_in_the_middle, count));
  EXPECT_TRUE(fit(merged_in_the_middle, count - 1));
  // Slack after the records: never counted.
  EXPECT_TRUE(fit(table_bytes(std::size_t{20} << 20), count));
  EXPECT_TRUE(fit(std::string(std::size_t{9} << 20, '\0'), count));
  EXPECT_FALSE(fit(std::string(std::size_t{9} << 20, 'x'), 1));
}

}  // namespace
}  // namespace vkz

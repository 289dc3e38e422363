#include "archive/table_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/format.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

// The pieces one walk from the first record notes, byte by byte: a piece
// begins at the first record that starts at or after each multiple of
// `piece_size` bytes into the table. Empty when the table does not hold
// `announced` records.
std::vector<table_piece> pieces_walked_alone(const std::string& table, uint32_t announced,
                                             std::size_t piece_size, bool* whole) {
  const std::vector<uint32_t> starts = testing::record_starts_walked_alone(table);
  std::vector<table_piece> pieces;
  *whole = starts.size() > announced;
  if (!*whole) return pieces;
  uint64_t next_boundary = 0;
  for (uint32_t i = 0; i < announced; ++i) {
    if (i == 0 || starts[i] >= next_boundary) {
      pieces.push_back(table_piece{archive_header_size + starts[i], i, 0, 0});
      next_boundary = (starts[i] / piece_size + 1) * piece_size;
    }
    ++pieces.back().records;
    pieces.back().bytes += starts[i + 1] - starts[i];
  }
  return pieces;
}

// How many records a walk from the first record finds in `table`.
uint32_t records_in(const std::string& table) {
  return static_cast<uint32_t>(testing::record_starts_walked_alone(table).size()) - 1;
}

std::string shown(const std::vector<table_piece>& pieces) {
  std::string text;
  for (const table_piece& piece : pieces) {
    text += std::to_string(piece.offset) + " " + std::to_string(piece.first_index) + " " +
            std::to_string(piece.records) + " " + std::to_string(piece.bytes) + "\n";
  }
  return text;
}

class table_pieces_test : public testing::temp_dir_test {
 protected:
  // Expects find_table_pieces to answer as one walk from the first record,
  // on one thread and on several.
  void expect_as_one_walk(const std::string& label, const std::string& table,
                          uint32_t announced) {
    const std::string path = (work() / "datafile.vkz").string();
    testing::write_file(path, std::string(archive_header_size, 'h') + table);
    const file main_file = file::open_for_reading(path);
    ASSERT_TRUE(main_file.is_open());
    const table_layout layout{static_cast<uint32_t>(table.size()), announced};
    for (const std::size_t piece_size : {std::size_t{64} << 10, std::size_t{1} << 20}) {
      bool whole = false;
      const std::string expected = shown(pieces_walked_alone(table, announced, piece_size, &whole));
      for (const std::size_t threads : {1, 2, 3, 8}) {
        std::vector<table_piece> pieces;
        EXPECT_EQ(find_table_pieces(main_file, layout, piece_size, threads, &pieces), whole)
            << label << " " << piece_size << " " << threads;
        EXPECT_EQ(shown(pieces), expected) << label << " " << piece_size << " " << threads;
      }
    }
  }
};

TEST_F(table_pieces_test, AnswersAsOneWalkFromTheFirstRecord) {
  const std::string records = testing::random_records(std::size_t{9} << 20, 7, 60);
  const uint32_t count = records_in(records);
  expect_as_one_walk("random", records, count);
  expect_as_one_walk("fewer_announced", records, count / 3);
  expect_as_one_walk("one_announced", records, 1);
  expect_as_one_walk("too_many_announced", records, count + 2);
  // Slack that reads as records, and slack that does not.
  expect_as_one_walk("zeros_after", records + std::string(std::size_t{5} << 20, '\0'), count);
  expect_as_one_walk("no_zero_after", records + std::string(std::size_t{5} << 20, 'x'), count);
  // A name longer than a range: walks from guesses inside it never meet
  // the true one among their first starts.
  const std::string long_name = testing::random_records(std::size_t{1} << 20, 8, 30) +
                                std::string(std::size_t{5} << 20, 'n') + '\0' +
                                testing::random_records(std::size_t{3} << 20, 9, 30);
  expect_as_one_walk("long_name", long_name, records_in(long_name));
  // Every byte zero: guesses walk beside the true walk and never meet it.
  expect_as_one_walk("all_zeros", std::string(std::size_t{6} << 20, '\0'), 200000);
  std::string merged = records;
  merged[merged.find('\0', merged.size() / 2 + record_fixed_size)] = 'x';
  expect_as_one_walk("merged", merged, count);
}

// A walk whose thread cannot start, or whose helper has no memory, is walked
// by the caller: the same pieces.
TEST_F(table_pieces_test, RangesWhoseThreadCannotStartOrHasNoMemoryAreWalkedAnyway) {
  const std::string records = testing::random_records(std::size_t{12} << 20, 11, 60);
  const uint32_t count = records_in(records);
  const std::string path = (work() / "datafile.vkz").string();
  testing::write_file(path, std::string(archive_header_size, 'h') + records);
  const file main_file = file::open_for_reading(path);
  const table_layout layout{static_cast<uint32_t>(records.size()), count};
  bool whole = false;
  const std::string expected = shown(pieces_walked_alone(records, count, 1 << 20, &whole));
  for (const char* plan : {"start_thread:1", "start_thread:2", "start_thread:1+",
                           "quiet_memory:1", "quiet_memory:2+"}) {
    ASSERT_TRUE(testing::set_failure_plan(plan));
    std::vector<table_piece> pieces;
    EXPECT_TRUE(find_table_pieces(main_file, layout, 1 << 20, 4, &pieces)) << plan;
    // Every helper asks for its memory as it starts, whether or not a range
    // is left for it, so each plan fires however the threads are scheduled.
    EXPECT_GE(testing::failed_seam_calls(), 1) << plan;
    if (std::string(plan).starts_with("quiet_memory")) {
      EXPECT_EQ(testing::failed_seam_calls(),
                testing::failures_due(plan, testing::failure_seam_calls("quiet_memory")))
          << plan;
    }
    EXPECT_EQ(shown(pieces), expected) << plan;
  }
  testing::set_failure_plan("");
}

}  // namespace
}  // namespace vkz

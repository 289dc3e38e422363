// End to end: --progress reports on standard error only, ends with a line
// for the whole work, and changes neither standard output, nor the exit
// status, nor any file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/terminal_run.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using words = std::vector<std::string>;

constexpr uint64_t part_size = uint64_t{24} << 20;
constexpr uint64_t big_size = uint64_t{40} << 20;

class progress_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = part_size;
    // big.bin runs across the first part's end, and is sparse but for its
    // first bytes.
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"dir\\b.bin", testing::pattern_bytes(64, 2)},
                     {"big.bin", testing::pattern_bytes(4096, 3), 1 << 20, big_size}};
    spec_.logical_size = (1 << 20) + big_size;
    for (const char* folder : {"plain", "watched"}) {
      std::filesystem::create_directory(work() / folder);
      ASSERT_TRUE(testing::write_archive(spec_, work() / folder));
      testing::write_file(work() / folder / "list",
                          "uint a.bin 16 9 2\nfloat big.bin 0x100000 2.5\n");
    }
  }
  // The entry a.bin as it is now in `folder`, with one byte changed.
  void write_edited_copy(const char* folder) const {
    std::string bytes =
        testing::read_file_range(work() / folder / "datafile.vkz", *spec_.entries[0].offset, 64);
    bytes[40] = static_cast<char>(bytes[40] ^ 0x5A);
    testing::write_file(work() / folder / "edited", bytes);
  }
  testing::fixture_archive spec_;
};

// Every line but the last a progress line; the last one the whole work done:
// "progress: B of B (100%), N of N ITEMS in T s".
void expect_progress_lines(const std::string& errors, const std::string& items) {
  const std::regex shape("(progress: [^\n]*\n)*progress: ([0-9.]+ [KMGTPE]?i?B) of \\2 "
                         "\\(100%\\), " +
                         items + " in [0-9]+\\.[0-9] s\n");
  EXPECT_TRUE(std::regex_match(errors, shape)) << errors;
}

TEST_F(progress_test, GoesToStandardErrorOnlyAndEndsWithTheWholeWork) {
  const struct {
    words arguments;
    std::string items;  // as the last line counts them
  } steps[] = {
      {{"write_uint", "a.bin", "0", "7", "3", "--progress"}, "3 of 3 values"},
      {{"write_float", "--progress", "dir/b.bin", "4", "1.5"}, "1 of 1 values"},
      {{"apply", "list", "--progress"}, "3 of 3 values"},
      {{"replace_file", "a.bin", "edited", "--progress"}, "1 of 1 values"},
      {{"extract_file", "big.bin", "one", "--progress"}, "1 of 1 entries"},
      {{"extract_all", "-p", "all"}, "3 of 3 entries"},
      {{"extract_all", "-q", "quiet", "--progress", "-j", "2"}, "3 of 3 entries"},
      {{"restore", "--progress"}, "8 of 8 values"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.arguments[0]);
    if (step.arguments[0] == "replace_file") {
      write_edited_copy("plain");
      write_edited_copy("watched");
    }
    words plain{"-C", "plain"};
    words watched{"-C", "watched"};
    for (const std::string& word : step.arguments) {
      if (word != "--progress" && word != "-p") plain.push_back(word);
      watched.push_back(word);
    }
    const run_result without = run_vkz_tool(plain);
    const run_result with = run_vkz_tool(watched);
    EXPECT_EQ(with.status, 0);
    EXPECT_EQ(with.status, without.status);
    EXPECT_EQ(with.output, without.output);
    EXPECT_EQ(without.errors, "");
    expect_progress_lines(with.errors, step.items);
    EXPECT_EQ(snapshot_tree(work() / "watched"), snapshot_tree(work() / "plain"));
  }
  // The big entry came out whole, holes and all.
  EXPECT_EQ(std::filesystem::file_size(work() / "watched" / "one" / "big.bin"), big_size);
}

// Without its printer thread the run only lacks the lines on the way.
TEST_F(progress_test, APrinterTheSystemRefusesLeavesTheLastLine) {
  const run_result reference = run_vkz_tool({"-C", "plain", "extract_file", "big.bin", "one"});
  ASSERT_EQ(reference.status, 0);
  testing::failure_report report;
  const run_result result = testing::run_vkz_tool_with_failures(
      {"-C", "watched", "extract_file", "big.bin", "one", "--progress"}, "start_thread:1", &report);
  EXPECT_EQ(report.failed, 1);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, reference.output);
  EXPECT_TRUE(std::regex_match(
      result.errors,
      std::regex("progress: 40\\.0 MiB of 40\\.0 MiB \\(100%\\), 1 of 1 entries in [0-9.]+ s\n")))
      << result.errors;
  EXPECT_EQ(snapshot_tree(work() / "watched"), snapshot_tree(work() / "plain"));
}

TEST_F(progress_test, IsUnknownWhereNotOffered) {
  const auto before = snapshot_tree(work());
  const struct {
    words arguments;
    std::string output;
  } cases[] = {
      {{"-C", "watched", "list_files", "--progress"},
       "unknown option --progress\nvkz_tool list_files\n"},
      {{"-C", "watched", "info", "-p"}, "unknown option -p\nvkz_tool info\n"},
      {{"-C", "watched", "cat", "a.bin", "--progress"},
       "unknown option --progress\nvkz_tool cat filename\n"},
      {{"-C", "watched", "extract_all", "--progress=yes"},
       "unknown option --progress=yes\nvkz_tool extract_all\nvkz_tool extract_all output_path\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[2] + " " + c.arguments.back());
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output + result.errors, c.output);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

}  // namespace
}  // namespace vkz

namespace vkz {
namespace {

// replace_file's progress covers the comparison: its bytes, then the
// values written, and an equal copy, which writes nothing, is still
// compared under the meter.
TEST_F(progress_test, ReplaceFileCountsTheComparison) {
  write_edited_copy("watched");
  run_result result = run_vkz_tool({"-C", "watched", "replace_file", "a.bin", "edited", "-p"});
  EXPECT_EQ(result.status, 0);
  expect_progress_lines(result.errors, "1 of 1 values");
  EXPECT_NE(result.errors.find("progress: 68 B of 68 B (100%)"), std::string::npos)
      << result.errors;
  result = run_vkz_tool({"-C", "watched", "replace_file", "a.bin", "edited", "-p"});
  EXPECT_EQ(result.output, "replaced 0 of 16 values in a.bin\n");
  expect_progress_lines(result.errors, "0 of 0 values");
  EXPECT_NE(result.errors.find("progress: 64 B of 64 B (100%)"), std::string::npos)
      << result.errors;
}

#ifndef _WIN32
// What a terminal shows of `text`: each line as the last '\r' in it left it.
std::vector<std::string> visible_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t back = line.rfind('\r');
    lines.push_back(back == std::string::npos ? line : line.substr(back + 1));
  }
  return lines;
}

// With standard output and error on one terminal, the line rewritten in
// place is cleared before each name is printed, and the names come as they
// are written: no line ever holds both.
TEST_F(progress_test, LinesOnATerminalNeverRunIntoTheProgressLine) {
  std::string terminal;
  const run_result result = testing::run_vkz_tool_on_terminal(
      {"-C", "watched", "extract_all", "-p", "-j", "1", "out"},
      testing::output_on_terminal | testing::errors_on_terminal, &terminal,
      {{"VKZ_AT_POINT", "extract:before_rename:2"}, {"VKZ_AT_POINT_RUN", "sleep 0.35"}}, true);
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> lines = visible_lines(terminal);
  ASSERT_EQ(lines.size(), 4u) << terminal;
  EXPECT_EQ(lines[0], "a.bin");
  EXPECT_EQ(lines[1], "dir/b.bin");
  EXPECT_EQ(lines[2], "big.bin");
  EXPECT_TRUE(std::regex_match(lines[3] + "\n",
                               std::regex("progress: [^\n]* 3 of 3 entries in [0-9.]+ s *\n")))
      << lines[3];
}

// A run held before its work is measured shows no "0 B of 0 B (100%)".
TEST_F(progress_test, NoFrameComesBeforeTheWorkIsMeasured) {
  ASSERT_EQ(run_vkz_tool({"-C", "watched", "write_uint", "-q", "a.bin", "0", "7", "4"}).status, 0);
  std::string terminal;
  const run_result result = testing::run_vkz_tool_on_terminal(
      {"-C", "watched", "restore", "-p"}, testing::errors_on_terminal, &terminal,
      {{"VKZ_AT_POINT", "restore:progress_started"}, {"VKZ_AT_POINT_RUN", "sleep 0.35"}}, true);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(terminal.find("0 B of 0 B"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("16 B of 16 B (100%), 4 of 4 values in"), std::string::npos)
      << terminal;
}
#endif

}  // namespace
}  // namespace vkz

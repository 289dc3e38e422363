// End to end: apply with lists long enough that names are found through the
// run's index of the table, which must answer exactly as one lookup does —
// the first of two equal names, '\' typed for '/', missing names named in
// the list's order — and a long list in bounded memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file_range;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

constexpr int filler_entries = 40;

class apply_names_test : public testing::temp_dir_test {
 protected:
  // "dup.bin" twice (the first is index 0), "dir\a.bin", then small entries
  // "f\0" ... "f\39" of four bytes each.
  void write_archive() {
    spec_.entries = {{"dup.bin", std::string(16, '\0')},
                     {"dir\\a.bin", std::string(16, '\0')},
                     {"dup.bin", std::string(16, '\0')}};
    for (int i = 0; i < filler_entries; ++i) {
      spec_.entries.emplace_back("f\\" + std::to_string(i), std::string(4, '\0'));
    }
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }

  // The two lines a value written prints.
  std::string written(std::size_t entry, uint32_t relative, const std::string& value,
                      const std::string& old, const std::string& typed) const {
    return "wrote to arch datafile.vkz at offset " +
           std::to_string(*spec_.entries[entry].offset + relative) + "\nwriting " + value +
           " instead of " + old + " in archive " + typed + " file datafile.vkz at offset " +
           std::to_string(relative) + "\n";
  }

  uint32_t value_at(std::size_t entry, uint32_t relative) const {
    const std::string bytes =
        read_file_range(work() / "datafile.vkz", *spec_.entries[entry].offset + relative, 4);
    uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[b]);
    return value;
  }

  fixture_archive spec_;
};

TEST_F(apply_names_test, ManyLinesFindTheEntriesOneLookupFinds) {
  write_archive();
  std::string list = "uint dup.bin 0 1\nuint dir\\a.bin 4 2\nuint dir/a.bin 8 3\n";
  std::string expected = written(0, 0, "1", "0", "dup.bin") + written(1, 4, "2", "0", "dir\\a.bin") +
                         written(1, 8, "3", "0", "dir/a.bin");
  for (int i = 0; i < filler_entries; ++i) {
    const bool backslash = i % 3 == 0;
    const std::string typed = (backslash ? "f\\" : "f/") + std::to_string(i);
    list += "uint " + typed + " 0 " + std::to_string(100 + i) + "\n";
    expected += written(3 + i, 0, std::to_string(100 + i), "0", typed);
  }
  // The same offset again: the later line wins and reports the earlier value.
  list += "uint dup.bin 4 5\nuint \"dup.bin\" 0 6\nuint dir\\a.bin 4 7\n";
  expected += written(0, 4, "5", "0", "dup.bin") + written(0, 0, "6", "1", "dup.bin") +
              written(1, 4, "7", "2", "dir\\a.bin");
  testing::write_file(work().parent_path() / "list.txt", list);
  const run_result result = run_vkz_tool({"apply", "../list.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(value_at(0, 0), 6u);
  EXPECT_EQ(value_at(0, 4), 5u);
  EXPECT_EQ(value_at(1, 4), 7u);
  EXPECT_EQ(value_at(1, 8), 3u);
  // The second "dup.bin" is never found.
  EXPECT_EQ(read_file_range(work() / "datafile.vkz", *spec_.entries[2].offset, 16),
            std::string(16, '\0'));
  for (int i = 0; i < filler_entries; ++i) EXPECT_EQ(value_at(3 + i, 0), 100u + i);
}

// Lines of one value each, one right after the other in an entry, are
// written together, yet report and win exactly as one line at a time: a
// kind, a count or an entry that changes starts anew, and a later line over
// them still wins.
TEST_F(apply_names_test, ConsecutiveValuesReportAndWinLineByLine) {
  write_archive();
  const auto before = snapshot_tree(work());
  std::string list;
  std::string expected;
  const struct {
    const char* kind;
    std::size_t entry;
    const char* typed;
    uint32_t relative;
    const char* value;
    const char* count;
    std::string printed;
    std::string old;
  } lines[] = {
      {"uint", 0, "dup.bin", 0, "1", "", "1", "0"},
      {"uint", 0, "dup.bin", 4, "2", "", "2", "0"},
      {"float", 0, "dup.bin", 8, "1.5", "", "1.500000", "0.000000"},
      {"uint", 0, "dup.bin", 12, "3", "", "3", "0"},
      {"uint", 0, "dup.bin", 6, "9", "", "9", "0"},  // over two values written before
      {"uint", 1, "dir/a.bin", 0, "5", "", "5", "0"},
      {"uint", 1, "dir\\a.bin", 4, "6", "", "6", "0"},  // another spelling
      {"uint", 1, "dir/a.bin", 8, "7", "2", "7", "0"},
      {"uint", 1, "dir/a.bin", 0, "8", "0", "", ""},  // no value at all
  };
  for (const auto& line : lines) {
    list += std::string(line.kind) + " " + line.typed + " " + std::to_string(line.relative) +
            " " + line.value + (*line.count != '\0' ? std::string(" ") + line.count : "") + "\n";
    if (line.printed.empty()) continue;
    const int values = *line.count != '\0' ? std::stoi(line.count) : 1;
    for (int k = 0; k < values; ++k) {
      expected += written(line.entry, line.relative + 4 * k, line.printed, line.old, line.typed);
    }
  }
  testing::write_file(work().parent_path() / "list.txt", list);
  const run_result result = run_vkz_tool({"apply", "../list.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(read_file_range(work() / "datafile.vkz", *spec_.entries[0].offset, 16),
            std::string("\x01\x00\x00\x00\x02\x00\x09\x00\x00\x00\xC0\x3F\x03\x00\x00\x00", 16));
  EXPECT_EQ(value_at(1, 0), 5u);
  EXPECT_EQ(value_at(1, 4), 6u);
  EXPECT_EQ(value_at(1, 8), 7u);
  EXPECT_EQ(value_at(1, 12), 7u);
  ASSERT_EQ(run_vkz_tool({"restore"}).status, 0);
  EXPECT_EQ(testing::read_file(work() / "datafile.vkz"), before.at("datafile.vkz"));
}

// The first line that fails is named, whichever check it fails, and nothing
// changes.
TEST_F(apply_names_test, TheFirstFailingLineIsNamedAmongFoundNames) {
  write_archive();
  const auto before = snapshot_tree(work());
  std::string found;
  for (int i = 0; i < filler_entries; ++i) found += "uint f/" + std::to_string(i) + " 0 1\n";
  const struct {
    std::string tail;
    std::string message;
  } cases[] = {
      {"uint missing.bin 0 1\nuint f/1 x 1\n", "42: file not found in arch: missing.bin"},
      {"uint f/1 x 1\nuint missing.bin 0 1\n", "42: invalid offset: x"},
      {"uint dup.bin 0 1\nuint dir\\b.bin 0 1\n", "43: file not found in arch: dir\\b.bin"},
      {"uint DUP.BIN 0 1\n", "42: file not found in arch: DUP.BIN"},
      {"uint f/2 4 1\nuint missing 0 1\n", "42: offset out of range for file f/2"},
      {"uint dup.bin 0 1\n\"unclosed\n", "43: invalid patch line: unclosed quote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::write_file(work().parent_path() / "list.txt", "# found names\n" + found + c.tail);
    const run_result result = run_vkz_tool({"apply", "../list.txt"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "../list.txt:" + c.message + "\n");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

#ifndef _WIN32
// 200,000 lines over a few entries: the list is not held, and each line
// takes well under 100 bytes with the process's own few MiB, as the tool's
// own peak measures it (the sanitizers' runtime gets twice the bound, and
// the tens of MiB it takes whatever the run).
TEST_F(apply_names_test, ALongListInBoundedMemory) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "too slow under a wrapper";
  constexpr int lines = 200000;
#if defined(__SANITIZE_ADDRESS__)
  constexpr long bound = static_cast<long>(lines) * 200 + (48L << 20);
#else
  constexpr long bound = static_cast<long>(lines) * 100;
#endif
  constexpr int entries = 100;
  constexpr uint32_t entry_size = 4096;
  for (int i = 0; i < entries; ++i) {
    spec_.entries.emplace_back("folder\\entry" + std::to_string(i) + ".bin", "",
                               65536 + uint64_t{entry_size} * i, entry_size);
  }
  spec_.logical_size = 65536 + uint64_t{entries} * entry_size;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  int last_at_start = -1;  // the last line that writes offset 0 of the first entry
  {
    std::string list;
    for (int i = 0; i < lines; ++i) {
      const int entry = (i * 7919) % entries;
      const uint32_t offset = (i % (entry_size / 4)) * 4;
      if (entry == 0 && offset == 0) last_at_start = i;
      list += "uint folder/entry" + std::to_string(entry) + ".bin " + std::to_string(offset) +
              " " + std::to_string(i) + "\n";
    }
    testing::write_file(work().parent_path() / "list.txt", list);
  }
  long peak_kib = 0;
  const int process = testing::start_vkz_tool_measuring_peak({"apply", "-q", "../list.txt"});
  EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
  EXPECT_LT(peak_kib * 1024, bound);
  std::printf("apply of %d lines: peak %ld KiB\n", lines, peak_kib);
  // The last line of each offset wins.
  const run_result read = run_vkz_tool({"read_uint", "folder/entry0.bin", "0"});
  ASSERT_GT(last_at_start, 0);
  EXPECT_EQ(read.output, "0 " + std::to_string(last_at_start) + "\n");
}
#endif

}  // namespace
}  // namespace vkz

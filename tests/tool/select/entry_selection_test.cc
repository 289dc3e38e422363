// End to end: entries picked by patterns (list_files, extract_all, restore,
// changes), the long and NUL-ended listings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixed32_bytes;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using words = std::vector<std::string>;
using namespace std::string_literals;

class entry_selection_test : public testing::temp_dir_test {
 protected:
  // Parts of 1024 bytes; "maps/big.dat" crosses from part 0 into part 1.
  void write_archive() {
    spec_.part_size = 1024;
    spec_.entries = {
        {"top.dds", fixed32_bytes(10) + fixed32_bytes(11), 800},
        {"units\\tank.bin", fixed32_bytes(1) + fixed32_bytes(2) + fixed32_bytes(3), 808},
        {"units\\truck.dds", testing::pattern_bytes(8, 1), 824},
        {"units\\sub\\deep.dds", testing::pattern_bytes(8, 2), 832},
        {"maps\\big.dat", fixed32_bytes(0x3F800000) + fixed32_bytes(0x40490FDB), 1020},
        {"Units\\cap.bin", testing::pattern_bytes(4, 3), 1300},
        {"x", testing::pattern_bytes(10, 4), 2060},
    };
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }

  // A command's options and what it prints with them: 255 when a pattern
  // matched nothing, 0 otherwise.
  struct selection_case {
    words options;
    std::string output;
  };
  static void expect_outputs(const char* command, std::span<const selection_case> cases) {
    for (const selection_case& c : cases) {
      words arguments{command};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      SCOPED_TRACE(::testing::PrintToString(arguments));
      const run_result result = run_vkz_tool(arguments);
      EXPECT_EQ(result.output, c.output);
      const bool unmatched = c.output.find("no entry matches") != std::string::npos;
      EXPECT_EQ(result.status, unmatched ? failure_status : 0);
    }
  }

  testing::fixture_archive spec_;
};

TEST_F(entry_selection_test, PatternsPickTheEntriesListed) {
  write_archive();
  const selection_case cases[] = {
      {{}, "top.dds\nunits/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\nmaps/big.dat\n"
           "Units/cap.bin\nx\n"},
      {{"-i", "*.dds"}, "top.dds\n"},
      {{"--include", "**/*.dds"}, "top.dds\nunits/truck.dds\nunits/sub/deep.dds\n"},
      {{"-i", "**"}, "top.dds\nunits/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\nmaps/big.dat\n"
                     "Units/cap.bin\nx\n"},
      {{"-i", "units"}, "units/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\n"},
      {{"-i", "units/*"}, "units/tank.bin\nunits/truck.dds\nunits/sub/deep.dds\n"},
      {{"-i", "units\\t*"}, "units/tank.bin\nunits/truck.dds\n"},
      {{"-i", "units/t?nk.bin"}, "units/tank.bin\n"},
      {{"-i", "units/tr[a-u]ck.dds"}, "units/truck.dds\n"},
      {{"-i", "units/t[!r]*"}, "units/tank.bin\n"},
      {{"-i", "[mx]*"}, "maps/big.dat\nx\n"},
      {{"-i=units", "-x", "**/*.dds"}, "units/tank.bin\n"},
      {{"-x", "units", "--exclude=*.dds"}, "maps/big.dat\nUnits/cap.bin\nx\n"},
      {{"-i", "x", "-i", "top.dds"}, "top.dds\nx\n"},
      {{"-i", "units/sub/deep.dds/more"}, "no entry matches units/sub/deep.dds/more\n"},
      {{"-i", "UNITS"}, "no entry matches UNITS\n"},
      // An include whose every entry is excluded matched all the same.
      {{"-i", "*.dds", "-x", "top.dds", "-i", "none", "-i", "x"},
       "x\nno entry matches none\n"},
  };
  expect_outputs("list_files", cases);
}

// Patterns as people type them: a folder with the '/' that shell completion
// adds picks what is in it, '?' and sets take a character of UTF-8 whatever
// its bytes, and a pattern that escapes a star as a shell would, and so
// matches nothing, says how to write one.
TEST_F(entry_selection_test, PatternsAsPeopleTypeThem) {
  spec_.part_size = 4096;
  spec_.entries = {{"units\\tank.bin", "a"}, {"units\\sub\\deep.dds", "b"}, {"unitsx.bin", "c"},
                   {"caf\xC3\xA9.txt", "d"}, {"a*b", "e"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const std::string hint = "(in patterns '\\' separates folders; write [*] for a literal *)\n";
  const selection_case cases[] = {
      {{"-i", "units/"}, "units/tank.bin\nunits/sub/deep.dds\n"},
      {{"-i", "units\\"}, "units/tank.bin\nunits/sub/deep.dds\n"},
      {{"-i", "units/sub/", "-i", "tank.bin/"}, "units/sub/deep.dds\nno entry matches tank.bin/\n"},
      {{"-i", "caf?.txt"}, "caf\xC3\xA9.txt\n"},
      {{"-i", "caf[\xC3\xA9" "e].txt"}, "caf\xC3\xA9.txt\n"},
      {{"-i", "caf[!e].txt"}, "caf\xC3\xA9.txt\n"},
      {{"-i", "a\\*b"}, "no entry matches a\\*b\n" + hint},
      {{"-i", "units/t\\?nk.bin", "-i", "none"},
       "no entry matches units/t\\?nk.bin\n" + hint + "no entry matches none\n"},
      {{"-i", "a[*]b"}, "a*b\n"},
  };
  expect_outputs("list_files", cases);
}

// A pattern of up to 4096 bytes is taken; a longer one is refused before
// anything is opened, by every command that takes patterns, either way.
TEST_F(entry_selection_test, PatternsOverFourKiBAreRefused) {
  write_archive();
  testing::write_file(work() / "backup.tmp", testing::backup_bytes({{808, 5}}));
  const auto before = snapshot_tree(work());
  std::string longest;
  while (longest.size() < 4089) longest += "**/";
  longest += "top.dds";
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_EQ(run_vkz_tool({"list_files", "-i", longest}).output, "top.dds\n");
  const std::string shown = "pattern too long: " + longest.substr(0, 40) + "...\n";
  const std::string letters(5000, 'a');
  const struct {
    words arguments;
    std::string output;
  } cases[] = {
      {{"list_files", "-i", longest + "*"}, shown},
      {{"list_files", "-x", "x", "--exclude=" + longest + "x"}, shown},
      {{"extract_all", "--include", longest + "/", "out"}, shown},
      {{"changes", "-x", letters}, "pattern too long: " + letters.substr(0, 40) + "...\n"},
      {{"restore", "-i", "x", "-i", longest + longest}, shown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

TEST_F(entry_selection_test, LongListingShowsSizePartAndOffset) {
  write_archive();
  EXPECT_EQ(run_vkz_tool({"list_files", "-l"}).output,
            "8 datafile.vkz 800 top.dds\n"
            "12 datafile.vkz 808 units/tank.bin\n"
            "8 datafile.vkz 824 units/truck.dds\n"
            "8 datafile.vkz 832 units/sub/deep.dds\n"
            "8 datafile.vkz 1020 maps/big.dat\n"
            "4 datafile.vkz1 276 Units/cap.bin\n"
            "10 datafile.vkz2 12 x\n");
  const run_result picked = run_vkz_tool({"list_files", "--long", "-i", "x", "-0", "-i", "[UT]*"});
  EXPECT_EQ(picked.status, 0);
  EXPECT_EQ(picked.output,
            std::string("4 datafile.vkz1 276 Units/cap.bin") + '\0' + "10 datafile.vkz2 12 x" + '\0');
}

TEST_F(entry_selection_test, NullEndsEveryLineAndNamesStayAsStored) {
  spec_.entries = {{"a", "1"}, {"line\nbreak", "2"}, {"dir\\b", "3"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  EXPECT_EQ(run_vkz_tool({"list_files", "-0"}).output, "a\0line\nbreak\0dir/b\0"s);
  EXPECT_EQ(run_vkz_tool({"list_files", "--null", "-x", "a"}).output,
            "line\nbreak\0dir/b\0"s);
  // "-0" stays a number for the commands that do not take --null.
  EXPECT_EQ(run_vkz_tool({"read_uint", "a", "-0"}).output, "offset out of range for file a\n");
}

// "f<i % 3>/e<i>.x".
std::string numbered_name(int i) {
  std::string name = "f";
  name += std::to_string(i % 3);
  name += "/e";
  name += std::to_string(i);
  name += ".x";
  return name;
}

TEST_F(entry_selection_test, ExtractAllOfASelectionWithWorkersIsOneAtATime) {
  // Many entries, and two that write one file: outside the selection, so
  // that they do not hold the selected ones to one worker.
  for (int i = 0; i < 60; ++i) {
    std::string stored = numbered_name(i);
    stored[2] = '\\';
    spec_.entries.push_back({stored, testing::pattern_bytes(100 + i, i)});
  }
  spec_.entries.push_back({"same", "1"});
  spec_.entries.push_back({"same", "2"});
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const words picked{"-i", "f1", "-i", "**/e2?.x", "-x", "f1/e1*", "-i", "none"};
  std::string expected;
  for (int i = 0; i < 60; ++i) {
    const std::string name = numbered_name(i);
    const bool chosen = (i % 3 == 1 || (i >= 20 && i < 30)) &&
                        !(i % 3 == 1 && std::to_string(i)[0] == '1');
    if (chosen) expected += name + "\n";
  }
  expected += "no entry matches none\n";
  std::map<std::string, std::string> one_at_a_time;
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    std::filesystem::remove_all(work() / "out");
    words arguments{"extract_all", "out", "-j", jobs};
    arguments.insert(arguments.end(), picked.begin(), picked.end());
    const run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, expected);
    const auto tree = snapshot_tree(work() / "out");
    if (one_at_a_time.empty()) one_at_a_time = tree;
    EXPECT_EQ(tree, one_at_a_time);
  }
  EXPECT_EQ(one_at_a_time.size(), 25u);  // 22 files and their 3 folders
  EXPECT_EQ(one_at_a_time.at("f1/e4.x"), spec_.entries[4].data);
}

// The backup's records in the order of the file: 12 bytes each after the
// 4-byte count.
std::vector<std::string> backup_records(const std::string& backup) {
  std::vector<std::string> records;
  for (std::size_t at = 4; at + 12 <= backup.size(); at += 12) records.push_back(backup.substr(at, 12));
  return records;
}

TEST_F(entry_selection_test, RestoreOfPickedEntriesKeepsEveryOtherRecord) {
  write_archive();
  const auto original = snapshot_tree(work());
  ASSERT_EQ(run_vkz_tool({"write_uint", "units/tank.bin", "0", "7", "3"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "top.dds", "4", "9"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_float", "maps/big.dat", "0", "2.5", "2"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "x", "6", "5"}).status, 0);
  const auto patched = snapshot_tree(work());
  const std::vector<std::string> records = backup_records(read_file(work() / "backup.tmp"));
  ASSERT_EQ(records.size(), 7u);  // top.dds, units/tank.bin x3, maps/big.dat x2, x

  run_result result = run_vkz_tool({"restore", "-i", "units", "-i", "x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset 808\n"
            "wrote to arch datafile.vkz at offset 812\n"
            "wrote to arch datafile.vkz at offset 816\n"
            "wrote to arch datafile.vkz2 at offset 18\n"
            "restored 4 values\n");
  const std::string kept = read_file(work() / "backup.tmp");
  EXPECT_EQ(kept, fixed32_bytes(3) + records[0] + records[4] + records[5]);
  auto expected = patched;
  expected["datafile.vkz"].replace(808, 12, original.at("datafile.vkz").substr(808, 12));
  expected["datafile.vkz2"].replace(18, 4, original.at("datafile.vkz2").substr(18, 4));
  expected["backup.tmp"] = kept;
  EXPECT_EQ(snapshot_tree(work()), expected);

  // Nothing selected is left: 0, and the backup is not touched.
  result = run_vkz_tool({"restore", "-q", "-i", "units/**"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "restored 0 values\n");
  result = run_vkz_tool({"restore", "-x", "**/*.dat", "-x", "*.dds", "-i", "nothing"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "restored 0 values\nno entry matches nothing\n");
  EXPECT_EQ(snapshot_tree(work()), expected);

  // The rest, crossing from one part into the next, then all is as it was.
  result = run_vkz_tool({"restore", "-x", "top.dds"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset 1020\n"
            "wrote to arch datafile.vkz1 at offset 0\n"
            "restored 2 values\n");
  EXPECT_EQ(read_file(work() / "backup.tmp"), fixed32_bytes(1) + records[0]);
  ASSERT_EQ(run_vkz_tool({"restore", "-q"}).status, 0);
  expected = original;
  expected["backup.tmp"] = fixed32_bytes(0);
  auto restored = snapshot_tree(work());
  if (restored.count("backup.tmp") == 0) expected.erase("backup.tmp");
  EXPECT_EQ(restored, expected);
}

TEST_F(entry_selection_test, ChangesShowWhatRestoreWouldWriteBack) {
  write_archive();
  ASSERT_EQ(run_vkz_tool({"write_uint", "units/tank.bin", "4", "70", "2"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_float", "maps/big.dat", "4", "-0.5"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "top.dds", "0", "0x3FC00000"}).status, 0);
  const auto before = snapshot_tree(work());
  const selection_case cases[] = {
      {{},
       "top.dds 0 10 1069547520\n"
       "units/tank.bin 4 2 70\n"
       "units/tank.bin 8 3 70\n"
       "maps/big.dat 4 1078530011 3204448256\n"
       "4 recorded values\n"},
      {{"--float"},
       "top.dds 0 1.4e-44 1.5\n"
       "units/tank.bin 4 3e-45 9.8e-44\n"
       "units/tank.bin 8 4e-45 9.8e-44\n"
       "maps/big.dat 4 3.1415927 -0.5\n"
       "4 recorded values\n"},
      {{"-i", "maps", "--float", "-i", "units/tank.bin"},
       "units/tank.bin 4 3e-45 9.8e-44\n"
       "units/tank.bin 8 4e-45 9.8e-44\n"
       "maps/big.dat 4 3.1415927 -0.5\n"
       "3 recorded values\n"},
      {{"-x", "units", "-x", "maps"}, "top.dds 0 10 1069547520\n1 recorded values\n"},
      {{"-i", "x"}, "0 recorded values\n"},
      {{"-i", "nothing"}, "0 recorded values\nno entry matches nothing\n"},
  };
  expect_outputs("changes", cases);
  EXPECT_EQ(snapshot_tree(work()), before);
}

TEST_F(entry_selection_test, ChangesNameRecordsOutsideEveryEntryAndADamagedBackup) {
  write_archive();
  testing::write_file(work() / "backup.tmp", testing::backup_bytes({{808, 5}, {900, 6}}));
  run_result result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "units/tank.bin 0 5 1\n"
            "backup record at offset 900 is outside every entry\n"
            "2 recorded values\n");
  // Restore, with patterns, neither reports nor counts it.
  EXPECT_EQ(run_vkz_tool({"changes", "-x", "x"}).output, "units/tank.bin 0 5 1\n1 recorded values\n");
  testing::write_file(work() / "backup.tmp", testing::backup_bytes({{808, 5}}).substr(0, 15));
  result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "damaged backup backup.tmp: run restore, then remove it\n");
}

}  // namespace
}  // namespace vkz

// End to end: add_file, remove_file and rename_file, their exact output and
// every byte they write, and their refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::read_file;
using testing::record_bytes;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

constexpr uint64_t part_size = 512;

class entry_commands_test : public testing::temp_dir_test {
 protected:
  // Parts of 512 bytes. The table (98 bytes with its padding "PAD!") ends at
  // 122; "b.bin" lies from 160 to 250, "a\one.bin" from 256, "c.bin" in part 1
  // from 608 to 638, where the space ends. Every offset is a multiple of 32.
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = part_size;
    spec_.ignored_header_field = 0xAABBCCDD;
    spec_.entries = {{"a\\one.bin", testing::pattern_bytes(40, 1), 256},
                     {"b.bin", testing::pattern_bytes(90, 2), 160},
                     {"c.bin", testing::pattern_bytes(30, 3), 608}};
    spec_.entries[0].ignored_field0 = 0x11111111;
    spec_.entries[0].ignored_field20 = 0x22222222;
    spec_.table_padding = "PAD!";
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    part0_ = read_file(work() / "datafile.vkz");
    part1_ = read_file(work() / "datafile.vkz1");
  }

  // The header and table of `records` (with the padding) over the old part 0.
  std::string main_with_table(const std::string& records) const {
    const std::string table = records + "PAD!";
    std::string bytes = part0_;
    const std::string head =
        testing::header_bytes(testing::valid_signature, part_size,
                              static_cast<uint32_t>(count_records(records)),
                              static_cast<uint32_t>(table.size()), 0xAABBCCDD) +
        table;
    bytes.replace(0, head.size(), head);
    return bytes;
  }
  static std::size_t count_records(const std::string& records) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < records.size(); ++count) {
      at = records.find('\0', at + 24) + 1;
    }
    return count;
  }
  std::string record_a(const std::string& name = "a\\one.bin") const {
    return record_bytes(name, 256, 40, 0x11111111, 0x22222222);
  }
  // "backup.tmp" as it must be after one run from the original archive:
  // every 4-byte window of part 0 from the entry count to `end` whose bytes
  // changed, with what it held (the last one ending at `end`).
  std::string backup_of_table(uint64_t end) const {
    const std::string now = read_file(work() / "datafile.vkz");
    std::vector<std::pair<uint64_t, uint32_t>> records;
    const auto add = [&](uint64_t at) {
      if (now.compare(at, 4, part0_, at, 4) == 0) return;
      uint32_t value = 0;
      for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(part0_[at + k]);
      records.emplace_back(at, value);
    };
    for (uint64_t at = 16; at + 4 <= end; at += 4) add(at);
    if (end % 4 != 0) add(end - 4);
    return testing::backup_bytes(records);
  }

  // Runs restore and expects every byte the parts held before the first
  // change back, and an empty backup; bytes and parts added past the old
  // end stay.
  void expect_restored_with_growth() const {
    const run_result result = run_vkz_tool({"restore", "-q"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
    EXPECT_EQ(read_file(work() / "datafile.vkz"), part0_);
    EXPECT_EQ(read_file(work() / "datafile.vkz1").substr(0, part1_.size()), part1_);
    EXPECT_EQ(run_vkz_tool({"list_files"}).output, "a/one.bin\nb.bin\nc.bin\n");
  }

  testing::fixture_archive spec_;
  std::string part0_;
  std::string part1_;
};

// The new record goes after the last one, before the table's padding; the
// entry whose bytes the grown table reaches is moved first, and both are
// placed at the next multiple of 32 past the end of the space.
TEST_F(entry_commands_test, AddFileMovesTheEntriesInTheWayAndKeepsEveryOtherByte) {
  const std::string added = testing::pattern_bytes(50, 9);
  testing::write_file(work().parent_path() / "new", added);
  const run_result result = run_vkz_tool({"add_file", "units/new_entry.bin", "../new"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "added units/new_entry.bin: 50 bytes at offset 640\n"
            "moved b.bin to offset 704: 90 bytes, was 90\n");
  const std::string records = record_a() + record_bytes("b.bin", 704, 90) +
                              record_bytes("c.bin", 608, 30) +
                              record_bytes("units\\new_entry.bin", 640, 50);
  EXPECT_EQ(read_file(work() / "datafile.vkz"), main_with_table(records));
  EXPECT_EQ(read_file(work() / "datafile.vkz1"),
            part1_ + std::string(2, '\0') + added + std::string(14, '\0') +
                spec_.entries[1].data);
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup_of_table(24 + 142));
  EXPECT_EQ(run_vkz_tool({"list_files"}).output,
            "a/one.bin\nb.bin\nc.bin\nunits/new_entry.bin\n");
  EXPECT_EQ(run_vkz_tool({"cat", "units/new_entry.bin"}).output, added);
  EXPECT_EQ(run_vkz_tool({"cat", "b.bin"}).output, spec_.entries[1].data);
  // A typed '\' is stored as it is; an empty file takes the end of the space.
  testing::write_file(work().parent_path() / "empty", "");
  EXPECT_EQ(run_vkz_tool({"add_file", "e\\mpty", "../empty"}).output,
            "added e\\mpty: 0 bytes at offset 794\n");
  EXPECT_EQ(run_vkz_tool({"list_files", "-l", "-i", "e"}).output, "0 datafile.vkz1 282 e/mpty\n");
  expect_restored_with_growth();
}

TEST_F(entry_commands_test, RemoveFileTakesTheFirstRecordOfTheNameOut) {
  run_result result = run_vkz_tool({"remove_file", "b.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "removed b.bin\n");
  std::string expected = main_with_table(record_a() + record_bytes("c.bin", 608, 30));
  // Past the new end the old table's last bytes stay.
  expected.replace(24 + 68, 30, part0_.substr(24 + 68, 30));
  EXPECT_EQ(read_file(work() / "datafile.vkz"), expected);
  EXPECT_EQ(read_file(work() / "datafile.vkz1"), part1_);
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup_of_table(24 + 68));
  EXPECT_EQ(run_vkz_tool({"list_files"}).output, "a/one.bin\nc.bin\n");
  EXPECT_EQ(run_vkz_tool({"cat", "c.bin"}).output, spec_.entries[2].data);
  expect_restored_with_growth();
}

TEST_F(entry_commands_test, RenameFileRewritesTheNameAndKeepsTheFields) {
  const run_result result = run_vkz_tool({"rename_file", "a/one.bin", "a\\renamed_longer.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "renamed a/one.bin to a\\renamed_longer.bin\n");
  const std::string records = record_a("a\\renamed_longer.bin") + record_bytes("b.bin", 160, 90) +
                              record_bytes("c.bin", 608, 30);
  EXPECT_EQ(read_file(work() / "datafile.vkz"), main_with_table(records));
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup_of_table(24 + 109));
  EXPECT_EQ(run_vkz_tool({"cat", "a/renamed_longer.bin"}).output, spec_.entries[0].data);
  EXPECT_EQ(run_vkz_tool({"rename_file", "a/renamed_longer.bin", "x"}).output,
            "renamed a/renamed_longer.bin to x\n");
  EXPECT_EQ(run_vkz_tool({"list_files"}).output, "x\nb.bin\nc.bin\n");
  expect_restored_with_growth();
}

// Changes on top of one another, each recorded before it is written (the
// first value of an offset wins), are all taken back by one restore.
TEST_F(entry_commands_test, OneRestoreTakesBackEveryChangeInAnyOrder) {
  testing::write_file(work().parent_path() / "new", testing::pattern_bytes(300, 5));
  testing::write_file(work().parent_path() / "small", "tiny");
  const std::vector<std::vector<std::string>> runs = {
      {"add_file", "d/new.bin", "../new"},
      {"write_uint", "b.bin", "8", "7", "3"},
      {"rename_file", "a/one.bin", "a/a_much_longer_name_than_before.bin"},
      {"replace_file", "c.bin", "../new"},
      {"remove_file", "b.bin"},
      {"add_file", "b.bin", "../small"},
      {"replace_file", "d/new.bin", "../small"},
  };
  for (const auto& arguments : runs) {
    const run_result result = run_vkz_tool(arguments);
    ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.output;
  }
  EXPECT_EQ(run_vkz_tool({"list_files"}).output,
            "a/a_much_longer_name_than_before.bin\nc.bin\nd/new.bin\nb.bin\n");
  EXPECT_EQ(run_vkz_tool({"cat", "d/new.bin"}).output, "tiny");
  expect_restored_with_growth();
}

TEST_F(entry_commands_test, RefusalsChangeNothing) {
  testing::write_file(work().parent_path() / "new", "new bytes");
  const std::string long_name(400, 'n');
  const auto before = snapshot_tree(work());
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"add_file", "b.bin"}, "vkz_tool add_file filename file\n"},
      {{"add_file", "b.bin", "../new"}, "entry b.bin already exists\n"},
      {{"add_file", "a\\one.bin", "../new"}, "entry a\\one.bin already exists\n"},
      {{"add_file", "../b", "../new"}, "unsafe entry name: ../b\n"},
      {{"add_file", "/b", "../new"}, "unsafe entry name: /b\n"},
      {{"add_file", "", "../new"}, "unsafe entry name: \n"},
      {{"add_file", long_name, "../new"}, "the table has no room for " + long_name + "\n"},
      {{"add_file", "z", "../missing"},
       "unable to read file ../missing\n" + testing::reason_line(ENOENT, 2)},
      {{"remove_file", "missing"}, "file not found in arch: missing\n"},
      {{"remove_file"}, "vkz_tool remove_file filename\n"},
      {{"rename_file", "missing", "z"}, "file not found in arch: missing\n"},
      {{"rename_file", "b.bin", "c.bin"}, "entry c.bin already exists\n"},
      {{"rename_file", "b.bin", "a/../../z"}, "unsafe entry name: a/../../z\n"},
      {{"rename_file", "b.bin", long_name}, "the table has no room for " + long_name + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

}  // namespace
}  // namespace vkz

namespace vkz {
namespace {

// A mod: a folder with a list that one apply puts in and one restore takes
// out. Value lines take the entries as they are before the list and are
// written first; entry lines follow in the list's order, each on the table
// the lines before it leave, FILE relative to the list's folder.
TEST_F(entry_commands_test, ApplyTakesEntryLinesBesideValueLinesAsOneStep) {
  const auto mod = work().parent_path() / "mod";
  std::filesystem::create_directory(mod);
  const std::string big = testing::pattern_bytes(70, 11);
  std::string smaller = spec_.entries[2].data.substr(0, 28);
  smaller[5] = 'X';
  testing::write_file(mod / "big.bin", big);
  testing::write_file(mod / "smaller.bin", smaller);
  testing::write_file(mod / "list.txt",
                      "uint b.bin 0 7\n"
                      "add \"units/new one.bin\" big.bin\n"
                      "replace c.bin smaller.bin\n"
                      "rename a/one.bin a\\renamed.bin\n"
                      "remove b.bin\n"
                      "rename \"units/new one.bin\" n.bin\n");
  const run_result result = run_vkz_tool({"apply", "../mod/list.txt"});
  EXPECT_EQ(result.status, 0);
  const std::string b_value = spec_.entries[1].data.substr(0, 4);
  uint32_t b_old = 0;
  for (int k = 3; k >= 0; --k) b_old = b_old << 8 | static_cast<unsigned char>(b_value[k]);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset 160\n"
            "writing 7 instead of " + std::to_string(static_cast<int32_t>(b_old)) +
                " in archive b.bin file datafile.vkz at offset 0\n"
                "wrote to arch datafile.vkz1 at offset 100\n"
                "added units/new one.bin: 70 bytes at offset 640\n"
                "replaced 1 of 7 values in c.bin\n"
                "renamed a/one.bin to a\\renamed.bin\n"
                "removed b.bin\n"
                "renamed units/new one.bin to n.bin\n");
  EXPECT_EQ(run_vkz_tool({"list_files", "-l"}).output,
            "40 datafile.vkz 256 a/renamed.bin\n28 datafile.vkz1 96 c.bin\n"
            "70 datafile.vkz1 128 n.bin\n");
  EXPECT_EQ(run_vkz_tool({"cat", "c.bin"}).output, smaller);
  EXPECT_EQ(run_vkz_tool({"cat", "n.bin"}).output, big);
  expect_restored_with_growth();
}

// With several entries of one name, a list's lines find them as the
// commands one after another would: the next once the first is taken away.
TEST_F(entry_commands_test, ApplyLinesFindTheNextEntryOfANameOnceTheFirstIsGone) {
  clear_work();
  testing::fixture_archive twice;
  twice.part_size = part_size;
  twice.entries = {{"d.bin", testing::pattern_bytes(8, 1)},
                   {"e.bin", testing::pattern_bytes(8, 2)},
                   {"d.bin", testing::pattern_bytes(8, 3)}};
  ASSERT_TRUE(testing::write_archive(twice, work()));
  const auto mod = work().parent_path() / "mod";
  std::filesystem::create_directory(mod);
  testing::write_file(mod / "f.bin", "FFFF");
  testing::write_file(mod / "again.txt", "remove d.bin\nadd d.bin f.bin\n");
  const std::map<std::string, std::string> before = snapshot_tree(work());
  const run_result refused = run_vkz_tool({"apply", "../mod/again.txt"});
  EXPECT_EQ(refused.status, 255);
  EXPECT_EQ(refused.output, "../mod/again.txt:2: entry d.bin already exists\n");
  EXPECT_EQ(snapshot_tree(work()), before);
  testing::write_file(mod / "both.txt", "remove d.bin\nrename d.bin g.bin\nadd d.bin f.bin\n");
  const run_result result = run_vkz_tool({"apply", "../mod/both.txt"});
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output.substr(0, 37), "removed d.bin\nrenamed d.bin to g.bin\n") << result.output;
  EXPECT_EQ(run_vkz_tool({"cat", "g.bin"}).output, twice.entries[2].data);
  EXPECT_EQ(run_vkz_tool({"cat", "d.bin"}).output, "FFFF");
  EXPECT_EQ(run_vkz_tool({"list_files"}).output, "e.bin\ng.bin\nd.bin\n");
}

TEST_F(entry_commands_test, ApplyChecksEveryEntryLineBeforeItWrites) {
  const auto mod = work().parent_path() / "mod";
  std::filesystem::create_directory(mod);
  testing::write_file(mod / "f", "file");
  const auto before = snapshot_tree(work());
  const struct {
    std::string list;
    std::string output;
  } cases[] = {
      {"uint b.bin 0 7\nreplace b.bin\n",
       "../mod/list.txt:2: invalid patch line: expected replace NAME FILE\n"},
      {"remove a b\n", "../mod/list.txt:1: invalid patch line: expected remove NAME\n"},
      {"rename a\n", "../mod/list.txt:1: invalid patch line: expected rename OLD NEW\n"},
      {"uint b.bin 0 7\nadd x missing\n",
       "../mod/list.txt:2: unable to read file ../mod/missing\n" +
           testing::reason_line(ENOENT, 2)},
      {"add b.bin f\n", "../mod/list.txt:1: entry b.bin already exists\n"},
      {"add x f\nadd x f\n", "../mod/list.txt:2: entry x already exists\n"},
      {"add ../x f\n", "../mod/list.txt:1: unsafe entry name: ../x\n"},
      {"remove b.bin\nremove b.bin\n", "../mod/list.txt:2: file not found in arch: b.bin\n"},
      {"rename b.bin y\nreplace b.bin f\n", "../mod/list.txt:2: file not found in arch: b.bin\n"},
      {"rename b.bin c.bin\n", "../mod/list.txt:1: entry c.bin already exists\n"},
      {"add " + std::string(400, 'n') + " f\n",
       "../mod/list.txt:1: the table has no room for " + std::string(400, 'n') + "\n"},
      {"add x f\nuint x 0 7\n", "../mod/list.txt:2: file not found in arch: x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    testing::write_file(mod / "list.txt", c.list);
    const run_result result = run_vkz_tool({"apply", "../mod/list.txt"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

}  // namespace
}  // namespace vkz

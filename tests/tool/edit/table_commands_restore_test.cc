// End to end: the commands that change entries' sizes, add, remove and
// rename them, each undone by restore byte for byte; restore -i after an
// entry moved; and what changes and info show of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/power_cut.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using file_tree = std::map<std::string, std::string>;

class table_commands_restore_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes: the table (three records) ends at 120, "a.bin"
  // [120, 160) and "b.bin" [160, 210) follow it, "units\c.bin" is
  // [300, 400) in part 1, and the space ends at 420.
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = 256;
    spec_.entries = {{"a.bin", testing::pattern_bytes(40, 1)},
                     {"b.bin", testing::pattern_bytes(50, 2)},
                     {"units\\c.bin", testing::pattern_bytes(100, 3), 300}};
    spec_.entries[1].ignored_field0 = 0x11223344;
    spec_.entries[2].ignored_field20 = 0x55667788;
    spec_.logical_size = 420;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    original_ = snapshot_tree(work());
    for (const auto& [name, length, seed] :
         {std::tuple<const char*, std::size_t, unsigned>{"larger", 120, 10},
          {"smaller", 10, 11},
          {"new", 300, 12}}) {
      testing::write_file(input(name), testing::pattern_bytes(length, seed));
    }
  }

  std::string input(const std::string& name) const {
    return (work().parent_path() / name).string();
  }

  void run_ok(const std::vector<std::string>& arguments) const {
    const run_result result = run_vkz_tool(arguments);
    ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.output;
  }

  // Every byte the original parts held is as it was, backup.tmp holds no
  // record, and whatever is left beside them lies past their end: grown
  // bytes of the last part and parts made, unreferenced.
  ::testing::AssertionResult every_original_byte_back() const {
    file_tree now = snapshot_tree(work());
    if (now["backup.tmp"] != std::string(4, '\0')) {
      return ::testing::AssertionFailure() << "backup.tmp holds records";
    }
    now.erase("backup.tmp");
    for (const auto& [path, bytes] : original_) {
      if (path == "backup.tmp") continue;
      const std::string& held = now[path];
      if (held.compare(0, bytes.size(), bytes) != 0) {
        return ::testing::AssertionFailure() << path << " differs from the original";
      }
      // Only the last part may have grown.
      if (held.size() != bytes.size() && path != "datafile.vkz1") {
        return ::testing::AssertionFailure() << path << " grew";
      }
    }
    for (const auto& [path, bytes] : now) {
      if (original_.count(path) == 0 && path.rfind("datafile.vkz", 0) != 0) {
        return ::testing::AssertionFailure() << path << " left beside the archive";
      }
    }
    const run_result listed = run_vkz_tool({"list_files", "-l"});
    if (listed.output != "40 datafile.vkz 120 a.bin\n50 datafile.vkz 160 b.bin\n"
                         "100 datafile.vkz1 44 units/c.bin\n") {
      return ::testing::AssertionFailure() << "listed " << listed.output;
    }
    return ::testing::AssertionSuccess();
  }

  fixture_archive spec_;
  file_tree original_;
};

// Each command, or several one after another, then one restore: every
// byte of the original is back.
TEST_F(table_commands_restore_test, RestoreUndoesEveryCommandByteForByte) {
  std::vector<std::vector<std::vector<std::string>>> cases = {
      {{"replace_file", "b.bin", input("larger")}},
      {{"replace_file", "a.bin", input("smaller")}},
      {{"add_file", "new/x.dds", input("new")}},
      {{"add_file", "new\\a_name_long_enough_to_grow_over_both_entries.dds", input("new")}},
      {{"remove_file", "a.bin"}},
      {{"remove_file", "units/c.bin"}},
      {{"rename_file", "b.bin", "b_renamed_to_a_name_long_enough_to_move_things.bin"}},
      {{"rename_file", "units/c.bin", "units/d.bin"}},
      {{"rename_file", "units/c.bin", "c"}},
      // A value patched where the entry lay, then the entry moved: its old
      // bytes are no entry's until its record is back.
      {{"write_uint", "b.bin", "0", "7"}, {"replace_file", "b.bin", input("larger")}},
      // A value patched in bytes the first move appended, then moved again.
      {{"replace_file", "a.bin", input("larger")},
       {"write_uint", "a.bin", "0", "9"},
       {"replace_file", "a.bin", input("new")}},
      {{"write_uint", "b.bin", "4", "7", "3"},
       {"add_file", "new/x.dds", input("new")},
       {"replace_file", "units/c.bin", input("larger")},
       {"write_uint", "units/c.bin", "8", "9"},
       {"remove_file", "a.bin"},
       {"rename_file", "b.bin", "moved/b_with_a_longer_name.bin"},
       {"replace_file", "new/x.dds", input("smaller")}},
  };
  // A mod: one list that changes values, replaces, adds, removes and
  // renames, and one restore that takes it all out.
  testing::write_file(work().parent_path() / "mod.txt",
                      "uint b.bin 4 7 3\n"
                      "float units/c.bin 8 1.5\n"
                      "replace b.bin larger\n"
                      "add \"mods/new file with a long name.dds\" new\n"
                      "remove a.bin\n"
                      "rename units/c.bin units/c_renamed.bin\n"
                      "replace units/c_renamed.bin smaller\n");
  cases.push_back({{"apply", input("mod.txt")}});
  cases.push_back({{"apply", input("mod.txt")}, {"write_uint", "b.bin", "100", "1"},
                   {"rename_file", "b.bin", "b.bin.old"}});
  for (const auto& commands : cases) {
    SCOPED_TRACE(commands.front()[0] + " " + commands.front()[1]);
    clear_work();
    testing::write_tree(work(), original_);
    for (const auto& command : commands) run_ok(command);
    const run_result result = run_vkz_tool({"restore", "-q"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(every_original_byte_back());
  }
}

// After "b.bin" moved to a larger file, at 420, restore -i b.bin writes back
// the windows of its record's offset and size (at 56 and 64) and the value
// patched in its new bytes, and leaves the value in "units/c.bin" recorded.
TEST_F(table_commands_restore_test, RestoreOfAnEntryThatMovedPutsBackItsRecord) {
  run_ok({"write_uint", "units/c.bin", "8", "9"});
  run_ok({"replace_file", "b.bin", input("larger")});
  run_ok({"write_uint", "b.bin", "100", "5"});
  EXPECT_EQ(run_vkz_tool({"list_files", "-l", "-i", "b.bin"}).output,
            "120 datafile.vkz1 164 b.bin\n");
  // b.bin's old bytes [160, 300) and the gap [400, 420) no entry holds.
  const auto unreferenced = [] {
    const std::string shown = run_vkz_tool({"info"}).output;
    const std::size_t at = shown.find("unreferenced: ");
    return at == std::string::npos ? shown : shown.substr(at, shown.find('\n', at) + 1 - at);
  };
  EXPECT_EQ(unreferenced(), "unreferenced: 160 bytes\n");
  run_result result = run_vkz_tool({"restore", "-i", "b.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset 56\n"
            "wrote to arch datafile.vkz at offset 64\n"
            "wrote to arch datafile.vkz2 at offset 8\n"
            "restored 3 values\n");
  EXPECT_EQ(run_vkz_tool({"cat", "b.bin"}).output, spec_.entries[1].data);
  EXPECT_EQ(run_vkz_tool({"read_uint", "units/c.bin", "8"}).output, "8 9\n");
  // Now [210, 300) and the bytes the run added, [400, 540).
  EXPECT_EQ(unreferenced(), "unreferenced: 230 bytes\n");
  const std::string& c = spec_.entries[2].data;
  uint32_t held = 0;
  for (int i = 3; i >= 0; --i) held = (held << 8) | static_cast<unsigned char>(c[8 + i]);
  EXPECT_EQ(read_file(work() / "backup.tmp"), testing::backup_bytes({{308, held}}));
  EXPECT_EQ(run_vkz_tool({"changes"}).output,
            "units/c.bin 8 " + std::to_string(held) + " 9\n1 recorded values\n");
  run_ok({"restore", "-q"});
  EXPECT_TRUE(every_original_byte_back());
}

// Once the table's layout changed, restore -i changes nothing; changes
// shows the table's records as such, and info the bytes no entry holds.
TEST_F(table_commands_restore_test, AfterTheLayoutChangedPatternsAreRefused) {
  run_ok({"remove_file", "a.bin"});
  // a.bin's 40 bytes and its record's 30 are no longer referenced: of the
  // 420 bytes, the table [0, 90), b.bin and units/c.bin cover 240.
  run_result result = run_vkz_tool({"info"});
  EXPECT_NE(result.output.find("entries: 2\nunreferenced: 180 bytes\n"), std::string::npos)
      << result.output;
  result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.status, 0);
  const std::string count = std::to_string((read_file(work() / "backup.tmp").size() - 4) / 12);
  std::string lines = result.output;
  for (std::size_t at = 0; at < lines.size() && lines.compare(at, 8, "(table) ") == 0;) {
    at = lines.find('\n', at) + 1;
    if (lines.compare(at, std::string::npos, count + " recorded values\n") == 0) lines.clear();
  }
  EXPECT_EQ(lines, "") << result.output;
  const auto before = snapshot_tree(work());
  result = run_vkz_tool({"restore", "-i", "b.bin"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "restore -i cannot take back part of a changed table; run restore\n");
  EXPECT_EQ(snapshot_tree(work()), before);
  run_ok({"restore", "-q"});
  EXPECT_TRUE(every_original_byte_back());
}

}  // namespace
}  // namespace vkz

// End to end: restore, changes and info after the entry table was edited in
// place, the edits made here by hand as the table-editing commands make
// them: the data moved or added past the end of the byte space first, then
// every 4-byte window of the header and the table that changes recorded in
// backup.tmp with what it held, then the table's windows written, the
// records' before the header's entry count and table size. A run killed
// between two of those writes leaves a table that may not check at all;
// restore must still give back every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/power_cut.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::backup_bytes;
using testing::failure_status;
using testing::fixture_archive;
using testing::fixture_entry;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

constexpr uint64_t part_size = 256;

#ifdef SIGKILL
constexpr int killed_status = 1000 + SIGKILL;
#else
// Where there is no SIGKILL, a run the seam kills exits with 137.
constexpr int killed_status = 137;
#endif

using part_files = std::map<std::string, std::string>;
using records = std::vector<std::pair<uint64_t, uint32_t>>;

uint32_t value_at(const std::string& bytes, uint64_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string wrote(uint64_t at) {
  return "wrote to arch datafile.vkz at offset " + std::to_string(at) + "\n";
}

std::string part_file_name(uint64_t part) {
  return part == 0 ? "datafile.vkz" : "datafile.vkz" + std::to_string(part);
}

// Puts `bytes` at absolute `offset` of the parts, which grow (with zeros)
// and are made as needed, every part before a part written full.
void put_bytes(part_files& parts, uint64_t offset, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const uint64_t part = (offset + done) / part_size;
    for (uint64_t before = 0; before < part; ++before) {
      parts[part_file_name(before)].resize(static_cast<std::size_t>(part_size), '\0');
    }
    const uint64_t in_part = (offset + done) % part_size;
    const std::size_t chunk =
        std::min<std::size_t>(bytes.size() - done, static_cast<std::size_t>(part_size - in_part));
    std::string& file = parts[part_file_name(part)];
    if (file.size() < in_part + chunk) file.resize(static_cast<std::size_t>(in_part + chunk), '\0');
    file.replace(static_cast<std::size_t>(in_part), chunk, bytes, done, chunk);
    done += chunk;
  }
}

class table_restore_test : public testing::temp_dir_test {
 protected:
  // Parts of 256 bytes. The table (three records, 96 bytes) ends at 120;
  // "a.bin" [120, 160) and "b.bin" [160, 210) follow it, "units\c.bin" is
  // [300, 400) in part 1, and the space ends at 420.
  void SetUp() override {
    testing::temp_dir_test::SetUp();
    spec_.part_size = part_size;
    spec_.entries = {{"a.bin", testing::pattern_bytes(40, 1)},
                     {"b.bin", testing::pattern_bytes(50, 2)},
                     {"units\\c.bin", testing::pattern_bytes(100, 3), 300}};
    spec_.entries[1].ignored_field0 = 0x11223344;
    spec_.entries[2].ignored_field20 = 0x55667788;
    spec_.logical_size = 420;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    original_ = snapshot_tree(work());
  }

  // Records the windows of [0, end) of the main file whose bytes differ
  // between the original and `edited`, on the grid of 4 from 0 with a last
  // window that ends at `end`; what they hold now is the original's.
  void record_table_edit(const std::string& edited, uint64_t end) {
    const std::string& before = original_.at("datafile.vkz");
    std::vector<uint64_t> windows;
    for (uint64_t w = 0; w + 4 <= end; w += 4) windows.push_back(w);
    if (end % 4 != 0) windows.push_back(end - 4);
    for (uint64_t w : windows) {
      if (before.compare(w, 4, edited, w, 4) == 0) continue;
      recorded_.emplace_back(w, value_at(before, w));
      // The records' windows are written first, the header's last.
      if (w >= archive_header_size) order_.push_back(w);
    }
    for (const auto& [w, value] : recorded_) {
      if (w < archive_header_size) order_.push_back(w);
    }
  }

  // The table edits the tests make, as the commands make them.
  enum class edit { add, rename, remove };

  // add: the table grows by the record of "added\new.bin" over "a.bin" and
  // part of "b.bin", which move past the end of the space: to 420 and 460 in
  // part 1, which fills up; the new entry's 300 bytes go at 512, into parts
  // 2 and 3, made by the run. The table then ends at 195.
  // rename: "a.bin" becomes a name 45 bytes longer; the table grows over
  // both entries after it, which move as above, and the records after the
  // first shift down.
  // remove: "a.bin"'s record goes, the later ones move up, and the table
  // ends at 90; "a.bin"'s data stays where it is.
  void edit_table(edit how) {
    fixture_archive edited = spec_;
    std::vector<std::pair<uint64_t, std::string>> added;
    const std::string long_name = "added\\texture_of_the_new_tank_with_a_long_name.dds";
    if (how == edit::add || how == edit::rename) {
      *edited.entries[0].offset = 420;
      *edited.entries[1].offset = 460;
      added = {{420, edited.entries[0].data}, {460, edited.entries[1].data}};
    }
    if (how == edit::add) {
      edited.entries.push_back(fixture_entry(long_name, testing::pattern_bytes(300, 4), 512));
      added.emplace_back(512, edited.entries.back().data);
    } else if (how == edit::rename) {
      edited.entries[0].stored_name = "a.bin" + long_name;
    } else {
      edited.entries.erase(edited.entries.begin());
    }
    const std::string table = testing::table_bytes(edited);
    new_parts_ = original_;
    new_parts_.erase("backup.tmp");
    for (const auto& [at, bytes] : added) put_bytes(new_parts_, at, bytes);
    edited_main_ = new_parts_.at("datafile.vkz");
    edited_main_.replace(0, archive_header_size + table.size(),
                         testing::header_bytes(testing::valid_signature, part_size,
                                               static_cast<uint32_t>(edited.entries.size()),
                                               static_cast<uint32_t>(table.size())) +
                             table);
    record_table_edit(edited_main_, archive_header_size + table.size());
  }

  // The archive as a run killed after writing the first `written` windows
  // leaves it, and the backup it saved before the first.
  void write_state(std::size_t written, const records& backup) const {
    part_files parts = new_parts_;
    std::string& main = parts.at("datafile.vkz");
    for (std::size_t i = 0; i < written; ++i) main.replace(order_[i], 4, edited_main_, order_[i], 4);
    for (const auto& [name, bytes] : parts) testing::write_file(work() / name, bytes);
    testing::write_file(work() / "backup.tmp", backup_bytes(backup));
  }

  // What restore prints for the records in `backup`, all written back.
  static std::string restore_lines(const records& backup) {
    std::string lines;
    for (const auto& [at, value] : backup) lines += wrote(at);
    return lines + "restored " + std::to_string(backup.size()) + " values\n";
  }

  // The original's bytes, with what the run added past their end.
  part_files restored_parts() const {
    part_files expected = new_parts_;
    expected.at("datafile.vkz") = original_.at("datafile.vkz");
    return expected;
  }

  std::string read_file_main() const { return testing::read_file(work() / "datafile.vkz"); }

  bool table_checks() const {
    const run_result listed = run_vkz_tool({"list_files"});
    return listed.status == 0;
  }

  // The parts, and backup.tmp with no record: a full restore's result.
  void expect_parts(const part_files& expected) const {
    auto now = snapshot_tree(work());
    EXPECT_EQ(now["backup.tmp"], std::string(4, '\0'));
    now.erase("backup.tmp");
    EXPECT_EQ(now, expected);
  }

  fixture_archive spec_;
  part_files original_;
  part_files new_parts_;   // the original's, with the data the run added
  std::string edited_main_;  // the main file once the whole table is written
  records recorded_;         // ascending
  std::vector<uint64_t> order_;  // the windows in the order the run writes them
};

// Whatever the number of windows a killed run wrote, restore writes back
// every record, whether the table checks then or not, and the parts are the
// original's again, but for the bytes and parts made past the end.
TEST_F(table_restore_test, RestoreAfterAKillAtAnyWindowGivesBackEveryByte) {
  int unchecked = 0;
  for (edit how : {edit::add, edit::rename, edit::remove}) {
    SCOPED_TRACE(static_cast<int>(how));
    recorded_.clear();
    order_.clear();
    edit_table(how);
    ASSERT_GT(order_.size(), 10u);
    for (std::size_t written = 0; written <= order_.size(); ++written) {
      SCOPED_TRACE(written);
      clear_work();
      write_state(written, recorded_);
      if (!table_checks()) {
        ++unchecked;
        // Only restore, changes and info open such an archive.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list_files"}, {"write_uint", "b.bin", "0", "1"},
              {"extract_all", "out"}}) {
          const run_result refused = run_vkz_tool(command);
          EXPECT_EQ(refused.status, failure_status);
          EXPECT_EQ(refused.output, "invalid archive table\n");
        }
      }
      const run_result result = run_vkz_tool({"restore"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, restore_lines(recorded_));
      expect_parts(restored_parts());
    }
  }
  // Many of the states had a table that does not check.
  EXPECT_GT(unchecked, 10);
}

// "(table) OFFSET RECORDED NOW" for each record, as changes prints them.
std::string table_lines(const records& backup, const std::string& main) {
  std::string lines;
  for (const auto& [at, value] : backup) {
    lines += "(table) " + std::to_string(at) + " " + std::to_string(value) + " " +
             std::to_string(value_at(main, at)) + "\n";
  }
  return lines;
}

const char* const grown_parts =
    "parts: 4\n"
    "  datafile.vkz 256 bytes\n"
    "  datafile.vkz1 256 bytes\n"
    "  datafile.vkz2 256 bytes\n"
    "  datafile.vkz3 44 bytes\n"
    "part size: 256\n";

// After the whole edit the table checks: its records and the header's are
// shown as the table's, and the unreferenced bytes are those the table and
// the entries left: [195, 300), [400, 420) and the gap [510, 512).
TEST_F(table_restore_test, ChangesAndInfoShowTheTablesRecords) {
  edit_table(edit::add);
  write_state(order_.size(), recorded_);
  const std::string count = std::to_string(recorded_.size());
  run_result result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            table_lines(recorded_, edited_main_) + count + " recorded values\n");
  result = run_vkz_tool({"info"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(grown_parts) +
                               "entries: 4\n"
                               "unreferenced: 127 bytes\n"
                               "entry bytes: 490\n"
                               "backup: " + count + " recorded values in 0 entries, " + count +
                               " in the table\n");
}

// A run killed after the entry count but before the table size leaves a
// table that does not check. With the layout recorded, changes and info
// still run, and everything recorded is the table's.
TEST_F(table_restore_test, ChangesAndInfoRunOnATableThatDoesNotCheck) {
  edit_table(edit::add);
  ASSERT_EQ(order_.back(), 20u);
  write_state(order_.size() - 1, recorded_);
  ASSERT_FALSE(table_checks());
  const std::string count = std::to_string(recorded_.size());
  const auto before = snapshot_tree(work());
  run_result result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, table_lines(recorded_, read_file_main()) + count +
                               " recorded values\n");
  result = run_vkz_tool({"info"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(grown_parts) +
                               "entries: unknown, invalid archive table\n"
                               "backup: " + count + " recorded values in 0 entries, " + count +
                               " in the table\n");
  // With --json "entries" is null, and the unreferenced and entry bytes are left out.
  result = run_vkz_tool({"info", "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.output.ends_with(",\"part_size\":256,\"entries\":null,\"backup\":{\"state\":"
                                      "\"recorded\",\"values\":" + count +
                                      ",\"entries\":0,\"table\":" + count + ",\"outside\":0}}\n"))
      << result.output;
  EXPECT_EQ(snapshot_tree(work()), before);
}

// Without a record of the layout the same table is an error to every
// command, restore included, which changes nothing.
TEST_F(table_restore_test, WithoutTheLayoutRecordedATableThatDoesNotCheckIsRefused) {
  edit_table(edit::add);
  records without_layout;
  for (const auto& record : recorded_) {
    if (record.first >= archive_header_size) without_layout.push_back(record);
  }
  write_state(order_.size() - 1, without_layout);
  const auto before = snapshot_tree(work());
  for (const char* command : {"restore", "changes", "info"}) {
    const run_result result = run_vkz_tool({command});
    EXPECT_EQ(result.status, failure_status) << command;
    EXPECT_EQ(result.output, "invalid archive table\n") << command;
  }
  EXPECT_EQ(snapshot_tree(work()), before);
}

// restore -i or -x cannot take back part of a table whose layout changed:
// whether the table checks or not, nothing changes.
TEST_F(table_restore_test, RestoreOfPickedEntriesRefusesAChangedLayout) {
  edit_table(edit::rename);
  for (std::size_t written : {order_.size(), order_.size() - 1, std::size_t{0}}) {
    SCOPED_TRACE(written);
    write_state(written, recorded_);
    const auto before = snapshot_tree(work());
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"restore", "-i", "b.bin"}, {"restore", "-x", "b.bin"},
          {"restore", "-q", "-i", "missing"}}) {
      const run_result result = run_vkz_tool(command);
      EXPECT_EQ(result.status, failure_status);
      EXPECT_EQ(result.output,
                "restore -i cannot take back part of a changed table; run restore\n");
    }
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

// Edits that keep the table's layout: "a.bin" renamed to "a.txt" (the same
// length), "b.bin" replaced by 70 bytes, which moved to 420, and a value of
// "units/c.bin" patched. restore -i puts back the picked entry's own
// records: the window at 52 holds the end of "a.bin"'s name and the first
// bytes of "b.bin"'s record, and is "a.bin"'s alone.
TEST_F(table_restore_test, RestoreOfPickedEntriesPutsBackTheirOwnRecords) {
  fixture_archive edited = spec_;
  edited.entries[0].stored_name = "a.txt";
  *edited.entries[1].offset = 420;
  edited.entries[1].data = testing::pattern_bytes(70, 5);
  new_parts_ = original_;
  new_parts_.erase("backup.tmp");
  put_bytes(new_parts_, 420, edited.entries[1].data);
  edited_main_ = new_parts_.at("datafile.vkz");
  const std::string table = testing::table_bytes(edited);
  edited_main_.replace(archive_header_size, table.size(), table);
  record_table_edit(edited_main_, archive_header_size + table.size());
  ASSERT_EQ(order_, (std::vector<uint64_t>{48, 52, 56, 64}));
  // The value at 8 in "units/c.bin", [300, 400), patched.
  const std::string& c_data = spec_.entries[2].data;
  recorded_.emplace_back(308, value_at(c_data, 8));
  write_state(order_.size(), recorded_);
  part_files patched = snapshot_tree(work());
  patched.at("datafile.vkz1").replace(308 - part_size, 4, "PPPP");
  testing::write_file(work() / "datafile.vkz1", patched.at("datafile.vkz1"));
  const std::string value_line = "units/c.bin 8 " + std::to_string(value_at(c_data, 8)) + " " +
                                 std::to_string(value_at("PPPP", 0)) + "\n";
  const auto table_line = [&](uint64_t at) {
    return table_lines({{at, value_at(original_.at("datafile.vkz"), at)}}, edited_main_);
  };

  run_result result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.output, table_line(48) + table_line(52) + table_line(56) + table_line(64) +
                               value_line + "5 recorded values\n");
  result = run_vkz_tool({"changes", "-i", "b.bin"});
  EXPECT_EQ(result.output, table_line(56) + table_line(64) + "2 recorded values\n");
  EXPECT_EQ(run_vkz_tool({"changes", "-i", "a.txt"}).output,
            table_line(48) + table_line(52) + "2 recorded values\n");

  result = run_vkz_tool({"restore", "-i", "b.bin"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, wrote(56) + wrote(64) + "restored 2 values\n");
  std::string main = edited_main_;
  main.replace(56, 12, original_.at("datafile.vkz"), 56, 12);
  EXPECT_EQ(read_file_main(), main);
  EXPECT_EQ(testing::read_file(work() / "backup.tmp"),
            backup_bytes({recorded_[0], recorded_[1], recorded_[4]}));
  // "b.bin" is the original's again: [160, 210).
  result = run_vkz_tool({"cat", "b.bin"});
  EXPECT_EQ(result.output, spec_.entries[1].data);

  result = run_vkz_tool({"restore", "-i", "a.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, wrote(48) + wrote(52) + "restored 2 values\n");
  EXPECT_EQ(read_file_main(), original_.at("datafile.vkz"));
  result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "wrote to arch datafile.vkz1 at offset 52\nrestored 1 values\n");
  expect_parts(restored_parts());
}

// Once the layout changed every record in the parts is the table's, but one
// beyond every part is no record of this archive's: restore, changes and info
// treat it as outside every entry, and restore keeps it.
TEST_F(table_restore_test, ARecordBeyondThePartsStaysOutsideAfterALayoutChange) {
  edit_table(edit::add);
  records with_foreign = recorded_;
  with_foreign.emplace_back(100000, 7);
  write_state(order_.size(), with_foreign);
  const std::string count = std::to_string(recorded_.size());
  const std::string outside = "backup record at offset 100000 is outside every entry\n";
  run_result result = run_vkz_tool({"changes"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, table_lines(recorded_, edited_main_) + outside +
                               std::to_string(with_foreign.size()) + " recorded values\n");
  result = run_vkz_tool({"info"});
  EXPECT_EQ(result.output.substr(result.output.rfind("backup:")),
            "backup: " + std::to_string(with_foreign.size()) + " recorded values in 0 entries, " +
                count + " in the table, 1 outside every entry\n");
  result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, failure_status);
  std::string lines = restore_lines(recorded_);
  lines.insert(lines.rfind("restored"), outside);
  EXPECT_EQ(result.output, lines);
  auto now = snapshot_tree(work());
  EXPECT_EQ(now["backup.tmp"], backup_bytes({{100000, 7}}));
  now.erase("backup.tmp");
  EXPECT_EQ(now, restored_parts());
}

// A restore of a changed table stopped at any call, killed there or cut
// off by a power cut, from a table that checks or one that does not, is
// finished by the next restore.
TEST_F(table_restore_test, ARestoreStoppedAtAnyCallIsFinishedByTheNext) {
  edit_table(edit::rename);
  const auto finished = [&]() -> ::testing::AssertionResult {
    const run_result again = run_vkz_tool({"restore", "-q"});
    if (again.status != 0) return ::testing::AssertionFailure() << again.output;
    auto now = snapshot_tree(work());
    if (now["backup.tmp"] != std::string(4, '\0')) {
      return ::testing::AssertionFailure() << "a backup left";
    }
    now.erase("backup.tmp");
    if (now != restored_parts()) return ::testing::AssertionFailure() << "not every byte back";
    return ::testing::AssertionSuccess();
  };
  // The first state whose table does not check.
  std::size_t unchecked = 0;
  for (write_state(0, recorded_); table_checks(); write_state(unchecked, recorded_)) {
    ASSERT_LT(unchecked++, order_.size());
  }
  for (std::size_t written : {order_.size(), unchecked}) {
    SCOPED_TRACE(written);
    clear_work();
    write_state(written, recorded_);
    const testing::file_tree start = snapshot_tree(work());
    int killed = 0;
    for (int call = 1;; ++call) {
      testing::write_tree(work(), start);
      const run_result result =
          testing::run_vkz_tool_with_failures({"restore"}, "any:" + std::to_string(call) + ":kill");
      if (result.status != killed_status) {
        EXPECT_EQ(result.status, 0) << result.output;
        break;
      }
      ++killed;
      const ::testing::AssertionResult whole = finished();
      ASSERT_TRUE(whole) << "killed at call " << call;
    }
    EXPECT_GT(killed, 5);
    testing::write_tree(work(), start);
    const std::filesystem::path journal = work().parent_path() / "journal";
    ASSERT_EQ(testing::run_vkz_tool_keeping_journal({"restore"}, journal).status, 0);
    std::vector<testing::journal_record> changes;
    ASSERT_TRUE(testing::read_change_journal(journal, &changes));
    std::filesystem::remove(journal);
    std::string problem;
    const std::vector<testing::file_tree> states =
        testing::states_after_cuts(start, changes, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_GT(states.size(), 2u);
    for (std::size_t i = 0; i < states.size(); ++i) {
      testing::write_tree(work(), states[i]);
      const ::testing::AssertionResult whole = finished();
      ASSERT_TRUE(whole) << "state " << i << " of " << states.size();
    }
  }
}

}  // namespace
}  // namespace vkz

#include "archive/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::fixture_archive;
using testing::fixture_entry;
using testing::write_archive;

// The entry's bytes as the tool reads them: checked with entry_available,
// then read at its absolute offset.
std::string read_whole(const archive& arch, int32_t index) {
  if (!arch.entry_available(index)) return "<unavailable>";
  std::vector<unsigned char> buffer(arch.entry_size(index));
  if (!arch.read_absolute(arch.entry_offset(index), buffer)) return "<unreadable>";
  return std::string(buffer.begin(), buffer.end());
}

// `length` bytes `position` bytes into the entry, read at their absolute
// offset; empty when they are not all in the parts.
std::string read_in_entry(const archive& arch, int32_t index, uint64_t position,
                          std::size_t length) {
  std::vector<unsigned char> buffer(length);
  if (!arch.read_absolute(arch.entry_offset(index) + position, buffer)) return "";
  return std::string(buffer.begin(), buffer.end());
}

class archive_test : public testing::temp_dir_test {
 protected:
  // Opens "datafile.vkz" and returns what it reported.
  std::string open_archive(archive& arch, bool expected = true) {
    buffer_sink messages;
    EXPECT_EQ(arch.open("datafile.vkz", messages), expected);
    return messages.text();
  }
};

TEST_F(archive_test, LoadsTableWithSlashNamesAndIgnoresUninterpretedFields) {
  fixture_archive spec;
  spec.ignored_header_field = 0xDEADBEEF;
  spec.entries = {{"data\\models\\a.bin", "alpha"}, {"top.txt", "bb"}, {"", "c"}};
  spec.entries[0].ignored_field0 = 0xFFFFFFFF;
  spec.entries[1].ignored_field20 = 0x5C5C5C5C;
  ASSERT_TRUE(write_archive(spec, work()));

  archive arch;
  EXPECT_EQ(open_archive(arch), "");
  ASSERT_EQ(arch.entry_count(), 3);
  EXPECT_STREQ(arch.entry_name(0), "data/models/a.bin");
  EXPECT_STREQ(arch.entry_name(1), "top.txt");
  EXPECT_STREQ(arch.entry_name(2), "");
  EXPECT_EQ(arch.entry_offset(1), *spec.entries[1].offset);
  EXPECT_EQ(arch.entry_size(1), 2u);
  EXPECT_EQ(arch.part_size(), testing::large_part_size);
  EXPECT_EQ(arch.part_count(), 1);
  EXPECT_EQ(read_whole(arch, 0), "alpha");
  EXPECT_EQ(read_whole(arch, 2), "c");

  for (int32_t bad : {-1, 3, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(arch.entry_name(bad), nullptr);
    EXPECT_EQ(arch.entry_size(bad), 0u);
    EXPECT_EQ(arch.entry_offset(bad), 0u);
    EXPECT_FALSE(arch.entry_available(bad));
  }

  arch.close();
  EXPECT_EQ(arch.entry_count(), 0);
  EXPECT_EQ(arch.part_size(), 0u);
  EXPECT_EQ(arch.entry_name(0), nullptr);
}

TEST_F(archive_test, FindEntryMatchesExactBytesAndFirstDuplicateWithTypedBackslashes) {
  fixture_archive spec;
  spec.entries = {{"dir\\File.txt", "1"}, {"dup", "2"}, {"dup", "3"}, {"", "4"}};
  ASSERT_TRUE(write_archive(spec, work()));
  archive arch;
  open_archive(arch);
  EXPECT_EQ(arch.find_entry("dir/File.txt"), 0);
  EXPECT_EQ(arch.find_entry("dir/file.txt"), -1);
  // The archive stores '\\' between folders: typed, it can only mean one.
  EXPECT_EQ(arch.find_entry("dir\\File.txt"), 0);
  EXPECT_EQ(arch.find_entry("dir\\file.txt"), -1);
  EXPECT_EQ(arch.find_entry("dir/File.tx"), -1);
  EXPECT_EQ(arch.find_entry("dup"), 1);
  EXPECT_EQ(arch.find_entry(""), 3);
  EXPECT_EQ(arch.find_entry(nullptr), -1);
}

TEST_F(archive_test, PartsEndAtFirstMissingNumber) {
  fixture_archive spec;
  spec.part_size = 64;
  spec.entries = {{"a", testing::pattern_bytes(100, 1)}};
  spec.logical_size = 64 * 3 + 10;
  ASSERT_TRUE(write_archive(spec, work()));
  std::filesystem::rename(work() / "datafile.vkz2", work() / "datafile.vkz4");
  testing::write_file(work() / "datafile.vkz3", "ignored");
  archive arch;
  open_archive(arch);
  EXPECT_EQ(arch.part_count(), 2);
}

TEST_F(archive_test, ReadsEntriesAcrossOneOrManyPartBoundaries) {
  fixture_archive spec;
  spec.part_size = 1000;
  const std::string crossing_one = testing::pattern_bytes(300, 2);
  const std::string crossing_many = testing::pattern_bytes(3500, 3);
  const std::string ends_on_boundary = testing::pattern_bytes(200, 4);
  spec.entries = {{"one", crossing_one, 900},
                  {"many", crossing_many, 1500},
                  {"edge", ends_on_boundary, 5800}};
  ASSERT_TRUE(write_archive(spec, work()));
  archive arch;
  open_archive(arch);
  ASSERT_EQ(arch.part_count(), 6);
  EXPECT_EQ(read_whole(arch, 0), crossing_one);
  EXPECT_EQ(read_whole(arch, 1), crossing_many);
  // Ends exactly at the end of the last part: nothing is needed from a
  // sixth part, so the entry reads whole.
  EXPECT_EQ(read_whole(arch, 2), ends_on_boundary);

  EXPECT_EQ(read_in_entry(arch, 1, 995, 10), crossing_many.substr(995, 10));
  // Past the end of the archive (the last part ends at byte 6000).
  EXPECT_EQ(read_in_entry(arch, 2, 195, 10), "");
}

TEST_F(archive_test, UnreadableEntriesFailWithoutTouchingTheBuffer) {
  fixture_archive spec;
  spec.part_size = 1000;
  spec.entries = {
      {"ok", testing::pattern_bytes(1500, 5), 400},
      {"past_end", "", 1900, 200},       // the archive ends at byte 1900
      {"far_past_end", "", 1u << 30, 8},  // in a part that does not exist
      {"overflow", "", UINT64_MAX - 3, 8},
      {"huge_one_part", "", 500, (uint64_t{1} << 32) + 1},
      {"empty", "", 1900, 0},
  };
  ASSERT_TRUE(write_archive(spec, work()));
  archive arch;
  open_archive(arch);
  for (int32_t index : {1, 2, 3, 4}) {
    std::vector<unsigned char> buffer(300, 0xAB);
    EXPECT_FALSE(arch.entry_available(index)) << arch.entry_name(index);
    // The entry's last bytes (all of it when it is short), which lie past
    // what the parts hold.
    const uint64_t size = arch.entry_size(index);
    const std::size_t tail = static_cast<std::size_t>(std::min<uint64_t>(size, 300));
    EXPECT_FALSE(arch.read_absolute(arch.entry_offset(index) + (size - tail),
                                    std::span(buffer).first(tail)))
        << arch.entry_name(index);
    EXPECT_EQ(buffer, std::vector<unsigned char>(300, 0xAB));
  }
  EXPECT_TRUE(arch.entry_available(5));
  EXPECT_EQ(read_whole(arch, 5), "");

  // A missing middle part makes an entry that spans it unreadable.
  arch.close();
  std::filesystem::remove(work() / "datafile.vkz1");
  open_archive(arch);
  EXPECT_EQ(arch.part_count(), 1);
  EXPECT_FALSE(arch.entry_available(0));
  std::vector<unsigned char> buffer(1500);
  EXPECT_FALSE(arch.read_absolute(arch.entry_offset(0), buffer));
}

// A part is read only from the file opened as that part when the archive
// opened: another file put at its name since (an updater's rename) is not
// read as the part, and the archive tells that its name names another file.
TEST_F(archive_test, APartReplacedAfterTheOpenIsNotReadAsThePart) {
  fixture_archive spec;
  spec.part_size = 1000;
  const std::string bytes = testing::pattern_bytes(1500, 6);
  spec.entries = {{"across", bytes, 400}};
  ASSERT_TRUE(write_archive(spec, work()));
  const std::string part = testing::read_file(work() / "datafile.vkz1");
  std::string other = part;
  other[0] = static_cast<char>(other[0] ^ 0x5a);
  testing::write_file(work() / "other", other);
  archive arch;
  open_archive(arch);
  ASSERT_EQ(arch.part_count(), 2);
  EXPECT_TRUE(arch.part_still_named(0));
  EXPECT_TRUE(arch.part_still_named(1));
  std::filesystem::rename(work() / "other", work() / "datafile.vkz1");
  EXPECT_TRUE(arch.part_still_named(0));
  EXPECT_FALSE(arch.part_still_named(1));
  EXPECT_FALSE(arch.part_still_named(2));
  EXPECT_EQ(read_in_entry(arch, 0, 0, 600), bytes.substr(0, 600));
  EXPECT_EQ(read_in_entry(arch, 0, 600, 10), "");
  EXPECT_EQ(read_whole(arch, 0), "<unreadable>");
  // The part's own file, put back under its name, is read again.
  std::filesystem::remove(work() / "datafile.vkz1");
  EXPECT_FALSE(arch.part_still_named(1));
  arch.close();
  testing::write_file(work() / "datafile.vkz1", part);
  open_archive(arch);
  EXPECT_EQ(read_whole(arch, 0), bytes);
}

// open() hands over the main file it opened before it reads a byte of it;
// a step that fails stops the open without another message.
TEST_F(archive_test, TheMainFileIsHandedOverBeforeItIsRead) {
  fixture_archive spec;
  spec.entries = {{"a", "alpha"}};
  ASSERT_TRUE(write_archive(spec, work()));
  file::identity main;
  ASSERT_TRUE(linked_file_identity("datafile.vkz", &main));
  for (const bool go_on : {true, false}) {
    SCOPED_TRACE(go_on);
    archive arch;
    buffer_sink messages;
    bool handed = false;
    const bool opened = arch.open("datafile.vkz", messages, archive::table_use::indexed,
                                  [&](const file& main_file) {
                                    file::identity id;
                                    handed = main_file.get_identity(&id) && same_file(id, main);
                                    return go_on;
                                  });
    EXPECT_TRUE(handed);
    EXPECT_EQ(opened, go_on);
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(arch.entry_count(), go_on ? 1 : 0);
  }
}

// Only a table that does not check asks whether to open without it; the
// archive then has its header and parts and no entries.
TEST_F(archive_test, ATableThatDoesNotCheckOpensWithoutItOnlyWhenAsked) {
  fixture_archive spec;
  spec.part_size = 64;
  spec.entries = {{"a", "alpha"}, {"b", testing::pattern_bytes(100, 1)}};
  ASSERT_TRUE(write_archive(spec, work()));
  const std::string valid = testing::read_file(work() / "datafile.vkz");
  std::string broken = valid;
  // The zero byte that ends "b", the last name, overwritten: the last record has no end.
  broken[archive_header_size + 2 * record_fixed_size + 2 + 1] = 'x';
  for (const bool checks : {true, false}) {
    for (const archive::table_use use :
         {archive::table_use::indexed, archive::table_use::streamed}) {
      for (const bool without : {true, false}) {
        SCOPED_TRACE(::testing::Message() << checks << static_cast<int>(use) << without);
        testing::write_file(work() / "datafile.vkz", checks ? valid : broken);
        archive arch;
        buffer_sink messages;
        int asked = 0;
        const bool opened = arch.open("datafile.vkz", messages, use, nullptr, [&] {
          ++asked;
          return without;
        });
        EXPECT_EQ(asked, checks ? 0 : 1);
        EXPECT_EQ(opened, checks || without);
        EXPECT_EQ(messages.text(), checks || without ? "" : "invalid archive table\n");
        EXPECT_EQ(arch.table_checked(), checks || !without);
        EXPECT_EQ(arch.entry_count(), checks ? 2 : 0);
        EXPECT_EQ(arch.part_count(), opened ? 3 : 0);
        EXPECT_EQ(arch.part_size(), opened ? 64u : 0u);
        EXPECT_EQ(arch.table_size(), opened ? testing::table_bytes(spec).size() : 0u);
        int visited = 0;
        arch.for_each_entry([&](const archive::entry_view&) { return ++visited, true; });
        EXPECT_EQ(visited, checks ? 2 : 0);
        EXPECT_EQ(arch.find_entry("a"), checks ? 0 : -1);
        std::vector<unsigned char> byte(1);
        EXPECT_EQ(arch.read_absolute(130, byte), opened);
      }
    }
  }
}

TEST_F(archive_test, PartSizeZeroListsButNeverReads) {
  fixture_archive spec;
  spec.part_size = 0;
  spec.entries = {{"a", "xyz"}, {"empty", ""}};
  ASSERT_TRUE(write_archive(spec, work()));
  archive arch;
  open_archive(arch);
  EXPECT_EQ(arch.entry_count(), 2);
  EXPECT_FALSE(arch.entry_available(0));
  std::vector<unsigned char> buffer(3);
  EXPECT_FALSE(arch.read_absolute(arch.entry_offset(0), buffer));
}

TEST_F(archive_test, LargeSparsePartsUse64BitOffsets) {
  // A part size above 2^31 puts in-part offsets beyond a 32-bit seek.
  fixture_archive spec;
  spec.part_size = uint64_t{3} << 30;
  const uint64_t deep = (uint64_t{1} << 31) + 12345;
  const uint64_t crossing = spec.part_size - 3;
  spec.entries = {{"deep", "deep bytes", deep}, {"crossing", "0123456789", crossing}};
  // A sparse entry over 4 GiB, of which only the tail is read.
  const uint64_t big_offset = spec.part_size + 100;
  const uint64_t big_size = (uint64_t{1} << 32) + 16;
  spec.entries.push_back({"big", "", big_offset, big_size});
  spec.entries.push_back({"big_tail", "tail-of-big!", big_offset + big_size - 12});
  ASSERT_TRUE(write_archive(spec, work()));

  archive arch;
  open_archive(arch);
  ASSERT_EQ(arch.part_count(), 3);
  EXPECT_EQ(read_whole(arch, 0), "deep bytes");
  EXPECT_EQ(read_whole(arch, 1), "0123456789");
  EXPECT_EQ(read_in_entry(arch, 2, big_size - 12, 12), "tail-of-big!");
  EXPECT_TRUE(arch.entry_available(2));
}

// A range copied into a file is the archive's bytes however the copy goes:
// in the kernel where they lie alike in their pages at both ends, through
// memory for the rest, with the buffer placed in each way there is, over
// part ends, after bytes already in the file, one chunk or several.
TEST_F(archive_test, CopiedRangesAreTheirBytesWhereverTheyLieInTheirPages) {
  fixture_archive spec;
  spec.part_size = (uint64_t{3} << 20) + 1000;
  const std::string data = testing::pattern_bytes(std::size_t{7} << 20, 5);
  spec.entries = {{"big", data, 8192}};
  ASSERT_TRUE(write_archive(spec, work()));
  archive arch;
  ASSERT_EQ(open_archive(arch), "");
  constexpr std::size_t mib = std::size_t{1} << 20;
  struct copy_case {
    std::size_t before;  // bytes in the file before the range
    std::size_t from;    // into the entry, whose first byte begins a page
    std::size_t length;
  };
  const copy_case cases[] = {
      {0, 0, data.size()},              // alike throughout: the kernel's
      {0, 1353, 3 * mib},               // read from well ahead
      {0, 4096 - 16, 2 * mib + 1},      // the read just past its source: half a page on
      {100, 4096 - 200, 3 * mib},       // the same, after bytes already there
      {16, 0, mib + 7},                 // the read just before its source
      {4096, 8192, 4 * mib},            // alike, after a page
      {5, 6 * mib, data.size() - 6 * mib},
      {0, 777, 1},
  };
  std::vector<unsigned char> buffer;
  int number = 0;
  for (const copy_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " then " << c.from << " +" << c.length);
    const std::filesystem::path path = work() / ("copy" + std::to_string(++number));
    file out = file::create_new(path.string());
    ASSERT_TRUE(out.is_open());
    ASSERT_TRUE(out.append(data.data(), c.before));
    EXPECT_EQ(arch.copy_range(arch.entry_offset(0) + c.from, c.length, out, buffer),
              archive::copy_result::copied);
    ASSERT_TRUE(out.close());
    const std::string copied = testing::read_file(path);
    EXPECT_TRUE(copied == data.substr(0, c.before) + data.substr(c.from, c.length));
  }
}

struct bad_header_case {
  const char* label;
  std::string main_file;
  const char* message;
};

void PrintTo(const bad_header_case& test_case, std::ostream* out) { *out << test_case.label; }

class archive_bad_header_test
    : public archive_test,
      public ::testing::WithParamInterface<bad_header_case> {};

TEST_P(archive_bad_header_test, FailsWithOneMessageAndLeavesObjectEmpty) {
  testing::write_file(work() / "datafile.vkz", GetParam().main_file);
  testing::write_file(work() / "datafile.vkz1", "part one");
  archive arch;
  EXPECT_EQ(open_archive(arch, false), GetParam().message);
  EXPECT_EQ(arch.entry_count(), 0);
  EXPECT_EQ(arch.part_count(), 0);
  EXPECT_EQ(arch.part_size(), 0u);
}

std::string header(const char* signature, uint64_t part_size, uint32_t count,
                   uint32_t table_size) {
  return testing::header_bytes(std::string(signature, 4), part_size, count, table_size,
                               0x7F7F7F7F);
}

std::string record(const std::string& name) { return testing::record_bytes(name, 1, 1); }

INSTANTIATE_TEST_SUITE_P(
    Headers, archive_bad_header_test,
    ::testing::Values(
        bad_header_case{"empty", "", "invalid archive signature\n"},
        bad_header_case{"one_byte", "V", "invalid archive signature\n"},
        bad_header_case{"23_bytes", header("VKZ", 64, 0, 0).substr(0, 23),
                        "invalid archive signature\n"},
        bad_header_case{"signature_not_terminated", header("VKZ\x01", 64, 0, 0),
                        "invalid archive signature\n"},
        bad_header_case{"wrong_letters", header("VKY", 64, 0, 0),
                        "invalid archive signature\n"},
        bad_header_case{"table_larger_than_file", header("VKZ", 64, 0, 100) + record("a"),
                        "invalid archive table\n"},
        bad_header_case{"four_billion_entries", header("VKZ", 64, 0xFFFFFFFF, 26) + record("a"),
                        "invalid archive table\n"},
        bad_header_case{"count_beyond_records", header("VKZ", 64, 2, 26) + record("a"),
                        "invalid archive table\n"},
        bad_header_case{"name_without_zero_byte",
                        header("VKZ", 64, 1, 26) + std::string(24, '\0') + "ab",
                        "invalid archive table\n"},
        bad_header_case{"record_cut_short", header("VKZ", 64, 1, 20) + std::string(20, '\0'),
                        "invalid archive table\n"}),
    [](const ::testing::TestParamInfo<bad_header_case>& info) {
      return std::string(info.param.label);
    });

TEST_F(archive_test, MissingMainFileNamesIt) {
  archive arch;
  EXPECT_EQ(open_archive(arch, false), "unable to open archive datafile.vkz\n");
  buffer_sink messages;
  EXPECT_FALSE(arch.open(nullptr, messages));
  EXPECT_EQ(messages.text(), "");
}

TEST_F(archive_test, ReopenReplacesEarlierContents) {
  fixture_archive spec;
  spec.entries = {{"first", "1"}};
  ASSERT_TRUE(write_archive(spec, work()));
  archive arch;
  open_archive(arch);
  testing::write_file(work() / "datafile.vkz", "garbage that is not an archive");
  open_archive(arch, false);
  EXPECT_EQ(arch.entry_count(), 0);
  EXPECT_EQ(arch.find_entry("first"), -1);
}

// Opens datafile.vkz both ways, without a message.
void open_indexed_and_streamed(archive& indexed, archive& streamed) {
  buffer_sink messages;
  ASSERT_TRUE(indexed.open("datafile.vkz", messages));
  ASSERT_TRUE(streamed.open("datafile.vkz", messages, archive::table_use::streamed));
  EXPECT_EQ(messages.text(), "");
}

// Every entry a walk of `arch` gives, a line each: index, name, offset, size.
std::string walked_entries(const archive& arch) {
  std::string seen;
  const bool walked = arch.for_each_entry([&](const archive::entry_view& entry) {
    seen += std::to_string(entry.index) + " " + std::string(entry.name) + " " +
            std::to_string(entry.offset) + " " + std::to_string(entry.size) + "\n";
    return true;
  });
  return walked ? seen : "<not walked>";
}

// A streamed table is checked whole at open and read again as it is walked;
// lookups by index know only the entry found last.
TEST_F(archive_test, AStreamedTableGivesTheSameEntriesWithoutAnIndex) {
  fixture_archive spec;
  spec.entries = {{"dir\\a.bin", "alpha"}, {"b", "bb"}, {"dir\\a.bin", "again"}};
  ASSERT_TRUE(write_archive(spec, work()));
  archive indexed;
  archive streamed;
  open_indexed_and_streamed(indexed, streamed);
  if (HasFatalFailure()) return;
  EXPECT_EQ(walked_entries(streamed), walked_entries(indexed));
  EXPECT_EQ(streamed.entry_count(), 3);
  EXPECT_EQ(streamed.entry_name(1), nullptr);
  EXPECT_EQ(streamed.find_entry("b"), 1);
  EXPECT_STREQ(streamed.entry_name(1), "b");
  EXPECT_EQ(streamed.entry_offset(1), *spec.entries[1].offset);
  EXPECT_EQ(streamed.entry_size(1), 2u);
  EXPECT_EQ(streamed.find_entry("dir/a.bin"), 0);
  EXPECT_EQ(streamed.entry_name(1), nullptr);
  EXPECT_EQ(streamed.find_entry("missing"), -1);

  // A table that does not hold its records fails at open, as an indexed one.
  testing::write_file(work() / "datafile.vkz",
                      testing::header_bytes(testing::valid_signature, 4096, 2, 30) +
                          testing::record_bytes("x", 0, 0));
  archive broken;
  buffer_sink messages;
  EXPECT_FALSE(broken.open("datafile.vkz", messages, archive::table_use::streamed));
  EXPECT_EQ(messages.text(), "invalid archive table\n");
}

// datafile.vkz of `table`, whose first `count` records the header announces.
void write_main_file(const std::filesystem::path& folder, const std::string& table,
                     uint32_t count) {
  testing::write_file(folder / "datafile.vkz",
                      testing::header_bytes(testing::valid_signature, 4096, count,
                                            static_cast<uint32_t>(table.size())) +
                          table);
}

// A streamed table is read through a window that moves along it: records
// straddle its edges, and one name is longer than the window. Every record
// comes whole, as the index has it. A record whose zero byte is lost in the
// middle of the table merges with the next, so the last announced one runs
// past the table's end: the open fails, as for a small table.
TEST_F(archive_test, AStreamedTableLargerThanItsWindowGivesEveryRecordWhole) {
  constexpr uint32_t count = 150000;
  // No zero byte in a record but the one that ends its name.
  const auto offset_of = [](uint32_t i) { return uint64_t{0x0101010101010101} * (1 + i % 200); };
  std::string table;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = "dir\\" + std::string(i % 61, 'n') + std::to_string(i);
    if (i == count / 2) name += std::string(std::size_t{9} << 20, 'L');
    table += testing::record_bytes(name, offset_of(i), uint64_t{0x0202020202020202},
                                   0xFFFFFFFF, 0xFFFFFFFF);
  }
  write_main_file(work(), table, count);
  archive indexed;
  archive streamed;
  open_indexed_and_streamed(indexed, streamed);
  if (HasFatalFailure()) return;
  EXPECT_EQ(indexed.entry_count(), static_cast<int32_t>(count));
  EXPECT_EQ(walked_entries(streamed), walked_entries(indexed));
  EXPECT_EQ(streamed.find_entry("dir/missing"), -1);
  const std::string last = "dir/" + std::string((count - 1) % 61, 'n') + std::to_string(count - 1);
  EXPECT_EQ(streamed.find_entry(last.c_str()), static_cast<int32_t>(count - 1));
  EXPECT_EQ(streamed.entry_offset(static_cast<int32_t>(count - 1)), offset_of(count - 1));
  streamed.close();
  indexed.close();

  std::string bytes = testing::read_file(work() / "datafile.vkz");
  const std::size_t middle = bytes.find(std::string(64, 'L')) + (std::size_t{9} << 20);
  ASSERT_EQ(bytes[middle], '\0');
  bytes[middle] = 'x';
  testing::write_file(work() / "datafile.vkz", bytes);
  for (const archive::table_use use : {archive::table_use::streamed, archive::table_use::indexed}) {
    archive broken;
    buffer_sink broken_messages;
    EXPECT_FALSE(broken.open("datafile.vkz", broken_messages, use));
    EXPECT_EQ(broken_messages.text(), "invalid archive table\n");
  }
}

// The names a piece reader holds, a line each, with '/' between folders.
std::string names_read(const piece_reader& reader) {
  std::string names;
  const piece_reader::result walked =
      reader.for_each_record([&](const unsigned char* record, std::size_t name_length) {
        std::string name(reinterpret_cast<const char*>(record + record_fixed_size), name_length);
        show_stored_separators(name.data(), name.size());
        names += name + "\n";
        return true;
      });
  EXPECT_EQ(walked, piece_reader::result::read);
  return names;
}

// How the walk of the piece `reader` holds ends, when its visitor stops at
// the first record or goes through them all.
piece_reader::result walk_ends(const piece_reader& reader, bool stopping) {
  return reader.for_each_record([stopping](const unsigned char*, std::size_t) { return !stopping; });
}

// A streamed table is noted in pieces of whole records as it is checked;
// each piece reads on its own as the walk gives it, and a piece whose bytes
// no longer hold its records (the file changed since) says so.
TEST_F(archive_test, AStreamedTableIsCutIntoPiecesThatReadAlone) {
  constexpr uint32_t count = 40000;
  std::string table;
  std::string expected;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = "dir\\" + std::string(i % 53, 'n') + std::to_string(i);
    if (i == count / 3) name += std::string(archive::stored_piece_size * 2, 'L');
    // No zero byte in a record but the one that ends its name.
    table += testing::record_bytes(name, uint64_t{0x0101010101010101} * (1 + i % 200),
                                   uint64_t{0x0202020202020202}, 0xFFFFFFFF, 0xFFFFFFFF);
    show_stored_separators(name.data(), name.size());
    expected += name + "\n";
  }
  write_main_file(work(), table, count);
  archive streamed;
  buffer_sink messages;
  ASSERT_TRUE(streamed.open("datafile.vkz", messages, archive::table_use::streamed));
  const std::vector<table_piece>& pieces = streamed.stored_pieces();
  ASSERT_GT(pieces.size(), 4u);
  std::string names;
  uint64_t next = archive_header_size;
  piece_reader reader;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    EXPECT_EQ(pieces[k].offset, next);
    next += pieces[k].bytes;
    ASSERT_EQ(streamed.read_stored_piece(k, reader, true), piece_reader::result::read);
    names += names_read(reader);
  }
  EXPECT_EQ(next, archive_header_size + table.size());
  EXPECT_EQ(names, expected);

  // A name's zero byte lost in the second piece, and the file cut short.
  std::string bytes = testing::read_file(work() / "datafile.vkz");
  const uint32_t in_second = pieces[0].records + 5;
  const std::string name = "dir\\" + std::string(in_second % 53, 'n') + std::to_string(in_second);
  const std::size_t name_at = bytes.find(name + '\0', static_cast<std::size_t>(pieces[1].offset));
  ASSERT_LT(name_at, static_cast<std::size_t>(pieces[1].offset + pieces[1].bytes));
  bytes[name_at + name.size()] = 'x';
  const auto second = static_cast<std::size_t>(pieces[1].offset);
  testing::write_file(work() / "datafile.vkz", bytes);
  for (const bool stopping : {false, true}) {
    ASSERT_EQ(streamed.read_stored_piece(1, reader, true), piece_reader::result::read);
    EXPECT_EQ(walk_ends(reader, stopping), piece_reader::result::changed);
    ASSERT_EQ(streamed.read_stored_piece(0, reader, true), piece_reader::result::read);
    EXPECT_EQ(walk_ends(reader, stopping), piece_reader::result::read);
  }
  testing::write_file(work() / "datafile.vkz", bytes.substr(0, second));
  EXPECT_EQ(streamed.read_stored_piece(pieces.size() - 1, reader, true),
            piece_reader::result::changed);
  EXPECT_EQ(streamed.read_stored_piece(pieces.size(), reader, true),
            piece_reader::result::changed);
}

// A name is looked for in a streamed table's pieces several at once, and
// found as one walk from the first record finds it: the first in table
// order, whichever piece a thread reads first, and whichever thread cannot
// start or has no memory.
TEST_F(archive_test, AStreamedTableFindsAnEntryAsOneWalkWould) {
  constexpr uint32_t count = 60000;
  std::string table;
  for (uint32_t i = 0; i < count; ++i) {
    // Every name twice, a third of the table apart.
    const uint32_t number = i < count / 3 ? i : i - count / 3;
    table += testing::record_bytes("dir\\" + std::string(number % 41, 'n') + std::to_string(number),
                                   i, 1);
  }
  write_main_file(work(), table, count);
  archive indexed;
  archive streamed;
  open_indexed_and_streamed(indexed, streamed);
  if (HasFatalFailure()) return;
  ASSERT_GT(streamed.stored_pieces().size(), 4u);
  const auto name_of = [](uint32_t number) {
    return "dir/" + std::string(number % 41, 'n') + std::to_string(number);
  };
  for (const char* plan : {"", "start_thread:1", "start_thread:1+", "quiet_memory:1",
                           "quiet_memory:2+", "quiet_memory:1+"}) {
    ASSERT_TRUE(testing::set_failure_plan(plan));
    for (const uint32_t number : {0u, 7u, count / 3 - 1, count / 2, count / 3 * 2 - 1}) {
      const std::string name = name_of(number);
      const int32_t index = streamed.find_entry(name.c_str());
      EXPECT_EQ(index, indexed.find_entry(name.c_str())) << name << " " << plan;
      EXPECT_EQ(streamed.entry_offset(index), indexed.entry_offset(index)) << name;
      EXPECT_STREQ(streamed.entry_name(index), indexed.entry_name(index)) << name;
    }
    std::string typed = name_of(count / 2);
    typed[3] = '\\';
    EXPECT_EQ(streamed.find_entry(typed.c_str()), indexed.find_entry(typed.c_str()));
    EXPECT_EQ(streamed.find_entry("dir/missing"), -1);
    // Threads start the same way every time, and every helper asks for its
    // memory as it starts, whether or not a piece is left for it: each plan
    // fires however the threads are scheduled (on one processor the search
    // has no helper to ask for memory).
    const bool helpers = std::thread::hardware_concurrency() > 1;
    if (std::string(plan).starts_with("start_thread")) {
      EXPECT_GE(testing::failed_seam_calls(), 1) << plan;
    } else if (!std::string(plan).empty()) {
      EXPECT_EQ(testing::failed_seam_calls(),
                testing::failures_due(plan, testing::failure_seam_calls("quiet_memory")))
          << plan;
      if (helpers) {
        EXPECT_GE(testing::failed_seam_calls(), 1) << plan;
      }
    }
  }
  testing::set_failure_plan("");
}

}  // namespace
}  // namespace vkz

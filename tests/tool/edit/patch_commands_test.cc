// End to end: write_float, write_uint and restore — the bytes they write,
// what they report, the arguments and layouts they refuse, and the backup
// that lets restore undo every patch, even of a run that was killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::read_file_range;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using testing::backup_bytes;

// The four bytes a 32-bit value takes up in the archive, lowest byte first: writing 0x41424344 in
// the large-part test leaves "DCBA" on disk.
std::string le32(uint32_t value) { return testing::fixed32_bytes(value); }

// Both commands print all four lines when the value is missing, so one constant serves write_float
// and write_uint alike.
const char* const patch_usage =
    "vkz_tool write_float filename offset value\n"
    "vkz_tool write_float filename offset value count\n"
    "vkz_tool write_uint filename offset value\n"
    "vkz_tool write_uint filename offset value count\n";

// Every test starts by writing its own archive into the directory work() names, then runs the tool
// there and compares whole files or whole output. Commands name an entry with '/' although the
// archive stores its name with '\'.
class patch_commands_test : public testing::temp_dir_test {
 protected:
  // A one-part archive: "values\data.bin" holds 64 bytes 0x00..0x3F.
  void write_small_archive() {
    // Each byte equals its own index, so the old value at any offset can be worked out: offset 8
    // holds 08 09 0A 0B, which reads as 0x0B0A0908, or 185207048.
    std::string data;
    for (int i = 0; i < 64; ++i) data.push_back(static_cast<char>(i));
    // The 64-byte entry has a neighbour on each side, so its start is not the start of the data.
    // "last" is two bytes long, too short to hold even one four-byte value.
    spec_.entries = {{"first.txt", "first entry"}, {"values\\data.bin", data}, {"last", "zz"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    // write_archive fills in the offset of an entry that was given none, so this can be read only
    // after the archive has been written.
    data_offset_ = *spec_.entries[1].offset;
  }

  // Reads the file anew on each call, so a copy taken before a command stays a true picture of the
  // earlier state.
  std::string main_file() const { return read_file(work() / "datafile.vkz"); }

  // An entry's offset may be left empty for write_archive to choose, or set beforehand, as the
  // large-part test does to place entries around a part boundary.
  fixture_archive spec_;
  // Where values\data.bin starts in the archive; it stays 0 until write_small_archive has run.
  // With a single part, this is also its position in datafile.vkz.
  uint64_t data_offset_ = 0;
};

// Each value gets two report lines with two different offsets: the first counts from the start of
// the part file, the second from the start of the entry. For the first value these are e + 8 and
// 8.
TEST_F(patch_commands_test, WriteUintWritesARunAndReportsEachValue) {
  write_small_archive();
  const std::string before = main_file();
  // Writes the value 7 three times from offset 8, four bytes apart: at 8, 12 and 16.
  const run_result result = run_vkz_tool({"write_uint", "values/data.bin", "8", "7", "3"});
  EXPECT_EQ(result.status, 0);
  const uint64_t e = data_offset_;
  const std::string expected =
      "wrote to arch datafile.vkz at offset " + std::to_string(e + 8) + "\n"
      "writing 7 instead of 185207048 in archive values/data.bin file datafile.vkz at offset 8\n"
      "wrote to arch datafile.vkz at offset " + std::to_string(e + 12) + "\n"
      "writing 7 instead of 252579084 in archive values/data.bin file datafile.vkz at offset 12\n"
      "wrote to arch datafile.vkz at offset " + std::to_string(e + 16) + "\n"
      "writing 7 instead of 319951120 in archive values/data.bin file datafile.vkz at offset 16\n";
  EXPECT_EQ(result.output, expected);
  // The expected file is built from the old one and compared whole, so a stray byte written
  // anywhere else fails the test too.
  std::string after = before;
  for (uint64_t at : {e + 8, e + 12, e + 16}) after.replace(at, 4, le32(7));
  EXPECT_EQ(main_file(), after);
  // The backup holds one record per value written, pairing its archive offset with the old value.
  // It has to be the old value, not the 7, for restore to work.
  EXPECT_EQ(read_file(work() / "backup.tmp"),
            backup_bytes({{e + 8, 0x0B0A0908}, {e + 12, 0x0F0E0D0C}, {e + 16, 0x13121110}}));
}

// write_uint takes values from the signed and the unsigned 32-bit range but reports them as
// signed: 4294967295 is stored as FF FF FF FF and shown as -1. The small integers already in the
// entry are tiny numbers when read as floats, so write_float reports them as 0.000000.
TEST_F(patch_commands_test, ValueFormsAndHexOffsets) {
  write_small_archive();
  const uint64_t e = data_offset_;
  struct value_case {
    std::vector<std::string> arguments;
    uint64_t at;
    std::string bytes;
    std::string report;
  } cases[] = {
      {{"write_float", "values/data.bin", "0", "1.5"}, e, le32(0x3FC00000),
       "writing 1.500000 instead of 0.000000 in archive values/data.bin file datafile.vkz at offset 0\n"},
      {{"write_uint", "values/data.bin", "4", "-1"}, e + 4, le32(0xFFFFFFFF),
       "writing -1 instead of 117835012 in archive values/data.bin file datafile.vkz at offset 4\n"},
      {{"write_uint", "values/data.bin", "0x10", "4294967295"}, e + 16, le32(0xFFFFFFFF),
       "writing -1 instead of 319951120 in archive values/data.bin file datafile.vkz at offset 16\n"},
      {{"write_uint", "values/data.bin", " 0X14", "0xDEADBEEF", "1"}, e + 20, le32(0xDEADBEEF),
       "writing -559038737 instead of 387323156 in archive values/data.bin file datafile.vkz at offset 20\n"},
      {{"write_float", "values/data.bin", "24", "-2e3"}, e + 24, le32(0xC4FA0000),
       "writing -2000.000000 instead of 0.000000 in archive values/data.bin file datafile.vkz at offset 24\n"},
      {{"write_float", "values/data.bin", "28", "0x1p-3"}, e + 28, le32(0x3E000000),
       "writing 0.125000 instead of 0.000000 in archive values/data.bin file datafile.vkz at offset 28\n"},
      {{"write_float", "values/data.bin", "32", "inf"}, e + 32, le32(0x7F800000),
       "writing inf instead of 0.000000 in archive values/data.bin file datafile.vkz at offset 32\n"},
      {{"write_float", "values/data.bin", "0", "2.5"}, e, le32(0x40200000),
       "writing 2.500000 instead of 1.500000 in archive values/data.bin file datafile.vkz at offset 0\n"},
  };
  // The cases share one archive and must run in this order: the last one writes to offset 0 again
  // and expects the 1.5 left there by the first as its old value.
  for (const value_case& test_case : cases) {
    const run_result result = run_vkz_tool(test_case.arguments);
    EXPECT_EQ(result.status, 0) << test_case.arguments[3];
    EXPECT_EQ(result.output, "wrote to arch datafile.vkz at offset " +
                                 std::to_string(test_case.at) + "\n" + test_case.report);
    // arguments[3] is the value as typed, which tells the failing case apart from the others.
    EXPECT_EQ(main_file().substr(test_case.at, 4), test_case.bytes) << test_case.arguments[3];
  }
  // For nan, the status and the stored bytes are checked, here the quiet NaN 0x7FC00000, but not
  // the text of the report.
  const run_result not_a_number = run_vkz_tool({"write_float", "values/data.bin", "36", "nan"});
  EXPECT_EQ(not_a_number.status, 0);
  EXPECT_EQ(main_file().substr(e + 36, 4), le32(0x7FC00000));
}

// The first patch of an offset decides what restore brings back; later patches of the same offset
// must leave its record alone.
TEST_F(patch_commands_test, RestoreBringsBackTheValueFromBeforeTheFirstPatch) {
  write_small_archive();
  const std::string original = main_file();
  const uint64_t at = data_offset_ + 40;
  ASSERT_EQ(run_vkz_tool({"write_uint", "values/data.bin", "40", "5"}).status, 0);
  ASSERT_EQ(run_vkz_tool({"write_uint", "values/data.bin", "40", "9"}).status, 0);
  EXPECT_EQ(main_file().substr(at, 4), le32(9));
  // Still one record after two patches, holding the original 0x2B2A2928. Had the second patch
  // recorded the value it found, restore would bring back 5.
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup_bytes({{at, 0x2B2A2928}}));

  run_result result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "wrote to arch datafile.vkz at offset " + std::to_string(at) +
                               "\nrestored 1 values\n");
  EXPECT_EQ(main_file(), original);
  // A restored record leaves the backup. What remains is a record count of zero in four bytes, so
  // a second restore has nothing to do.
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));

  // A word after restore picks entries, as -i does.
  result = run_vkz_tool({"restore", "values"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "restored 0 values\n");
  // A missing backup counts as an empty one: restore succeeds, reports 0 values and leaves a new,
  // empty backup behind.
  std::filesystem::remove(work() / "backup.tmp");
  result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.output, "restored 0 values\n");
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
}

// restore writes back into entries, the header and the table: a record
// straddling two entries, or beyond every part, is kept and reported, and
// the records beside it are restored.
TEST_F(patch_commands_test, RestoreWritesInAscendingOrderAndKeepsWhatLiesOutsideEntries) {
  write_small_archive();
  const std::string original = main_file();
  const uint64_t e = data_offset_;
  // A record across two entries, and one past the parts: neither is one
  // entry's, and no edit of the table was recorded.
  testing::write_file(work() / "backup.tmp",
                      backup_bytes({{e + 4, 0x07060504}, {e, 0x03020100}, {e + 62, 3},
                                    {100000, 4}}));
  // Only the eight bytes covered by the first two records are changed. Those records were saved
  // with e + 4 before e, yet the report below must list e first.
  std::string patched = original;
  patched.replace(e, 8, "XXXXYYYY");
  testing::write_file(work() / "datafile.vkz", patched);

  // The status is a failure although two values were restored, because two records could not be
  // written back.
  const run_result result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset " + std::to_string(e) + "\n" +
                "wrote to arch datafile.vkz at offset " + std::to_string(e + 4) + "\n" +
                "backup record at offset " + std::to_string(e + 62) +
                " is outside every entry\n"
                "backup record at offset 100000 is outside every entry\n"
                "restored 2 values\n");
  // This also shows that the straddling record was not written: its value 3 differs from the bytes
  // at e + 62, so writing it would make the file differ from the original.
  EXPECT_EQ(main_file(), original);
  // Records that were not written back stay in the backup, so no saved value is lost.
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup_bytes({{e + 62, 3}, {100000, 4}}));
}

// Records of the header or the table say the tool edited this table (an
// entry moved, say: its old bytes then lie where its record no longer
// points until restore puts the record back), so a whole restore writes
// every record back; one past the parts still stays.
TEST_F(patch_commands_test, AfterAnEditOfTheTableRestoreWritesEveryRecordBack) {
  write_small_archive();
  const std::string original = main_file();
  const uint64_t e = data_offset_;
  // Reads the four original bytes at an offset as the value a record would hold, starting from the
  // highest byte. The cast to unsigned char matters: a byte of 0x80 or more would otherwise be
  // sign-extended and set all the bits above it.
  const auto held = [&](uint64_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(original[at + i]);
    return value;
  };
  // Offsets 4 and 30 lie before the entries, in the header and the table. Their presence is what
  // makes restore write e + 62 here, the same straddling offset it refuses in the test above.
  testing::write_file(work() / "backup.tmp",
                      backup_bytes({{4, held(4)}, {30, held(30)}, {e + 62, held(e + 62)},
                                    {100000, 4}}));
  std::string patched = original;
  patched.replace(4, 4, "HHHH");
  patched.replace(30, 4, "TTTT");
  // The four bytes from e + 62 start in the last two bytes of the 64-byte entry and run past its
  // end.
  patched.replace(e + 62, 4, "SSSS");
  testing::write_file(work() / "datafile.vkz", patched);

  const run_result result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset 4\n"
            "wrote to arch datafile.vkz at offset 30\n"
            "wrote to arch datafile.vkz at offset " + std::to_string(e + 62) + "\n" +
                "backup record at offset 100000 is outside every entry\n"
                "restored 3 values\n");
  EXPECT_EQ(main_file(), original);
  // The record at 100000 has no place in the archive even after a table edit, so it alone is kept
  // and the run still ends in failure.
  EXPECT_EQ(read_file(work() / "backup.tmp"), backup_bytes({{100000, 4}}));
}

TEST_F(patch_commands_test, UsageAndMissingEntryWriteNothing) {
  write_small_archive();
  // A backup is already in place, so the tree comparison at the end would also catch a refused
  // command that rewrites or empties it.
  testing::write_file(work() / "backup.tmp", backup_bytes({{3, 3}}));
  const auto before = snapshot_tree(work());
  for (const char* command : {"write_float", "write_uint"}) {
    // The offset is given but the value is missing, which is one argument short of the shortest
    // form.
    run_result result = run_vkz_tool({command, "values/data.bin", "0"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, patch_usage);
    // Entry names are matched with regard to case, so this spelling finds nothing although
    // values/data.bin exists.
    result = run_vkz_tool({command, "Values/Data.bin", "0", "1"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "file not found in arch: Values/Data.bin\n");
  }
  EXPECT_EQ(snapshot_tree(work()), before);
}

// Range limits behind the cases: an offset must fit in 32 unsigned bits, a value must lie between
// -2147483648 and 4294967295, and a count must fit in 32 signed bits, which 3000000000 does not.
// 1e39 is a valid double but too large for a float. Leading blanks are accepted elsewhere, but a
// trailing one, as in "8 ", is refused.
TEST_F(patch_commands_test, BadArgumentsAreRefusedInOrderAndWriteNothing) {
  write_small_archive();
  testing::write_file(work() / "backup.tmp", backup_bytes({{3, 3}}));
  const auto before = snapshot_tree(work());
  // The message is the complete output, so a refused command must print nothing else. For the run
  // checks, offset 61 needs bytes up to 65 of 64, and 17 values from offset 0 need 68. The largest
  // offset with the largest count ends far beyond 32 bits and must still be reported as out of
  // range.
  struct bad_case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"write_uint", "values/data.bin", "abc", "1"}, "invalid offset: abc\n"},
      {{"write_uint", "values/data.bin", "12abc", "1"}, "invalid offset: 12abc\n"},
      {{"write_uint", "values/data.bin", "", "1"}, "invalid offset: \n"},
      {{"write_uint", "values/data.bin", "-4", "1"}, "invalid offset: -4\n"},
      {{"write_uint", "values/data.bin", "4294967296", "1"}, "invalid offset: 4294967296\n"},
      {{"write_uint", "values/data.bin", "0x", "1"}, "invalid offset: 0x\n"},
      {{"write_uint", "values/data.bin", "8 ", "1"}, "invalid offset: 8 \n"},
      {{"write_uint", "values/data.bin", "0", "4294967296"}, "invalid value: 4294967296\n"},
      {{"write_uint", "values/data.bin", "0", "-2147483649"}, "invalid value: -2147483649\n"},
      {{"write_uint", "values/data.bin", "0", "0x100000000"}, "invalid value: 0x100000000\n"},
      {{"write_uint", "values/data.bin", "0", "1.5"}, "invalid value: 1.5\n"},
      {{"write_float", "values/data.bin", "0", "1e39"}, "invalid value: 1e39\n"},
      {{"write_float", "values/data.bin", "0", "1e400"}, "invalid value: 1e400\n"},
      {{"write_float", "values/data.bin", "0", "1.5f"}, "invalid value: 1.5f\n"},
      {{"write_float", "values/data.bin", "0", ""}, "invalid value: \n"},
      {{"write_uint", "values/data.bin", "0", "1", "two"}, "invalid count: two\n"},
      {{"write_uint", "values/data.bin", "0", "1", "3000000000"}, "invalid count: 3000000000\n"},
      // The argument checks come before the entry lookup.
      {{"write_uint", "no such entry", "x", "1"}, "invalid offset: x\n"},
      {{"write_uint", "no such entry", "0", "1"}, "file not found in arch: no such entry\n"},
      // A run must stay inside its entry.
      {{"write_uint", "values/data.bin", "64", "1"}, "offset out of range for file values/data.bin\n"},
      {{"write_uint", "values/data.bin", "61", "1"}, "offset out of range for file values/data.bin\n"},
      {{"write_uint", "values/data.bin", "0", "1", "17"}, "offset out of range for file values/data.bin\n"},
      {{"write_uint", "values/data.bin", "0xFFFFFFFF", "1", "0x7FFFFFFF"},
       "offset out of range for file values/data.bin\n"},
      {{"write_uint", "last", "0", "1"}, "offset out of range for file last\n"},
  };
  for (const bad_case& test_case : cases) {
    const run_result result = run_vkz_tool(test_case.arguments);
    EXPECT_EQ(result.status, failure_status) << test_case.message;
    EXPECT_EQ(result.output, test_case.message);
  }
  // One comparison after the loop covers all cases, since a change made by any of them would still
  // be visible here.
  EXPECT_EQ(snapshot_tree(work()), before);
}

// A count of zero or less is a successful run of no values. Offset 1000 lies far outside the
// 64-byte entry, yet it is not refused, because nothing would be written there.
TEST_F(patch_commands_test, EmptyRunPatchesNothing) {
  write_small_archive();
  const std::string before = main_file();
  for (const char* count : {"0", "-3"}) {
    const run_result result = run_vkz_tool({"write_uint", "values/data.bin", "1000", "1", count});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
  }
  EXPECT_EQ(main_file(), before);
  // Even an empty run leaves a backup file with a record count of zero, so the directory as a
  // whole does change while the archive does not.
  EXPECT_EQ(read_file(work() / "backup.tmp"), std::string(4, '\0'));
}

// Patching maps offsets to parts as the reader does; only an archive
// without a part size has no layout to patch.
TEST_F(patch_commands_test, AnyPartSizeIsPatchedButZero) {
  // With parts of 100 bytes, each 200-byte entry is longer than a part; with 2000, each is shorter
  // than one.
  for (uint64_t part_size : {uint64_t{0}, uint64_t{100}, uint64_t{2000}}) {
    SCOPED_TRACE(part_size);
    // Clears away the archive and backup of the previous round, whose records would otherwise be
    // applied to an archive with a different layout.
    clear_work();
    fixture_archive spec;
    spec.part_size = part_size;
    spec.entries = {{"a", std::string(200, 'a')}, {"b", std::string(200, 'b')}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
    const auto before = snapshot_tree(work());
    const run_result result = run_vkz_tool({"write_uint", "b", "0", "1", "2"});
    if (part_size == 0) {
      EXPECT_EQ(result.status, failure_status);
      EXPECT_EQ(result.output, "archive layout not supported for patching\n");
      // The refusal comes before anything is saved: not even a backup file may appear.
      EXPECT_EQ(snapshot_tree(work()), before);
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
    // The trees cannot be compared for equality here, since restore leaves a backup.tmp that was
    // not there before the patch.
    expect_restored(before);
  }
}

// The "wrote to" line names the part that really receives the bytes, with the offset inside that
// part; the "writing" line names the part in which the entry begins. For "crossing", the two
// differ from the second value on.
TEST_F(patch_commands_test, LargePartsNameThePartsWrittenAndTheEntrysFirstPart) {
  // Sparse 1572864000-byte parts: one entry starts in part 1, another starts
  // at the end of part 0 and runs into part 1.
  const uint64_t part = testing::large_part_size;
  // "in_part_one" starts at byte 32 of part 1, so its offset 4 is byte 36 there. "crossing" has
  // its first 8 bytes at the end of part 0 and the other 8 at the start of part 1.
  spec_.entries = {{"in_part_one", std::string(16, '\x11'), part + 32},
                   {"crossing", std::string(16, '\x22'), part - 8}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  run_result result = run_vkz_tool({"write_uint", "in_part_one", "4", "0x41424344"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz1 at offset 36\n"
            "writing 1094861636 instead of 286331153 in archive in_part_one file datafile.vkz1 "
            "at offset 4\n");
  // Reads four bytes on either side of the patched value to show that both neighbours are
  // untouched.
  EXPECT_EQ(read_file_range(work() / "datafile.vkz1", 32, 12),
            std::string(4, '\x11') + "DCBA" + std::string(4, '\x11'));

  // Of the three values from offset 4, the first ends exactly at the end of part 0, at 1572863996
  // + 4, so the next one goes to byte 0 of part 1.
  result = run_vkz_tool({"write_uint", "crossing", "4", "0", "3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "wrote to arch datafile.vkz at offset 1572863996\n"
            "writing 0 instead of 572662306 in archive crossing file datafile.vkz at offset 4\n"
            "wrote to arch datafile.vkz1 at offset 0\n"
            "writing 0 instead of 572662306 in archive crossing file datafile.vkz at offset 8\n"
            "wrote to arch datafile.vkz1 at offset 4\n"
            "writing 0 instead of 572662306 in archive crossing file datafile.vkz at offset 12\n");
  EXPECT_EQ(read_file_range(work() / "datafile.vkz", part - 8, 8), std::string(4, '\x22') + std::string(4, '\0'));
  EXPECT_EQ(read_file_range(work() / "datafile.vkz1", 0, 8), std::string(8, '\0'));

  // One restore undoes both commands: the second run added its records to the backup without
  // dropping those of the first.
  result = run_vkz_tool({"restore"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file_range(work() / "datafile.vkz1", 0, 8), std::string(8, '\x22'));
  EXPECT_EQ(read_file_range(work() / "datafile.vkz1", 32, 16), std::string(16, '\x11'));
}

// The backup is saved before the archive changes; when any step of saving it
// fails, the old backup stays byte-identical and nothing is patched. (The
// part to be written opens first: the backup's new file is the second open.)
TEST_F(patch_commands_test, UnsavableBackupStopsThePatch) {
  write_small_archive();
  testing::write_file(work() / "backup.tmp", backup_bytes({{3, 3}}));
  const auto before = snapshot_tree(work());
  // Each plan names an operation and which call of it fails. The rounds need no cleanup between
  // them because every failed run must leave the tree as it was.
  for (const char* plan : {"open_for_writing:2", "write:1", "sync:1", "close:1", "rename:1"}) {
    SCOPED_TRACE(plan);
    testing::failure_report report;
    const run_result result = testing::run_vkz_tool_with_failures(
        {"write_uint", "values/data.bin", "0", "1"}, plan, &report);
    // Confirms that the planned failure really took place, so the error below comes from the step
    // under test.
    EXPECT_EQ(report.failed, 1);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output,
              "unable to save backup backup.tmp\n" + testing::injected_reason_line());
    // Comparing the tree covers the archive, the old backup and any temporary file left behind,
    // even when the rename is what fails and the new backup has already been written.
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

#ifndef _WIN32
// A file-size limit fails the backup's save as a full disk does (the signal
// it raises ends nothing): the message, no temporary file left, nothing
// patched.
TEST_F(patch_commands_test, FileSizeLimitStopsThePatchWithItsMessage) {
  write_small_archive();
  // This one record and the 16 new ones make 17, each 12 bytes long after a 4-byte count: 4 + 17 *
  // 12 = 208, well over the limit of 100. The 16 values fill the 64-byte entry exactly, so the
  // range check lets the run through.
  testing::write_file(work() / "backup.tmp", backup_bytes({{3, 3}}));
  const auto before = snapshot_tree(work());
  // The new backup, of 17 records, would take 208 bytes.
  const run_result result = testing::run_vkz_tool_with_file_size_limit(
      {"write_uint", "values/data.bin", "0", "1", "16"}, 100);
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to save backup backup.tmp\nreason: File too large\n");
  EXPECT_EQ(snapshot_tree(work()), before);
}

// Kills runs of `arguments(trial)` at moments spread over the time one whole
// run takes; restore must bring the archive back byte for byte every time.
void expect_killed_runs_undone(const std::function<std::vector<std::string>(int)>& arguments,
                               const std::string& main_path) {
  // The archive must be unpatched on entry, because this copy is what every later restore is
  // measured against.
  const std::string original = read_file(main_path);
  // A fixed seed gives the same sequence of random numbers on every run of the test, though the
  // delays also scale with the measured time.
  std::mt19937 random(12345);
  // The shortest of a few whole runs: one slowed by a busy machine would
  // spread the kills past the ends of the runs that follow.
  auto whole_run = std::chrono::steady_clock::duration::max();
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_vkz_tool(arguments(0)).status, 0);
    whole_run = std::min(whole_run, std::chrono::steady_clock::now() - start);
    // Puts the archive back before the next timing, so each run starts from the same bytes.
    ASSERT_EQ(run_vkz_tool({"restore"}).status, 0);
    ASSERT_EQ(read_file(main_path), original);
  }

  // Delays reach a quarter beyond the shortest run, so some kills may come after the tool has
  // finished: with a run of 8000 microseconds they range from 0 to 10000. Multiplying before
  // dividing keeps the rounding to the last step.
  const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(whole_run) * 5 / 4;
  std::uniform_int_distribution<long long> moment(0, longest.count());
  int landed = 0;
  for (int trial = 0; trial < 50; ++trial) {
    const int process = testing::start_vkz_tool(arguments(trial));
    ASSERT_GT(process, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    // Counts the kills that caught the tool still running; the check after the loop needs at least
    // one.
    if (testing::kill_vkz_tool(process)) ++landed;
    // Restore has to succeed wherever the kill fell, including before the run had saved any
    // backup. It also resets the archive for the next trial.
    const run_result restored = run_vkz_tool({"restore"});
    ASSERT_EQ(restored.status, 0) << "trial " << trial;
    ASSERT_EQ(read_file(main_path), original) << "trial " << trial;
  }
  // Kills that all came after their run ended would prove nothing.
  EXPECT_GT(landed, 0);
}

TEST_F(patch_commands_test, KilledRunsAreUndoneByRestore) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "kills must reach the tool itself";
  const int32_t count = 2000;
  // Room for 2000 values plus 8 spare bytes. The longest run starts at offset 8 and writes 1998
  // values, ending at byte 8000 of 8008.
  std::string data(static_cast<std::size_t>(count) * 4 + 8, '\0');
  std::mt19937 random(12345);
  for (char& c : data) c = static_cast<char>(random());
  spec_.entries = {{"values", data}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  expect_killed_runs_undone(
      [](int trial) {
        // Start offset and value change with the trial, so successive runs do not repeat each
        // other: trial 5 writes the value 5 from offset 8.
        return std::vector<std::string>{"write_uint", "values", std::to_string(4 * (trial % 3)),
                                        std::to_string(trial), std::to_string(count - 2)};
      },
      (work() / "datafile.vkz").string());
}

TEST_F(patch_commands_test, KilledApplyRunsAreUndoneByRestore) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "kills must reach the tool itself";
  std::string data(4 * 3000, '\0');
  std::mt19937 random(54321);
  for (char& c : data) c = static_cast<char>(random());
  spec_.entries = {{"one", data}, {"two", data}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  // A long list: lines over two entries, some overlapping, one per value.
  std::string list;
  // Even lines patch "one" as integers and odd lines "two" as floats, many at offsets that are not
  // multiples of 4, such as 6 for i = 1. The modulus keeps each value inside the 12000 bytes: the
  // highest offset is 11994, for i = 1999, and i = 2000 wraps round to 4.
  for (int i = 0; i < 3000; ++i) {
    list += (i % 2 == 0 ? "uint one " : "float two ") + std::to_string((i * 6) % 11996) + " " +
            std::to_string(i) + "\n";
  }
  // The list lies beside the work directory, which is why the command reaches it as ../list.txt.
  testing::write_file(work().parent_path() / "list.txt", list);
  expect_killed_runs_undone(
      [](int) { return std::vector<std::string>{"apply", "../list.txt"}; },
      (work() / "datafile.vkz").string());
}

// replace_file of a large entry whose size is not a multiple of 4; the file
// alternates between an edit of every value and one of some.
TEST_F(patch_commands_test, KilledReplaceFileRunsAreUndoneByRestore) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "kills must reach the tool itself";
  // 1048579 bytes, which is 262144 whole values and three bytes more, so the end of the entry does
  // not fall on a value boundary.
  const std::string data = testing::pattern_bytes((std::size_t{1} << 20) + 3, 7);
  spec_.entries = {{"big.bin", data}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  std::string edits[2] = {data, data};
  for (std::size_t i = 0; i < data.size(); ++i) {
    // Inverting the bits makes every byte of the first edit differ from the original; the second
    // changes every third byte. Both keep the size of the entry.
    edits[0][i] = static_cast<char>(~data[i]);
    if (i % 3 == 0) edits[1][i] = static_cast<char>(data[i] + 1);
  }
  testing::write_file(work().parent_path() / "edit0", edits[0]);
  testing::write_file(work().parent_path() / "edit1", edits[1]);
  expect_killed_runs_undone(
      [](int trial) {
        // Even trials use edit0 and odd ones edit1, so the timing runs, which pass 0, measure the
        // edit that changes every byte.
        return std::vector<std::string>{"replace_file", "big.bin",
                                        "../edit" + std::to_string(trial % 2)};
      },
      (work() / "datafile.vkz").string());
}
#endif

}  // namespace
}  // namespace vkz

/*
 * Checks patch_archive, which overwrites four bytes at an offset of the archive's whole byte space
 * and hands back the four that were there. Each test lays out part files in a temporary directory,
 * patches through a helper that captures standard output, then compares the message, the old value
 * and the bytes on disk. The parts are addressed by fixed_part_size, so an offset divides into a
 * part number and a position in that part. The refusal tests also check that a failed patch leaves
 * the files and the caller's old value as they were.
 */
#include "patch/patch_archive.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::read_file;
using testing::read_file_range;
using testing::snapshot_tree;
using testing::write_file;

class patch_archive_test : public testing::temp_dir_test {
 protected:
  // Patches and returns what was printed; `patched` tells whether it worked.
  std::string patch(uint64_t offset, uint32_t value, uint32_t* old_value, bool* patched) {
    ::testing::internal::CaptureStdout();
    *patched = patch_archive(offset, value, old_value);
    // Also ends the capture, so the next call starts with empty output.
    return ::testing::internal::GetCapturedStdout();
  }

  // Makes part `number` a sparse file of `length` bytes with `bytes` at `at`.
  void make_part(std::size_t number, uint64_t length, uint64_t at, const std::string& bytes) {
    const std::filesystem::path path = work() / archive_part_names[number];
    write_file(path, "");
    // Lengthening the empty file fills it with zero bytes without writing them, which keeps a part
    // of 1572864000 bytes cheap.
    std::filesystem::resize_file(path, length);
    // "rb+" keeps the length just set; "wb" would cut the file back to nothing.
    std::FILE* file = std::fopen(path.string().c_str(), "rb+");
    ASSERT_NE(file, nullptr);
#ifdef _WIN32
    // fseek takes a long, which has 32 bits on Windows, so it could not reach every offset in
    // larger files.
    _fseeki64(file, static_cast<__int64>(at), SEEK_SET);
#else
    fseeko(file, static_cast<off_t>(at), SEEK_SET);
#endif
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
};

TEST_F(patch_archive_test, PatchesMainFileAndHandsBackTheOldBytes) {
  // The length is given because the literal holds a zero byte: 4 + 16 = 20. Without it the string
  // would end after "VKZ".
  write_file(work() / "datafile.vkz", std::string("VKZ\0rest of the file", 20));
  uint32_t old_value = 0;
  bool patched = false;
  // The value is stored lowest byte first, so 0x44434241 becomes 41 42 43 44, which is "ABCD".
  EXPECT_EQ(patch(0, 0x44434241, &old_value, &patched), "wrote to arch datafile.vkz at offset 0\n");
  EXPECT_TRUE(patched);
  EXPECT_EQ(old_value, 0x005A4B56u);  // "VKZ\0"
  EXPECT_EQ(read_file(work() / "datafile.vkz"), "ABCDrest of the file");

  // A second patch hands back the first one's value.
  EXPECT_EQ(patch(0, 7, &old_value, &patched), "wrote to arch datafile.vkz at offset 0\n");
  EXPECT_EQ(old_value, 0x44434241u);
  EXPECT_EQ(read_file(work() / "datafile.vkz"), std::string("\x07\0\0\0rest of the file", 20));
}

TEST_F(patch_archive_test, FindsPartsByTheFixedPartSize) {
  make_part(0, fixed_part_size, fixed_part_size - 4, "tail");
  make_part(1, 100, 0, "head of part one");
  uint32_t old_value = 0;
  bool patched = false;
  // The first byte past part 0: the offset divides into part 1, position 0.
  EXPECT_EQ(patch(fixed_part_size, 0x31313131, &old_value, &patched),
            "wrote to arch datafile.vkz1 at offset 0\n");
  EXPECT_EQ(old_value, 0x64616568u);  // "head"
  EXPECT_EQ(read_file_range(work() / "datafile.vkz1", 0, 8), "1111 of ");

  EXPECT_EQ(patch(fixed_part_size - 4, 0x32323232, &old_value, &patched),
            "wrote to arch datafile.vkz at offset 1572863996\n");
  EXPECT_EQ(old_value, 0x6C696174u);  // "tail"
  // Eight bytes are asked for but four are left in the part, so a patch that ran past its end
  // would show here.
  EXPECT_EQ(read_file_range(work() / "datafile.vkz", fixed_part_size - 4, 8), "2222");
  EXPECT_EQ(std::filesystem::file_size(work() / "datafile.vkz"), fixed_part_size);
}

TEST_F(patch_archive_test, StraddlingValueIsSplitAcrossBothParts) {
  make_part(0, fixed_part_size, fixed_part_size - 2, "ab");
  make_part(1, 10, 0, "cdefghijkl");
  uint32_t old_value = 0;
  bool patched = false;
  // The value's bytes are "1234" in file order. Two fit before the end of part 0 and the other two
  // go to the start of part 1.
  EXPECT_EQ(patch(fixed_part_size - 2, 0x34333231, &old_value, &patched),
            "wrote to arch datafile.vkz at offset 1572863998\n");
  EXPECT_TRUE(patched);
  EXPECT_EQ(old_value, 0x64636261u);  // "abcd"
  EXPECT_EQ(read_file_range(work() / "datafile.vkz", fixed_part_size - 2, 4), "12");
  EXPECT_EQ(read_file(work() / "datafile.vkz1"), "34efghijkl");

  // Without the second part nothing at all is written.
  std::filesystem::remove(work() / "datafile.vkz1");
  old_value = 99;
  // One byte belongs to part 0 and three to the removed part, so part 1 has to be found missing
  // before part 0 is written.
  EXPECT_EQ(patch(fixed_part_size - 1, 0, &old_value, &patched), "unable ot open arch datafile.vkz1");
  EXPECT_FALSE(patched);
  EXPECT_EQ(old_value, 99u);
  EXPECT_EQ(read_file_range(work() / "datafile.vkz", fixed_part_size - 2, 4), "12");
}

TEST_F(patch_archive_test, RefusesWhatItCannotFirstRead) {
  write_file(work() / "datafile.vkz", "0123456789");
  make_part(1, 2, 0, "xy");
  // A directory under a part's name exists but cannot be opened as a file.
  std::filesystem::create_directory(work() / "datafile.vkz2");
  const auto before = snapshot_tree(work());
  struct refused_case {
    uint64_t offset;
    const char* message;
  } cases[] = {
      {7, "unable to read arch datafile.vkz at offset 7\n"},
      {100, "unable to read arch datafile.vkz at offset 100\n"},
      {fixed_part_size, "unable to read arch datafile.vkz1 at offset 0\n"},
      {fixed_part_size - 2, "unable to read arch datafile.vkz at offset 1572863998\n"},
      {2 * fixed_part_size, "unable ot open arch datafile.vkz2"},
      {3 * fixed_part_size + 8, "unable ot open arch datafile.vkz3"},
      {6 * fixed_part_size, "offset 9437184000 is beyond the patchable parts\n"},
      {6 * fixed_part_size - 2, "offset 9437183998 is beyond the patchable parts\n"},
      {UINT64_MAX, "offset 18446744073709551615 is beyond the patchable parts\n"},
  };
  // The main file has 10 bytes, so a value at 7 would need 11. The last offsets reach past the six
  // parts: 6 * fixed_part_size - 2 starts inside part 5 but ends outside it, and UINT64_MAX + 4
  // would wrap round to 3, so a plain check of the end would let it through.
  for (const refused_case& test_case : cases) {
    uint32_t old_value = 12345;
    // Starts as true, so that the false checked below must come from the call.
    bool patched = true;
    EXPECT_EQ(patch(test_case.offset, 1, &old_value, &patched), test_case.message);
    EXPECT_FALSE(patched);
    EXPECT_EQ(old_value, 12345u);
  }
  // Nothing was created, grown or changed.
  EXPECT_EQ(snapshot_tree(work()), before);
}

#ifndef _WIN32
TEST_F(patch_archive_test, ReadOnlyPartIsNotOpened) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write to read-only files";
  write_file(work() / "datafile.vkz", "0123456789");
  std::filesystem::permissions(work() / "datafile.vkz", std::filesystem::perms::owner_read);
  uint32_t old_value = 0;
  bool patched = true;
  // The file could be read, so the refusal shows that a part is opened for writing from the start.
  EXPECT_EQ(patch(0, 1, &old_value, &patched), "unable ot open arch datafile.vkz");
  EXPECT_FALSE(patched);
  EXPECT_EQ(read_file(work() / "datafile.vkz"), "0123456789");
}
#endif

}  // namespace
}  // namespace vkz

// Writes the fuzzers' seed corpus into fuzz/corpus/: archives of one and two
// parts made by the fixture writer (laid out as the archive reader fuzzer
// reads its input), backup files and entry names.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fixture_writer.h"

namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_seed(const std::filesystem::path& directory, const std::string& name,
                const std::string& bytes) {
  std::filesystem::create_directories(directory);
  std::ofstream(directory / name, std::ios::binary).write(bytes.data(),
                                                           static_cast<std::streamsize>(bytes.size()));
}

// The reader fuzzer's input: a 2-byte split point, the main file, then part 1.
std::string archive_seed(vkz::testing::fixture_archive spec, const std::filesystem::path& scratch) {
  // Both archives use this folder, so it is emptied first: a datafile.vkz1 left by an earlier call
  // would be appended to a one-part seed.
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  vkz::testing::write_archive(spec, scratch);
  const std::string main_file = read_all(scratch / "datafile.vkz");
  const std::string part_one = std::filesystem::exists(scratch / "datafile.vkz1")
                                   ? read_all(scratch / "datafile.vkz1")
                                   : std::string();
  // The fuzzer takes the split modulo the payload size plus one, so this size comes back
  // unchanged; for a one-part archive it equals the payload size and no part 1 is written. The low
  // byte goes first: 300 becomes 0x2C, 0x01, read as 44 + 256.
  const std::size_t split = main_file.size();
  std::string seed;
  seed.push_back(static_cast<char>(split & 0xFF));
  seed.push_back(static_cast<char>(split >> 8));
  return seed + main_file + part_one;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: vkz_make_fuzz_seeds fuzz/corpus\n");
    return 1;
  }
  const std::filesystem::path corpus = argv[1];
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / "vkz_seed_scratch";

  vkz::testing::fixture_archive one_part;
  one_part.entries = {{"textures\\sky\\a.dds", "sky"}, {"readme.txt", "hello"}, {"", ""}};
  write_seed(corpus / "archive_reader", "one_part", archive_seed(one_part, scratch));

  vkz::testing::fixture_archive two_parts;
  two_parts.part_size = 160;
  // The repeated name dup exercises the fuzzer's check that find_entry never gives an index above
  // the entry whose name it was handed.
  two_parts.entries = {{"a\\crossing.bin", std::string(100, 'c'), 100},
                       {"b.bin", "in part one", 200},
                       {"dup", "1"},
                       {"dup", "2"}};
  write_seed(corpus / "archive_reader", "two_parts", archive_seed(two_parts, scratch));
  std::filesystem::remove_all(scratch);

  using vkz::testing::backup_record_bytes;
  // The last offset has its top bit set, so it sorts last only while offsets are compared as
  // unsigned.
  write_seed(corpus / "backup_loader", "three_records",
             vkz::testing::backup_bytes({{4, 0x11}, {8, 0x22}, {1ull << 63, 0x33}}));
  write_seed(corpus / "backup_loader", "empty", vkz::testing::backup_bytes({}));
  // The count says five, but two records and two stray bytes follow: 30 bytes where 64 are due.
  // Both records are for offset 16, and loading keeps the later value, 2.
  write_seed(corpus / "backup_loader", "short_with_repeat",
             vkz::testing::fixed32_bytes(5) + backup_record_bytes(16, 1) +
                 backup_record_bytes(16, 2) + "\x01\x02");

  // Some names climb out of the folder; others only look as if they do: "..hidden" is a plain
  // name, and "a/b/../c" normalises to "a/c".
  const char* names[] = {"textures\\sky\\a.dds", "..\\x", "a/b/../c", "/abs/x", "a\\..",
                         "C:x", "dir\\", ".", "..hidden", "a//b"};
  int number = 0;
  for (const char* name : names) write_seed(corpus / "entry_name", "name" + std::to_string(number++), name);

  write_seed(corpus / "patch_list", "plain",
             "# values\nuint a.bin 4 7\nfloat dir/b.bin 0x10 1.5 3\n\n");
  write_seed(corpus / "patch_list", "quoted",
             "uint \"with blanks\" 0 -1 2\r\nuint \"q\\\"u\\\\\" 0 1\n  \t# note\n");
  // In order: an unclosed quote, an unknown kind, a missing value, one field too many, and a
  // well-formed line whose value is left to the float parser.
  write_seed(corpus / "patch_list", "errors",
             "uint \"open 0 1\nint a 0 1\nuint a 0\nuint a 0 1 2 3\nfloat a 0 inf");
  return 0;
}

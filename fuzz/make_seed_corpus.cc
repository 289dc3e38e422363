// Writes every fuzzer's seed corpus into fuzz/corpus/: archives of one and
// two parts made by the fixture writer (laid out as the archive reader
// fuzzer reads its input, and checked to open), backup files, entry names,
// patterns with names, patch lists in each form the patch-list fuzzer
// stores them, and edit sequences.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "archive/archive.h"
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
// The seeds are archives that open: each is opened here first.
std::string archive_seed(vkz::testing::fixture_archive spec, const std::filesystem::path& scratch) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  vkz::testing::write_archive(spec, scratch);
  vkz::archive arch;
  vkz::buffer_sink messages;
  if (!arch.open((scratch / "datafile.vkz").string().c_str(), messages)) {
    std::printf("seed archive does not open: %s", messages.text().c_str());
    std::exit(1);
  }
  arch.close();
  const std::string main_file = read_all(scratch / "datafile.vkz");
  const std::string part_one = std::filesystem::exists(scratch / "datafile.vkz1")
                                   ? read_all(scratch / "datafile.vkz1")
                                   : std::string();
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

  // The table ends at byte 149: the crossing entry starts after it and runs
  // from part 0 into part 1, which holds the rest.
  vkz::testing::fixture_archive two_parts;
  two_parts.part_size = 160;
  two_parts.entries = {{"a\\crossing.bin", std::string(100, 'c'), 150},
                       {"b.bin", "in part one", 250},
                       {"dup", "1"},
                       {"dup", "2"},
                       {"empty", ""}};
  write_seed(corpus / "archive_reader", "two_parts", archive_seed(two_parts, scratch));
  std::filesystem::remove_all(scratch);

  using vkz::testing::backup_record_bytes;
  write_seed(corpus / "backup_loader", "three_records",
             vkz::testing::backup_bytes({{4, 0x11}, {8, 0x22}, {1ull << 63, 0x33}}));
  write_seed(corpus / "backup_loader", "empty", vkz::testing::backup_bytes({}));
  write_seed(corpus / "backup_loader", "short_with_repeat",
             vkz::testing::fixed32_bytes(5) + backup_record_bytes(16, 1) +
                 backup_record_bytes(16, 2) + "\x01\x02");

  const char* names[] = {"textures\\sky\\a.dds", "..\\x", "a/b/../c", "/abs/x", "a\\..",
                         "C:x", "dir\\", ".", "..hidden", "a//b"};
  int number = 0;
  for (const char* name : names) write_seed(corpus / "entry_name", "name" + std::to_string(number++), name);

  // Patterns and names: a byte with the number of includes (low two bits)
  // and excludes (the next two), then each pattern and each name ended by a
  // zero byte.
  const auto pattern_seed = [](int includes, int excludes, const std::string& fields) {
    return std::string(1, static_cast<char>(includes | excludes << 2)) + fields;
  };
  using namespace std::string_literals;
  write_seed(corpus / "name_pattern", "folder", pattern_seed(1, 0, "units\0units/tank.bin"s));
  write_seed(corpus / "name_pattern", "globstar",
             pattern_seed(1, 0, "**/*.dds\0a/b/top.dds\0top.dds\0a/top.bin"s));
  write_seed(corpus / "name_pattern", "set", pattern_seed(1, 0, "u[!a-c]*\\x?\0units/xy"s));
  write_seed(corpus / "name_pattern", "include_exclude",
             pattern_seed(2, 1, "units\0maps/*\0**/*.bak\0units/a.bin\0units/a.bak\0maps\\m"s));
  write_seed(corpus / "name_pattern", "unmatched",
             pattern_seed(2, 0, "none*\0a\0a/b\0c"s));

  // Patch lists: a byte for the form (0 as it is, 1 after a UTF-8 mark, 2
  // and 3 UTF-16 little- and big-endian; 0x80 read from a pipe), a byte for
  // the pipe's piece length, then the list.
  const auto list_seed = [](int form, int piece, const std::string& list) {
    return std::string{static_cast<char>(form), static_cast<char>(piece)} + list;
  };
  write_seed(corpus / "patch_list", "plain",
             list_seed(0, 0, "# values\nuint a.bin 4 7\nfloat dir/b.bin 0x10 1.5 3\n\n"));
  write_seed(corpus / "patch_list", "quoted",
             list_seed(0x80, 2, "uint \"with blanks\" 0 -1 2\r\nuint \"q\\\"u\\\\\" 0 1\n  \t# note\n"));
  write_seed(corpus / "patch_list", "errors",
             list_seed(0, 0, "uint \"open 0 1\nint a 0 1\nuint a 0\nuint a 0 1 2 3\nfloat a 0 inf"));
  write_seed(corpus / "patch_list", "marked",
             list_seed(1, 0, "float x 0 nan(0x1)\nfloat x 4 -nan\nfloat x 8 0x1p-3 -2\n"));
  write_seed(corpus / "patch_list", "utf16",
             list_seed(0x82, 3, "uint \"\xC3\xA4\xF0\x9F\x98\x80\" 0xFFFFFFFF -2147483648\r\n"));
  write_seed(corpus / "patch_list", "utf16_big", list_seed(3, 0, "float a 0 3.4028235e38 1\n"));
  write_seed(corpus / "patch_list", "not_text",
             list_seed(0x80, 5, "uint a 0 1\nuint b \xC0\xAF 1\n"s + "uint c 0 1\0\n"s));
  // Edit sequences (fuzz/edit_sequence_fuzzer.cc reads them a byte at a
  // time): three entries, one stored with '\\' and one overlapping the one
  // before, then write_uint, apply of two lines over it, replace_file,
  // restore -i b, changes and restore; once as it is, once with the apply
  // failing at its third call and once ended at its sixth.
  const std::string archive_bytes = {2, 0, 40, '\x85', 30, 3, 0x45, 0, 3, 7, 1, 9};
  const std::string steps = {
      0, 0, 5, 8, 1, 2, 3, 4, 0, 0,                       // write_uint a.bin 8 ... 2
      3, 1, 0, 1, 3, 4, 9, 8, 7, 6, 0x41, 0, 5, 8, 1, 0,  // apply: uint b/c.bin 4, float a.bin 8
      5, 1, 2, 5, '\xAA', 29, '\xBB',                   // replace_file b/c.bin
      6, 1, 0, 1, 0,                                      // restore -i b
      8, 1,                                               // changes
      7, 1};                                              // restore -q
  write_seed(corpus / "edit_sequence", "edits", archive_bytes + std::string{1, 0} + steps);
  write_seed(corpus / "edit_sequence", "failed_apply", archive_bytes + std::string{8, 2} + steps);
  write_seed(corpus / "edit_sequence", "killed_apply",
             archive_bytes + std::string{'\x88', 5} + steps);
  // The table's edits, in a part of 4096 bytes that leaves the table room
  // (a step's first byte chooses it as edit_steps.h's plan_step does):
  // add_file "n e w", rename_file a.bin new.bin, a larger replace_file of
  // b/c.bin, remove_file dup, restore.
  const std::string roomy = {2, 0, 40, '\x85', 30, 3, 0x45, 0, 3, 7, 5, 9};
  const std::string table_steps = {
      9, 4, 5, 1, 2, 3, 4, 5,  // add_file "n e w", 5 bytes
      11, 0, 0,                // rename_file a.bin new.bin
      5, 1, 0x0A, 0,           // replace_file b/c.bin, 3 bytes longer
      10, 2,                   // remove_file dup
      7, 0};                   // restore
  write_seed(corpus / "edit_sequence", "table_edits", roomy + std::string{1, 0} + table_steps);
  // update --add --delete of a folder where a.bin grew by two bytes, one
  // byte of b/c.bin changed, dup is missing and add1.bin and b/add2.bin are
  // new; then restore.
  const std::string update_steps = {13, 9, 1, 4, 3, 7, 8, 9, 10, 11, 12, 3, 7, 0};
  write_seed(corpus / "edit_sequence", "update", roomy + std::string{1, 0} + update_steps);
  return 0;
}

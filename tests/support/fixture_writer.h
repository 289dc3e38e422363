// Builds split archives for the tests: any part size, any number of parts,
// names stored with '\', arbitrary bytes in the fields the tool ignores, and
// parts of any length, written sparse so that large parts cost no disk.
// Also builds the pieces of hand-made archives and "backup.tmp" files.
#ifndef VKZ_TESTS_SUPPORT_FIXTURE_WRITER_H_
#define VKZ_TESTS_SUPPORT_FIXTURE_WRITER_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/format.h"

namespace vkz::testing {

inline constexpr uint64_t large_part_size = 1572864000;

struct fixture_entry {
  fixture_entry(std::string name, std::string bytes,
                std::optional<uint64_t> at = std::nullopt,
                std::optional<uint64_t> size_in_record = std::nullopt)
      : stored_name(std::move(name)),
        data(std::move(bytes)),
        offset(at),
        declared_size(size_in_record) {}

  std::string stored_name;  // as it is in the table, '\' between directories
  std::string data;         // written at the entry's offset
  // Absolute offset of the data; when absent, placed right after the table
  // or after the previous entry's data.
  std::optional<uint64_t> offset;
  // Size written in the record; data.size() when absent.
  std::optional<uint64_t> declared_size;
  uint32_t ignored_field0 = 0;
  uint32_t ignored_field20 = 0;
};

struct fixture_archive {
  uint64_t part_size = large_part_size;
  uint32_t ignored_header_field = 0;
  std::vector<fixture_entry> entries;
  // Header overrides, for archives whose header does not match their table.
  std::optional<uint32_t> entry_count;
  std::optional<uint32_t> table_size;
  // Bytes after the last record, still inside the table.
  std::string table_padding;
  // The parts together hold at least this many bytes; the last part ends
  // where the logical byte space ends.
  uint64_t logical_size = 0;
  std::string main_name = "datafile.vkz";
};

// Resolves every entry's offset (so tests can read them back) and writes the
// part files into `directory`. Returns false if a file could not be written.
bool write_archive(fixture_archive& archive_spec,
                   const std::filesystem::path& directory);

// The table bytes exactly as write_archive stores them.
std::string table_bytes(const fixture_archive& archive_spec);

// Little-endian bytes of a number.
std::string fixed32_bytes(uint32_t value);
std::string fixed64_bytes(uint64_t value);

// The signature of a valid archive: "VKZ" and a zero byte.
inline const std::string valid_signature(reinterpret_cast<const char*>(archive_signature),
                                         sizeof archive_signature);

// A 24-byte archive header that starts with the four bytes of `signature`.
std::string header_bytes(std::string_view signature, uint64_t part_size, uint32_t entry_count,
                         uint32_t table_size, uint32_t ignored_field = 0);

// One entry-table record: the fixed fields, then the name and its zero byte.
std::string record_bytes(std::string_view stored_name, uint64_t offset, uint64_t size,
                         uint32_t ignored_field0 = 0, uint32_t ignored_field20 = 0);

// Table records whose fixed parts are random bytes (zeros among them) and
// whose names run from empty to `longest_name` bytes, `length` bytes in all
// (the last record cut there): the same bytes for the same seed. A walk from
// a guess inside them meets the true walk after a record or two.
std::string random_records(std::size_t length, uint64_t seed, std::size_t longest_name);

// Where the records that follow one another from the first byte of `table`
// begin, then where the byte after the last is: one walk, byte by byte.
std::vector<uint32_t> record_starts_walked_alone(const std::string& table);

// One "backup.tmp" record, and a whole file holding `records` in the order
// given, after their count.
std::string backup_record_bytes(uint64_t offset, uint32_t value);
std::string backup_bytes(const std::vector<std::pair<uint64_t, uint32_t>>& records);

// Name of part `number` of the fixture's archive.
std::string part_name(const fixture_archive& archive_spec, uint64_t number);

}  // namespace vkz::testing

#endif  // VKZ_TESTS_SUPPORT_FIXTURE_WRITER_H_

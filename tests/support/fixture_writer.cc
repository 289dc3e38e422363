#include "tests/support/fixture_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "archive/format.h"
#include "base/coding.h"

namespace vkz::testing {
namespace {

// Opening for both reading and writing neither creates nor empties the file, so the part must
// exist and its other bytes stay.
bool write_at(const std::filesystem::path& file, uint64_t offset,
              const std::string& bytes) {
  if (bytes.empty()) return true;
  // Plain streams, not the tool's own file calls: a test that makes those fail
  // must still be able to build its archive.
  std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
  // A failed open is caught here too, since the stream is then already in a failed state.
  if (!stream.seekp(static_cast<std::streamoff>(offset))) return false;
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  stream.close();
  // Checked after closing because buffered bytes may reach the file only then.
  return !stream.fail();
}

}  // namespace

std::string fixed32_bytes(uint32_t value) {
  unsigned char bytes[4];
  encode_fixed32(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

std::string fixed64_bytes(uint64_t value) {
  unsigned char bytes[8];
  encode_fixed64(bytes, value);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// The fields add up to 4 + 4 + 8 + 4 + 4 = 24 bytes. A longer signature is cut to four bytes, but
// a shorter one would move every later field.
std::string header_bytes(std::string_view signature, uint64_t part_size, uint32_t entry_count,
                         uint32_t table_size, uint32_t ignored_field) {
  return std::string(signature.substr(0, 4)) + fixed32_bytes(ignored_field) +
         fixed64_bytes(part_size) + fixed32_bytes(entry_count) + fixed32_bytes(table_size);
}

std::string record_bytes(std::string_view stored_name, uint64_t offset, uint64_t size,
                         uint32_t ignored_field0, uint32_t ignored_field20) {
  return fixed32_bytes(ignored_field0) + fixed64_bytes(offset) + fixed64_bytes(size) +
         fixed32_bytes(ignored_field20) + std::string(stored_name) + std::string(1, '\0');
}

std::string backup_record_bytes(uint64_t offset, uint32_t value) {
  return fixed64_bytes(offset) + fixed32_bytes(value);
}

// The count takes 4 bytes and each record 8 + 4, so two records make 28 bytes.
std::string backup_bytes(const std::vector<std::pair<uint64_t, uint32_t>>& records) {
  std::string bytes = fixed32_bytes(static_cast<uint32_t>(records.size()));
  for (const auto& [offset, value] : records) bytes += backup_record_bytes(offset, value);
  return bytes;
}

std::string table_bytes(const fixture_archive& archive_spec) {
  std::string table;
  for (const fixture_entry& entry : archive_spec.entries) {
    // An offset not yet resolved is written as 0, which takes the same eight bytes, so the table's
    // length is already right.
    table += record_bytes(entry.stored_name, entry.offset.value_or(0),
                          entry.declared_size.value_or(entry.data.size()), entry.ignored_field0,
                          entry.ignored_field20);
  }
  return table + archive_spec.table_padding;
}

std::string part_name(const fixture_archive& archive_spec, uint64_t number) {
  return number == 0 ? archive_spec.main_name
                     : archive_spec.main_name + std::to_string(number);
}

bool write_archive(fixture_archive& archive_spec,
                   const std::filesystem::path& directory) {
  // Offsets do not change the table's length, so the table can be measured
  // before they are resolved.
  const uint64_t table_end = archive_header_size + table_bytes(archive_spec).size();
  uint64_t next_free = table_end;
  uint64_t logical_size = std::max(archive_spec.logical_size, table_end);
  for (fixture_entry& entry : archive_spec.entries) {
    // Stored in the caller's spec. A second call with the same spec therefore keeps these offsets
    // instead of placing the entries again.
    if (!entry.offset) entry.offset = next_free;
    // An entry without bytes only names a place; it does not grow the parts.
    if (entry.data.empty()) continue;
    // Follows the latest entry with data, even when its given offset lies before earlier ones.
    next_free = *entry.offset + entry.data.size();
    logical_size = std::max(logical_size, next_free);
  }
  // Built again now that the real offsets are known.
  const std::string table = table_bytes(archive_spec);

  const std::string header = header_bytes(
      valid_signature, archive_spec.part_size,
      archive_spec.entry_count.value_or(static_cast<uint32_t>(archive_spec.entries.size())),
      archive_spec.table_size.value_or(static_cast<uint32_t>(table.size())),
      archive_spec.ignored_header_field);

  // A part size of 0 has no layout; everything then goes into the main file.
  const uint64_t part_size =
      archive_spec.part_size == 0 ? logical_size : archive_spec.part_size;
  // Rounds up: 250 bytes in parts of 100 give (250 + 99) / 100 = 3 parts, the last of 50 bytes.
  const uint64_t part_count = std::max<uint64_t>(1, (logical_size + part_size - 1) / part_size);
  for (uint64_t part = 0; part < part_count; ++part) {
    uint64_t length = std::min(part_size, logical_size - part * part_size);
    // The header and table are written whole into the main file, even if they are longer than a
    // part. With a part size of 50 and a table ending at 120, part 0 has 120 bytes.
    if (part == 0) length = std::max(length, table_end);
    const std::filesystem::path file = directory / part_name(archive_spec, part);
    std::FILE* created = std::fopen(file.string().c_str(), "wb");
    if (created == nullptr || std::fclose(created) != 0) return false;
    std::error_code error;
    std::filesystem::resize_file(file, length, error);
    if (error) return false;
  }
  const std::filesystem::path main_file = directory / archive_spec.main_name;
  // Written before the entries, so an entry given an offset inside the table overwrites it.
  if (!write_at(main_file, 0, header + table)) return false;

  for (const fixture_entry& entry : archive_spec.entries) {
    uint64_t offset = *entry.offset;
    std::size_t done = 0;
    while (done < entry.data.size()) {
      const uint64_t part = offset / part_size;
      const uint64_t in_part = offset - part * part_size;
      // Stops at the end of the part. With parts of 100, 30 bytes at offset 90 are written as 10
      // at the end of part 0 and 20 at the start of part 1.
      const std::size_t chunk = static_cast<std::size_t>(
          std::min<uint64_t>(entry.data.size() - done, part_size - in_part));
      if (!write_at(directory / part_name(archive_spec, part), in_part,
                    entry.data.substr(done, chunk))) {
        return false;
      }
      done += chunk;
      offset += chunk;
    }
  }
  return true;
}

namespace {

// A small generator, so that every run sees the same bytes.
struct bytes_source {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The high bits are used because the low bits of such a generator repeat after short cycles.
    return static_cast<uint32_t>(state >> 33);
  }
};

}  // namespace

std::string random_records(std::size_t length, uint64_t seed, std::size_t longest_name) {
  bytes_source source{seed};
  std::string piece;
  while (piece.size() < length) {
    for (std::size_t k = 0; k < record_fixed_size; ++k) {
      // About one byte in four is forced to zero, so a search for a name's end that starts inside
      // the fixed fields stops too early.
      piece += static_cast<char>(source.next() % 4 == 0 ? 0 : source.next() & 0xFF);
    }
    const std::size_t name_length = source.next() % (longest_name + 1);
    for (std::size_t k = 0; k < name_length; ++k) piece += static_cast<char>('a' + source.next() % 26);
    piece += '\0';
  }
  // Cuts the last record wherever `length` falls, possibly before its closing zero.
  piece.resize(length);
  return piece;
}

std::vector<uint32_t> record_starts_walked_alone(const std::string& table) {
  std::vector<uint32_t> starts;
  std::size_t at = 0;
  for (;;) {
    starts.push_back(static_cast<uint32_t>(at));
    // No byte is left for a name's end. `at` is at most table.size(), so the subtraction cannot
    // wrap; an empty table gives the single start 0.
    if (table.size() - at <= record_fixed_size) break;
    // Skips the fixed fields, whose bytes may be zero, so the first zero found ends the name.
    const std::size_t zero = table.find('\0', at + record_fixed_size);
    if (zero == std::string::npos) break;
    at = zero + 1;
  }
  return starts;
}

}  // namespace vkz::testing

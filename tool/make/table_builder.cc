#include "tool/make/table_builder.h"

#include <algorithm>
#include <cstring>

#include "archive/format.h"
#include "base/coding.h"

namespace vkz {
namespace {

// The table goes out in pieces of about this size.
constexpr std::size_t piece_size = std::size_t{1} << 20;

}  // namespace

unsigned char* table_builder::room(std::size_t size) {
  if (piece_.size() + size > piece_size && !flush()) return nullptr;
  const std::size_t at = piece_.size();
  piece_.resize(at + size);
  return piece_.data() + at;
}

bool table_builder::add(std::string_view name, const entry_place& place) {
  unsigned char* record = room(record_min_size + name.size());
  if (record == nullptr) return false;
  std::memset(record, 0, record_fixed_size);
  encode_fixed64(record + record_data_offset_offset, place.offset);
  encode_fixed64(record + record_data_size_offset, place.size);
  unsigned char* stored = record + record_fixed_size;
  std::transform(name.begin(), name.end(), stored, [](char c) {
    return static_cast<unsigned char>(c == name_separator ? stored_name_separator : c);
  });
  stored[name.size()] = 0;
  return true;
}

bool table_builder::add_stored(const unsigned char* record, std::size_t name_length,
                               uint64_t offset) {
  unsigned char* copy = room(record_min_size + name_length);
  if (copy == nullptr) return false;
  std::memcpy(copy, record, record_min_size + name_length);
  encode_fixed64(copy + record_data_offset_offset, offset);
  return true;
}

bool table_builder::flush() {
  if (piece_.empty()) return true;
  if (!writer_.write_table(written_, piece_.data(), piece_.size())) return false;
  written_ += piece_.size();
  piece_.clear();
  return true;
}

}  // namespace vkz

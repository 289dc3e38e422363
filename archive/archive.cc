#include "archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/coding.h"
#include "archive/format.h"

namespace vkz {

bool archive::open(const char* path) {
  close();
  if (path == nullptr) return false;

  file_handle main_file = open_file(path, "rb");
  if (!main_file) {
    std::printf("unable to open archive %s\n", path);
    return false;
  }
  unsigned char header[archive_header_size];
  if (std::fread(header, 1, sizeof header, main_file.get()) != sizeof header ||
      std::memcmp(header, archive_signature, sizeof archive_signature) != 0) {
    std::printf("invalid archive signature\n");
    return false;
  }
  uint64_t main_length = 0;
  if (!file_length(main_file.get(), &main_length)) {
    std::printf("unable to open archive %s\n", path);
    return false;
  }
  const uint32_t announced_count = decode_fixed32(header + header_entry_count_offset);
  const uint32_t table_size = decode_fixed32(header + header_table_size_offset);
  if (!load_table(main_file.get(), main_length, announced_count, table_size)) {
    entries_.clear();
    std::printf("invalid archive table\n");
    return false;
  }

  parts_.push_back(part_file{std::move(main_file), main_length});
  for (int number = 1;; ++number) {
    file_handle part = open_file(std::string(path) + std::to_string(number), "rb");
    uint64_t length = 0;
    if (!part || !file_length(part.get(), &length)) break;
    parts_.push_back(part_file{std::move(part), length});
  }
  part_size_ = decode_fixed64(header + header_part_size_offset);
  return true;
}

// The table must lie inside the main file and hold every announced record
// whole; nothing is sized from the entry count before that is known.
bool archive::load_table(std::FILE* main_file, uint64_t main_length,
                         uint32_t announced_count, uint32_t table_size) {
  if (table_size > main_length - archive_header_size) return false;
  if (announced_count > table_size / record_min_size) return false;

  std::vector<unsigned char> table(table_size);
  if (!seek_file(main_file, archive_header_size) ||
      std::fread(table.data(), 1, table.size(), main_file) != table.size()) {
    return false;
  }
  entries_.reserve(announced_count);
  std::size_t position = 0;
  for (uint32_t i = 0; i < announced_count; ++i) {
    if (table.size() - position < record_min_size) return false;
    const unsigned char* record = table.data() + position;
    const unsigned char* name = record + record_fixed_size;
    const std::size_t name_room = table.size() - position - record_fixed_size;
    const void* name_end = std::memchr(name, 0, name_room);
    if (name_end == nullptr) return false;
    const std::size_t name_length =
        static_cast<std::size_t>(static_cast<const unsigned char*>(name_end) - name);

    archive_entry entry;
    entry.offset = decode_fixed64(record + record_data_offset_offset);
    entry.size = decode_fixed64(record + record_data_size_offset);
    entry.name.assign(reinterpret_cast<const char*>(name), name_length);
    std::replace(entry.name.begin(), entry.name.end(), stored_name_separator,
                 name_separator);
    entries_.push_back(std::move(entry));
    position += record_fixed_size + name_length + 1;
  }
  return true;
}

void archive::close() {
  parts_.clear();
  entries_.clear();
  part_size_ = 0;
}

bool archive::valid_index(int32_t index) const {
  return index >= 0 && static_cast<std::size_t>(index) < entries_.size();
}

int32_t archive::entry_count() const {
  return static_cast<int32_t>(entries_.size());
}

const char* archive::entry_name(int32_t index) const {
  return valid_index(index) ? entries_[index].name.c_str() : nullptr;
}

uint64_t archive::entry_size(int32_t index) const {
  return valid_index(index) ? entries_[index].size : 0;
}

uint64_t archive::entry_offset(int32_t index) const {
  return valid_index(index) ? entries_[index].offset : 0;
}

int32_t archive::find_entry(const char* name) const {
  if (name == nullptr) return -1;
  const std::string_view wanted(name);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == wanted) return static_cast<int32_t>(i);
  }
  return -1;
}

bool archive::range_available(uint64_t offset, uint64_t length) const {
  if (part_size_ == 0 || length > UINT64_MAX - offset) return false;
  while (length > 0) {
    const uint64_t part = offset / part_size_;
    if (part >= parts_.size()) return false;
    const uint64_t in_part = offset - part * part_size_;
    const uint64_t chunk = std::min(length, part_size_ - in_part);
    if (parts_[part].length < in_part + chunk) return false;
    offset += chunk;
    length -= chunk;
  }
  return true;
}

bool archive::read_absolute(uint64_t offset, std::span<unsigned char> buffer) const {
  uint64_t length = buffer.size();
  if (!range_available(offset, length)) return false;
  unsigned char* out = buffer.data();
  while (length > 0) {
    const uint64_t part = offset / part_size_;
    const uint64_t in_part = offset - part * part_size_;
    const std::size_t chunk =
        static_cast<std::size_t>(std::min(length, part_size_ - in_part));
    std::FILE* file = parts_[part].file.get();
    if (!seek_file(file, in_part) || std::fread(out, 1, chunk, file) != chunk) {
      return false;
    }
    out += chunk;
    offset += chunk;
    length -= chunk;
  }
  return true;
}

bool archive::entry_available(int32_t index) const {
  return valid_index(index) &&
         range_available(entries_[index].offset, entries_[index].size);
}

bool archive::read_entry(int32_t index, std::span<unsigned char> buffer) const {
  if (!valid_index(index)) return false;
  const uint64_t size = entries_[index].size;
  if (size > buffer.size()) return false;
  return read_absolute(entries_[index].offset,
                       buffer.first(static_cast<std::size_t>(size)));
}

bool archive::read_entry_range(int32_t index, uint64_t position,
                               std::span<unsigned char> buffer) const {
  if (!valid_index(index)) return false;
  const archive_entry& entry = entries_[index];
  if (position > entry.size || buffer.size() > entry.size - position) return false;
  return read_absolute(entry.offset + position, buffer);
}

}  // namespace vkz

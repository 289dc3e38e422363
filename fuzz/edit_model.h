// The model the edit-sequence fuzzer keeps of an archive: its logical byte
// space, its entries in table order, and the backup's records. Each edit
// command is modelled from its rules alone (README, patch/backup.h,
// patch/table_records.h), not from the tool's code: a patch records, for
// each 4-byte window it writes whose offset is not recorded yet, the bytes
// the window held before the first patch (`pristine`: a byte no record
// covers is as it was before its first patch); restore writes records back
// in ascending offset order and forgets them. Bytes written past the end of
// the byte space (a larger replace_file, add_file, entries moved out of the
// table's way) are new, recorded by nothing, and stay.
#ifndef VKZ_FUZZ_EDIT_MODEL_H_
#define VKZ_FUZZ_EDIT_MODEL_H_

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "fuzz/byte_source.h"

namespace vkz::fuzzing {

struct model_entry {
  std::string name;    // as listed, '/' between folders
  std::string stored;  // as the table stores it
  uint64_t offset = 0;
  uint64_t size = 0;
};

using byte_image = std::vector<unsigned char>;
using backup_records = std::map<uint64_t, uint32_t>;

// The entries of the table at the start of `image`, read straight from the
// layout of archive/format.h; false when it does not read whole.
inline bool parse_table(const byte_image& image, std::vector<model_entry>* entries) {
  const auto number = [&](uint64_t at, int width) {
    uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = (value << 8) | image[at + k];
    return value;
  };
  if (image.size() < 24) return false;
  const uint64_t count = number(16, 4);
  const uint64_t end = 24 + number(20, 4);
  if (end > image.size()) return false;
  entries->clear();
  for (uint64_t at = 24, k = 0; k < count; ++k) {
    if (at + 25 > end) return false;
    model_entry entry;
    entry.offset = number(at + 4, 8);
    entry.size = number(at + 12, 8);
    uint64_t name_end = at + 24;
    while (name_end < end && image[name_end] != 0) ++name_end;
    if (name_end >= end) return false;
    entry.stored.assign(image.begin() + static_cast<std::ptrdiff_t>(at + 24),
                        image.begin() + static_cast<std::ptrdiff_t>(name_end));
    entry.name = entry.stored;
    std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
    entries->push_back(entry);
    at = name_end + 1;
  }
  return true;
}

struct edit_model {
  uint64_t part_size = 0;
  byte_image original;  // the parts as the sequence began
  byte_image image;     // the parts now, one logical byte space
  byte_image pristine;  // each byte as restore puts it back (as it is, where no record covers it)
  std::vector<model_entry> entries;
  std::vector<model_entry> original_entries;
  backup_records records;

  // The first entry of that name, as the tool's lookups find it; -1 if none.
  int find(const std::string& name) const {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].name == name) return static_cast<int>(k);
    }
    return -1;
  }

  uint32_t value_at(const byte_image& bytes, uint64_t offset) const {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | bytes[offset + k];
    return value;
  }

  // Records the window at absolute `offset` unless it is recorded, then
  // writes `value` there.
  void write_window(uint64_t offset, uint32_t value) {
    if (records.count(offset) == 0) records[offset] = value_at(pristine, offset);
    for (int k = 0; k < 4; ++k) image[offset + k] = static_cast<unsigned char>(value >> (8 * k));
  }

  // The end of the entry table, and where record k lies in it.
  uint64_t record_begin(std::size_t k) const {
    uint64_t at = 24;
    for (std::size_t j = 0; j < k; ++j) at += 25 + entries[j].name.size();
    return at;
  }
  uint64_t table_end() const { return record_begin(entries.size()); }

  // Whether the backup holds a window of the header's entry count or table
  // size: the table's layout changed since it began.
  bool layout_recorded() const {
    for (const auto& [offset, value] : records) {
      if (offset < 24 && offset + 4 > 16) return true;
    }
    return false;
  }

  // Whether the backup holds a window of the header or the table whole, or
  // of the layout: the table was edited since it began.
  bool table_recorded() const {
    if (layout_recorded()) return true;
    for (const auto& [offset, value] : records) {
      if (offset + 4 <= table_end()) return true;
    }
    return false;
  }

  // Whether restore takes back the record at `offset`: a whole restore,
  // once the table was edited, every record in the parts; otherwise one in
  // the header or the table, or inside one entry. With `chosen` (restore
  // -i/-x, the layout not recorded), one inside a chosen entry or sharing a
  // byte with its record past the record's first four bytes.
  bool restores(uint64_t offset, const std::vector<bool>& chosen) const {
    if (chosen.empty()) {
      if (table_recorded()) return offset + 4 <= image.size();
      if (offset + 4 <= table_end()) return true;
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (!chosen.empty() && !chosen[k]) continue;
      if (entries[k].offset <= offset && offset + 4 <= entries[k].offset + entries[k].size) {
        return true;
      }
      // A record's first four bytes share a window with the end of the one
      // before, which is not this entry's.
      const uint64_t record_end = record_begin(k + 1);
      if (!chosen.empty() && offset < record_end && offset + 4 > record_begin(k) + 4) return true;
    }
    return false;
  }

  // Writes back and forgets every record restore takes back; how many. A
  // full restore fails when it leaves a record (outside every entry).
  std::size_t restore(const std::vector<bool>& chosen, bool* left = nullptr) {
    std::size_t restored = 0;
    std::vector<uint64_t> taken;
    for (const auto& [offset, value] : records) {
      if (restores(offset, chosen)) taken.push_back(offset);
    }
    for (const uint64_t offset : taken) {
      const uint32_t value = records[offset];
      for (int k = 0; k < 4; ++k) image[offset + k] = static_cast<unsigned char>(value >> (8 * k));
      records.erase(offset);
      ++restored;
    }
    if (left != nullptr) *left = !records.empty();
    // Records of the table put its entries back as they were.
    if (restored > 0 && !parse_table(image, &entries)) vkz::fuzzing::found_difference(__FILE__, __LINE__);
    return restored;
  }

  std::string entry_bytes(std::size_t k) const {
    const model_entry& entry = entries[k];
    return std::string(image.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                       image.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.size));
  }
};

// Whether `value`, recorded for the window at `offset`, holds the pristine
// bytes of it; a byte past them (a window the table grew into at the end of
// the main file) had none, and may be anything.
inline bool holds_pristine(const byte_image& pristine, uint64_t offset, uint32_t value) {
  for (uint64_t k = 0; k < 4 && offset + k < pristine.size(); ++k) {
    if (pristine[offset + k] != static_cast<unsigned char>(value >> (8 * k))) return false;
  }
  return true;
}

// Whether the archive `image` with the backup `records` can still be put
// back as `pristine` says: every record holds the pristine bytes of its
// window, and every byte that differs from them is covered by a record.
// Bytes past the pristine ones are new and need none.
inline bool restorable(const byte_image& pristine, const byte_image& image,
                       const backup_records& records) {
  if (image.size() < pristine.size()) return false;
  std::vector<bool> covered(pristine.size());
  for (const auto& [offset, value] : records) {
    if (!holds_pristine(pristine, offset, value)) return false;
    for (uint64_t k = 0; k < 4 && offset + k < pristine.size(); ++k) covered[offset + k] = true;
  }
  for (std::size_t k = 0; k < pristine.size(); ++k) {
    if (image[k] != pristine[k] && !covered[k]) return false;
  }
  return true;
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_EDIT_MODEL_H_

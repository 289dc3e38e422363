// The model the edit-sequence fuzzer keeps of an archive: its logical byte
// space, its entries in table order, and the backup's records. Each edit
// command is modelled from its rules alone (README, patch/backup.h), not
// from the tool's code: a patch records, for each 4-byte window it writes
// whose offset is not recorded yet, the bytes the window held before the
// first patch (the original bytes, since every byte that differs from them
// is covered by a record); restore writes the records back in ascending
// offset order and forgets them.
#ifndef VKZ_FUZZ_EDIT_MODEL_H_
#define VKZ_FUZZ_EDIT_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vkz::fuzzing {

struct model_entry {
  std::string name;  // as listed, '/' between folders
  bool stored_backslash = false;  // the table stores '\' between folders
  uint64_t offset = 0;
  uint64_t size = 0;
};

using byte_image = std::vector<unsigned char>;
using backup_records = std::map<uint64_t, uint32_t>;

struct edit_model {
  uint64_t part_size = 0;
  byte_image original;  // the parts as the sequence began
  byte_image image;     // the parts now, one logical byte space
  std::vector<model_entry> entries;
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
    if (records.count(offset) == 0) records[offset] = value_at(original, offset);
    for (int k = 0; k < 4; ++k) image[offset + k] = static_cast<unsigned char>(value >> (8 * k));
  }

  // Whether [offset, offset + 4) lies inside one of `chosen` (all entries
  // when empty).
  bool inside_one(uint64_t offset, const std::vector<bool>& chosen) const {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (!chosen.empty() && !chosen[k]) continue;
      if (entries[k].offset <= offset && offset + 4 <= entries[k].offset + entries[k].size) {
        return true;
      }
    }
    return false;
  }

  // Writes back and forgets every record inside one of `chosen`; how many.
  std::size_t restore(const std::vector<bool>& chosen) {
    std::size_t restored = 0;
    for (auto it = records.begin(); it != records.end();) {
      if (!inside_one(it->first, chosen)) {
        ++it;
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        image[it->first + k] = static_cast<unsigned char>(it->second >> (8 * k));
      }
      it = records.erase(it);
      ++restored;
    }
    return restored;
  }

  std::string entry_bytes(std::size_t k) const {
    const model_entry& entry = entries[k];
    return std::string(image.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                       image.begin() + static_cast<std::ptrdiff_t>(entry.offset + entry.size));
  }
};

// Whether the archive `image` with the backup `records` can still be put
// back whole: every record holds the original bytes of its window, and every
// byte that differs from the original is covered by a record.
inline bool restorable(const byte_image& original, const byte_image& image,
                       const backup_records& records) {
  if (image.size() != original.size()) return false;
  std::vector<bool> covered(image.size());
  for (const auto& [offset, value] : records) {
    if (offset + 4 > image.size()) return false;
    for (int k = 0; k < 4; ++k) {
      if (original[offset + k] != static_cast<unsigned char>(value >> (8 * k))) return false;
      covered[offset + k] = true;
    }
  }
  for (std::size_t k = 0; k < image.size(); ++k) {
    if (image[k] != original[k] && !covered[k]) return false;
  }
  return true;
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_EDIT_MODEL_H_

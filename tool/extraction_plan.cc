#include "tool/extraction_plan.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/platform.h"
#include "tool/hash_sort.h"

namespace vkz {
namespace {

// FNV-1a over the bytes, then a final mix so that the low and high bits
// both depend on every byte.
class key_hash {
 public:
  void add(char c) {
    state_ ^= static_cast<unsigned char>(c);
    state_ *= UINT64_C(0x100000001b3);
  }
  uint64_t value() const {
    uint64_t mixed = state_;
    mixed ^= mixed >> 33;
    mixed *= UINT64_C(0xff51afd7ed558ccd);
    mixed ^= mixed >> 33;
    return mixed;
  }

 private:
  uint64_t state_ = UINT64_C(0xcbf29ce484222325);
};

bool has_duplicate(const std::vector<uint64_t>& sorted) {
  return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

bool share_a_value(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
    if (*x == *y) return true;
    if (*x < *y) {
      ++x;
    } else {
      ++y;
    }
  }
  return false;
}

// The folders seen lately, by hash, one a slot: a folder found there is
// passed over, since it is listed already. Folders come back in tables
// sorted by name and in those that are not, and without this each entry
// would list every folder along its path again.
class recent_folders {
 public:
  recent_folders() : slots_(slot_count, 0) {}
  // False when `hash` was noted lately (a hash of 0 is always new).
  bool note(uint64_t hash) {
    uint64_t& slot = slots_[hash % slot_count];
    if (slot == hash && hash != 0) return false;
    slot = hash;
    return true;
  }

 private:
  static constexpr std::size_t slot_count = 4093;  // prime: the slot takes every bit
  std::vector<uint64_t> slots_;
};

// The hashes of an entry's file key and of each folder along it (the folders
// only when they are not those of the entry before, nor seen lately),
// without building the key where names keep their case.
class key_hasher {
 public:
  explicit key_hasher(bool ignore_case) : ignore_case_(ignore_case) {}

  void add(std::string_view name, std::vector<uint64_t>& files, std::vector<uint64_t>& folders) {
    // Folding leaves every '/' and '.' as it is: the components dropped
    // below are the same either way.
    if (ignore_case_) {
      folded_ = case_folded_name(name);
      name = folded_;
    }
    std::size_t folder_end = name.rfind('/');
    if (folder_end == std::string_view::npos) folder_end = 0;
    const bool same_folder = name.substr(0, folder_end) == previous_folder_;
    key_hash hash;
    bool first = true;
    for (std::string_view rest = name;;) {
      const std::size_t separator = rest.find('/');
      const std::string_view component = rest.substr(0, separator);
      if (!component.empty() && component != ".") {
        if (!first) {
          if (!same_folder && recent_.note(hash.value())) folders.push_back(hash.value());
          hash.add('/');
        }
        for (char c : component) hash.add(c);
        first = false;
      }
      if (separator == std::string_view::npos) break;
      rest.remove_prefix(separator + 1);
    }
    files.push_back(hash.value());
    if (!same_folder) previous_folder_.assign(name.substr(0, folder_end));
  }

 private:
  const bool ignore_case_;
  std::string folded_;
  std::string previous_folder_;
  recent_folders recent_;
};

}  // namespace

bool entries_depend_on_order(const archive& arch, std::span<const int32_t> indices,
                             unsigned threads) {
  std::vector<uint64_t> files;
  std::vector<uint64_t> folders;
  files.reserve(indices.size());
  key_hasher hasher(names_ignore_case());
  for (const int32_t index : indices) hasher.add(arch.entry_name(index), files, folders);
  sort_hashes(files, threads);
  if (has_duplicate(files)) return true;
  sort_hashes(folders, threads);
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return share_a_value(files, folders);
}

}  // namespace vkz

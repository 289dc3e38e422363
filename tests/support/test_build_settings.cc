// Test builds of the tool take settings that make large work reachable with
// small files from the environment, as they start:
// - VKZ_BACKUP_SORT_BUDGET (bytes): the memory for sorting a backup out of
//   order, so that tests reach the sort through spill files;
// - VKZ_SHARED_PIECE_SIZE (bytes): the pieces of a shared copy, so that
//   extract_all's workers share the copies of small entries.
#include <cstdint>
#include <cstdlib>

#include "patch/backup_sort.h"
#include "tool/shared_copy.h"

namespace {

void take_setting(const char* variable, void (*set)(uint64_t bytes)) {
  const char* text = std::getenv(variable);
  if (text != nullptr) set(std::strtoull(text, nullptr, 10));
}

const bool settings_taken = [] {
  take_setting("VKZ_BACKUP_SORT_BUDGET",
               [](uint64_t bytes) { vkz::set_backup_sort_budget(static_cast<std::size_t>(bytes)); });
  take_setting("VKZ_SHARED_PIECE_SIZE", vkz::set_shared_piece_size);
  return true;
}();

}  // namespace

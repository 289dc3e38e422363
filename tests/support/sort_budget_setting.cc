// Test builds of the tool take the memory budget for sorting a backup out of
// order from VKZ_BACKUP_SORT_BUDGET (bytes), so that tests reach the sort
// through spill files with small backups.
#include <cstdlib>

#include "patch/backup_sort.h"

namespace {

const bool budget_set = [] {
  const char* text = std::getenv("VKZ_BACKUP_SORT_BUDGET");
  if (text != nullptr) vkz::set_backup_sort_budget(std::strtoull(text, nullptr, 10));
  return true;
}();

}  // namespace

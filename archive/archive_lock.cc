#include "archive/archive_lock.h"

#include <cstdio>

namespace vkz {

bool archive_lock::acquire(const std::string& main_path, kind how) {
  locked_ = file::open_for_reading(main_path);
  if (!locked_.is_open()) return true;
  if (how == kind::shared ? locked_.lock_shared() : locked_.lock_exclusive()) return true;
  std::printf("unable to lock archive %s\n", main_path.c_str());
  return false;
}

}  // namespace vkz

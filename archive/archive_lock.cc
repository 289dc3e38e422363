#include "archive/archive_lock.h"

namespace vkz {

bool archive_lock::acquire(const std::string& main_path, kind how, message_sink& out) {
  locked_ = file::open_for_reading(main_path);
  if (!locked_.is_open()) return true;
  if (how == kind::shared ? locked_.lock_shared() : locked_.lock_exclusive()) return true;
  out << "unable to lock archive " << main_path << '\n';
  return false;
}

}  // namespace vkz

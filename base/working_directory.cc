#include "base/working_directory.h"

#include <filesystem>
#include <system_error>

namespace vkz {

bool enter_directory(const std::string& path) {
  // Paths are UTF-8 on every system; on Windows the library hands them to
  // the system as UTF-16.
  const std::filesystem::path folder(
      std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  std::filesystem::current_path(folder, error);
  return !error;
}

}  // namespace vkz

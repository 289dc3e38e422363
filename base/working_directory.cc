/*
 * Changes the process's current directory, by Windows or POSIX calls, once the path is known to
 * name a folder.
 */
#include "base/working_directory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vkz {

bool enter_directory(const std::string& path) {
  if (path.empty()) return false;
#ifdef _WIN32
  // Paths are UTF-8 here; the system takes them as UTF-16.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
  // With MB_ERR_INVALID_CHARS malformed UTF-8 gives 0 here, rather than being replaced and naming
  // some other folder.
  if (length <= 0) return false;
  // The length counts no terminator, since the path's size was passed; c_str() supplies one.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                      wide.data(), length);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return false;
  }
  return SetCurrentDirectoryW(wide.c_str()) != 0;
#else
  struct stat status;
  // stat follows links, so a link to a folder is accepted.
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  return ::chdir(path.c_str()) == 0;
#endif
}

}  // namespace vkz

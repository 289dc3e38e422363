#include "base/platform.h"

#include "base/failure_seam.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace vkz {

namespace {

// Asks the failure seam; an injected failure looks like an I/O error.
bool fails(file_operation operation) {
  if (!injected_failure(operation)) return false;
  errno = EIO;
  return true;
}

bool writes(const char* mode) {
  return std::strpbrk(mode, "wa+") != nullptr;
}

}  // namespace

file_handle open_file(const std::string& path, const char* mode) {
  if (writes(mode) && fails(file_operation::open_for_writing)) return file_handle();
  return file_handle(std::fopen(path.c_str(), mode));
}

bool write_file(std::FILE* file, const void* data, std::size_t size) {
  if (size == 0) return true;
  if (fails(file_operation::write)) return false;
  return std::fwrite(data, 1, size, file) == size;
}

bool flush_file(std::FILE* file) {
  if (fails(file_operation::flush)) return false;
  return std::fflush(file) == 0;
}

bool close_file(file_handle file) {
  if (!file) return false;
  const bool flushed = flush_file(file.get());
  // The stream is released either way; an injected failure only changes the
  // answer.
  const bool injected = fails(file_operation::close);
  const bool closed = std::fclose(file.release()) == 0 && !injected;
  return flushed && closed;
}

bool seek_file(std::FILE* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool file_length(std::FILE* file, uint64_t* length) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0) return false;
  const __int64 end = _ftelli64(file);
#else
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t end = ftello(file);
#endif
  if (end < 0) return false;
  *length = static_cast<uint64_t>(end);
  return true;
}

bool sync_file(std::FILE* file) {
  if (!flush_file(file) || fails(file_operation::sync)) return false;
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

bool replace_file(const std::string& from, const std::string& to) {
  if (fails(file_operation::rename)) return false;
#ifdef _WIN32
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  if (std::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename lives in the directory; flush it too, or a crash may undo it.
  const std::string::size_type slash = to.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : to.substr(0, slash));
  const int descriptor = ::open(directory.c_str(), O_RDONLY);
  if (descriptor < 0) return false;
  const bool synced = fsync(descriptor) == 0;
  ::close(descriptor);
  return synced;
#endif
}

bool remove_file(const std::string& path) {
  if (fails(file_operation::remove)) return false;
  return std::remove(path.c_str()) == 0;
}

bool make_directory(const std::string& path) {
  if (fails(file_operation::make_directory)) return false;
#ifdef _WIN32
  if (_mkdir(path.c_str()) == 0) return true;
  if (errno != EEXIST) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

#ifdef _WIN32
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::string_view::size_type i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Device names are reserved with any extension ("nul.txt") and with trailing
// spaces before it.
bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::string_view fixed_names[] = {"CON", "PRN", "AUX", "NUL",
                                                      "CONIN$", "CONOUT$"};
  if (std::any_of(std::begin(fixed_names), std::end(fixed_names),
                  [stem](std::string_view name) { return equals_ignoring_case(stem, name); })) {
    return true;
  }
  if (stem.size() == 4 && (equals_ignoring_case(stem.substr(0, 3), "COM") ||
                           equals_ignoring_case(stem.substr(0, 3), "LPT"))) {
    return stem[3] >= '0' && stem[3] <= '9';
  }
  return false;
}

}  // namespace
#endif

bool is_special_name_component(std::string_view component) {
#ifdef _WIN32
  if (component.find(':') != std::string_view::npos) return true;
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    // "." and ".." are judged by the caller's own rules.
    return component != "." && component != "..";
  }
  return is_reserved_device_name(component);
#else
  (void)component;
  return false;
#endif
}

}  // namespace vkz

// Files the fuzz targets write their inputs to.
#ifndef VKZ_FUZZ_SCRATCH_FILES_H_
#define VKZ_FUZZ_SCRATCH_FILES_H_

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vkz::fuzzing {

// A fresh folder for this process, in memory where the system has /dev/shm:
// every input becomes a file, and saving a backup flushes it to disk.
inline std::filesystem::path make_scratch_directory(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::is_directory("/dev/shm", error)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path(error);
  const std::filesystem::path directory = root / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directories(directory, error);
  if (error) std::abort();
  return directory;
}

inline void write_input_file(const std::filesystem::path& path, const uint8_t* data,
                             std::size_t size) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_SCRATCH_FILES_H_

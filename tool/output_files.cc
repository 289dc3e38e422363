#include "tool/output_files.h"

#include <algorithm>
#include <cstdio>

#include "base/platform.h"

namespace vkz {
namespace {

// The size of the buffer entries are streamed through.
constexpr std::size_t stream_buffer_size = std::size_t{1} << 20;


// Opens `path` for writing; output is written in large blocks, so the
// stream's own buffer would only add a copy.
file_handle create_output_file(const std::string& path) {
  file_handle file = open_file(path, "wb");
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// Reports a file that could not be created or written whole. An open
// `file` holds incomplete contents and is closed and removed; without one
// nothing is removed, since `path` may be something this run did not make.
void fail_output_file(file_handle file, const std::string& path) {
  if (file) {
    file.reset();
    remove_file(path);
  }
  std::printf("unable to write file %s", path.c_str());
}

// Closes a file that was written whole; a failed close loses its last bytes,
// so the file is then removed and reported.
bool finish_output_file(file_handle file, const std::string& path) {
  if (close_file(std::move(file))) return true;
  remove_file(path);
  fail_output_file(nullptr, path);
  return false;
}

}  // namespace

void make_parent_dirs(const char* path, made_directories* made) {
  if (path == nullptr) return;
  const std::string full(path);
  if (full.size() < 2) return;
  const std::string::size_type last = full.rfind('/');
  if (last == std::string::npos || last == 0) return;
  if (made != nullptr && made->contains(full.substr(0, last))) return;
  for (std::string::size_type slash = full.find('/', 1); slash != std::string::npos;
       slash = full.find('/', slash + 1)) {
    const std::string directory = full.substr(0, slash);
    if (made != nullptr && made->contains(directory)) continue;
    if (make_directory(directory) && made != nullptr) made->add(directory);
  }
}

bool save_output_file(const char* path, const unsigned char* data, std::size_t size) {
  if (path == nullptr || (data == nullptr && size > 0)) return false;
  const std::string name(path);
  file_handle file = create_output_file(name);
  if (!file || (size > 0 && !write_file(file.get(), data, size))) {
    fail_output_file(std::move(file), name);
    return false;
  }
  return finish_output_file(std::move(file), name);
}

save_result save_entry_file(const archive& arch, int32_t index, const std::string& path,
                            std::vector<unsigned char>& buffer) {
  if (buffer.size() < stream_buffer_size) buffer.resize(stream_buffer_size);
  file_handle file = create_output_file(path);
  if (!file) {
    fail_output_file(nullptr, path);
    return save_result::unwritable;
  }
  const uint64_t size = arch.entry_size(index);
  for (uint64_t done = 0; done < size;) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<uint64_t>(size - done, buffer.size()));
    if (!arch.read_entry_range(index, done, std::span(buffer.data(), chunk))) {
      file.reset();
      remove_file(path);
      std::printf("unable to read entry %s\n", arch.entry_name(index));
      return save_result::unreadable;
    }
    if (!write_file(file.get(), buffer.data(), chunk)) {
      fail_output_file(std::move(file), path);
      return save_result::unwritable;
    }
    done += chunk;
  }
  return finish_output_file(std::move(file), path) ? save_result::saved
                                                   : save_result::unwritable;
}

bool is_safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (std::string_view rest = name;;) {
    const std::string_view::size_type slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component == ".." || is_special_name_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

bool is_safe_base_name(std::string_view base_name) {
  return !base_name.empty() && base_name != "." && base_name != ".." &&
         !is_special_name_component(base_name);
}

}  // namespace vkz

#include "tool/input_file.h"

#include <cstdio>
#include <string_view>

namespace vkz {

input_file::input_file(const char* name) : from_input_(std::string_view(name) == "-") {
  if (from_input_) {
    use_binary_standard_input();
  } else {
    file_ = file::open_for_reading(name);
  }
}

int64_t input_file::read(std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    int64_t got = 0;
    if (from_input_) {
      got = static_cast<int64_t>(std::fread(out.data() + done, 1, out.size() - done, stdin));
      if (got == 0 && std::ferror(stdin) != 0) return -1;
    } else {
      got = file_.read_some_at(position_, out.data() + done, out.size() - done);
      if (got < 0) return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
    position_ += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace vkz

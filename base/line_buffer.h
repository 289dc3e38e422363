// Lines for standard output, gathered and written in large blocks rather than
// one call per line. Whoever prints something another way in between must
// flush first, so that the order of the output stays.
#ifndef VKZ_BASE_LINE_BUFFER_H_
#define VKZ_BASE_LINE_BUFFER_H_

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vkz {

class line_buffer {
 public:
  line_buffer() { text_.reserve(flush_size + 4096); }
  line_buffer(const line_buffer&) = delete;
  line_buffer& operator=(const line_buffer&) = delete;
  ~line_buffer() { flush(); }

  line_buffer& operator<<(std::string_view text) {
    text_ += text;
    return *this;
  }
  line_buffer& operator<<(char c) {
    text_ += c;
    return *this;
  }
  template <typename number>
  line_buffer& decimal(number value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, end.ptr);
    return *this;
  }

  // Writes the lines out once there are many.
  void flush_if_large() {
    if (text_.size() >= flush_size) flush();
  }
  void flush() {
    if (!text_.empty()) std::fwrite(text_.data(), 1, text_.size(), stdout);
    text_.clear();
  }

 private:
  static constexpr std::size_t flush_size = std::size_t{1} << 20;
  std::string text_;
};

}  // namespace vkz

#endif  // VKZ_BASE_LINE_BUFFER_H_

// Lines for standard output, gathered and written in large blocks rather than
// one call per line. Whoever prints something another way in between must
// flush first, so that the order of the output stays. A write that fails is
// not retried and stops nothing: its reason is kept for the end of the run.
#ifndef VKZ_BASE_LINE_BUFFER_H_
#define VKZ_BASE_LINE_BUFFER_H_

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/platform.h"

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
    if (!text_.empty()) {
      errno = 0;
      if (!write_standard_output(text_)) {
        int expected = 0;
        first_failure_reason().compare_exchange_strong(expected, errno != 0 ? errno : EIO);
      }
    }
    text_.clear();
  }

  // The errno value of the first write of any line buffer that failed in
  // this run, or 0 when none did.
  static int first_failure() { return first_failure_reason().load(); }

 private:
  static std::atomic<int>& first_failure_reason() {
    static std::atomic<int> reason{0};
    return reason;
  }

  static constexpr std::size_t flush_size = std::size_t{1} << 20;
  std::string text_;
};

}  // namespace vkz

#endif  // VKZ_BASE_LINE_BUFFER_H_

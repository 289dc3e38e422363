#include "tool/run/json_elements.h"

namespace vkz {

void json_elements_sink::add(std::string_view text) {
  while (!text.empty()) {
    if (at_line_start_) {
      at_line_start_ = false;
      in_element_ = text[0] == '\0';
      if (in_element_) {
        data_ << (any_element_ ? ",\n" : "\n");
        any_element_ = true;
        text.remove_prefix(1);
        continue;
      }
    }
    const std::size_t end = text.find('\n');
    const std::size_t taken = end == std::string_view::npos ? text.size() : end + 1;
    if (in_element_) {
      // The element's own line break is the next separator's.
      data_ << text.substr(0, end == std::string_view::npos ? taken : end);
    } else {
      messages_ << text.substr(0, taken);
    }
    at_line_start_ = end != std::string_view::npos;
    text.remove_prefix(taken);
  }
}

}  // namespace vkz

// The elements of a JSON array that tasks print among their messages, as the
// workers of a run print lines in table order (tool/extract/entry_workers.h):
// an element is a line that starts with a NUL byte, which no name or
// message holds; every other line is a message.
#pragma once

#include <string>
#include <string_view>

#include "base/messages.h"

namespace vkz {

// Starts an element line in `line`; the element follows, then '\n'.
inline void begin_json_element(std::string& line) { line += '\0'; }

// A sink that takes such lines: the elements go to `data`, a ",\n" before
// each but the first and a '\n' before that, so that between "[" and "\n]"
// they make the array, an element a line; the messages go to `messages`
// as they are. One thread uses it.
class json_elements_sink final : public message_sink {
 public:
  json_elements_sink(message_sink& data, message_sink& messages)
      : data_(data), messages_(messages) {}

  void add(std::string_view text) override;

 private:
  message_sink& data_;
  message_sink& messages_;
  bool at_line_start_ = true;
  bool in_element_ = false;
  bool any_element_ = false;
};

}  // namespace vkz

// cat: an entry's bytes to standard output. Standard output is data here, so
// the command's messages go to standard error.
#include <algorithm>
#include <span>
#include <string_view>

#include "base/messages.h"
#include "base/platform.h"
#include "tool/inspect/inspect_commands.h"
#include "tool/run/message_texts.h"

namespace vkz {
namespace {

// The entry `name` to standard output, its messages to `errors`.
int print_entry(tool_state& state, const char* name, message_sink& errors) {
  const int32_t index = state.arch.find_entry(name);
  if (index == -1) {
    report_missing_entry(name, errors);
    return -1;
  }
  if (!state.arch.entry_available(index)) {
    report_unreadable_entry(name, errors);
    return -1;
  }
  use_binary_standard_output();
  constexpr std::size_t piece_size = std::size_t{1} << 20;
  std::vector<unsigned char>& buffer = state.extraction_buffer;
  buffer.resize(piece_size);
  const uint64_t offset = state.arch.entry_offset(index);
  const uint64_t size = state.arch.entry_size(index);
  for (uint64_t done = 0; done < size;) {
    const auto length = static_cast<std::size_t>(std::min<uint64_t>(piece_size, size - done));
    if (!state.arch.read_absolute(offset + done, std::span(buffer.data(), length))) {
      report_unreadable_entry(name, errors);
      return -1;
    }
    state.out << std::string_view(reinterpret_cast<const char*>(buffer.data()), length);
    done += length;
  }
  return 0;
}

}  // namespace

int cat(tool_state& state, int /*argc*/, const char* const* argv) {
  const int status = print_entry(state, argv[2], state.messages);
  // Its messages are out before the run's last words.
  standard_error().flush();
  return status;
}

}  // namespace vkz

#include "tool/make/layout_options.h"

#include <string>

#include "tool/run/name_display.h"

namespace vkz {
namespace {

// A decimal number of digits only, at least 1; false past 2^64 - 1.
bool parse_count(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
  }
  *value = number;
  return number != 0;
}

}  // namespace

bool layout_of(const command_settings& settings, const archive_layout& defaults,
               archive_layout* layout, message_sink& out) {
  *layout = defaults;
  if (!settings.part_size.empty() && !parse_count(settings.part_size, &layout->part_size)) {
    out << "invalid part size: " << displayed(settings.part_size) << '\n';
    return false;
  }
  if (!settings.align.empty() &&
      (!parse_count(settings.align, &layout->align) || layout->align > max_align ||
       (layout->align & (layout->align - 1)) != 0)) {
    out << "invalid alignment: " << displayed(settings.align) << '\n';
    return false;
  }
  return true;
}

}  // namespace vkz

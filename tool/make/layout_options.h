// The layout of a new archive as --part-size and --align ask for it.
#pragma once

#include <cstdint>

#include "base/messages.h"
#include "tool/run/options.h"

namespace vkz {

// The largest alignment --align takes.
inline constexpr uint64_t max_align = 4096;

struct archive_layout {
  uint64_t part_size = 0;
  uint64_t align = 1;
};

// The layout `settings` ask for, `defaults` where they ask nothing. False,
// after "invalid part size: %s\n" (not a decimal number from 1 up) or
// "invalid alignment: %s\n" (not a power of two up to max_align), when a
// value is not valid.
bool layout_of(const command_settings& settings, const archive_layout& defaults,
               archive_layout* layout, message_sink& out);

}  // namespace vkz

// extract_all's writing of the entries it lists: one after another, or by
// several workers whose output, files and exit status are exactly those of
// one after another.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "tool/entry_extraction.h"

namespace vkz {

// How extract_all prints the names of the entries it wrote.
struct name_lines {
  bool quiet = false;   // no names; a failed write's message still ends its line
  bool escape = false;  // control characters escaped, for a terminal
};

// The entries extract_all writes, in table order.
using entry_list = std::span<const int32_t>;

// Each extracts `entries` with `run`, printing their lines to `out` in table
// order; false if any entry failed.
bool extract_one_at_a_time(const archive& arch, entry_extraction& run, entry_list entries,
                           const name_lines& names, std::vector<unsigned char>& buffer,
                           message_sink& out);
// Up to `jobs` workers, fewer if the system starts fewer; with none, one at a
// time on this thread, through `caller_buffer`.
bool extract_in_parallel(const archive& arch, entry_extraction& run, entry_list entries,
                         unsigned jobs, const name_lines& names,
                         std::vector<unsigned char>& caller_buffer, message_sink& out);

}  // namespace vkz

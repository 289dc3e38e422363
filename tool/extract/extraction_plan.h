// Whether extract_all may give its entries to several workers: only when no
// two entries' paths depend on their order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive.h"

namespace vkz {

// Whether two entries would write the same file, or one would write a file
// where another needs a folder: their order then decides the outcome, and the
// run is done one entry at a time. Keys are compared by 64-bit hashes, so a
// collision can only send a run to one worker, never the other way; memory is
// about ten bytes an entry, whatever the folders, and eight more while the
// keys are sorted, where the system can spare them. Only the entries `indices`
// are written, and only they are compared. The keys are sorted with up to
// `threads` threads, and hashed and looked up with as many (one where names
// are folded).
bool entries_depend_on_order(const archive& arch, std::span<const int32_t> indices,
                             unsigned threads = 1);

}  // namespace vkz


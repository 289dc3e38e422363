// Whether a file holds exactly the bytes of an entry: what extraction asks
// before it replaces a file, and what compare reports.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"

namespace vkz {

enum class entry_match { equal, differs, entry_unreadable, file_unreadable };

// Compares `existing`, a regular file open for reading, with entry `index`:
// first their sizes, then both sides' bytes a large piece at a time, read
// once each, stopping at the first piece that differs. `buffer` is the
// caller's, reused between entries (it grows to two pieces). The entry must
// be available (archive::entry_available). `file_unreadable` leaves the
// system's reason for last_error_text().
entry_match match_entry(const archive& arch, int32_t index, const file& existing,
                        std::vector<unsigned char>& buffer);

}  // namespace vkz

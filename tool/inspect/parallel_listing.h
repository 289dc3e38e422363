// A plain listing made by several threads at once.
#pragma once

#include "archive/archive.h"
#include "base/messages.h"

namespace vkz {

// Lists every entry's name, as the table stores it with its separators
// shown, each line ended by `line_end`: helper threads each read a stored
// piece of the table and make its lines, and this thread writes the pieces'
// lines in table order, so the output is that of one walk. Memory stays a
// few pieces a helper, whatever the number of entries.
//
// False, with nothing written, where it cannot help: a table of one piece,
// or no helper thread. Otherwise true, with `*listed` false when a piece no
// longer reads as the table was checked: the lines before it are written.
bool list_plain_in_parallel(const archive& arch, char line_end, message_sink& out, bool* listed);

}  // namespace vkz

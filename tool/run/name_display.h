// Names as a terminal shows them. A name is the archive's bytes; printed raw
// to a terminal, a line break in it would show as two entries and an escape
// sequence would drive the terminal. There, control characters are shown
// escaped, as ls shows them; into a file or a pipe names stay as stored.
#pragma once

#include <string>
#include <string_view>

namespace vkz {

// Appends `name` to `out`; with `escape`, the C0 controls, DEL and the C1
// controls (U+0080 ... U+009F in UTF-8) as \a \b \t \n \v \f \r or \xHH,
// one escape per byte, and a backslash as "\\".
void append_displayed_name(std::string& out, std::string_view name, bool escape);

}  // namespace vkz


// Names as a terminal shows them. A name is the archive's bytes, and a word
// typed on the command line may hold any bytes too; printed raw to a
// terminal, a line break in one would show as two entries and an escape
// sequence would drive the terminal. There, control characters are shown
// escaped, as ls shows them; into a file or a pipe they stay as they are.
#pragma once

#include <string>
#include <string_view>

#include "base/messages.h"

namespace vkz {

// Appends `name` to `out`; with `escape`, the C0 controls, DEL, the C1
// controls (U+0080 ... U+009F in UTF-8) and every byte that is not part of
// well-formed UTF-8 (a lone 0x9B is a C1 control to some terminals) as \a \b
// \t \n \v \f \r or \xHH, one escape per byte, and a backslash as "\\".
void append_displayed_name(std::string& out, std::string_view name, bool escape);

// A name, a path or a typed word inside a message: `out << displayed(name)`
// is the one way such text is said, escaped when the sink reaches a
// terminal (message_sink::reaches_terminal), as it is into a file or a pipe.
struct displayed_text {
  std::string_view text;
};
inline displayed_text displayed(std::string_view text) { return displayed_text{text}; }
message_sink& operator<<(message_sink& out, displayed_text name);

}  // namespace vkz

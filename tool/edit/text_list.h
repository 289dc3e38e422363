// Lists of lines that a command reads (a patch list, a list of files): any
// readable stream, UTF-8 text with or without a byte-order mark, or UTF-16
// with one, decoded to UTF-8 and handed over a line at a time.
#pragma once

#include <functional>
#include <string_view>

#include "base/messages.h"

namespace vkz {

// Called with each line's number, counted from 1, and its text without the
// line break; the text lives only for the call.
using list_line_visitor = std::function<void(int number, std::string_view line)>;

// Reads the list `name` ("-" for standard input) piece by piece and calls
// visit for every line, in order, as it is read. The lines come before the
// list is known to be text, so a caller acts on them only once this returns
// true. False, after "unable to read WHAT %s: REASON\n" to `out` when it
// cannot be read whole, or "%s:%d: WHAT is not UTF-8 text\n" for a list in
// another encoding or holding a NUL byte, WHAT being `what` ("patch list").
// Memory holds one line at a time, not the list.
bool for_each_list_line(const char* name, std::string_view what, const list_line_visitor& visit,
                        message_sink& out);

}  // namespace vkz

// Patch lists, the input of the apply command: one patch a line,
//   uint NAME OFFSET VALUE [COUNT]
//   float NAME OFFSET VALUE [COUNT]
//   replace NAME FILE
//   add NAME FILE
//   remove NAME
//   rename OLD NEW
// fields separated by blanks. A name holding blanks is written in double
// quotes, with \" and \\ inside them. Empty lines and lines starting with #
// are skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/messages.h"

namespace vkz {

struct patch_line {
  int number = 0;  // counted from 1, as editors count
  std::string kind;  // "uint", "float", or an entry line's word
  std::string name;
  std::string offset;  // an entry line's FILE or NEW
  std::string value;
  std::string count;  // empty when absent
  std::string error;  // why the line cannot be read; empty when it can
};

// Splits one line into `line`, whose strings are reused (every field is set
// anew); the line's number is left to the caller. False for a line that is
// skipped.
bool parse_patch_line(std::string_view text, patch_line* line);

// Reads the patch list `name` ("-" for standard input; any readable stream,
// such as a FIFO) piece by piece and calls visit(line) for every line that
// is not skipped, in order, as it is read; the line lives only for the call.
// The lines come before the list is known to be text, so a caller acts on
// them only once this returns true. False, after "unable to read patch list
// %s: REASON\n" to `out` when it cannot be read whole, or "%s:%d: patch list
// is not UTF-8 text\n" for a list in another encoding or holding a NUL byte.
// The list is UTF-8 text, with or without a byte-order mark, or UTF-16 with
// one. Memory holds one line of it at a time, not the list.
bool for_each_patch_line(const char* name, const std::function<void(const patch_line&)>& visit,
                         message_sink& out);

}  // namespace vkz

// The operands of a command line checked against its command's row: a word
// past those the command takes is refused, ignored or taken as a pattern, as
// the row says (tool/cli/command_table.h).
#pragma once

#include "base/messages.h"
#include "tool/cli/command_table.h"
#include "tool/run/options.h"

namespace vkz {

// Takes the words of `words` past the operands `row` takes out of them:
// refused ones print "unexpected argument %s\n" and the usage lines to
// `messages` and make it return false; ignored ones print "vkz_tool:
// ignoring argument %s\n" on standard error; selected ones join the
// includes, as -i takes them (false, after "pattern too long: ...", for one
// that is too long). Afterwards words->argv holds at most row.operands.most
// operands.
bool take_extra_operands(const command_row& row, command_words* words, message_sink& messages);

// Whether the command line holds fewer operands than `row` needs; it then
// prints the usage lines to `messages`.
bool refuse_missing_operands(const command_row& row, const command_words& words,
                             message_sink& messages);

}  // namespace vkz

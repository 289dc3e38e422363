// The entries that a command's -i and -x options pick.
#pragma once

#include "base/messages.h"
#include "tool/run/options.h"
#include "tool/select/name_pattern.h"

namespace vkz {

// The selection of the run's includes and excludes; with neither, every entry.
inline name_selection selection_of(const command_settings& settings) {
  return name_selection(settings.includes, settings.excludes);
}

// Whether the run picks entries by name at all.
inline bool picks_entries(const command_settings& settings) {
  return !settings.includes.empty() || !settings.excludes.empty();
}

// Prints "no entry matches %s\n" for every include that selected none of the
// entries asked about, and after one holding "\*" or "\?" the line "(in
// patterns '\' separates folders; write [*] for a literal *)"; false if there
// was one. Called once the rest of the
// command's work is done: the run then ends with -1.
bool report_unmatched_includes(const name_selection& selection, message_sink& out);

}  // namespace vkz


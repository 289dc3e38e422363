// The tool's message catalogue: the words for what the lower layers report
// (base/report.h; word_report is defined here), and the messages the commands
// give from more than one file (a missing or unreadable entry, an unreadable
// input file, a closed standard input, a failed write of standard output).
// Each text is written once, here.
#pragma once

#include <string>
#include <string_view>

#include "base/messages.h"

namespace vkz {

// "file not found in arch: %s\n": no entry has the name as typed.
void report_missing_entry(std::string_view name, message_sink& out);

// "unable to read entry %s\n": bytes of the entry are not in the parts, or
// reading them failed.
void report_unreadable_entry(std::string_view name, message_sink& out);

// "unable to read file %s\n": a file named on the command line cannot be
// opened or read.
void report_unreadable_file(std::string_view name, message_sink& out);
// The same, and then "reason: %s\n" with the system's reason.
void report_unreadable_file(std::string_view name, std::string_view reason, message_sink& out);

// "unable to enter directory %s\n" and then the system's reason: a folder
// named on the command line cannot be entered.
void report_unenterable_folder(std::string_view name, std::string_view reason, message_sink& out);

// Whether `name` is "-" while standard input was closed when the run
// started, and then prints "standard input is closed\n": what the run would
// read there (the null device) is not an input anyone gave it.
bool refuse_closed_standard_input(std::string_view name, message_sink& out);

// "%s changed while it was read\n": an input file that did not hold still
// between two reads of it.
void report_changed_input(std::string_view name, message_sink& out);

// "option %s needs a value\n": an option given last, without its value.
void report_missing_value(std::string_view option, message_sink& out);

// "invalid jobs: %s\n": a worker count, typed or from VKZ_JOBS, that is not
// 1 to 64.
void report_invalid_jobs(std::string_view value, message_sink& out);

// The line that says `reason` for a run whose output could not be written:
// "vkz_tool: write error: %s\n".
void report_write_error(std::string_view reason, message_sink& out);

}  // namespace vkz

// The tool's message catalogue: the words for what the lower layers report
// (base/report.h). Each text is written once, here; word_report, declared in
// base/report.h, is defined here.
#pragma once

#include "base/report.h"

namespace vkz {

// The line that says `reason` for a run whose output could not be written:
// "vkz_tool: write error: %s\n".
void report_write_error(std::string_view reason, message_sink& out);

}  // namespace vkz

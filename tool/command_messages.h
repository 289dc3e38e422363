// Messages that more than one command gives, each written once here.
#ifndef VKZ_TOOL_COMMAND_MESSAGES_H_
#define VKZ_TOOL_COMMAND_MESSAGES_H_

#include <string_view>

#include "base/messages.h"

namespace vkz {

// "file not found in arch: %s\n": no entry has the name as typed.
void report_missing_entry(std::string_view name, message_sink& out);

// "unable to read entry %s\n": bytes of the entry are not in the parts, or
// reading them failed.
void report_unreadable_entry(std::string_view name, message_sink& out);

}  // namespace vkz

#endif  // VKZ_TOOL_COMMAND_MESSAGES_H_

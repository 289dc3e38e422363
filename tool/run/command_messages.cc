#include "tool/run/command_messages.h"

namespace vkz {

void report_missing_entry(std::string_view name, message_sink& out) {
  out << "file not found in arch: " << name << '\n';
}

void report_unreadable_entry(std::string_view name, message_sink& out) {
  out << "unable to read entry " << name << '\n';
}

void report_unreadable_file(std::string_view name, message_sink& out) {
  out << "unable to read file " << name << '\n';
}

}  // namespace vkz

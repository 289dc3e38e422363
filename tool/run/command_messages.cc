#include "tool/run/command_messages.h"

#include "base/platform.h"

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

bool refuse_closed_standard_input(std::string_view name, message_sink& out) {
  if (name != "-" || !standard_input_was_closed()) return false;
  out << "standard input is closed\n";
  return true;
}

void report_unreadable_file(std::string_view name, std::string_view reason, message_sink& out) {
  report_unreadable_file(name, out);
  report_reason(reason, out);
}

}  // namespace vkz

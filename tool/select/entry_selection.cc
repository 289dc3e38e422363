#include "tool/select/entry_selection.h"
#include "tool/run/name_display.h"

#include <string>

namespace vkz {

bool report_unmatched_includes(const name_selection& selection, message_sink& out) {
  const std::vector<std::string> unmatched = selection.unmatched_includes();
  for (const std::string& pattern : unmatched) {
    out << "no entry matches " << displayed(pattern) << '\n';
    // Typed as a shell would escape a star, it is a folder and a star here.
    if (pattern.find("\\*") != std::string::npos || pattern.find("\\?") != std::string::npos) {
      out << "(in patterns '\\' separates folders; write [*] for a literal *)\n";
    }
  }
  return unmatched.empty();
}

}  // namespace vkz

/*
 * Splits entry names at the separator into views of the caller's characters, copying none, and
 * judges by the text alone whether a name may be used below an output folder.
 */
#include "tool/extract/entry_path.h"

#include "archive/format.h"
#include "base/platform.h"
#include "base/utf8_text.h"
#include "tool/run/name_display.h"

namespace vkz {

const std::vector<std::string_view>& entry_path::components() const {
  // Every name has one component at least, so an empty list was never split.
  if (!components_.empty()) return components_;
  // The last piece is pushed before the loop ends, so even an empty name yields one component and
  // folder_count() cannot wrap below zero.
  for (std::string_view rest = name_;;) {
    const std::string_view::size_type separator = rest.find(name_separator);
    components_.push_back(rest.substr(0, separator));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return components_;
}

std::string_view entry_path::leading(std::size_t count) const {
  if (count == 0) return name_.substr(0, 0);
  // Components point into name_, so offset plus length ends the prefix: for "a/b/c.bin" and 2, 2 +
  // 1 gives "a/b". `count` must not exceed the number of components.
  const std::string_view& last = components()[count - 1];
  return name_.substr(0, static_cast<std::size_t>(last.data() - name_.data()) + last.size());
}

std::string_view entry_path::base_name() const {
  const std::string_view::size_type separator = name_.rfind(name_separator);
  return separator == std::string_view::npos ? name_ : name_.substr(separator + 1);
}

bool entry_path::is_safe() const {
  if (name_.empty() || name_.front() == name_separator) return false;
  for (std::string_view rest = name_;;) {
    const std::string_view::size_type separator = rest.find(name_separator);
    const std::string_view component = rest.substr(0, separator);
    // One such component refuses the whole name, even "a/../b", which would resolve inside.
    if (component == ".." || is_special_name_component(component)) return false;
    if (separator == std::string_view::npos) return true;
    rest.remove_prefix(separator + 1);
  }
}

bool is_safe_base_name(std::string_view base_name) {
  // A name ending in a separator has an empty base name and is refused here.
  return !base_name.empty() && base_name != "." && base_name != ".." &&
         !is_special_name_component(base_name);
}

void report_unsafe_name(std::string_view name, message_sink& out) {
  out << "unsafe entry name: ";
  if (!names_must_be_utf8() || is_utf8(name)) {
    out << displayed(name) << '\n';
    return;
  }
  if (out.reaches_terminal()) {
    out << displayed(name);
  } else {
    out << escaped_utf8(name);
  }
  out << " (not UTF-8)\n";
}

}  // namespace vkz

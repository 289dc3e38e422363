#include "tool/entry_path.h"

#include <algorithm>

#include "archive/format.h"
#include "base/platform.h"

namespace vkz {

entry_path::entry_path(std::string_view name) : name_(name) {
  for (std::string_view rest = name;;) {
    const std::string_view::size_type separator = rest.find(name_separator);
    components_.push_back(rest.substr(0, separator));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
}

std::string_view entry_path::leading(std::size_t count) const {
  if (count == 0) return name_.substr(0, 0);
  const std::string_view& last = components_[count - 1];
  return name_.substr(0, static_cast<std::size_t>(last.data() - name_.data()) + last.size());
}

bool entry_path::is_safe() const {
  if (name_.empty() || name_.front() == name_separator) return false;
  return std::none_of(components_.begin(), components_.end(), [](std::string_view component) {
    return component == ".." || is_special_name_component(component);
  });
}

bool is_safe_base_name(std::string_view base_name) {
  return !base_name.empty() && base_name != "." && base_name != ".." &&
         !is_special_name_component(base_name);
}

}  // namespace vkz

#include "tool/select/name_pattern.h"

#include <algorithm>

namespace vkz {

name_pattern::name_pattern(std::string_view text) : text_(text) {
  std::string pattern(text);
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  for (std::size_t at = 0; at < pattern.size();) {
    token next;
    const char c = pattern[at];
    if (c == '*') {
      const std::size_t first = at;
      while (at < pattern.size() && pattern[at] == '*') ++at;
      const bool double_star = at - first > 1;
      next.kind = double_star ? token_kind::any_run : token_kind::star;
      if (double_star && at < pattern.size() && pattern[at] == '/') {
        next.kind = token_kind::folders;
        ++at;
      }
    } else if (c == '?') {
      next.kind = token_kind::any_one;
      ++at;
    } else if (c != '[' || !read_set(pattern, at, &next)) {
      next.literal = static_cast<unsigned char>(c);
      ++at;
    }
    tokens_.push_back(std::move(next));
  }
}

bool name_pattern::read_set(std::string_view text, std::size_t& at, token* set) {
  std::size_t i = at + 1;
  const bool negated = i < text.size() && text[i] == '!';
  if (negated) ++i;
  std::string members;
  // A ']' first is a member, not the end.
  for (bool first = true; i < text.size() && (first || text[i] != ']'); first = false) {
    const char low = text[i];
    char high = low;
    if (i + 2 < text.size() && text[i + 1] == '-' && text[i + 2] != ']') {
      high = text[i + 2];
      i += 2;
    }
    members.push_back(low);
    members.push_back(high);
    ++i;
  }
  if (i >= text.size()) return false;
  set->kind = token_kind::set;
  set->negated = negated;
  set->members = std::move(members);
  at = i + 1;
  return true;
}

bool name_pattern::set_contains(const token& t, unsigned char c) {
  for (std::size_t i = 0; i + 1 < t.members.size(); i += 2) {
    if (static_cast<unsigned char>(t.members[i]) <= c &&
        c <= static_cast<unsigned char>(t.members[i + 1])) {
      return true;
    }
  }
  return false;
}

bool name_pattern::consumes(const token& t, unsigned char c) {
  switch (t.kind) {
    case token_kind::literal:
      return c == t.literal;
    case token_kind::any_one:
    case token_kind::star:
      return c != '/';
    case token_kind::set:
      return c != '/' && set_contains(t, c) != t.negated;
    case token_kind::any_run:
    case token_kind::folders:
      return true;
  }
  return false;
}

void name_pattern::add_state(std::size_t index, std::vector<bool>& states) const {
  for (; index <= tokens_.size() && !states[index]; ++index) {
    states[index] = true;
    if (index == tokens_.size()) return;
    const token_kind kind = tokens_[index].kind;
    if (kind != token_kind::star && kind != token_kind::any_run && kind != token_kind::folders) {
      return;
    }
  }
}

// The tokens are run as a set of positions at once, so that no text takes
// more than (pattern length) x (text length) steps. A "**/" that has taken
// characters is a state of its own: it ends only after a '/'.
template <typename folder_visitor>
bool name_pattern::run(std::string_view text, folder_visitor&& on_folder) const {
  const std::size_t accept = tokens_.size();
  std::vector<bool> states(accept + 1, false);
  std::vector<bool> in_folders(accept, false);
  std::vector<bool> next(accept + 1, false);
  std::vector<bool> next_in_folders(accept, false);
  add_state(0, states);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '/' && at > 0 && states[accept] && on_folder(at)) return false;
    std::fill(next.begin(), next.end(), false);
    std::fill(next_in_folders.begin(), next_in_folders.end(), false);
    bool any = false;
    for (std::size_t i = 0; i < accept; ++i) {
      const token& t = tokens_[i];
      if (!(states[i] || in_folders[i]) || !consumes(t, c)) continue;
      any = true;
      if (t.kind == token_kind::folders) {
        next_in_folders[i] = true;
        if (c == '/') add_state(i + 1, next);
      } else if (t.kind == token_kind::star || t.kind == token_kind::any_run) {
        add_state(i, next);
      } else {
        add_state(i + 1, next);
      }
    }
    if (!any) return false;
    states.swap(next);
    in_folders.swap(next_in_folders);
  }
  return states[accept];
}

bool name_pattern::matches(std::string_view text) const {
  return run(text, [](std::size_t) { return false; });
}

bool name_pattern::selects(std::string_view name) const {
  bool folder_matched = false;
  const bool whole = run(name, [&](std::size_t) {
    folder_matched = true;
    return true;
  });
  return whole || folder_matched;
}

name_selection::name_selection(const std::vector<std::string>& includes,
                               const std::vector<std::string>& excludes)
    : includes_(includes.begin(), includes.end()),
      excludes_(excludes.begin(), excludes.end()),
      include_matched_(includes.size(), false) {}

bool name_selection::selects(std::string_view name) {
  bool included = includes_.empty();
  for (std::size_t i = 0; i < includes_.size(); ++i) {
    // Once this name is in, an include only needs asking while it has
    // matched nothing yet.
    if (included && include_matched_[i]) continue;
    if (includes_[i].selects(name)) {
      included = true;
      include_matched_[i] = true;
    }
  }
  if (!included) return false;
  return std::none_of(excludes_.begin(), excludes_.end(),
                      [name](const name_pattern& exclude) { return exclude.selects(name); });
}

std::vector<std::string> name_selection::unmatched_includes() const {
  std::vector<std::string> unmatched;
  for (std::size_t i = 0; i < includes_.size(); ++i) {
    if (!include_matched_[i]) unmatched.push_back(includes_[i].text());
  }
  return unmatched;
}

}  // namespace vkz

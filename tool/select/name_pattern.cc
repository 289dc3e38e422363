#include "tool/select/name_pattern.h"

#include <algorithm>
#include <utility>

namespace vkz {

name_pattern::name_pattern(std::string_view text) : text_(text) {
  compile(read_tokens(text));
}

std::vector<name_pattern::token> name_pattern::read_tokens(std::string_view text) {
  std::string pattern(text);
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  std::vector<token> tokens;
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
    tokens.push_back(std::move(next));
  }
  return tokens;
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

// State i stands before token i; state tokens.size() accepts.
void name_pattern::compile(const std::vector<token>& tokens) {
  accept_ = tokens.size();
  words_ = accept_ / 64 + 1;
  takes_.assign(256 * words_, 0);
  stays_.assign(words_, 0);
  moves_.assign(words_, 0);
  folders_.assign(words_, 0);
  empty_.assign(words_, 0);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const token& t = tokens[i];
    const std::size_t word = i / 64;
    const state_word bit = state_word{1} << (i % 64);
    const bool may_stay = t.kind == token_kind::star || t.kind == token_kind::any_run;
    (may_stay ? stays_ : t.kind == token_kind::folders ? folders_ : moves_)[word] |= bit;
    if (may_stay || t.kind == token_kind::folders) {
      empty_[word] |= bit;
    } else {
      ++least_length_;
    }
    if (t.kind == token_kind::literal) {
      required_bytes_[t.literal / 64] |= state_word{1} << (t.literal % 64);
      takes_[t.literal * words_ + word] |= bit;
      continue;
    }
    for (unsigned c = 0; c < 256; ++c) {
      if (consumes(t, static_cast<unsigned char>(c))) takes_[c * words_ + word] |= bit;
    }
  }
  start_.assign(words_, 0);
  start_[0] = 1;
  close(start_.data());
}

// A token that may match nothing passes its state on to the next one, and
// so on to the end of a run of such tokens. Adding a state's bit to the
// run's bits carries through the rest of the run into the state after it:
// the bits that the sum changed are those reached.
void name_pattern::close(state_word* states) const {
  state_word carry = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    const state_word in_run = states[w] & empty_[w];
    const state_word sum = empty_[w] + in_run;
    const state_word total = sum + carry;
    carry = (sum < in_run ? 1 : 0) | (total < carry ? 1 : 0);
    states[w] |= total ^ empty_[w];
  }
}

bool name_pattern::may_match(std::string_view text) const {
  if (text.size() < least_length_) return false;
  std::array<state_word, 4> present{};
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    present[byte / 64] |= state_word{1} << (byte % 64);
  }
  for (std::size_t i = 0; i < present.size(); ++i) {
    if ((required_bytes_[i] & ~present[i]) != 0) return false;
  }
  return true;
}

// `states` holds the states the text so far may end in; `in_folders` the
// "**/" states that have taken characters since their state was reached:
// they stay until a '/', which also passes them on to the next state.
template <typename folder_visitor>
bool name_pattern::run(std::string_view text, folder_visitor&& on_folder) const {
  if (!may_match(text)) return false;
  constexpr std::size_t local_words = 8;
  state_word local[4 * local_words];
  std::vector<state_word> allocated;
  state_word* states = local;
  if (words_ > local_words) {
    allocated.resize(4 * words_);
    states = allocated.data();
  }
  state_word* in_folders = states + words_;
  state_word* next = in_folders + words_;
  state_word* next_in_folders = next + words_;
  std::copy(start_.begin(), start_.end(), states);
  std::fill(in_folders, in_folders + words_, 0);
  const std::size_t accept_word = accept_ / 64;
  const state_word accept_bit = state_word{1} << (accept_ % 64);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '/' && at > 0 && (states[accept_word] & accept_bit) != 0 && on_folder(at)) {
      return false;
    }
    const state_word* takes = &takes_[c * words_];
    state_word moved_out = 0;
    state_word folder_out = 0;
    state_word any = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      const state_word taken = states[w] & takes[w];
      const state_word moved = taken & moves_[w];
      const state_word folders = (states[w] | in_folders[w]) & folders_[w];
      next_in_folders[w] = folders;
      next[w] = (taken & stays_[w]) | (moved << 1) | moved_out;
      moved_out = moved >> 63;
      if (c == '/') {
        next[w] |= (folders << 1) | folder_out;
        folder_out = folders >> 63;
      }
      any |= next[w] | folders;
    }
    if (any == 0) return false;
    close(next);
    std::swap(states, next);
    std::swap(in_folders, next_in_folders);
  }
  return (states[accept_word] & accept_bit) != 0;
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

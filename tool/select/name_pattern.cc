/*
 * Matches names against wildcard patterns by following every possible position in the pattern at
 * once. Text is read into tokens, and compile() turns these into bit masks with one bit per state,
 * so that run() advances all states with a few word operations per character and never backtracks.
 * matches() and selects() are both thin layers over run(). name_selection combines include and
 * exclude patterns and remembers which includes have matched, so its unmatched list means
 * something only after the names have been asked about.
 */
#include "tool/select/name_pattern.h"

#include <algorithm>
#include <utility>

#include "base/utf8_text.h"

namespace vkz {

// text_ keeps the pattern as given; the change of '\\' to '/' is made on a copy in read_tokens().
name_pattern::name_pattern(std::string_view text) : text_(text) {
  compile(read_tokens(text));
}

// `text` must not be empty, since its first byte is read unchecked. `length` receives the number
// of bytes used, at least 1, so callers always advance.
name_pattern::character name_pattern::read_character(std::string_view text, std::size_t* length) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x80) {
    *length = 1;
    return byte(0);
  }
  *length = utf8_sequence_length(text);
  if (*length == 0) {
    *length = 1;
    // A byte that starts no valid sequence becomes a value of its own from lone_byte up, so it
    // equals only the same stray byte and compile() can turn it back.
    return lone_byte + byte(0);
  }
  // The lead byte's bits below its length marker, then 6 bits a byte.
  character point = byte(0) & (0x7Fu >> *length);
  // For the bytes C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  for (std::size_t i = 1; i < *length; ++i) point = point << 6 | (byte(i) & 0x3Fu);
  return point;
}

std::vector<name_pattern::token> name_pattern::read_tokens(std::string_view text) {
  std::string pattern(text);
  // Done before any token is read, so a backslash never escapes anything: "a\\*" is a folder "a"
  // and a star.
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  // A folder as shell completion types it: its contents.
  if (!pattern.empty() && pattern.back() == '/') pattern += "**";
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
      // Also reached by a '[' that read_set() refused, which then stands for itself.
      std::size_t length = 0;
      next.literal = read_character(std::string_view(pattern).substr(at), &length);
      at += length;
    }
    tokens.push_back(std::move(next));
  }
  return tokens;
}

// `at` is the index of the '['. Both `at` and `set` are changed only on success, so after a
// refusal the caller can still read the '[' as a literal.
bool name_pattern::read_set(std::string_view text, std::size_t& at, token* set) {
  std::size_t i = at + 1;
  const bool negated = i < text.size() && text[i] == '!';
  if (negated) ++i;
  std::vector<character> members;
  std::size_t length = 0;
  // A ']' first is a member, not the end.
  for (bool first = true; i < text.size() && (first || text[i] != ']'); first = false) {
    const character low = read_character(text.substr(i), &length);
    character high = low;
    i += length;
    // A '-' just before the closing ']' is no range but a member, read on the next round: "[a-]"
    // holds 'a' and '-'.
    if (i + 1 < text.size() && text[i] == '-' && text[i + 1] != ']') {
      high = read_character(text.substr(i + 1), &length);
      i += 1 + length;
    }
    // Members are stored as pairs of bounds, a single character as a range of itself. A reversed
    // range such as "z-a" contains nothing.
    members.push_back(low);
    members.push_back(high);
  }
  // The text ended without a closing ']'. This includes "[]", whose ']' counts as a member.
  if (i >= text.size()) return false;
  set->kind = token_kind::set;
  set->negated = negated;
  set->members = std::move(members);
  at = i + 1;
  return true;
}

bool name_pattern::set_contains(const token& t, character c) {
  for (std::size_t i = 0; i + 1 < t.members.size(); i += 2) {
    if (t.members[i] <= c && c <= t.members[i + 1]) return true;
  }
  return false;
}

bool name_pattern::consumes(const token& t, character c) {
  switch (t.kind) {
    case token_kind::literal:
      return c == t.literal;
    case token_kind::any_one:
    case token_kind::star:
      return c != '/';
    case token_kind::set:
      // The test for '/' comes first, so that even a negated set such as "[!a]" does not cross
      // into another folder.
      return c != '/' && set_contains(t, c) != t.negated;
    case token_kind::any_run:
    case token_kind::folders:
      return true;
  }
  return false;
}

// Whether the answer of consumes() can differ between characters from 0x80 up. "[a-z]" refuses all
// of them and "[!a-z]" takes all, so neither does. Only the upper bounds need a look: a range with
// a lower bound from 0x80 and an upper one below it is empty.
bool name_pattern::depends_on_character(const token& t) {
  if (t.kind == token_kind::literal) return t.literal >= 0x80;
  if (t.kind != token_kind::set) return false;
  for (std::size_t i = 1; i < t.members.size(); i += 2) {
    if (t.members[i] >= 0x80) return true;
  }
  return false;
}

// State i stands before token i; state tokens.size() accepts.
void name_pattern::compile(const std::vector<token>& tokens) {
  accept_ = tokens.size();
  // There is one state more than tokens, the accepting one: 63 tokens fit in one word, 64 need
  // two.
  words_ = accept_ / 64 + 1;
  takes_.assign(128 * words_, 0);
  take_any_wide_.assign(words_, 0);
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
      // Counts one byte for each token that must take a character. Wide characters have more, so
      // this is a lower bound.
      ++least_length_;
    }
    if (t.kind == token_kind::literal) {
      // Every byte of the character must be in a text it matches.
      std::string bytes;
      if (t.literal >= lone_byte) {
        bytes.push_back(static_cast<char>(t.literal - lone_byte));
      } else {
        append_code_point(t.literal, &bytes);
      }
      for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        required_bytes_[byte / 64] |= state_word{1} << (byte % 64);
      }
    }
    // One row of words_ words per ASCII character, with the states that take it.
    for (character c = 0; c < 128; ++c) {
      if (consumes(t, c)) takes_[c * words_ + word] |= bit;
    }
    if (depends_on_character(t)) {
      dependent_.emplace_back(i, t);
    } else if (t.kind != token_kind::literal && consumes(t, 0x80)) {
      // For these tokens 0x80 can stand for every wide character, as their answer is the same for
      // all.
      take_any_wide_[word] |= bit;
    }
  }
  start_.assign(words_, 0);
  start_[0] = 1;
  // Leading tokens that may be empty are passed at once: "*a" starts in states 0 and 1.
  close(start_.data());
}

// For a wide character the result is built in `scratch`, so it lasts only until that is used
// again.
const name_pattern::state_word* name_pattern::taking(character c, state_word* scratch) const {
  if (c < 128) return &takes_[c * words_];
  std::copy(take_any_wide_.begin(), take_any_wide_.end(), scratch);
  for (const auto& [state, t] : dependent_) {
    if (consumes(t, c)) scratch[state / 64] |= state_word{1} << (state % 64);
  }
  return scratch;
}

// A token that may match nothing passes its state on to the next one, and
// so on to the end of a run of such tokens. Adding a state's bit to the
// run's bits carries through the rest of the run into the state after it:
// the bits that the sum changed are those reached.
void name_pattern::close(state_word* states) const {
  // With empty_ 011 and states 001 the sum is 100; its difference from empty_ is 111, so states 0,
  // 1 and 2 are reached. The carry takes a run over a word's end, and it stops at the accepting
  // state at the latest, whose bit is never in empty_.
  state_word carry = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    const state_word in_run = states[w] & empty_[w];
    const state_word sum = empty_[w] + in_run;
    const state_word total = sum + carry;
    carry = (sum < in_run ? 1 : 0) | (total < carry ? 1 : 0);
    states[w] |= total ^ empty_[w];
  }
}

// A cheap test that rules out texts before the state loop; true promises nothing. It also holds
// for a match of a leading folder, whose bytes are all part of the whole text.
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
  // Room for the five arrays below with up to 511 tokens; longer patterns use the heap.
  state_word local[5 * local_words];
  std::vector<state_word> allocated;
  state_word* states = local;
  if (words_ > local_words) {
    allocated.resize(5 * words_);
    states = allocated.data();
  }
  state_word* in_folders = states + words_;
  state_word* next = in_folders + words_;
  state_word* next_in_folders = next + words_;
  state_word* scratch = next_in_folders + words_;
  std::copy(start_.begin(), start_.end(), states);
  std::fill(in_folders, in_folders + words_, 0);
  const std::size_t accept_word = accept_ / 64;
  const state_word accept_bit = state_word{1} << (accept_ % 64);
  std::size_t length = 1;
  for (std::size_t at = 0; at < text.size(); at += length) {
    const auto byte = static_cast<unsigned char>(text[at]);
    length = 1;
    const character c = byte < 0x80 ? byte : read_character(text.substr(at), &length);
    // The states still describe the text before this '/', so acceptance here means that a leading
    // folder matches. The visitor may end the run, and must note the match itself because the
    // result is false.
    if (c == '/' && at > 0 && (states[accept_word] & accept_bit) != 0 && on_folder(at)) {
      return false;
    }
    const state_word* takes = taking(c, scratch);
    state_word moved_out = 0;
    state_word folder_out = 0;
    state_word any = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      const state_word taken = states[w] & takes[w];
      const state_word moved = taken & moves_[w];
      const state_word folders = (states[w] | in_folders[w]) & folders_[w];
      next_in_folders[w] = folders;
      next[w] = (taken & stays_[w]) | (moved << 1) | moved_out;
      // The shift above drops bit 63, which belongs to the first state of the next word.
      moved_out = moved >> 63;
      if (c == '/') {
        next[w] |= (folders << 1) | folder_out;
        folder_out = folders >> 63;
      }
      any |= next[w] | folders;
    }
    // No state is left, so neither the whole text nor a longer folder can match.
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

// A pattern that matches a folder selects what is below it: "src" selects "src/a.c" at the '/' but
// not "src2/a.c".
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

// Records matches as it goes, hence not const. An include counts as matched even if an exclude
// then rejects the name.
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

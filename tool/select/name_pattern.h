// Patterns that pick entries by name, and the include/exclude rule that
// combines them.
//
// A pattern is matched against an entry's name as listed, '/' between
// folders; a '\' in a pattern stands for '/'. It is read, as the name is, a
// character of UTF-8 at a time (a byte that is not part of well-formed UTF-8
// is a character of its own). Special are only:
//   *      any run of characters but '/', the empty one included
//   **     any run of characters, '/' included
//   **/    any run of whole folders, none at all included ("**/*.dds" picks
//          "top.dds" as well as "a/b/top.dds")
//   ?      one character but '/'
//   [abc] [a-z] [!abc]
//          one character but '/' that is (or with '!' is not) one of those
//          listed or in a range of code points; a ']' right after '[' or
//          "[!" is listed, a '-' first or last is itself; a '[' with no
//          ']' after it is an ordinary character
//   a '/' at the end
//          the folder's contents: "units/" is "units/**"
// Everything else, case included, must be the same character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vkz {

// A pattern compiled into a set of states, one per token and one past the
// last, that a text is run through one byte at a time, every state at once
// (64 to a machine word): a text takes (text length) x (tokens / 64) steps
// whatever the pattern, and no way of splitting it is ever tried again.
class name_pattern {
 public:
  explicit name_pattern(std::string_view text);

  // Whether the pattern matches the whole of `text`.
  bool matches(std::string_view text) const;

  // Whether the pattern selects the entry `name`: it matches the whole name
  // or the whole of one of its leading folders ("units" and "units/*" both
  // select "units/tank.bin").
  bool selects(std::string_view name) const;

  // The pattern as given.
  const std::string& text() const { return text_; }

 private:
  enum class token_kind { literal, any_one, set, star, any_run, folders };
  // A character: the code point of a well-formed UTF-8 sequence, or
  // lone_byte + the byte for a byte that is not part of one.
  using character = std::uint32_t;
  static constexpr character lone_byte = 0x110000;
  struct token {
    token_kind kind = token_kind::literal;
    character literal = 0;
    bool negated = false;           // for a set
    std::vector<character> members;  // for a set: pairs of first and last
  };
  using state_word = std::uint64_t;

  // The character at the start of `text`, not empty, and its length.
  static character read_character(std::string_view text, std::size_t* length);
  static std::vector<token> read_tokens(std::string_view text);
  // Reads a bracket expression from `text[at]` ('['); false, leaving `at`,
  // when it has no closing ']'.
  static bool read_set(std::string_view text, std::size_t& at, token* set);
  // Whether token `t` can take the character `c`.
  static bool consumes(const token& t, character c);
  static bool set_contains(const token& t, character c);
  // Whether what `t` takes of the characters past ASCII depends on which
  // one it is: a literal or a set that lists one of them.
  static bool depends_on_character(const token& t);
  // Builds the masks below from the tokens.
  void compile(const std::vector<token>& tokens);
  // The states whose token takes `c`: a row of takes_ for ASCII, else made
  // in `scratch` (words_ words).
  const state_word* taking(character c, state_word* scratch) const;
  // Adds to `states` every state reached from them by tokens that match
  // nothing.
  void close(state_word* states) const;
  // False when no prefix of `text` can match: it is shorter than the
  // tokens that take a character each, or lacks a byte one of them needs.
  bool may_match(std::string_view text) const;

  // Runs the pattern over `text`; `on_folder` is called with the length of
  // each leading folder that the pattern matches whole, and may stop the
  // run by returning true. Whether the whole text matched.
  template <typename folder_visitor>
  bool run(std::string_view text, folder_visitor&& on_folder) const;

  std::string text_;
  std::size_t accept_ = 0;  // the state past the last token
  std::size_t words_ = 1;   // words in a set of states
  // The tokens that depends_on_character, by state, and those that take
  // every character past ASCII ('?', stars, negated sets of ASCII only).
  std::vector<std::pair<std::size_t, token>> dependent_;
  std::vector<state_word> take_any_wide_;
  // Each a set of states, words_ words: by ASCII character, the states whose
  // token takes it (128 sets); those that stay after taking one ('*', "**");
  // those that move to the next state (a literal, '?', a set); the "**/"
  // states; those that may match nothing; the states a run starts in.
  std::vector<state_word> takes_;
  std::vector<state_word> stays_;
  std::vector<state_word> moves_;
  std::vector<state_word> folders_;
  std::vector<state_word> empty_;
  std::vector<state_word> start_;
  std::size_t least_length_ = 0;  // the tokens that take a character each
  std::array<state_word, 4> required_bytes_{};  // a bit for each byte
};

// Picks entries by includes and excludes: with includes, an entry is
// selected when it is selected by an include and by no exclude; with
// excludes only, when it is selected by none; with neither, always.
class name_selection {
 public:
  name_selection(const std::vector<std::string>& includes,
                 const std::vector<std::string>& excludes);

  bool selects(std::string_view name);

  // The includes that selected no entry of those asked about, excluded ones
  // counted, in the order given.
  std::vector<std::string> unmatched_includes() const;

 private:
  std::vector<name_pattern> includes_;
  std::vector<name_pattern> excludes_;
  std::vector<bool> include_matched_;
};

}  // namespace vkz


// Patterns that pick entries by name, and the include/exclude rule that
// combines them.
//
// A pattern is matched against an entry's name as listed, '/' between
// folders; a '\' in a pattern stands for '/'. Special are only:
//   *      any run of characters but '/', the empty one included
//   **     any run of characters, '/' included
//   **/    any run of whole folders, none at all included ("**/*.dds" picks
//          "top.dds" as well as "a/b/top.dds")
//   ?      one character but '/'
//   [abc] [a-z] [!abc]
//          one character but '/' that is (or with '!' is not) one of those
//          listed or in a range of byte values; a ']' right after '[' or
//          "[!" is listed, a '-' first or last is itself; a '[' with no
//          ']' after it is an ordinary character
// Everything else, case included, must be the same byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vkz {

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
  struct token {
    token_kind kind = token_kind::literal;
    unsigned char literal = 0;
    bool negated = false;        // for a set
    std::string members;         // for a set: pairs of first and last byte
  };

  // Whether token `t` can take the character `c`.
  static bool consumes(const token& t, unsigned char c);
  static bool set_contains(const token& t, unsigned char c);
  // Adds `index` to `states`, with every token after it that may match
  // nothing.
  void add_state(std::size_t index, std::vector<bool>& states) const;
  // Reads a bracket expression from `text[at]` ('['); false, leaving `at`,
  // when it has no closing ']'.
  static bool read_set(std::string_view text, std::size_t& at, token* set);

  // Runs the pattern over `text`; `on_folder` is called with the length of
  // each leading folder that the pattern matches whole, and may stop the
  // run by returning true. Whether the whole text matched.
  template <typename folder_visitor>
  bool run(std::string_view text, folder_visitor&& on_folder) const;

  std::string text_;
  std::vector<token> tokens_;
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


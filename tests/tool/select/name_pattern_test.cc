#include "tool/select/name_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace vkz {
namespace {

// The rules of patterns as a plain recursive matcher, slow but evident, that
// tries every way of splitting the text (remembering the answers, so that
// long patterns stay cheap enough for a test).
class reference_pattern {
 public:
  explicit reference_pattern(std::string pattern) : pattern_(std::move(pattern)) {
    std::replace(pattern_.begin(), pattern_.end(), '\\', '/');
    if (!pattern_.empty() && pattern_.back() == '/') pattern_ += "**";
  }

  bool matches(std::string_view text) {
    text_ = text;
    known_.assign((pattern_.size() + 1) * (text.size() + 1), unknown);
    return match(0, 0);
  }

  bool selects(std::string_view name) {
    if (matches(name)) return true;
    for (std::size_t end = 1; end < name.size(); ++end) {
      if (name[end] == '/' && matches(name.substr(0, end))) return true;
    }
    return false;
  }

 private:
  static constexpr int8_t unknown = -1;

  bool match(std::size_t p, std::size_t t) {
    int8_t& known = known_[p * (text_.size() + 1) + t];
    if (known == unknown) known = match_here(p, t) ? 1 : 0;
    return known == 1;
  }

  bool match_here(std::size_t p, std::size_t t) {
    if (p == pattern_.size()) return t == text_.size();
    if (pattern_[p] == '*') return match_stars(p, t);
    if (t == text_.size()) return false;
    const char c = text_[t];
    if (pattern_[p] == '?') return c != '/' && match(p + 1, t + 1);
    std::size_t after_set = 0;
    bool in_set = false;
    if (pattern_[p] == '[' && read_set(p, c, &after_set, &in_set)) {
      return c != '/' && in_set && match(after_set, t + 1);
    }
    return c == pattern_[p] && match(p + 1, t + 1);
  }

  bool match_stars(std::size_t p, std::size_t t) {
    std::size_t end = p;
    while (end < pattern_.size() && pattern_[end] == '*') ++end;
    if (end - p == 1) {  // '*': a run without '/'
      for (std::size_t k = t;; ++k) {
        if (match(end, k)) return true;
        if (k == text_.size() || text_[k] == '/') return false;
      }
    }
    if (end < pattern_.size() && pattern_[end] == '/') {  // "**/": no folder, or some
      if (match(end + 1, t)) return true;
      for (std::size_t k = t; k < text_.size(); ++k) {
        if (text_[k] == '/' && match(end + 1, k + 1)) return true;
      }
      return false;
    }
    for (std::size_t k = t; k <= text_.size(); ++k) {  // "**": any run
      if (match(end, k)) return true;
    }
    return false;
  }

  // The set at pattern_[p] ('['): false when no ']' closes it; else where it
  // ends and whether `c` is one it takes.
  bool read_set(std::size_t p, char c, std::size_t* after, bool* in_set) const {
    std::size_t first = p + 1;
    const bool negated = first < pattern_.size() && pattern_[first] == '!';
    if (negated) ++first;
    const std::size_t close = pattern_.find(']', first + 1);
    if (first >= pattern_.size() || close == std::string::npos) return false;
    bool listed = false;
    for (std::size_t j = first; j < close;) {
      const bool range = j + 2 < close && pattern_[j + 1] == '-';
      const auto low = static_cast<unsigned char>(pattern_[j]);
      const auto high = static_cast<unsigned char>(pattern_[range ? j + 2 : j]);
      const auto byte = static_cast<unsigned char>(c);
      listed = listed || (low <= byte && byte <= high);
      j += range ? 3 : 1;
    }
    *after = close + 1;
    *in_set = listed != negated;
    return true;
  }

  std::string pattern_;
  std::string_view text_;
  std::vector<int8_t> known_;
};

// A pattern of `count` pieces drawn from `pieces`, and a text it matches
// unless `mutate` changes one of its bytes, drawn from `bytes`.
struct generated_case {
  std::string pattern;
  std::string text;
};

std::string text_for_piece(const std::string& piece, std::mt19937& random) {
  const auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
  if (piece == "*") return std::string(random() % 3, pick("ab-"));
  if (piece == "**") return std::string(random() % 2, 'a') + (random() % 2 ? "/" : "") + "b";
  const char* const folders[] = {"", "a/", "a/b/", "/"};
  if (piece == "**/") return folders[random() % 4];
  if (piece == "?") return std::string(1, pick("ab-]["));
  if (piece == "[ab]" || piece == "[a-b]") return std::string(1, pick("ab"));
  if (piece == "[!a]") return std::string(1, pick("b-]"));
  if (piece == "[]a]") return std::string(1, pick("]a"));
  if (piece == "\\") return "/";
  return piece;
}

generated_case generate_case(const std::vector<std::string>& pieces, std::size_t count,
                             std::mt19937& random) {
  generated_case made;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& piece = pieces[random() % pieces.size()];
    made.pattern += piece;
    made.text += text_for_piece(piece, random);
  }
  if (!made.text.empty() && random() % 2 == 0) {
    made.text[random() % made.text.size()] = "ab/-]["[random() % 6];
  }
  if (random() % 4 == 0) made.text += "/a";  // a name below what may match
  return made;
}

TEST(name_pattern_test, SelectsByEveryForm) {
  const struct {
    const char* pattern;
    const char* name;
    bool selected;
  } cases[] = {
      // Plain characters, case counted.
      {"a.bin", "a.bin", true},
      {"a.bin", "A.bin", false},
      {"a.bin", "a.bin2", false},
      {"a.bin", "xa.bin", false},
      {"", "a", false},
      // '*': any run but '/'.
      {"*.dds", "top.dds", true},
      {"*.dds", ".dds", true},
      {"*.dds", "units/top.dds", false},
      {"units/*.dds", "units/top.dds", true},
      {"units/*.dds", "units/a/top.dds", false},
      {"t*p*s", "top.dds", true},
      {"*", "top.dds", true},
      {"*", "units/top.dds", true},  // by the leading folder
      // "**": any run, '/' included.
      {"units/**", "units/a/b/c.bin", true},
      {"u**n", "units/a/bin", true},
      {"**.dds", "a/b/top.dds", true},
      {"**.dds", "a/b/top.dd", false},
      // "**/": whole folders, none at all included.
      {"**/*.dds", "top.dds", true},
      {"**/*.dds", "a/b/top.dds", true},
      {"**/*.dds", "a/b/top.bin", false},
      {"units/**/tank.bin", "units/tank.bin", true},
      {"units/**/tank.bin", "units/a/b/tank.bin", true},
      {"units/**/tank.bin", "units/atank.bin", false},
      {"***/x", "a/b/x", true},
      // '?': one character but '/'.
      {"?.bin", "a.bin", true},
      {"?.bin", "ab.bin", false},
      {"?.bin", ".bin", false},
      {"a?b", "a/b", false},
      // Sets, ranges and negated sets, never '/'.
      {"[abc].bin", "b.bin", true},
      {"[abc].bin", "d.bin", false},
      {"[a-c].bin", "c.bin", true},
      {"[a-c].bin", "C.bin", false},
      {"[!abc].bin", "d.bin", true},
      {"[!abc].bin", "a.bin", false},
      {"a[!x]b", "a/b", false},
      {"[]x].bin", "].bin", true},
      {"[!]x].bin", "].bin", false},
      {"[a-].bin", "-.bin", true},
      {"[-a].bin", "-.bin", true},
      {"[c-a].bin", "b.bin", false},
      {"[ab", "[ab", true},  // no closing ']': ordinary characters
      {"[ab", "a", false},
      // '\' stands for '/'.
      {"units\\tank.bin", "units/tank.bin", true},
      {"units\\*", "units/tank.bin", true},
      // Nothing else is special.
      {"a+b(c){d}.^$|", "a+b(c){d}.^$|", true},
      {"a.b", "axb", false},
      // A leading folder, whole.
      {"units", "units/tank.bin", true},
      {"units", "units/a/tank.bin", true},
      {"units/a", "units/a/tank.bin", true},
      {"unit", "units/tank.bin", false},
      // A '/' (or '\\') at the end: the folder's contents, as "units/**".
      {"units/", "units/tank.bin", true},
      {"units/", "units/a/b/tank.bin", true},
      {"units\\", "units/tank.bin", true},
      {"units/", "units", false},
      {"units/", "unitsx/tank.bin", false},
      {"u*/", "units/a/tank.bin", true},
      {"tank.bin", "units/tank.bin", false},
      {"u*s", "units/tank.bin", true},
      {"?", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
    EXPECT_EQ(name_pattern(c.pattern).selects(c.name), c.selected);
  }
}

// '?' and a set take one character of UTF-8, whatever its length; a byte
// that is not part of one is a character of its own.
TEST(name_pattern_test, QuestionMarksAndSetsTakeOneCharacterOfUtf8) {
  const struct {
    const char* pattern;
    const char* name;
    bool selected;
  } cases[] = {
      {"caf?", "caf\xC3\xA9", true},
      {"caf??", "caf\xC3\xA9", false},
      {"caf?", "cafe", true},
      {"?\xE2\x82\xAC", "x\xE2\x82\xAC", true},
      {"???", "\xE2\x82\xAC\xF0\x9F\x98\x80" "a", true},
      {"??", "\xE2\x82\xAC\xF0\x9F\x98\x80" "a", false},
      {"[\xC3\xA9" "e]t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      {"[\xC3\xA9" "e]t\xC3\xA9", "et\xC3\xA9", true},
      {"[\xC3\xA9" "e]t\xC3\xA9", "\xC3\xA8t\xC3\xA9", false},
      {"[!a]x", "\xC3\xA9x", true},
      {"[!\xC3\xA9]x", "\xC3\xA9x", false},
      {"[!\xC3\xA9]x", "\xC3\xA8x", true},
      // A range of code points: U+00E0 ... U+00FF.
      {"[\xC3\xA0-\xC3\xBF].bin", "\xC3\xA9.bin", true},
      {"[\xC3\xA0-\xC3\xBF].bin", "\xC4\x80.bin", false},
      {"[a-\xC3\xBF]", "\xC2\xA0", true},
      {"*\xC3\xA9", "caf\xC3\xA9", true},
      {"*\xA9", "caf\xC3\xA9", false},
      // Bytes that are not UTF-8 are one character each.
      {"caf?", "caf\xE9", true},
      {"a?b", "a\xFF\xFE" "b", false},
      {"a??b", "a\xFF\xFE" "b", true},
      {"[\xE9]", "\xE9", true},
      {"?", "\xC3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.name);
    EXPECT_EQ(name_pattern(c.pattern).selects(c.name), c.selected);
  }
}

TEST(name_pattern_test, MatchesOnlyTheWholeText) {
  EXPECT_TRUE(name_pattern("units").matches("units"));
  EXPECT_FALSE(name_pattern("units").matches("units/tank.bin"));
  EXPECT_TRUE(name_pattern("*").matches(""));
  EXPECT_EQ(name_pattern("a\\b").text(), "a\\b");
}

// Many stars against a long text that almost matches take steps in
// proportion to the two lengths, never a step per way of splitting the text.
TEST(name_pattern_test, StarsDoNotMultiplyTheWork) {
  const std::string pattern = std::string(60, '*').insert(0, "a*a*a*a*a*a*a*a*a*a*") + "b";
  const std::string name(20000, 'a');
  EXPECT_FALSE(name_pattern(pattern).selects(name));
  EXPECT_TRUE(name_pattern(pattern).selects(name + "b"));
}

// Generated patterns agree with the plain matcher on texts that match them,
// almost match them or lie below a match: short ones with every form, and
// long ones whose states fill more than a machine word, with long runs of
// forms that may match nothing.
TEST(name_pattern_test, AgreesWithAPlainMatcherOnGeneratedPatterns) {
  const std::vector<std::string> every_form = {"a",    "b",    "/",    "*",    "**",   "**/",
                                               "?",    "[ab]", "[!a]", "[a-b]", "[]a]", "[",
                                               "]",    "\\",   "-",    "!"};
  const std::vector<std::string> long_forms = {"a", "?", "**/", "*", "[ab]", "/", "**"};
  std::mt19937 random(20240611);
  std::vector<std::string> disagreements;
  for (int round = 0; round < 40000; ++round) {
    const bool long_one = round % 10 == 0;
    const generated_case c = long_one ? generate_case(long_forms, 40 + random() % 160, random)
                                      : generate_case(every_form, random() % 8, random);
    reference_pattern reference(c.pattern);
    const name_pattern compiled(c.pattern);
    if (compiled.matches(c.text) != reference.matches(c.text) ||
        compiled.selects(c.text) != reference.selects(c.text)) {
      disagreements.push_back("'" + c.pattern + "' against '" + c.text + "'");
    }
  }
  disagreements.resize(std::min<std::size_t>(disagreements.size(), 10));
  EXPECT_EQ(disagreements, std::vector<std::string>{});
}

TEST(name_selection_test, CombinesIncludesAndExcludes) {
  const std::vector<std::string> names = {"top.dds", "units/tank.bin", "units/tank.dds",
                                          "maps/a.dds", "maps/b.bin"};
  const struct {
    std::vector<std::string> includes;
    std::vector<std::string> excludes;
    std::vector<bool> selected;
    std::vector<std::string> unmatched;
  } cases[] = {
      {{}, {}, {true, true, true, true, true}, {}},
      {{"**/*.dds"}, {}, {true, false, true, true, false}, {}},
      {{"units", "maps/*"}, {"**.dds"}, {false, true, false, false, true}, {}},
      {{}, {"units"}, {true, false, false, true, true}, {}},
      {{}, {"units", "top.dds"}, {false, false, false, true, true}, {}},
      // An include that only excluded entries match has matched; one that
      // matches nothing is named, in the order given.
      {{"nothing*", "units", "x"}, {"units"}, {false, false, false, false, false},
       {"nothing*", "x"}},
  };
  for (const auto& c : cases) {
    name_selection selection(c.includes, c.excludes);
    std::vector<bool> selected;
    for (const std::string& name : names) selected.push_back(selection.selects(name));
    EXPECT_EQ(selected, c.selected);
    EXPECT_EQ(selection.unmatched_includes(), c.unmatched);
  }
}

}  // namespace
}  // namespace vkz

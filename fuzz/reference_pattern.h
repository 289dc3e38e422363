// A plain backtracking matcher written straight from the pattern rules of
// tool/select/name_pattern.h, for the fuzzers to check the tool's matcher
// and selection against: the pattern and the name are read a character of
// UTF-8 at a time (fuzz/reference_utf8.h). It takes exponential time on many
// stars: short patterns only.
#ifndef VKZ_FUZZ_REFERENCE_PATTERN_H_
#define VKZ_FUZZ_REFERENCE_PATTERN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference_utf8.h"

namespace vkz::fuzzing {

using text32 = std::u32string_view;

// The set at the start of `p` ("[...]"): its length, or 0 when it has no
// closing ']'; `hit` tells whether `c` is taken.
inline std::size_t reference_set(text32 p, char32_t c, bool* hit) {
  std::size_t i = 1;
  const bool negated = i < p.size() && p[i] == U'!';
  if (negated) ++i;
  bool member = false;
  for (std::size_t first = i; i < p.size() && (i == first || p[i] != U']'); ++i) {
    char32_t low = p[i];
    char32_t high = low;
    if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
      high = p[i + 2];
      i += 2;
    }
    member = member || (low <= c && c <= high);
  }
  if (i >= p.size()) return 0;
  *hit = c != U'/' && member != negated;
  return i + 1;
}

inline bool reference_match(text32 p, text32 n) {
  if (p.empty()) return n.empty();
  if (p.substr(0, 2) == U"**") {
    std::size_t stars = 0;
    while (stars < p.size() && p[stars] == U'*') ++stars;
    if (stars < p.size() && p[stars] == U'/') {
      const text32 rest = p.substr(stars + 1);
      if (reference_match(rest, n)) return true;
      for (std::size_t k = 0; k < n.size(); ++k) {
        if (n[k] == U'/' && reference_match(rest, n.substr(k + 1))) return true;
      }
      return false;
    }
    for (std::size_t k = 0; k <= n.size(); ++k) {
      if (reference_match(p.substr(stars), n.substr(k))) return true;
    }
    return false;
  }
  if (p[0] == U'*') {
    for (std::size_t k = 0; k <= n.size(); ++k) {
      if (reference_match(p.substr(1), n.substr(k))) return true;
      if (k < n.size() && n[k] == U'/') return false;
    }
    return false;
  }
  if (n.empty()) return false;
  if (p[0] == U'?') return n[0] != U'/' && reference_match(p.substr(1), n.substr(1));
  if (p[0] == U'[') {
    bool hit = false;
    const std::size_t length = reference_set(p, n[0], &hit);
    if (length > 0) return hit && reference_match(p.substr(length), n.substr(1));
  }
  return p[0] == n[0] && reference_match(p.substr(1), n.substr(1));
}

// Whether `pattern` selects `name` (with '/' between folders): it matches
// the whole name or a whole leading folder. A '\' in the pattern is a '/',
// and a '/' at its end stands for "/**".
inline bool reference_selects(std::string pattern, std::string_view name) {
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  if (!pattern.empty() && pattern.back() == '/') pattern += "**";
  const std::u32string p = characters(pattern);
  const std::u32string n = characters(name);
  if (reference_match(p, n)) return true;
  for (std::size_t k = 1; k < n.size(); ++k) {
    if (n[k] == U'/' && reference_match(p, text32(n).substr(0, k))) return true;
  }
  return false;
}

// The include/exclude rule: with includes, selected by one and by no
// exclude; with excludes only, by none; with neither, always.
inline bool reference_selection(const std::vector<std::string>& includes,
                                const std::vector<std::string>& excludes, std::string_view name) {
  for (const std::string& exclude : excludes) {
    if (reference_selects(exclude, name)) return false;
  }
  if (includes.empty()) return true;
  for (const std::string& include : includes) {
    if (reference_selects(include, name)) return true;
  }
  return false;
}

// What a run says of an include that picked no entry: its line, and for a
// star or question mark escaped as for a shell, how to write a literal one.
inline std::string unmatched_include_lines(const std::string& include) {
  std::string lines = "no entry matches " + include + "\n";
  if (include.find("\\*") != std::string::npos || include.find("\\?") != std::string::npos) {
    lines += "(in patterns '\\' separates folders; write [*] for a literal *)\n";
  }
  return lines;
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_REFERENCE_PATTERN_H_

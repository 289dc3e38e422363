// A plain backtracking matcher written straight from the pattern rules of
// tool/select/name_pattern.h, for the fuzzers to check the tool's matcher
// and selection against. It takes exponential time on many stars: short
// patterns only.
#ifndef VKZ_FUZZ_REFERENCE_PATTERN_H_
#define VKZ_FUZZ_REFERENCE_PATTERN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vkz::fuzzing {

// The set at the start of `p` ("[...]"): its length, or 0 when it has no
// closing ']'; `hit` tells whether `c` is taken.
inline std::size_t reference_set(std::string_view p, unsigned char c, bool* hit) {
  std::size_t i = 1;
  const bool negated = i < p.size() && p[i] == '!';
  if (negated) ++i;
  bool member = false;
  for (std::size_t first = i; i < p.size() && (i == first || p[i] != ']'); ++i) {
    auto low = static_cast<unsigned char>(p[i]);
    auto high = low;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      high = static_cast<unsigned char>(p[i + 2]);
      i += 2;
    }
    member = member || (low <= c && c <= high);
  }
  if (i >= p.size()) return 0;
  *hit = c != '/' && member != negated;
  return i + 1;
}

inline bool reference_match(std::string_view p, std::string_view n) {
  if (p.empty()) return n.empty();
  if (p.substr(0, 2) == "**") {
    std::size_t stars = 0;
    while (stars < p.size() && p[stars] == '*') ++stars;
    if (stars < p.size() && p[stars] == '/') {
      const std::string_view rest = p.substr(stars + 1);
      if (reference_match(rest, n)) return true;
      for (std::size_t k = 0; k < n.size(); ++k) {
        if (n[k] == '/' && reference_match(rest, n.substr(k + 1))) return true;
      }
      return false;
    }
    for (std::size_t k = 0; k <= n.size(); ++k) {
      if (reference_match(p.substr(stars), n.substr(k))) return true;
    }
    return false;
  }
  if (p[0] == '*') {
    for (std::size_t k = 0; k <= n.size(); ++k) {
      if (reference_match(p.substr(1), n.substr(k))) return true;
      if (k < n.size() && n[k] == '/') return false;
    }
    return false;
  }
  if (n.empty()) return false;
  if (p[0] == '?') return n[0] != '/' && reference_match(p.substr(1), n.substr(1));
  if (p[0] == '[') {
    bool hit = false;
    const std::size_t length = reference_set(p, static_cast<unsigned char>(n[0]), &hit);
    if (length > 0) return hit && reference_match(p.substr(length), n.substr(1));
  }
  return p[0] == n[0] && reference_match(p.substr(1), n.substr(1));
}

inline bool reference_selects(std::string pattern, std::string_view name) {
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  if (reference_match(pattern, name)) return true;
  for (std::size_t k = 1; k < name.size(); ++k) {
    if (name[k] == '/' && reference_match(pattern, name.substr(0, k))) return true;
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

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_REFERENCE_PATTERN_H_

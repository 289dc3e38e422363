// ASCII letter case, whatever the locale: the upper case of a byte, and
// texts compared with the case of their ASCII letters ignored. File names
// are compared as the system does by case_folded_name (base/platform.h).
#ifndef VKZ_BASE_ASCII_H_
#define VKZ_BASE_ASCII_H_

#include <algorithm>
#include <string_view>

namespace vkz {

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same bytes once their ASCII letters are upper
// case; other bytes must be equal.
inline bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_upper(x) == ascii_upper(y);
         });
}

}  // namespace vkz

#endif  // VKZ_BASE_ASCII_H_

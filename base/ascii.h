// Comparing file names as the systems do: byte for byte, or with ASCII
// letter case ignored where the system ignores it (Windows).
#ifndef VKZ_BASE_ASCII_H_
#define VKZ_BASE_ASCII_H_

#include <algorithm>
#include <string_view>

namespace vkz {

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [ignore_case](char x, char y) {
           return ignore_case ? ascii_lower(x) == ascii_lower(y) : x == y;
         });
}

}  // namespace vkz

#endif  // VKZ_BASE_ASCII_H_

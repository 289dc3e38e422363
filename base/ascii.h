// Comparing file names as the systems do: byte for byte, or with letter case
// ignored as the system ignores it (base/platform.h, case_folded_name).
#ifndef VKZ_BASE_ASCII_H_
#define VKZ_BASE_ASCII_H_

#include <algorithm>
#include <string_view>

#include "base/platform.h"

namespace vkz {

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool same_name(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? case_folded_name(a) == case_folded_name(b) : a == b;
}

}  // namespace vkz

#endif  // VKZ_BASE_ASCII_H_

#include "base/stale_files.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "base/platform.h"

namespace vkz {
namespace {

bool is_lowercase_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The check of a name's 32 random bits: a fixed mix of them (a multiply-xorshift
// hash), so that no simple name ("0123456789abcdef", all zeros) checks.
uint32_t name_check(uint32_t random) {
  uint64_t mixed = (random ^ UINT64_C(0x76b5a3c1d2e4f809)) * UINT64_C(0x9E3779B97F4A7C15);
  mixed ^= mixed >> 29;
  mixed *= UINT64_C(0xBF58476D1CE4E5B9);
  mixed ^= mixed >> 32;
  return static_cast<uint32_t>(mixed);
}

// `digits`, checked to be hexadecimal by the caller.
uint32_t hex_value(std::string_view digits) {
  uint32_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return value;
}

// Removes `name` from `in` if this can lock it and it is still the file
// locked.
void remove_if_unlocked(const folder& in, const std::string& name) {
  file candidate = in.open_for_reading(name);
  if (!candidate.is_open() || candidate.try_lock_exclusive() != file::lock_attempt::locked) {
    return;
  }
  // A link or a file put there meanwhile is not the one whose lock is held.
  file::identity locked;
  file::identity there;
  if (candidate.get_identity(&locked) && in.identity_at(name, &there) && same_file(locked, there)) {
    in.remove_file(name);
  }
}

}  // namespace

bool is_temporary_file_name(std::string_view name, std::string_view prefix,
                            std::string_view suffix) {
  if (name.size() != prefix.size() + temporary_name_digits + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), temporary_name_digits);
  if (!std::all_of(digits.begin(), digits.end(), is_lowercase_hex_digit)) return false;
  const std::size_t half = temporary_name_digits / 2;
  return name_check(hex_value(digits.substr(0, half))) == hex_value(digits.substr(half));
}

std::string temporary_name_digits_for(uint64_t random) {
  const auto random_part = static_cast<uint32_t>(random);
  char digits[temporary_name_digits + 1];
  std::snprintf(digits, sizeof digits, "%08lx%08lx", static_cast<unsigned long>(random_part),
                static_cast<unsigned long>(name_check(random_part)));
  return std::string(digits, temporary_name_digits);
}

void remove_stale_temporary_files(const folder& in, std::string_view prefix,
                                  std::string_view suffix, stale_when when) {
  std::vector<std::string> names;
  if (!in.list(&names)) return;
  for (const std::string& name : names) {
    if (!is_temporary_file_name(name, prefix, suffix)) continue;
    if (when == stale_when::always) {
      in.remove_file(name);
    } else {
      remove_if_unlocked(in, name);
    }
  }
}

void remove_stale_temporary_files(const std::string& folder_path, std::string_view prefix,
                                  std::string_view suffix, stale_when when) {
  const folder in = folder::open_path(folder_path);
  if (in.is_open()) remove_stale_temporary_files(in, prefix, suffix, when);
}

}  // namespace vkz

// Hashing names eight bytes at a time, for the tables that find them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vkz {

inline constexpr uint64_t name_hash_multiplier = 0x9E3779B97F4A7C15ull;

// A 64-bit hash of `text`, each of its eight-byte words passed through
// `word_of` first (to hash several spellings alike, say). Every bit of the
// text reaches the low bits, which pick a table's slot.
template <typename word_map>
uint64_t hash_words(std::string_view text, word_map word_of) {
  uint64_t hash = text.size() * name_hash_multiplier;
  for (std::size_t at = 0; at < text.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, std::min<std::size_t>(8, text.size() - at));
    hash = (hash ^ word_of(word)) * name_hash_multiplier;
    hash ^= hash >> 29;
  }
  hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
  return hash ^ (hash >> 33);
}

}  // namespace vkz

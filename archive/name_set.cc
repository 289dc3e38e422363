#include "archive/name_set.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "archive/format.h"
#include "archive/name_hash.h"
#include "base/builtins.h"

namespace vkz {
namespace {

// `word` with every byte that is '\\' made '/', eight bytes at once: a name
// hashes alike however its folders are separated.
uint64_t with_shown_separators(uint64_t word) {
  constexpr uint64_t lows = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t ones = 0x0101010101010101ull;
  const uint64_t differs = word ^ (ones * static_cast<unsigned char>(stored_name_separator));
  // The high bit of each byte that equals the separator, exactly.
  const uint64_t equal = ~(((differs & lows) + lows) | differs | lows);
  const auto flip = static_cast<unsigned char>(stored_name_separator ^ name_separator);
  return word ^ ((equal >> 7) * flip);
}

// A 64-bit hash of a name as it is shown ('/' for every '\\').
uint64_t name_hash(std::string_view name) { return hash_words(name, with_shown_separators); }

// A cheap key of a name as it is shown, from its length and its first and
// last eight bytes: most names of a table that are not wanted are told
// apart by it without hashing them whole.
uint64_t quick_key(std::string_view name) {
  uint64_t first = 0;
  uint64_t last = 0;
  const std::size_t size = name.size();
  std::memcpy(&first, name.data(), std::min<std::size_t>(8, size));
  if (size > 8) std::memcpy(&last, name.data() + size - 8, 8);
  const uint64_t key = with_shown_separators(first) * name_hash_multiplier ^
                       with_shown_separators(last) * 0xC2B2AE3D27D4EB4Full ^ size;
  return key ^ (key >> 31);
}

}  // namespace

uint32_t name_set::add(std::string_view name) {
  if (slots_.size() / 3 * 2 <= names_.size()) grow();
  const uint64_t hash = name_hash(name);
  for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    const uint32_t slot = slots_[at];
    if (slot == 0) break;
    const uint32_t number = number_in(slot);
    if (same_tag(slot, hash) && names_.spelled(number, name)) return number;
  }
  const auto number = static_cast<uint32_t>(names_.size());
  names_.append(names_.encode(name));
  place(number, hash);
  return number;
}

void name_set::grow() {
  // Twice as many, or (after resolve() let them go) enough for every name.
  std::size_t count = std::max<std::size_t>(64, slots_.size() * 2);
  while (count / 3 * 2 <= names_.size()) count *= 2;
  slots_.assign(count, 0);
  mask_ = slots_.size() - 1;
  // Each name is placed a few names after its slot is fetched, in order
  // still.
  std::array<uint64_t, lookahead> hashes;
  names_.for_each_text([&](uint32_t number, std::string_view name) {
    uint64_t& hash = hashes[number % lookahead];
    if (number >= lookahead) place(number - static_cast<uint32_t>(lookahead), hash);
    hash = name_hash(name);
    prefetch_for_reading(&slots_[hash & mask_]);
  });
  const auto names = static_cast<uint32_t>(names_.size());
  for (uint32_t number = names > lookahead ? names - lookahead : 0; number < names; ++number) {
    place(number, hashes[number % lookahead]);
  }
}

uint32_t name_set::slot_of(uint64_t hash, uint32_t number) const {
  // A name's number is below the slots' count, so it takes the bits of
  // mask_; the high half of the hash takes what is left.
  return static_cast<uint32_t>((hash >> 32) * (mask_ + 1) | (uint64_t{number} + 1));
}

bool name_set::same_tag(uint32_t slot, uint64_t hash) const {
  const auto tag_mask = static_cast<uint32_t>(~mask_);
  return ((slot ^ slot_of(hash, 0)) & tag_mask) == 0;
}

void name_set::place(uint32_t number, uint64_t hash) {
  for (uint64_t at = hash & mask_;; at = (at + 1) & mask_) {
    if (slots_[at] == 0) {
      slots_[at] = slot_of(hash, number);
      return;
    }
  }
}

void name_set::build_filter() {
  std::size_t bits = std::size_t{1} << 16;
  while (bits < names_.size() * 16) bits *= 2;
  filter_.assign(bits / 64, 0);
  filter_mask_ = bits - 1;
  names_.for_each_text([this](uint32_t, std::string_view name) {
    const uint64_t bit = quick_key(name) & filter_mask_;
    filter_[bit / 64] |= uint64_t{1} << (bit % 64);
  });
}

bool name_set::may_hold(std::string_view stored) const {
  const uint64_t bit = quick_key(stored) & filter_mask_;
  return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

void name_set::resolve(const archive& arch) {
  indices_.assign(names_.size(), -1);
  offsets_.assign(names_.size(), 0);
  sizes_.assign(names_.size(), 0);
  if (names_.empty()) return;
  // An earlier resolve() let the slots go.
  if (slots_.empty()) grow();
  std::size_t unresolved = names_.size();
  // Worth it only where most of the table's names are not wanted.
  const auto entries = static_cast<std::size_t>(std::max(arch.entry_count(), 0));
  const bool filtered = names_.size() * 8 < entries;
  if (filtered) build_filter();
  // The slots of a few entries ahead are fetched while the ones before are
  // looked up, in table order still: a lookup waits on memory otherwise.
  std::array<waiting_entry, lookahead> waiting;
  std::size_t first_waiting = 0;
  std::size_t waiting_count = 0;
  arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    if (filtered && !may_hold(entry.name)) return true;
    if (waiting_count == lookahead) {
      look_up(waiting[first_waiting], &unresolved);
      first_waiting = (first_waiting + 1) % lookahead;
      --waiting_count;
    }
    waiting_entry& next = waiting[(first_waiting + waiting_count) % lookahead];
    next.hash = name_hash(entry.name);
    next.name.assign(entry.name);
    next.index = entry.index;
    next.offset = entry.offset;
    next.size = entry.size;
    prefetch_for_reading(&slots_[next.hash & mask_]);
    ++waiting_count;
    return unresolved > 0;
  });
  for (; waiting_count > 0 && unresolved > 0; --waiting_count) {
    look_up(waiting[first_waiting], &unresolved);
    first_waiting = (first_waiting + 1) % lookahead;
  }
  filter_ = std::vector<uint64_t>();
  slots_ = std::vector<uint32_t>();
  mask_ = 0;
}

void name_set::look_up(const waiting_entry& entry, std::size_t* unresolved) {
  for (uint64_t at = entry.hash & mask_;; at = (at + 1) & mask_) {
    const uint32_t slot = slots_[at];
    if (slot == 0) break;
    const uint32_t number = number_in(slot);
    // A later entry of the same name is never the one found.
    if (!same_tag(slot, entry.hash) || indices_[number] != -1 ||
        !names_.shows_as(number, entry.name)) {
      continue;
    }
    indices_[number] = entry.index;
    offsets_[number] = entry.offset;
    sizes_[number] = entry.size;
    --*unresolved;
  }
}

void name_set::keep_names_and_offsets() {
  indices_ = std::vector<int32_t>();
  sizes_ = std::vector<uint64_t>();
}

}  // namespace vkz

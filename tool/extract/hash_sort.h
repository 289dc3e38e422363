// Sorting many 64-bit hashes with the machine's threads.
#pragma once

#include <cstdint>
#include <span>

namespace vkz {

// Sorts `hashes` in ascending order, in place: the values are spread into
// buckets by their top bits, and up to `threads` threads (this one among
// them) sort the buckets. Fast when the values are spread evenly, as hashes
// are, and correct for any values. With threads the system cannot start,
// this thread does what is left.
//
// The spreading is shared by the threads too when `room` holds as many
// values as `hashes` (its contents are lost); otherwise this thread spreads
// the values in place.
void sort_hashes(std::span<uint64_t> hashes, std::span<uint64_t> room, unsigned threads);
// As above, with room for a copy where the system has it.
void sort_hashes(std::span<uint64_t> hashes, unsigned threads);

}  // namespace vkz

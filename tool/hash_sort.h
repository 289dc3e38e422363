// Sorting many 64-bit hashes with the machine's threads.
#pragma once

#include <cstdint>
#include <span>

namespace vkz {

// Sorts `hashes` in ascending order, in place: one pass spreads them into
// buckets by their top bits, and up to `threads` threads (this one among
// them) sort the buckets. Takes no memory beyond a few KiB; fast when the
// values are spread evenly, as hashes are, and correct for any values. With
// threads the system cannot start, this thread sorts what is left.
void sort_hashes(std::span<uint64_t> hashes, unsigned threads);

}  // namespace vkz

// Memory pages: their size, and where in them a buffer that bytes pass
// through on their way from one file to another is best placed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vkz {

// The system hands file data over in pages of this many bytes, and the
// processor copies from one page to another fastest between like places.
constexpr std::size_t memory_page_size = 4096;

// A copy into memory just past the place its bytes come from in their page,
// by at most this much, runs at half speed or less: each store seems to the
// processor to overlap a load a page before it, and waits for it.
constexpr std::size_t slow_copy_distance = 256;

// The offset into a page-aligned buffer at which bytes read from
// `source_offset` of one file and written at `target_offset` of another are
// best put: where they will lie in the target's page, so that the write
// copies between like places; or half a page on, when that would put the
// read's copy just past its source.
inline std::size_t buffer_placement(uint64_t source_offset, uint64_t target_offset) {
  const auto at_target = static_cast<std::size_t>(target_offset % memory_page_size);
  // Unsigned wrap-around keeps this right: the page size divides 2^64.
  const auto ahead = static_cast<std::size_t>((target_offset - source_offset) % memory_page_size);
  if (ahead != 0 && ahead <= slow_copy_distance) {
    return (at_target + memory_page_size / 2) % memory_page_size;
  }
  return at_target;
}

// The first address at or after `memory` that begins a page.
inline unsigned char* page_aligned(unsigned char* memory) {
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  return memory + ((memory_page_size - address % memory_page_size) % memory_page_size);
}

}  // namespace vkz

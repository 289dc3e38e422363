// How far a long operation has come: the bytes and items (entries, values)
// done of their totals. The code doing the work adds to it from any thread;
// one printer reads it (tool/run/progress_meter.h). Work that is not watched is
// given nullptr and pays nothing.
#ifndef VKZ_BASE_PROGRESS_COUNTER_H_
#define VKZ_BASE_PROGRESS_COUNTER_H_

#include <atomic>
#include <cstdint>

namespace vkz {

struct progress_counter {
  std::atomic<uint64_t> total_bytes{0};
  std::atomic<uint64_t> total_items{0};
  std::atomic<uint64_t> done_bytes{0};
  std::atomic<uint64_t> done_items{0};

  // The totals, set by whoever knows them before the work starts.
  void set_totals(uint64_t bytes, uint64_t items) {
    total_bytes.store(bytes, std::memory_order_relaxed);
    total_items.store(items, std::memory_order_relaxed);
  }
  // More work found on the way, such as the values to write once a
  // comparison has found them.
  void add_totals(uint64_t bytes, uint64_t items) {
    if (bytes != 0) total_bytes.fetch_add(bytes, std::memory_order_relaxed);
    if (items != 0) total_items.fetch_add(items, std::memory_order_relaxed);
  }
  void add(uint64_t bytes, uint64_t items) {
    if (bytes != 0) done_bytes.fetch_add(bytes, std::memory_order_relaxed);
    if (items != 0) done_items.fetch_add(items, std::memory_order_relaxed);
  }
};

}  // namespace vkz

#endif  // VKZ_BASE_PROGRESS_COUNTER_H_

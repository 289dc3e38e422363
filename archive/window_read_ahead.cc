#include "archive/window_read_ahead.h"

#include <utility>

namespace vkz {
namespace {

// One byte read from each page brings the page in (and the system its
// neighbours with it).
constexpr std::size_t page_size = 4096;

void bring_in(const unsigned char* data, std::size_t size, const std::atomic<bool>& stopping) {
  const volatile unsigned char* bytes = data;
  for (std::size_t k = 0; k < size && !stopping.load(std::memory_order_relaxed); k += page_size) {
    static_cast<void>(bytes[k]);
  }
}

}  // namespace

void window_read_ahead::begin(const file& source, uint64_t start, std::size_t size) {
  stop();
  view_ = source.map_for_reading(start, size);
  if (view_.empty()) return;
  start_ = start;
  stopping_.store(false, std::memory_order_relaxed);
  const unsigned char* data = view_.data();
  // A thread the system refuses leaves the pages to the walk.
  static_cast<void>(thread_.start([this, data, size] { bring_in(data, size, stopping_); }));
}

mapped_view window_read_ahead::take(uint64_t start, std::size_t size) {
  stop();
  mapped_view taken = std::move(view_);
  view_ = mapped_view();
  if (taken.empty() || start != start_ || size != taken.size()) return mapped_view();
  return taken;
}

void window_read_ahead::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  thread_.join();
}

}  // namespace vkz

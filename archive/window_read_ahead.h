// The next window of a walk through a mapped file, made ready beforehand.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/platform.h"
#include "base/threads.h"

namespace vkz {

// Maps the part of a file that a walk will show next and brings its pages
// into the mapping on a thread of its own, while the walk goes through the
// part before: the walk then seldom waits on the system for a page. Without
// a mapping or a thread the walk only goes as it would have anyway.
class window_read_ahead {
 public:
  window_read_ahead() = default;
  window_read_ahead(const window_read_ahead&) = delete;
  window_read_ahead& operator=(const window_read_ahead&) = delete;
  ~window_read_ahead() { stop(); }

  // Maps [start, start + size) of `source` and starts bringing it in, in
  // place of whatever was ahead.
  void begin(const file& source, uint64_t start, std::size_t size);
  // The mapping begun, when it shows [start, start + size); empty otherwise.
  // Nothing is ahead afterwards.
  mapped_view take(uint64_t start, std::size_t size);

 private:
  // Stops the thread, which may still be bringing pages in, and waits for it.
  void stop();

  mapped_view view_;
  uint64_t start_ = 0;
  std::atomic<bool> stopping_{false};
  thread_group thread_;
};

}  // namespace vkz

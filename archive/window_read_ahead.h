// The next window of a walk through a mapped file, made ready beforehand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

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
  ~window_read_ahead();

  // Maps [start, start + size) of `source` and starts bringing it in, in
  // place of whatever was ahead.
  void begin(const file& source, uint64_t start, std::size_t size);
  // The mapping begun, when it shows `position` and reaches past `beyond`,
  // and where it starts; empty otherwise. Nothing is ahead afterwards.
  mapped_view take(uint64_t position, uint64_t beyond, uint64_t* start);

 private:
  // The thread: brings in each mapping it is given until it is told to end.
  void run();
  // Stops the thread bringing pages in, and waits until it has.
  void stop();

  mapped_view view_;
  uint64_t start_ = 0;
  bool thread_started_ = false;
  bool thread_refused_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  // Under lock_: the mapping the thread is to bring in, or is bringing in.
  bool busy_ = false;
  bool ending_ = false;
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::atomic<bool> stopping_{false};
  thread_group thread_;
};

}  // namespace vkz

/*
 * Reads a mapped range, one byte a page, on a single helper thread. begin() hands the range over
 * by setting busy_ under lock_, run() clears it once the reading ends or is cut short, and
 * changed_ signals both. begin(), take() and the destructor call stop() first, so view_ changes
 * only while the thread is idle.
 */
#include "archive/window_read_ahead.h"

#include <utility>

#include "base/page_placement.h"

namespace vkz {
namespace {

void bring_in(const unsigned char* data, std::size_t size, const std::atomic<bool>& stopping) {
  // Volatile, or the compiler could drop reads whose values go unused.
  const volatile unsigned char* bytes = data;
  // One byte read from each page brings the page in (and the system its
  // neighbours with it).
  for (std::size_t k = 0; k < size && !stopping.load(std::memory_order_relaxed);
       k += memory_page_size) {
    static_cast<void>(bytes[k]);
  }
}

}  // namespace

window_read_ahead::~window_read_ahead() {
  stop();
  {
    const std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void window_read_ahead::begin(const file& source, uint64_t start, std::size_t size) {
  stop();
  view_ = source.map_for_reading(start, size);
  if (view_.empty()) return;
  start_ = start;
  // One thread for the whole walk; one the system refuses leaves the pages
  // to the walk.
  if (!thread_started_ && !thread_refused_) {
    thread_started_ = thread_.start([this] { run(); });
    thread_refused_ = !thread_started_;
  }
  if (!thread_started_) return;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_.store(false, std::memory_order_relaxed);
    data_ = view_.data();
    size_ = view_.size();
    busy_ = true;
  }
  changed_.notify_all();
}

mapped_view window_read_ahead::take(uint64_t position, uint64_t beyond, uint64_t* start) {
  stop();
  mapped_view taken = std::move(view_);
  view_ = mapped_view();
  const uint64_t end = start_ + taken.size();
  // With start_ 4096 and 8192 bytes, end is 12288: a beyond of 12287 passes, 12288 does not. A
  // mapping refused here is dropped, not kept for a later call.
  if (taken.empty() || position < start_ || position >= end || beyond >= end) return mapped_view();
  *start = start_;
  return taken;
}

void window_read_ahead::run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return busy_ || ending_; });
    if (!busy_) return;
    const unsigned char* data = data_;
    const std::size_t size = size_;
    hold.unlock();
    bring_in(data, size, stopping_);
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void window_read_ahead::stop() {
  // Set before the wait, so that bring_in() quits at its next page instead of finishing the range.
  stopping_.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return !busy_; });
}

}  // namespace vkz

/*
 * Runs work on system threads and joins them. start() hands each thread a heap copy of its work,
 * which run_work frees on the new thread. run_on_threads joins its helpers before returning, so
 * they may refer to the caller's `work`.
 */
#include "base/threads.h"

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

#include "base/failure_seam.h"
#include "base/platform.h"

namespace vkz {
namespace {

void run_work(void* work) {
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
}

}  // namespace

std::size_t processor_count() {
  // hardware_concurrency() may return 0 when the count is unknown; at least 1 keeps helpers_for
  // from wrapping below zero.
  static const std::size_t count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

thread_group::thread_group() = default;

thread_group::~thread_group() { join(); }

bool thread_group::start(std::function<void()> work) {
  if (injected_failure(file_operation::start_thread)) return false;
  // Room first: a thread once started is always joined.
  threads_.reserve(threads_.size() + 1);
  auto* owned = new (std::nothrow) std::function<void()>(std::move(work));
  if (owned == nullptr) return false;
  system_thread* thread = start_system_thread(run_work, owned);
  if (thread == nullptr) {
    // No thread took the work over, so it is freed here.
    delete owned;
    return false;
  }
  threads_.push_back(thread);
  return true;
}

void thread_group::join() {
  for (system_thread* thread : threads_) join_system_thread(thread);
  threads_.clear();
}

void run_on_threads(std::size_t workers, const std::function<void(std::size_t)>& work) {
  thread_group helpers;
  // Ends at the first refusal: with 4 workers and the second start refused, only 0 and 1 run.
  for (std::size_t w = 1; w < workers && helpers.start([&work, w] { work(w); }); ++w) {
  }
  work(0);
  helpers.join();
}

}  // namespace vkz

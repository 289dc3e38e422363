// Worker threads that are started without exceptions: a thread the system
// cannot start (a process limit, no memory for its stack) is a false, and the
// run goes on with the threads it has.
#ifndef VKZ_BASE_THREADS_H_
#define VKZ_BASE_THREADS_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace vkz {

struct system_thread;  // base/platform.h

class thread_group {
 public:
  thread_group();
  thread_group(const thread_group&) = delete;
  thread_group& operator=(const thread_group&) = delete;
  // Waits for every thread started.
  ~thread_group();

  // Starts a thread that runs `work`; false if the system refused it.
  bool start(std::function<void()> work);
  std::size_t size() const { return threads_.size(); }
  // Waits for every thread started so far.
  void join();

 private:
  std::vector<system_thread*> threads_;
};

// The processors the system reports, at least 1.
std::size_t processor_count();
// Up to `wanted` threads side by side, the caller's own among them: no more
// than there are processors to run them.
inline std::size_t threads_for(std::size_t wanted) {
  return std::min(wanted, processor_count());
}
// Up to `wanted` helpers beside the caller's own thread; none on one
// processor.
inline std::size_t helpers_for(std::size_t wanted) {
  return std::min(wanted, processor_count() - 1);
}

// Runs `work(worker)` for each worker number below `workers`, side by side,
// this thread taking number 0. A worker the system cannot start is left out,
// so `work` must share its work out (from one counter, say) rather than count
// on every worker running.
void run_on_threads(std::size_t workers, const std::function<void(std::size_t)>& work);

// Runs `work(item)` for every item below `count` on up to `workers` threads
// (this one among them), each taking the next item left, so that every item
// is done whichever workers the system starts.
template <typename item_work>
void share_out(std::size_t count, std::size_t workers, const item_work& work) {
  std::atomic<std::size_t> next{0};
  run_on_threads(std::min(workers, count), [&](std::size_t) {
    for (std::size_t item = next++; item < count; item = next++) work(item);
  });
}

}  // namespace vkz

#endif  // VKZ_BASE_THREADS_H_

#include "base/threads.h"

#include <memory>
#include <new>

#include "base/failure_seam.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vkz {
namespace {

#ifdef _WIN32
DWORD WINAPI run_work(void* work) {
#else
void* run_work(void* work) {
#endif
  const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return 0;
}

}  // namespace

struct thread_group::started {
#ifdef _WIN32
  HANDLE handle = nullptr;
#else
  pthread_t handle{};
#endif
};

thread_group::thread_group() = default;

thread_group::~thread_group() { join(); }

bool thread_group::start(std::function<void()> work) {
  if (injected_failure(file_operation::start_thread)) return false;
  std::unique_ptr<started> thread(new (std::nothrow) started);
  auto* owned = new (std::nothrow) std::function<void()>(std::move(work));
  if (thread == nullptr || owned == nullptr) {
    delete owned;
    return false;
  }
#ifdef _WIN32
  thread->handle = CreateThread(nullptr, 0, run_work, owned, 0, nullptr);
  const bool running = thread->handle != nullptr;
#else
  const bool running = pthread_create(&thread->handle, nullptr, run_work, owned) == 0;
#endif
  if (!running) {
    delete owned;
    return false;
  }
  threads_.push_back(std::move(thread));
  return true;
}

void thread_group::join() {
  for (const std::unique_ptr<started>& thread : threads_) {
#ifdef _WIN32
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
#else
    pthread_join(thread->handle, nullptr);
#endif
  }
  threads_.clear();
}

}  // namespace vkz

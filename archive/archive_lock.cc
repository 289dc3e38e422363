#include "archive/archive_lock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/report.h"
#include "base/temporary_files.h"
#include "base/threads.h"

namespace vkz {

bool archive_lock::wait_for(file& handle, kind how) {
  // A lock that is free is taken at once, without a notice to start.
  const file::lock_attempt attempt =
      how == kind::shared ? handle.try_lock_shared() : handle.try_lock_exclusive();
  if (attempt == file::lock_attempt::locked) return true;
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  // A notice that cannot be started leaves the wait silent, nothing more.
  thread_group notice;
  notice.start([&] {
    leave_interrupts_to_other_threads();
    std::unique_lock<std::mutex> hold(mutex);
    if (!changed.wait_for(hold, std::chrono::seconds(1), [&] { return locked; })) {
      buffer_sink notice;
      notice << report{report::kind::waiting_for_lock};
      print_error_text(notice.text());
    }
  });
  const bool taken = how == kind::shared ? handle.lock_shared() : handle.lock_exclusive();
  {
    const std::lock_guard<std::mutex> hold(mutex);
    locked = true;
  }
  changed.notify_all();
  notice.join();
  return taken;
}

bool archive_lock::acquire(const file& main_file, const std::string& main_name, kind how,
                           message_sink& out) {
  // A handle of its own, so that the lock outlives the reader's, which the
  // archive may close to make room for others.
  locked_ = main_file.duplicate();
  if (locked_.is_open() && wait_for(locked_, how)) return true;
  locked_ = file();
  out << report{report::kind::archive_unlockable, main_name};
  return false;
}

}  // namespace vkz

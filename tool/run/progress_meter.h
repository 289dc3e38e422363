// The progress of a long command on standard error, never on standard
// output, which scripts read. One printer thread reads a progress_counter
// that the workers add to. On a terminal one line is rewritten in place
// ('\r'; base/messages.h show_in_place, which every other line written to
// a terminal clears first) at most ten times a second, once the totals are
// known: the bytes done of the total, the
// percent, the items (entries, values) done of theirs, the rate and the time
// left. Otherwise a plain line is printed each time another tenth of the
// work is done, at most one a second. The last line, printed by finish(),
// has the bytes and items done and the time taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/messages.h"
#include "base/progress_counter.h"
#include "base/threads.h"

namespace vkz {

class progress_meter {
 public:
  // Watches `counter`, whose items are called `items` ("entries"). Without a
  // printer thread (the system refused it) only the last line is printed.
  progress_meter(const progress_counter& counter, const char* items);
  progress_meter(const progress_meter&) = delete;
  progress_meter& operator=(const progress_meter&) = delete;
  ~progress_meter() { finish(); }

  // Stops the printer and prints the last line; later calls do nothing.
  void finish();

 private:
  using clock = std::chrono::steady_clock;
  void watch();
  // The line for what is done now; `last` for the one finish() prints.
  std::string line(bool last) const;

  const progress_counter& counter_;
  const char* const items_;
  const bool terminal_;
  const clock::time_point start_;
  output_sink& errors_;  // standard error
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  bool finished_ = false;
  thread_group printer_;
};

// A counter, and its meter when progress is asked for.
class optional_progress {
 public:
  optional_progress(bool shown, const char* items) {
    if (shown) meter_.emplace(counter_, items);
  }
  // What the work adds to; nullptr when nobody watches.
  progress_counter* counter() { return meter_ ? &counter_ : nullptr; }
  void finish() {
    if (meter_) meter_->finish();
  }

 private:
  progress_counter counter_;
  std::optional<progress_meter> meter_;
};

}  // namespace vkz


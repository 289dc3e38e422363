/*
 * Shows on standard error how far a long job has come. The constructor starts a thread that wakes
 * at a fixed interval, formats the shared counter's figures and writes them; the mutex covers the
 * two stop flags, not the counter. finish() ends and joins that thread before it writes the
 * closing line, so the meter's own lines never overlap. The destructor calls finish() too, so the
 * counter has to outlive the meter.
 */
#include "tool/run/progress_meter.h"

#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/temporary_files.h"
#include "base/terminal.h"

namespace vkz {
namespace {

constexpr std::chrono::milliseconds terminal_interval{100};
constexpr std::chrono::milliseconds plain_interval{1000};

// "512 B", "1.5 KiB", "6.0 GiB".
std::string size_text(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in EiB. 1536 is divided once and gives "1.5 KiB".
  while (bytes >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// Whole percents, rounded down: 100 only when everything is done.
unsigned percent(uint64_t done, uint64_t total) {
  // A total of 0 counts as finished, which also keeps the division below from dividing by zero.
  if (total == 0 || done >= total) return 100;
  return static_cast<unsigned>(std::floor(100.0 * static_cast<double>(done) /
                                          static_cast<double>(total)));
}

}  // namespace

progress_meter::progress_meter(const progress_counter& counter, const char* items)
    : counter_(counter),
      items_(items),
      terminal_(standard_error_is_terminal()),
      start_(clock::now()),
      errors_(standard_error()) {
  // Started last, because watch() reads the members set above from another thread.
  printer_.start([this] { watch(); });
}

std::string progress_meter::line(bool last) const {
  // Four separate relaxed loads: workers may add between them, so the figures can be from slightly
  // different moments. They are only displayed.
  const uint64_t done = counter_.done_bytes.load(std::memory_order_relaxed);
  const uint64_t total = counter_.total_bytes.load(std::memory_order_relaxed);
  const uint64_t items_done = counter_.done_items.load(std::memory_order_relaxed);
  const uint64_t items_total = counter_.total_items.load(std::memory_order_relaxed);
  const double seconds = std::chrono::duration<double>(clock::now() - start_).count();
  char text[256];
  int length = std::snprintf(text, sizeof text,
                             "progress: %s of %s (%u%%), %" PRIu64 " of %" PRIu64 " %s",
                             size_text(static_cast<double>(done)).c_str(),
                             size_text(static_cast<double>(total)).c_str(), percent(done, total),
                             items_done, items_total, items_);
  std::string result(text, static_cast<std::size_t>(std::max(length, 0)));
  if (last) {
    length = std::snprintf(text, sizeof text, " in %.1f s", seconds);
  } else if (seconds > 0 && done > 0) {
    // The average since the meter was made, not the current speed: 100 MiB of 400 MiB in 10 s
    // gives 10 MiB/s and 30 s left. The branch needs some bytes done, or the rate would be 0 and
    // the division below meaningless.
    const double rate = static_cast<double>(done) / seconds;
    const double left = done < total ? static_cast<double>(total - done) / rate : 0;
    length = std::snprintf(text, sizeof text, ", %s/s, %.0f s left", size_text(rate).c_str(),
                           std::ceil(left));
  } else {
    length = 0;
  }
  result.append(text, static_cast<std::size_t>(std::max(length, 0)));
  return result;
}

void progress_meter::watch() {
  leave_interrupts_to_other_threads();
  const std::chrono::milliseconds interval = terminal_ ? terminal_interval : plain_interval;
  unsigned tenths_shown = 0;
  std::unique_lock<std::mutex> hold(mutex_);
  // The wait releases the mutex and takes it back before the body runs. As the predicate is tested
  // before waiting, a stop set earlier is not missed.
  while (!stop_.wait_for(hold, interval, [this] { return stopping_; })) {
    // Nothing is shown before the work is measured: not "0 B of 0 B".
    if (counter_.total_bytes.load(std::memory_order_relaxed) == 0 &&
        counter_.total_items.load(std::memory_order_relaxed) == 0) {
      continue;
    }
    if (terminal_) {
      show_in_place(line(false));
      continue;
    }
    // 37% is tenth 3. A jump from 12% to 47% prints one line, not three. With items but no bytes
    // to count, percent() gives 100 and no line is printed here.
    const unsigned tenths = percent(counter_.done_bytes.load(std::memory_order_relaxed),
                                    counter_.total_bytes.load(std::memory_order_relaxed)) /
                            10;
    // The last tenth is the last line's.
    if (tenths <= tenths_shown || tenths >= 10) continue;
    tenths_shown = tenths;
    errors_ << line(false) << '\n';
    errors_.flush();
  }
}

void progress_meter::finish() {
  {
    // The lock ends with this block: the printer needs the mutex to leave its wait, so joining
    // while holding it would deadlock.
    std::lock_guard<std::mutex> hold(mutex_);
    if (finished_) return;
    finished_ = true;
    stopping_ = true;
  }
  stop_.notify_all();
  printer_.join();
  const std::string last = line(true);
  if (terminal_) {
    end_in_place(last);
    return;
  }
  errors_ << last << '\n';
  errors_.flush();
}

}  // namespace vkz

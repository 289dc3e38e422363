#include "tool/extract/entry_workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "base/temporary_files.h"
#include "base/threads.h"

namespace vkz {
namespace {

// The most workers extract_all starts by default, and the most entries the
// workers may run ahead of the printing of their lines (more for large
// batches: 32 of them).
constexpr unsigned default_job_limit = 8;
constexpr std::size_t fewest_entries_ahead = 16384;
// A worker's batch: at most a thousandth of the list's entries, between
// these two counts, and no more once they hold worker_batch_bytes.
constexpr std::size_t fewest_batch_entries = 256;
constexpr std::size_t most_batch_entries = 2048;
// The batches done or under way whose lines are not out yet, at most: enough
// that the other workers go on with the small entries after a big one for as
// long as it takes, where each batch holds 1 MiB at most.
constexpr std::size_t batches_ahead = 1024;
// The bytes at which a worker's batch takes no more entries.
constexpr uint64_t worker_batch_bytes = uint64_t{1} << 20;

// Workers take the listed entries in order, a batch of neighbours at a time:
// up to batch_entries_ of them, fewer once they hold worker_batch_bytes, so
// that a table of tiny entries costs one claim and one hand-over per batch
// rather than per entry, while a big entry is a batch of its own. Each
// batch's lines are printed once every earlier batch's lines are out.
class parallel_entries {
 public:
  // `terminal`: the lines go to a sink that reaches one.
  parallel_entries(const archive& arch, const entry_task& task, entry_list entries,
                   bool terminal)
      : arch_(arch),
        terminal_(terminal),
        task_(task),
        entries_(entries),
        count_(entries.size()),
        // Batches grow with the list, so that millions of tiny entries do
        // not cost a hand-over for every few hundred, while a small list
        // still spreads over the workers.
        batch_entries_(
            std::clamp(count_ / 1024, fewest_batch_entries, most_batch_entries)),
        entries_ahead_(std::max(fewest_entries_ahead, batch_entries_ * 32)),
        slots_(std::clamp<std::size_t>(count_, 1, batches_ahead)),
        window_bytes_((count_ + window_entries - 1) / window_entries) {}

  // Runs on each worker until no entry is left.
  void work() {
    leave_interrupts_to_other_threads();
    std::vector<unsigned char> buffer;
    buffer_sink lines(terminal_);
    for (;;) {
      measure_windows_ahead();
      std::size_t batch = 0;
      std::size_t first = 0;
      std::size_t end = 0;
      if (!claim(&batch, &first, &end)) return;
      lines.clear();
      unsigned outcome = 0;
      for (std::size_t listed = first; listed < end; ++listed) {
        outcome |= task_(entries_[listed], buffer, lines);
      }
      std::lock_guard<std::mutex> hold(mutex_);
      slot& result = slots_[batch % slots_.size()];
      result.lines.swap(lines);
      result.outcome = outcome;
      result.done = true;
      if (batch == printed_batches_) batch_done_.notify_one();
    }
  }

  // Prints every batch's lines in table order as they are done; the outcome
  // bits of every entry together.
  unsigned print(message_sink& out) {
    unsigned outcome = 0;
    buffer_sink lines;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        if (printed_ >= count_) break;
        slot& result = slots_[printed_batches_ % slots_.size()];
        batch_done_.wait(hold, [&] { return result.done; });
        lines.swap(result.lines);
        outcome |= result.outcome;
        result.done = false;
        printed_ += result.entries;
        ++printed_batches_;
        if (waiting_workers_ > 0) room_made_.notify_all();
      }
      out << lines.text();
      // A batch's lines wait in a slot only while they cannot be printed:
      // slots keep no memory once their lines are out.
      lines.release();
    }
    return outcome;
  }

 private:
  struct slot {
    buffer_sink lines;
    std::size_t entries = 0;
    unsigned outcome = 0;
    bool done = false;
  };

  // The next batch: its number and its places [first, end) in entries_;
  // false when no entry is left. Waits while the workers are entries_ahead_
  // entries ahead of the printing, or every slot is taken.
  bool claim(std::size_t* batch, std::size_t* first, std::size_t* end) {
    std::unique_lock<std::mutex> hold(mutex_);
    while (next_ < count_ && (next_ - printed_ >= entries_ahead_ ||
                              claimed_batches_ - printed_batches_ >= slots_.size())) {
      ++waiting_workers_;
      room_made_.wait(hold);
      --waiting_workers_;
    }
    if (next_ >= count_) return false;
    *batch = claimed_batches_++;
    *first = next_;
    const std::size_t room = entries_ahead_ - (next_ - printed_);
    const std::size_t limit = std::min(count_, next_ + std::min(batch_entries_, room));
    if (measured_below_byte_limit(next_, limit)) {
      next_ = limit;
    } else {
      uint64_t bytes = 0;
      do {
        bytes += arch_.entry_size(entries_[next_++]);
      } while (next_ < limit && bytes < worker_batch_bytes);
    }
    *end = next_;
    slots_[*batch % slots_.size()].entries = *end - *first;
    return true;
  }

  // Sums the sizes of the next windows of the list that no worker has
  // measured yet, outside the lock: two a batch, so that the measured
  // windows soon run ahead of the claims.
  void measure_windows_ahead() {
    for (int k = 0; k < 2; ++k) {
      const std::size_t window = next_window_++;
      if (window >= window_bytes_.size()) return;
      const std::size_t end = std::min(count_, (window + 1) * window_entries);
      uint64_t bytes = 0;
      for (std::size_t i = window * window_entries; i < end && bytes < worker_batch_bytes; ++i) {
        const uint64_t size = arch_.entry_size(entries_[i]);
        bytes = size >= worker_batch_bytes - bytes ? worker_batch_bytes : bytes + size;
      }
      window_bytes_[window] = bytes + 1;
    }
  }

  // Whether the entries [first, end) are known to hold fewer than
  // worker_batch_bytes together: the windows they lie in are measured, and
  // hold fewer. Their sizes then need not be read one by one.
  bool measured_below_byte_limit(std::size_t first, std::size_t end) const {
    uint64_t bytes = 0;
    for (std::size_t window = first / window_entries; window <= (end - 1) / window_entries;
         ++window) {
      const uint64_t measured = window_bytes_[window];
      if (measured == 0) return false;
      bytes += measured - 1;
    }
    return bytes < worker_batch_bytes;
  }

  const archive& arch_;
  const bool terminal_;
  const entry_task& task_;
  const entry_list entries_;
  const std::size_t count_;
  const std::size_t batch_entries_;
  const std::size_t entries_ahead_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable batch_done_;  // the printer's: the batch it waits for is done
  std::condition_variable room_made_;   // the workers': the printer freed room
  std::size_t waiting_workers_ = 0;
  std::size_t next_ = 0;     // the place in entries_ of the next entry a worker takes
  std::size_t printed_ = 0;  // the entries whose lines are out
  std::size_t claimed_batches_ = 0;
  std::size_t printed_batches_ = 0;
  // The bytes of each window of window_entries listed entries,
  // worker_batch_bytes where they reach it, plus one; 0 until a worker has measured it.
  static constexpr std::size_t window_entries = most_batch_entries;
  std::vector<std::atomic<uint64_t>> window_bytes_;
  std::atomic<std::size_t> next_window_{0};
};

}  // namespace

selected_entries::selected_entries(const archive& arch, name_selection& selection, bool picks,
                                   unsigned threads) {
  if (!picks) {
    number_all(static_cast<std::size_t>(arch.entry_count()), threads);
    return;
  }
  for (int32_t index = 0; index < arch.entry_count(); ++index) {
    if (selection.selects(arch.entry_name(index))) picked_.push_back(index);
  }
  list_ = picked_;
}

// Without patterns, every entry: the numbers written a slice at a time on up
// to `threads` threads, into memory nothing wrote before them.
void selected_entries::number_all(std::size_t count, unsigned threads) {
  constexpr std::size_t slice = std::size_t{1} << 16;
  all_ = std::make_unique_for_overwrite<int32_t[]>(count);
  const std::size_t slices = (count + slice - 1) / slice;
  share_out(slices, threads, [&](std::size_t s) {
    std::iota(all_.get() + s * slice, all_.get() + std::min(count, (s + 1) * slice),
              static_cast<int32_t>(s * slice));
  });
  list_ = entry_list(all_.get(), count);
}

unsigned job_count(const command_settings& settings) {
  if (settings.jobs != 0) return settings.jobs;
  return static_cast<unsigned>(threads_for(default_job_limit));
}

unsigned run_one_at_a_time(entry_list entries, const entry_task& task,
                           std::vector<unsigned char>& buffer, message_sink& out) {
  unsigned outcome = 0;
  for (const int32_t index : entries) outcome |= task(index, buffer, out);
  return outcome;
}

unsigned run_on_workers(const archive& arch, entry_list entries, unsigned jobs,
                        const entry_task& task, std::vector<unsigned char>& caller_buffer,
                        message_sink& out) {
  parallel_entries run(arch, task, entries, out.reaches_terminal());
  // A worker the system cannot start leaves fewer workers; with none, the
  // run is done one entry at a time on this thread.
  thread_group workers;
  for (unsigned i = 0; i < jobs && workers.start([&run] { run.work(); }); ++i) {
  }
  if (workers.size() == 0) return run_one_at_a_time(entries, task, caller_buffer, out);
  const unsigned outcome = run.print(out);
  workers.join();
  return outcome;
}

}  // namespace vkz

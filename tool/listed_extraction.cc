#include "tool/listed_extraction.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/temporary_files.h"
#include "base/threads.h"
#include "tool/name_display.h"
#include "tool/shared_copy.h"

namespace vkz {
namespace {

// The most entries the workers may run ahead of the printing of their lines
// (more for large batches: 32 of them).
constexpr std::size_t fewest_entries_ahead = 16384;
// A worker's batch: at most a thousandth of the list's entries, between
// these two counts, and no more once they hold batch_bytes.
constexpr std::size_t fewest_batch_entries = 256;
constexpr std::size_t most_batch_entries = 2048;
// The batches done or under way whose lines are not out yet, at most.
constexpr std::size_t batches_ahead = 64;
constexpr uint64_t batch_bytes = uint64_t{1} << 20;

// Extracts entry `index` as extract_all does, its lines to `out`. False if
// the entry failed.
bool extract_listed(const archive& arch, entry_extraction& run, int32_t index,
                    std::vector<unsigned char>& buffer, const name_lines& names,
                    message_sink& out, entry_copier* copier = nullptr) {
  const extraction_result result = run.extract(index, buffer, out, copier);
  // The name completes the line of a failed write, as it always has; the
  // other failures have said all there is.
  if (result == extraction_result::saved || result == extraction_result::unwritable) {
    if (!names.quiet) {
      std::string shown;
      append_displayed_name(shown, arch.entry_name(index), names.escape);
      out << shown;
    }
    if (!names.quiet || result == extraction_result::unwritable) out << '\n';
  }
  return result == extraction_result::saved;
}

// Workers take the listed entries in order, a batch of neighbours at a time:
// up to batch_entries_ of them, fewer once they hold batch_bytes, so that a
// table of tiny entries costs one claim and one hand-over per batch rather
// than per entry, while a big entry is a batch of its own. Each batch's lines
// are printed once every earlier batch's lines are out.
//
// A worker whose entry is large enough shares its copy (tool/shared_copy.h):
// workers that find no batch to take copy its pieces, and until the last
// batch is done a worker with nothing left to take waits for such pieces
// rather than end.
class parallel_extraction : private entry_copier {
 public:
  // For at most `workers` workers.
  parallel_extraction(const archive& arch, entry_extraction& run, entry_list entries,
                      const name_lines& names, unsigned workers)
      : arch_(arch),
        run_(run),
        names_(names),
        entries_(entries),
        count_(entries.size()),
        // Batches grow with the list, so that millions of tiny entries do
        // not cost a hand-over for every few hundred, while a small list
        // still spreads over the workers.
        batch_entries_(
            std::clamp(count_ / 1024, fewest_batch_entries, most_batch_entries)),
        entries_ahead_(std::max(fewest_entries_ahead, batch_entries_ * 32)),
        slots_(batches_ahead),
        window_bytes_((count_ + window_entries - 1) / window_entries) {
    // A worker shares one copy at a time: the list never grows on a worker.
    shared_copies_.reserve(workers);
  }

  // Runs on each worker until no entry is left.
  void work() {
    leave_interrupts_to_other_threads();
    std::vector<unsigned char> buffer;
    buffer_sink lines;
    for (;;) {
      measure_windows_ahead();
      task next;
      if (!claim(&next)) return;
      if (next.shared != nullptr) {
        copy_piece(*next.shared, next.piece, buffer);
        continue;
      }
      lines.clear();
      bool all_saved = true;
      for (std::size_t listed = next.first; listed < next.end; ++listed) {
        if (!extract_listed(arch_, run_, entries_[listed], buffer, names_, lines, this)) {
          all_saved = false;
        }
      }
      std::lock_guard<std::mutex> hold(mutex_);
      slot& result = slots_[next.batch % slots_.size()];
      result.lines.swap(lines);
      result.failed = !all_saved;
      result.done = true;
      if (next.batch == printed_batches_) batch_done_.notify_one();
      // Workers that found nothing left to take wait for the last batch.
      if (--unfinished_batches_ == 0 && next_ >= count_ && waiting_workers_ > 0) {
        room_made_.notify_all();
      }
    }
  }

  // Prints every batch's lines in table order as they are done; false if
  // any entry failed.
  bool print(message_sink& out) {
    bool all_saved = true;
    buffer_sink lines;
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        if (printed_ >= count_) break;
        slot& result = slots_[printed_batches_ % slots_.size()];
        batch_done_.wait(hold, [&] { return result.done; });
        lines.swap(result.lines);
        if (result.failed) all_saved = false;
        result.done = false;
        printed_ += result.entries;
        ++printed_batches_;
        if (waiting_workers_ > 0) room_made_.notify_all();
      }
      out << lines.text();
    }
    return all_saved;
  }

 private:
  struct slot {
    buffer_sink lines;
    std::size_t entries = 0;
    bool failed = false;
    bool done = false;
  };

  // A worker's next work: a piece of a shared copy, or else batch number
  // `batch`, the places [first, end) in entries_.
  struct task {
    shared_copy* shared = nullptr;
    std::size_t piece = 0;
    std::size_t batch = 0;
    std::size_t first = 0;
    std::size_t end = 0;
  };

  // The next task; false when no entry is left and no batch is under way.
  // A batch while one may be taken; else a piece to copy; else waits, while
  // the workers are entries_ahead_ entries ahead of the printing or every
  // slot is taken, or until the last batch is done. Pieces come after
  // batches because a file system may take one writer of a file at a time
  // (on ext4, eight writers of one file were no faster than one): helpers
  // then only wait on each other, where a file of their own goes as fast.
  bool claim(task* next) {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      if (next_ < count_ && next_ - printed_ < entries_ahead_ &&
          claimed_batches_ - printed_batches_ < slots_.size()) {
        break;
      }
      if (take_piece(next)) return true;
      if (next_ >= count_ && unfinished_batches_ == 0) return false;
      ++waiting_workers_;
      room_made_.wait(hold);
      --waiting_workers_;
    }
    next->batch = claimed_batches_++;
    ++unfinished_batches_;
    next->first = next_;
    const std::size_t room = entries_ahead_ - (next_ - printed_);
    const std::size_t limit = std::min(count_, next_ + std::min(batch_entries_, room));
    if (measured_below_batch_bytes(next_, limit)) {
      next_ = limit;
    } else {
      uint64_t bytes = 0;
      do {
        bytes += arch_.entry_size(entries_[next_++]);
      } while (next_ < limit && bytes < batch_bytes);
    }
    next->end = next_;
    slots_[next->batch % slots_.size()].entries = next->end - next->first;
    return true;
  }

  // Under the lock: a piece of the first shared copy that has one left.
  bool take_piece(task* next) {
    const auto taken = std::find_if(
        shared_copies_.begin(), shared_copies_.end(),
        [next](shared_copy* shared) { return shared->take(&next->piece); });
    if (taken == shared_copies_.end()) return false;
    next->shared = *taken;
    return true;
  }

  void copy_piece(shared_copy& shared, std::size_t piece, std::vector<unsigned char>& buffer) {
    const archive::copy_result result = shared.copy(piece, buffer);
    std::lock_guard<std::mutex> hold(mutex_);
    shared.settle(piece, result);
    if (shared.finished()) copy_finished_.notify_all();
  }

  // The copy of every entry the workers extract: a big one is shared, and
  // the worker that extracts it copies pieces too, until all are done.
  archive::copy_result copy(uint64_t offset, uint64_t length, file& out,
                            std::vector<unsigned char>& buffer,
                            progress_counter* progress) override {
    if (!shared_copy::shares(length)) {
      return arch_.copy_range(offset, length, out, 0, buffer, progress);
    }
    shared_copy shared(arch_, offset, length, out, progress);
    std::unique_lock<std::mutex> hold(mutex_);
    shared_copies_.push_back(&shared);
    if (waiting_workers_ > 0) room_made_.notify_all();
    std::size_t piece = 0;
    while (shared.take(&piece)) {
      hold.unlock();
      copy_piece(shared, piece, buffer);
      hold.lock();
    }
    copy_finished_.wait(hold, [&] { return shared.finished(); });
    shared_copies_.erase(std::find(shared_copies_.begin(), shared_copies_.end(), &shared));
    return shared.result();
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
      for (std::size_t i = window * window_entries; i < end && bytes < batch_bytes; ++i) {
        const uint64_t size = arch_.entry_size(entries_[i]);
        bytes = size >= batch_bytes - bytes ? batch_bytes : bytes + size;
      }
      window_bytes_[window] = bytes + 1;
    }
  }

  // Whether the entries [first, end) are known to hold fewer than
  // batch_bytes together: the windows they lie in are measured, and hold
  // fewer. Their sizes then need not be read one by one.
  bool measured_below_batch_bytes(std::size_t first, std::size_t end) const {
    uint64_t bytes = 0;
    for (std::size_t window = first / window_entries; window <= (end - 1) / window_entries;
         ++window) {
      const uint64_t measured = window_bytes_[window];
      if (measured == 0) return false;
      bytes += measured - 1;
    }
    return bytes < batch_bytes;
  }

  const archive& arch_;
  entry_extraction& run_;
  const name_lines names_;
  const entry_list entries_;
  const std::size_t count_;
  const std::size_t batch_entries_;
  const std::size_t entries_ahead_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable batch_done_;  // the printer's: the batch it waits for is done
  std::condition_variable room_made_;   // the workers': room freed, pieces or the end
  std::condition_variable copy_finished_;  // a shared copy's worker's: its pieces are done
  std::size_t waiting_workers_ = 0;
  std::size_t next_ = 0;     // the place in entries_ of the next entry a worker takes
  std::size_t printed_ = 0;  // the entries whose lines are out
  std::size_t claimed_batches_ = 0;
  std::size_t printed_batches_ = 0;
  std::size_t unfinished_batches_ = 0;  // claimed, their lines not yet in their slot
  // The copies being shared, in the order they began: at most one a worker.
  std::vector<shared_copy*> shared_copies_;
  // The bytes of each window of window_entries listed entries, batch_bytes
  // where they reach it, plus one; 0 until a worker has measured it.
  static constexpr std::size_t window_entries = most_batch_entries;
  std::vector<std::atomic<uint64_t>> window_bytes_;
  std::atomic<std::size_t> next_window_{0};
};

}  // namespace

bool extract_one_at_a_time(const archive& arch, entry_extraction& run, entry_list entries,
                           const name_lines& names, std::vector<unsigned char>& buffer,
                           message_sink& out) {
  bool all_saved = true;
  for (const int32_t index : entries) {
    if (!extract_listed(arch, run, index, buffer, names, out)) all_saved = false;
  }
  return all_saved;
}

bool extract_in_parallel(const archive& arch, entry_extraction& run, entry_list entries,
                         unsigned jobs, const name_lines& names,
                         std::vector<unsigned char>& caller_buffer, message_sink& out) {
  parallel_extraction extraction(arch, run, entries, names, jobs);
  // A worker the system cannot start leaves fewer workers; with none, the
  // run is done one entry at a time on this thread.
  thread_group workers;
  for (unsigned i = 0; i < jobs && workers.start([&extraction] { extraction.work(); }); ++i) {
  }
  if (workers.size() == 0) {
    return extract_one_at_a_time(arch, run, entries, names, caller_buffer, out);
  }
  const bool all_saved = extraction.print(out);
  workers.join();
  return all_saved;
}

}  // namespace vkz

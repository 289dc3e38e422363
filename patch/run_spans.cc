/*
 * Puts small runs in offset order and cuts them into spans, without storing the spans. plan checks
 * the limits, settles the order, then walks every span once through next to find the longest, and
 * rewinds so the caller starts at the first. next rebuilds each span from the cursor next_first_;
 * after a refused plan ordered_ is 0, so it ends at once.
 */
#include "patch/run_spans.h"

#include <algorithm>

#include "patch/batch_writer.h"

namespace vkz {
bool run_spans::plan(const archive& arch, const patch_runs& runs) {
  order_.clear();
  first_window_.clear();
  ordered_ = 0;
  windows_ = 0;
  longest_span_ = 0;
  next_first_ = 0;
  // A single run has no neighbour to share a span with, and run indices are kept in 32 bits.
  if (runs.size() < 2 || runs.size() > UINT32_MAX) return false;
  one_window_each_ = true;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const uint64_t length = runs.at(r).length;
    if (length > small_run_bytes) return false;
    windows_ += window_count(length);
    one_window_each_ = one_window_each_ && window_count(length) == 1;
  }
  // This cap also lets the window indices below fit in 32 bits.
  if (windows_ > most_windows) return false;
  arch_ = &arch;
  runs_ = &runs;
  if (!one_window_each_) {
    first_window_.reserve(runs.size());
    uint64_t window = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      first_window_.push_back(static_cast<uint32_t>(window));
      window += window_count(runs.at(r).length);
    }
  }
  order_runs();
  span planned;
  while (next(&planned)) {
    if (planned.end - planned.begin > largest_span) {
      order_.clear();
      ordered_ = 0;
      return false;
    }
    longest_span_ = std::max(longest_span_, static_cast<std::size_t>(planned.end - planned.begin));
  }
  rewind();
  return true;
}

void run_spans::order_runs() {
  // Runs without a byte are left out of the order, so it is the runs' own
  // only when none is empty.
  const patch_runs& runs = *runs_;
  patch_run before = runs.at(0);
  in_offset_order_ = before.length > 0;
  for (std::size_t r = 1; in_offset_order_ && r < runs.size(); ++r) {
    const patch_run run = runs.at(r);
    // Equal offsets count as ordered, since order_by_offset keeps such runs in their own order
    // too.
    in_offset_order_ = run.length > 0 && before.offset <= run.offset;
    before = run;
  }
  if (in_offset_order_) {
    ordered_ = runs.size();
    return;
  }
  order_by_offset(runs, &order_);
  ordered_ = order_.size();
}

bool run_spans::next(span* out) {
  if (next_first_ >= ordered_) return false;
  *out = span_from(next_first_);
  next_first_ = out->last;
  return true;
}

run_spans::span run_spans::span_from(std::size_t first) const {
  span s;
  s.first = first;
  const patch_run opening = runs_->at(run_at(first));
  s.begin = opening.offset;
  s.end = opening.offset + opening.length;
  std::size_t last = first + 1;
  for (; last < ordered_; ++last) {
    const patch_run run = runs_->at(run_at(last));
    const uint64_t run_end = run.offset + run.length;
    // After [0, 8), a run at 4 joins unconditionally; one at 8 only touches, so bridges_gap
    // decides.
    const bool shares_bytes = run.offset < s.end;
    // Past largest_bridged_write a span grows only where runs share bytes.
    if (!shares_bytes && !bridges_gap(*arch_, s.begin, s.end, run.offset, run_end)) break;
    // A run can end inside an earlier one: [0, 100) then [10, 20) keeps the end at 100.
    s.end = std::max(s.end, run_end);
  }
  s.last = last;
  return s;
}

}  // namespace vkz

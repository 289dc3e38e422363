#include "patch/run_spans.h"

#include <algorithm>

#include "patch/batch_writer.h"

namespace vkz {
bool run_spans::plan(const archive& arch, std::span<const patch_run> runs) {
  order_.clear();
  first_window_.clear();
  ordered_ = 0;
  windows_ = 0;
  longest_span_ = 0;
  next_first_ = 0;
  if (runs.size() < 2 || runs.size() > UINT32_MAX) return false;
  one_window_each_ = true;
  for (const patch_run& run : runs) {
    if (run.length > small_run_bytes) return false;
    windows_ += window_count(run.length);
    one_window_each_ = one_window_each_ && window_count(run.length) == 1;
  }
  if (windows_ > most_windows) return false;
  arch_ = &arch;
  runs_ = runs;
  if (!one_window_each_) {
    first_window_.reserve(runs.size());
    uint64_t window = 0;
    for (const patch_run& run : runs) {
      first_window_.push_back(static_cast<uint32_t>(window));
      window += window_count(run.length);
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
  in_offset_order_ = runs_[0].length > 0;
  for (std::size_t r = 1; in_offset_order_ && r < runs_.size(); ++r) {
    in_offset_order_ = runs_[r].length > 0 && runs_[r - 1].offset <= runs_[r].offset;
  }
  if (in_offset_order_) {
    ordered_ = runs_.size();
    return;
  }
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (runs_[r].length > 0) order_.push_back(static_cast<uint32_t>(r));
  }
  std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
    return runs_[a].offset < runs_[b].offset;
  });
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
  const patch_run& opening = runs_[run_at(first)];
  s.begin = opening.offset;
  s.end = opening.offset + opening.length;
  std::size_t last = first + 1;
  for (; last < ordered_; ++last) {
    const patch_run& run = runs_[run_at(last)];
    const uint64_t run_end = run.offset + run.length;
    const bool shares_bytes = run.offset < s.end;
    // Past largest_bridged_write a span grows only where runs share bytes.
    if (!shares_bytes && !bridges_gap(*arch_, s.begin, s.end, run.offset, run_end)) break;
    s.end = std::max(s.end, run_end);
  }
  s.last = last;
  return s;
}

}  // namespace vkz

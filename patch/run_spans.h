// Many small runs (a long patch list) read and written a span of
// neighbouring bytes at a time: one read and one write for all the runs in a
// span, instead of a read and a write for each.
//
// The runs are taken in ascending offset order and cut into spans: runs that
// share bytes always go in one span, and runs a few bytes apart join one when
// the bytes between them lie in the same part. Those bytes are written back
// as they were read, under the archive's exclusive lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "patch/patch_run.h"

namespace vkz {

// The indices of the runs that are not empty, by ascending offset; runs of
// one offset in their own order. Each run is asked for once.
template <typename index_type>
void order_by_offset(const patch_runs& runs, std::vector<index_type>* order) {
  std::vector<std::pair<uint64_t, index_type>> keyed;
  keyed.reserve(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const patch_run run = runs.at(r);
    if (run.length > 0) keyed.emplace_back(run.offset, static_cast<index_type>(r));
  }
  std::sort(keyed.begin(), keyed.end());
  order->clear();
  order->reserve(keyed.size());
  for (const auto& [offset, r] : keyed) order->push_back(r);
}

class run_spans {
 public:
  // Bytes [begin, end) of the archive, holding runs order()[first, last).
  struct span {
    uint64_t begin = 0;
    uint64_t end = 0;
    std::size_t first = 0;
    std::size_t last = 0;
  };

  // Plans the spans of `runs`; false, with nothing planned, unless they are
  // at least two, each at most `small_run_bytes` long, with at most
  // `most_windows` windows in all, and no span outgrows `largest_span`.
  // `runs` must outlive the plan.
  bool plan(const archive& arch, const patch_runs& runs);

  // The spans, in ascending offset order; false at the end.
  bool next(span* out);
  void rewind() { next_first_ = 0; }

  // The index of the run at `position` by ascending offset (runs without a
  // byte left out), and where the windows of run r start among all the
  // runs' windows counted in the runs' own order. Neither is kept where it
  // is the run's own index, as for a list in offset order of one value a
  // line.
  uint32_t run_at(std::size_t position) const {
    return in_offset_order_ ? static_cast<uint32_t>(position) : order_[position];
  }
  uint32_t first_window(std::size_t run) const {
    return one_window_each_ ? static_cast<uint32_t>(run) : first_window_[run];
  }
  uint64_t windows() const { return windows_; }
  std::size_t longest_span() const { return longest_span_; }

  static constexpr uint64_t small_run_bytes = 16384;
  static constexpr uint64_t most_windows = uint64_t{1} << 22;
  static constexpr uint64_t largest_span = uint64_t{16} << 20;

 private:
  span span_from(std::size_t first) const;
  void order_runs();

  const archive* arch_ = nullptr;
  const patch_runs* runs_ = nullptr;
  std::vector<uint32_t> order_;  // empty while in_offset_order_
  std::size_t ordered_ = 0;       // the runs in that order
  bool in_offset_order_ = false;
  std::vector<uint32_t> first_window_;  // empty while one_window_each_
  bool one_window_each_ = false;
  uint64_t windows_ = 0;
  std::size_t longest_span_ = 0;
  std::size_t next_first_ = 0;
};

}  // namespace vkz

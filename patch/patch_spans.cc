// Writing many small runs a span at a time (patch/run_spans.h): one read and
// one write a span where one of each a run would be the cost of a long patch
// list. What the archive ends up holding, the backup and every report line
// are those of writing the runs one after another.
#include <algorithm>
#include <vector>

#include "base/coding.h"
#include "patch/batch_writer.h"
#include "patch/patch_transaction.h"

namespace vkz {
namespace {

// The indices of the span's runs in the runs' own order.
void runs_in_order(const run_spans& spans, const run_spans::span& span,
                   std::vector<uint32_t>& in_order) {
  in_order.clear();
  for (std::size_t position = span.first; position < span.last; ++position) {
    in_order.push_back(spans.run_at(position));
  }
  // Where runs share bytes the later run must win, so they are handled by index and not by their
  // place in the span.
  std::sort(in_order.begin(), in_order.end());
}

}  // namespace

bool patch_transaction::merge_span_values(run_spans& spans, const patch_runs& runs,
                                          backup_merge& merge, bool* read_failed) const {
  std::vector<unsigned char> bytes(spans.longest_span());
  // Where in the span a window starts; runs that share bytes may share a
  // window, which holds the same bytes for each.
  std::vector<bool> starts;
  run_spans::span span;
  spans.rewind();
  while (spans.next(&span)) {
    const auto length = static_cast<std::size_t>(span.end - span.begin);
    if (!arch_.read_absolute(span.begin, std::span(bytes.data(), length))) {
      report_failed_read(arch_, span.begin, length, out_);
      *read_failed = true;
      return false;
    }
    starts.assign(length, false);
    for (std::size_t i = span.first; i < span.last; ++i) {
      const patch_run run = runs.at(spans.run_at(i));
      for (uint64_t k = 0; k < window_count(run.length); ++k) {
        starts[run.offset - span.begin + window_position(run.length, k)] = true;
      }
    }
    for (std::size_t at = 0; at < length; ++at) {
      if (starts[at] && !merge.add(span.begin + at, decode_fixed32(bytes.data() + at))) {
        return false;
      }
    }
  }
  return true;
}

bool patch_transaction::write_spans(run_spans& spans, const patch_runs& runs,
                                    part_writer& writer, patch_reporter& reporter,
                                    message_sink& out) const {
  count_progress_totals(runs);
  std::vector<unsigned char> bytes(spans.longest_span());
  std::vector<uint32_t> olds(spans.windows());
  std::vector<bool> written(spans.windows());
  std::vector<uint32_t> in_order;
  bool all_written = true;
  run_spans::span span;
  spans.rewind();
  // A part changed during the run stops it: nothing more is written.
  while (!writer.stopped() && spans.next(&span)) {
    const auto length = static_cast<std::size_t>(span.end - span.begin);
    runs_in_order(spans, span, in_order);
    const bool read = writer.check(span.begin, length, false) &&
                      writer.read(span.begin, bytes.data(), length);
    const bool laid = read && lay_runs(spans, span, runs, in_order, bytes.data(), olds);
    if (laid && writer.write(span.begin, bytes.data(), length, false)) {
      for (const uint32_t r : in_order) {
        const uint32_t first = spans.first_window(r);
        std::fill_n(written.begin() + first, window_count(runs.at(r).length), true);
      }
    } else {
      all_written =
          write_span_by_run(spans, runs, in_order, laid, writer, olds, written) && all_written;
    }
    if (progress_ != nullptr) {
      uint64_t span_bytes = 0;
      uint64_t span_windows = 0;
      for (const uint32_t r : in_order) {
        const uint64_t run_length = runs.at(r).length;
        span_bytes += run_length;
        span_windows += window_count(run_length);
      }
      progress_->add(span_bytes, span_windows);
    }
  }
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const patch_run run = runs.at(r);
    for (uint64_t k = 0; k < window_count(run.length); ++k) {
      const uint64_t window = spans.first_window(r) + k;
      if (!written[window]) {
        all_written = false;
      } else if (!quiet_) {
        report_write(run.offset + window_position(run.length, k), out);
        reporter.value_written(r, k, olds[window], out);
      }
    }
  }
  return all_written;
}

// Plays the runs in order on the span's bytes, so each finds what the earlier ones left. If the
// archive holds 5 and two runs set the same window to 7 and then 9, their old values are 5 and 7
// and the bytes end as 9. After false the bytes are only partly laid and must not be written.
bool patch_transaction::lay_runs(const run_spans& spans, const run_spans::span& span,
                                 const patch_runs& runs,
                                 const std::vector<uint32_t>& in_order, unsigned char* bytes,
                                 std::vector<uint32_t>& olds) const {
  for (const uint32_t r : in_order) {
    const patch_run run = runs.at(r);
    unsigned char* at = bytes + (run.offset - span.begin);
    // Every window of a run holds, before it, what was there before the run:
    // a last window that overlaps the one before it included.
    for (uint64_t k = 0; k < window_count(run.length); ++k) {
      olds[spans.first_window(r) + k] = decode_fixed32(at + window_position(run.length, k));
    }
    if (!run.source.fill(0, std::span(at, static_cast<std::size_t>(run.length)))) return false;
  }
  return true;
}

bool patch_transaction::write_span_by_run(const run_spans& spans,
                                          const patch_runs& runs,
                                          const std::vector<uint32_t>& in_order, bool olds_known,
                                          part_writer& writer, std::vector<uint32_t>& olds,
                                          std::vector<bool>& written) const {
  // Each run of a span must fit in small_run_bytes, as both buffers are made once at that size.
  std::vector<unsigned char> fresh(run_spans::small_run_bytes);
  std::vector<unsigned char> old(fresh.size());
  bool all_written = true;
  for (const uint32_t r : in_order) {
    const patch_run run = runs.at(r);
    const auto length = static_cast<std::size_t>(run.length);
    // A run whose source falls short is passed over; its windows stay unmarked and the runs after
    // it are still written.
    if (!run.source.fill(0, std::span(fresh.data(), length))) {
      all_written = false;
      continue;
    }
    // After a failed span write the archive may already hold some of the new bytes, so old values
    // known from lay_runs are kept and none are asked for. Otherwise nothing of this span has been
    // written yet, and they can still be read.
    const std::span<unsigned char> wanted_old =
        olds_known ? std::span<unsigned char>() : std::span(old.data(), length);
    const write_batch batch{run.offset, std::span(fresh.data(), length), wanted_old};
    const uint32_t first = spans.first_window(r);
    all_written = write_whole_or_by_window(
                      writer, batch,
                      [&](uint64_t k, uint64_t, const unsigned char* before) {
                        // k counts within this run, so its first window number is added to find
                        // the slot.
                        written[first + k] = true;
                        if (before != nullptr) olds[first + k] = decode_fixed32(before);
                      }) &&
                  all_written;
  }
  return all_written;
}

}  // namespace vkz

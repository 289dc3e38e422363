#include "patch/backup_sort.h"

#include <algorithm>

namespace vkz {
namespace {

constexpr std::size_t default_sort_budget = std::size_t{16} << 20;
std::size_t sort_budget = default_sort_budget;

}  // namespace

void set_backup_sort_budget(std::size_t bytes) {
  sort_budget = bytes == 0 ? default_sort_budget : bytes;
}

std::size_t backup_sort_budget() { return sort_budget; }

bool spilled_sort::spill_run(std::vector<backup_record>& run) {
  // The source's order within the run, for the rule of one offset's records.
  for (std::size_t i = 0; i < run.size(); ++i) run[i].load_order = static_cast<uint32_t>(i);
  sort_and_deduplicate(run, duplicate_in_file);
  record_file_writer writer(spill_->output());
  for (const backup_record& record : run) writer.add(record);
  run_lengths_.push_back(run.size());
  run.clear();
  return writer.flush();
}

bool spilled_sort::build(const file& source, uint64_t start, uint64_t count,
                         std::size_t run_records) {
  run_records = std::max<std::size_t>(1, run_records);
  spill_ = std::make_unique<replacement_file>(backup_file_name, backup_temporary_prefix,
                                              backup_spill_suffix);
  if (!spill_->is_open()) return false;
  record_file_reader reader(source, start, count);
  std::vector<backup_record> run;
  run.reserve(static_cast<std::size_t>(std::min<uint64_t>(count, run_records)));
  backup_record record;
  while (reader.next(&record)) {
    run.push_back(record);
    if (run.size() == run_records && !spill_run(run)) return false;
  }
  if (reader.failed()) return false;
  if (!run.empty() && !spill_run(run)) return false;
  run.shrink_to_fit();
  // The merge reads every run through a buffer of its own, all of them
  // together within the budget.
  const std::size_t per_run = std::min(
      records_per_chunk,
      std::max<std::size_t>(1, backup_sort_budget() / backup_record_size /
                                   std::max<std::size_t>(1, run_lengths_.size())));
  uint64_t run_start = 0;
  for (const uint64_t length : run_lengths_) {
    runs_.emplace_back(spill_->output(), run_start * backup_record_size, length, per_run);
    run_start += length;
  }
  rewind();
  return !failed_;
}

namespace {

// A max-heap's order that puts the smallest offset on top and, of one
// offset, the earliest run.
template <typename head>
bool below(const head& a, const head& b) {
  return a.record.offset != b.record.offset ? a.record.offset > b.record.offset : a.run > b.run;
}

}  // namespace

bool spilled_sort::pull(std::size_t run) {
  backup_record record;
  if (runs_[run].next(&record)) {
    heap_.push_back(head{record, run});
    std::push_heap(heap_.begin(), heap_.end(), below<head>);
    return true;
  }
  if (runs_[run].failed()) failed_ = true;
  return false;
}

bool spilled_sort::next(backup_record* record) {
  if (failed_ || heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), below<head>);
  head best = heap_.back();
  heap_.pop_back();
  pull(best.run);
  // Of one offset's records, a later run's came later in the source.
  while (!failed_ && !heap_.empty() && heap_.front().record.offset == best.record.offset) {
    std::pop_heap(heap_.begin(), heap_.end(), below<head>);
    const head same = heap_.back();
    heap_.pop_back();
    if (replaces_kept(duplicate_in_file, same.run > best.run)) best = same;
    pull(same.run);
  }
  if (failed_) return false;
  *record = best.record;
  return true;
}

void spilled_sort::rewind() {
  heap_.clear();
  failed_ = false;
  for (std::size_t run = 0; run < runs_.size(); ++run) {
    runs_[run].rewind();
    pull(run);
  }
}

}  // namespace vkz

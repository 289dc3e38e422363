// Sorting the records of a backup file that is not in ascending offset
// order, in a fixed amount of memory: the records are cut into runs that fit
// the memory budget, each run is sorted and spilled to a temporary file of
// the run's own ("backup.tmp.<16 hex digits>.spill" beside "backup.tmp",
// created exclusively, removed when the sort is dropped or the run is
// interrupted), and the runs are merged as they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/platform.h"
#include "base/replacement_file.h"
#include "patch/backup.h"
#include "patch/backup_records.h"

namespace vkz {

// How many bytes of records a backup out of order may take in memory before
// it is sorted through spill files. Tests lower it; 0 restores the default.
void set_backup_sort_budget(std::size_t bytes);
std::size_t backup_sort_budget();

class spilled_sort {
 public:
  spilled_sort() = default;
  spilled_sort(const spilled_sort&) = delete;
  spilled_sort& operator=(const spilled_sort&) = delete;

  // Sorts the `count` records from byte `start` of `source` into runs of at
  // most `run_records`. False if a read or the spill fails.
  bool build(const file& source, uint64_t start, uint64_t count, std::size_t run_records);

  // The records in ascending offset order, one per offset: of several for
  // one offset, the one duplicate_in_file keeps (patch/backup.h). False at
  // the end or when a read failed (failed()).
  bool next(backup_record* record);
  void rewind();
  bool failed() const { return failed_; }

 private:
  bool spill_run(std::vector<backup_record>& run);
  bool pull(std::size_t run);

  std::unique_ptr<replacement_file> spill_;
  std::vector<uint64_t> run_lengths_;
  std::vector<record_file_reader> runs_;
  struct head {
    backup_record record;
    std::size_t run;
  };
  std::vector<head> heap_;
  bool failed_ = false;
};

}  // namespace vkz

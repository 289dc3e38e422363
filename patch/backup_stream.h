// "backup.tmp" read and written as streams of records in ascending offset
// order, so that a backup of any size takes a fixed amount of memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/platform.h"
#include "base/replacement_file.h"
#include "patch/backup.h"
#include "patch/backup_records.h"
#include "patch/backup_sort.h"

namespace vkz {

// The records of "backup.tmp" in ascending offset order, one per offset (of
// several for one offset, the one duplicate_in_file keeps; patch/backup.h).
// A file out of order is sorted once when it is opened: in memory if it fits
// the sort budget (patch/backup_sort.h), through spill files if not.
class backup_reader {
 public:
  backup_reader() = default;
  backup_reader(const backup_reader&) = delete;
  backup_reader& operator=(const backup_reader&) = delete;

  // Opens "backup.tmp": its complete records after the count, whatever the
  // count says. A missing file holds no records; one whose size disagrees
  // with its count is damaged, and its records are still read. Prints
  // nothing; for an unreadable one `unreadable_reason`, when given, gets the
  // system's reason and the reader holds no records. A damaged or
  // unreadable file must never be replaced, since its records may be all
  // that is left of the original values.
  backup_state open(std::string* unreadable_reason = nullptr);
  // Whether open() found the file: false for a missing one.
  bool found() const { return found_; }

  // The next record; false at the end or when a read failed (failed()).
  bool next(backup_record* record);
  // Starts again from the first record.
  void rewind();
  // Lets the file go (and any spill files), before a new backup is renamed
  // over it: some systems refuse to rename over an open file. No record is
  // read after this.
  void close();
  bool failed() const;
  // The system's reason for the read that failed.
  const std::string& failure_reason() const { return failure_reason_; }

 private:
  enum class source { none, file, memory, spilled };
  backup_state open_records(uint64_t complete, std::string* unreadable_reason);
  bool ascending(uint64_t complete, bool* in_order);

  file file_;
  source source_ = source::none;
  bool found_ = false;
  std::unique_ptr<record_file_reader> direct_;
  std::vector<backup_record> memory_;
  std::size_t memory_at_ = 0;
  std::unique_ptr<spilled_sort> spilled_;
  mutable std::string failure_reason_;
};

// A new "backup.tmp", its records added in ascending offset order, each
// offset once, written through a temporary file of the run's own and put in
// place by commit() in one step: a crash leaves either the old file or the
// new one, whole. Dropped unless committed.
class backup_writer {
 public:
  backup_writer();
  backup_writer(const backup_writer&) = delete;
  backup_writer& operator=(const backup_writer&) = delete;

  // False once anything failed; commit() then reports it.
  bool add(const backup_record& record) { return records_.add(record); }
  uint64_t count() const { return records_.count(); }

  // Replaces "backup.tmp" with the records added; the new one is on the
  // disk before this returns. On failure reports backup_unsaved (base/report.h)
  // to `out`, leaves the old file as it was and returns false; but when only
  // the sync of the folder after the rename fails, the new file stands, and
  // it reports backup_folder_unsynced.
  bool commit(message_sink& out);

 private:
  replacement_file output_;
  record_file_writer records_;
  bool opened_ = false;
  // The system's reason for the first step that failed.
  std::string failure_reason_;
};

}  // namespace vkz

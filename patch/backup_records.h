// Reading and writing the 12-byte records of a backup file (8-byte offset,
// 4-byte value, little-endian) through a buffer, so that a file of any
// number of records takes a fixed amount of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/platform.h"
#include "patch/backup.h"

namespace vkz {

// Records are read and written through a buffer of at most this many.
inline constexpr std::size_t records_per_chunk = 87381;  // just under 1 MiB

// `count` records stored back to back from byte `start` of `source`, which
// must outlive the reader, handed out one at a time in the file's order.
class record_file_reader {
 public:
  record_file_reader(const file& source, uint64_t start, uint64_t count,
                     std::size_t buffer_records = records_per_chunk);

  // The next record; false at the end, or when a read failed (failed()).
  bool next(backup_record* record);
  // Starts again from the first record.
  void rewind();
  bool failed() const { return failed_; }

 private:
  bool refill();

  const file* source_;
  uint64_t start_;
  uint64_t count_;
  std::size_t buffer_records_;
  uint64_t handed_out_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t buffered_ = 0;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Appends records to `output` through a buffer; false once an append failed.
class record_file_writer {
 public:
  explicit record_file_writer(file& output) : output_(output) {}

  bool add(const backup_record& record);
  // Writes what the buffer holds.
  bool flush();
  uint64_t count() const { return count_; }
  // The system's reason for the append that failed; empty while none did.
  const std::string& failure_reason() const { return failure_reason_; }

 private:
  file& output_;
  std::vector<unsigned char> buffer_;
  uint64_t count_ = 0;
  bool failed_ = false;
  std::string failure_reason_;
};

}  // namespace vkz

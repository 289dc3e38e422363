// Patching an archive as one transaction per run.
//
// A run that changes the archive holds the archive's lock from before it
// reads "backup.tmp" until its last write is on the disk. Writing values:
// the current value of every target is read through the reader, those not
// yet recorded are added to the backup (the first value ever recorded for an
// offset wins), the backup is saved durably, then the values are written,
// each part file opened once, and every part written is synced. Restoring:
// the recorded values are written back in ascending offset order, every part
// written is synced, and only then is the backup saved without them.
//
// Offsets map to part files exactly as the reader maps them. Every write
// prints "wrote to arch %s at offset %lld\n" with the part file that holds
// the value's first byte and the offset inside it.
#ifndef VKZ_PATCH_PATCH_TRANSACTION_H_
#define VKZ_PATCH_PATCH_TRANSACTION_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/archive.h"
#include "base/line_buffer.h"
#include "base/platform.h"
#include "patch/backup.h"

namespace vkz {

// The four bytes of a patched value, as a little-endian number.
inline constexpr std::size_t patch_value_size = 4;

// `count` consecutive values from absolute `offset` on, each set to `value`.
struct value_run {
  uint64_t offset = 0;
  uint32_t value = 0;
  uint64_t count = 0;
};

// Told of every value written, in the run's order, right after its "wrote to
// arch" line: value `index` of run `run` held `old_value` just before. Its
// lines go to `out`.
class patch_reporter {
 public:
  virtual ~patch_reporter() = default;
  virtual void value_written(std::size_t run, uint64_t index, uint32_t old_value,
                             line_buffer& out) = 0;
};

class patch_transaction {
 public:
  // `arch` must be open and stay open for the transaction's life.
  explicit patch_transaction(const archive& arch) : arch_(arch) {}
  patch_transaction(const patch_transaction&) = delete;
  patch_transaction& operator=(const patch_transaction&) = delete;

  // Waits for the archive's lock and loads "backup.tmp". False, with a
  // message, if the lock cannot be taken or "backup.tmp" exists but cannot be
  // read; the transaction must then change nothing.
  bool begin();

  // Whether "backup.tmp" is damaged (see load_backup); the write commands
  // then change nothing.
  bool backup_damaged() const { return damaged_; }

  // Writes every run, in order, as described above. Every byte of the runs
  // must be in the archive's parts (archive::range_available). Prints each
  // failure where it happens; false if the backup could not be saved or any
  // value was not written and synced.
  bool write_values(std::span<const value_run> runs, patch_reporter& reporter);

  // Writes back every recorded value that lies inside one entry, prints
  // "restored %d values\n", and forgets the values it wrote back once they
  // are on the disk. Records outside every entry are kept and reported. A
  // damaged backup is restored from and left exactly as it was. True only
  // when nothing is left to restore.
  bool restore();

 private:
  class part_writer;

  // "wrote to arch %s at offset %lld\n" for the value at `offset`.
  void report_write(uint64_t offset, line_buffer& out) const;

  const archive& arch_;
  file lock_;
  backup_values backup_;
  bool damaged_ = false;
};

}  // namespace vkz

#endif  // VKZ_PATCH_PATCH_TRANSACTION_H_

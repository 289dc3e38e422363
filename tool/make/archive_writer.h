// A new archive written whole or not at all, into a folder held open: every
// part is written under a temporary name of the run's own
// (".vkz_tool-<16 hex digits>.partial", created exclusively and locked while
// the run lives), synced, and given its name only once every part is
// complete: the continuation parts first, the folder synced, then
// "datafile.vkz", so that the archive is there whole or not at all. A name
// taken meanwhile is never replaced. A failure removes every file the writer
// made; a kill leaves temporary files only, which the next run removes
// (base/stale_files.h).
//
// The layout: the header and the table at the start of part 0, then the
// entries' data, each entry's first byte at an offset the alignment divides,
// the bytes between them zero. The table is written once the data is, when
// the offsets are known.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/platform.h"
#include "base/progress_counter.h"
#include "base/replacement_file.h"

namespace vkz {

// The prefix and suffix of the temporary files of the parts.
inline constexpr std::string_view part_temporary_prefix = ".vkz_tool-";
inline constexpr std::string_view part_temporary_suffix = ".partial";

// The part size an archive of this kind has unless told otherwise.
inline constexpr uint64_t default_part_size = 1572864000;

// Whether a table of `table_size` bytes fits with the header in the first
// part of `part_size` bytes, and in the header's 32-bit field.
bool table_fits(uint64_t table_size, uint64_t part_size);

// Whether the folder `in` holds a file of an archive (its main file, a
// part, "backup.tmp"), in any letter case; then prints "archive file %s
// already exists\n" with `shown_folder` and the name as it is there.
bool refuse_archive_files(const folder& in, const std::string& shown_folder, message_sink& out);

class archive_writer {
 public:
  // `in` must stay open while this lives; `align` is a power of two.
  archive_writer(const folder& in, uint64_t part_size, uint64_t align);
  archive_writer(const archive_writer&) = delete;
  archive_writer& operator=(const archive_writer&) = delete;
  // Removes what was not committed.
  ~archive_writer();

  // Makes part 0 and leaves room at its start for the header and a table of
  // `table_size` bytes (which table_fits).
  bool begin(uint64_t table_size);
  // Pads to the next offset the alignment divides, where the next entry's
  // data starts: `offset` gets it.
  bool start_entry(uint64_t* offset);

  enum class copy_result { copied, unreadable, unwritable };
  // Appends the first `length` bytes of `source`; those copied are added to
  // `progress` when given. `unreadable` when the file ends first or a read
  // fails.
  copy_result append_file(const file& source, uint64_t length, progress_counter* progress);
  // Appends `size` bytes from memory; false when they could not be written.
  bool append_bytes(const unsigned char* data, std::size_t size, progress_counter* progress) {
    if (!append(data, size)) return false;
    if (progress != nullptr) progress->add(size, 0);
    return true;
  }
  // Appends the bytes [offset, offset + length) of `arch`'s byte space.
  copy_result append_range(const archive& arch, uint64_t offset, uint64_t length,
                           progress_counter* progress);

  // Writes `size` bytes of the table at `at` bytes into it.
  bool write_table(uint64_t at, const unsigned char* data, std::size_t size);
  // Writes the header, syncs every part and gives each its name.
  bool commit(uint32_t entry_count, uint32_t table_size);

  // The system's reason for the last step that failed, and the part it
  // was writing.
  const std::string& failure_reason() const { return failure_reason_; }
  std::string failed_part_name() const;
  // The name of part `part`: "datafile.vkz", "datafile.vkz1" ...
  static std::string part_name(std::size_t part);

 private:
  bool fail();
  bool append(const unsigned char* data, std::size_t size);
  bool append_zeros(uint64_t count);
  // The part that the next byte goes to, made when it is the next one.
  file* current_part();
  bool flush();
  bool finish_part(std::size_t part);
  copy_result copy_piece(const file& source, uint64_t offset, uint64_t length,
                         progress_counter* progress);
  copy_result copy_side_by_side(const file& source, uint64_t offset, uint64_t length,
                                progress_counter* progress);
  bool rename_parts();
  void remove_renamed(std::size_t count);

  const folder& in_;
  const uint64_t part_size_;
  const uint64_t align_;
  std::vector<std::unique_ptr<replacement_file>> parts_;
  std::vector<file::identity> written_;  // each finished part's file
  uint64_t position_ = 0;                // in the byte space
  // Small pieces gather here and go out with one write.
  std::vector<unsigned char> staged_;
  std::size_t staged_size_ = 0;
  std::vector<unsigned char> buffer_;  // for copies through memory
  std::string failure_reason_;
  std::size_t working_on_ = 0;  // the part of the last step
};

}  // namespace vkz

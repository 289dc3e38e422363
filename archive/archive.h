// Read access to a split archive: the header, the entry table and the bytes of
// entries, which may run across any number of part files.
#ifndef VKZ_ARCHIVE_ARCHIVE_H_
#define VKZ_ARCHIVE_ARCHIVE_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/platform.h"

namespace vkz {

struct archive_entry {
  std::string name;  // stored name with every '\' turned into '/'
  uint64_t offset = 0;  // absolute offset of the first byte
  uint64_t size = 0;
};

// Indices are signed 32-bit numbers; an index that is negative or not below
// entry_count() yields an empty result rather than an error. Failures print
// one line on standard output, as the command-line tool reports them.
class archive {
 public:
  archive() = default;
  archive(const archive&) = delete;
  archive& operator=(const archive&) = delete;

  // Opens the archive whose main file is `path`, with every continuation part
  // ("<path>1", "<path>2" ... up to the first that is missing), and loads the
  // entry table. On failure the object is left empty.
  bool open(const char* path);
  void close();

  int32_t entry_count() const;
  // nullptr when the index is out of range.
  const char* entry_name(int32_t index) const;
  uint64_t entry_size(int32_t index) const;
  uint64_t entry_offset(int32_t index) const;
  // Index of the first entry whose name equals `name` byte for byte, or -1.
  int32_t find_entry(const char* name) const;

  // Copies the whole entry into `buffer`, which must hold at least the
  // entry's size. False if any byte of the entry is not in the open parts.
  bool read_entry(int32_t index, std::span<unsigned char> buffer) const;
  // Copies buffer.size() bytes of the entry, starting `position` bytes into
  // it. False if that range is not inside the entry or not in the parts.
  bool read_entry_range(int32_t index, uint64_t position,
                        std::span<unsigned char> buffer) const;
  // True when every byte of the entry lies in a part that is open and long
  // enough, so that reading it can only fail on an I/O error.
  bool entry_available(int32_t index) const;

  // Copies buffer.size() bytes starting at an absolute offset.
  bool read_absolute(uint64_t offset, std::span<unsigned char> buffer) const;

  // The header's part size; 0 while nothing is open.
  uint64_t part_size() const { return part_size_; }
  int32_t part_count() const { return static_cast<int32_t>(parts_.size()); }

 private:
  struct part_file {
    file_handle file;
    uint64_t length = 0;
  };

  bool valid_index(int32_t index) const;
  bool range_available(uint64_t offset, uint64_t length) const;
  bool load_table(std::FILE* main_file, uint64_t main_length,
                  uint32_t announced_count, uint32_t table_size);

  uint64_t part_size_ = 0;
  std::vector<part_file> parts_;
  std::vector<archive_entry> entries_;
};

}  // namespace vkz

#endif  // VKZ_ARCHIVE_ARCHIVE_H_

// Read access to a split archive: the header, the entry table and the bytes of
// entries, which may run across any number of part files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "archive/piece_reader.h"
#include "archive/piece_search.h"
#include "archive/table_cursor.h"
#include "archive/table_pieces.h"
#include "base/coding.h"
#include "base/malloc_memory.h"
#include "base/messages.h"
#include "base/open_file_limiter.h"
#include "base/platform.h"
#include "base/progress_counter.h"

namespace vkz {

// Indices are signed 32-bit numbers; an index that is negative or not below
// entry_count() yields an empty result rather than an error. open() reports
// its failures, one line each, to the sink it is given.
//
// After open() every const operation may be called from several threads at
// once.
class archive {
 public:
  // An entry as it is kept decoded: its offset and size, 8 bytes each, then
  // its name with '/' between folders and its zero byte.
  static constexpr std::size_t decoded_offset_offset = 0;
  static constexpr std::size_t decoded_size_offset = 8;
  static constexpr std::size_t decoded_fixed_size = 16;

  archive() = default;
  archive(const archive&) = delete;
  archive& operator=(const archive&) = delete;

  // How open() keeps the entry table. `indexed`: every entry, compactly, for
  // lookups by index. `streamed`: the table is checked whole but none of it
  // is kept; for_each_entry and find_entry read it again as they go, so that
  // memory stays the same whatever the number of entries, and the accessors
  // by index know only the entry that find_entry last found.
  enum class table_use { indexed, streamed };

  // Called with the main file once it is open, before a byte of it is read
  // (to take the archive's lock on it); false stops open(), which then says
  // nothing more.
  using main_file_step = std::function<bool(const file& main_file)>;
  // Called, with nothing said yet, when the entry table does not check;
  // true opens the archive without it (see table_checked()).
  using unchecked_table_step = std::function<bool()>;

  // Opens the archive whose main file is `path`, with every continuation part
  // ("<path>1", "<path>2" ... up to the first that is missing), and checks
  // and loads the entry table. On failure the object is left empty.
  //
  // When the table does not check and `without_table` says so, the archive
  // opens all the same with its header and parts and no entries: for the
  // commands that can put back a table that a killed run left half
  // rewritten, and only for them.
  bool open(const char* path, message_sink& out, table_use use = table_use::indexed,
            const main_file_step& before_reading = nullptr,
            const unchecked_table_step& without_table = nullptr);
  void close();

  // False when the archive was opened without its table: it then has no
  // entries, and table_size() is only what the header says.
  bool table_checked() const { return table_checked_; }
  // The header's table size: the table takes bytes [archive_header_size,
  // archive_header_size + table_size()) of the main file.
  uint32_t table_size() const { return table_size_; }

  int32_t entry_count() const;
  // Whether the main file still holds the table open() loaded: it was not
  // written since (by its version), or its header and every record read
  // now are those loaded. For a streamed table, whose records are not kept,
  // "loaded" is what note_table_digest() read: a run that finds entries in
  // it and then waits for the lock must note it first, since the entries it
  // found are used after the wait (without a note, a table written since
  // the open is taken as changed). One opened without its table has none,
  // and is always so. For a run that waited for the archive's lock after it
  // opened.
  bool table_unchanged() const;
  // Notes a digest of a streamed table's bytes as they are now, and the
  // main file's version; false when they cannot be read.
  bool note_table_digest();
  // nullptr when the index is out of range.
  const char* entry_name(int32_t index) const;
  uint64_t entry_size(int32_t index) const;
  uint64_t entry_offset(int32_t index) const;
  // Index of the first entry whose name equals `name` byte for byte, a typed
  // '\\' standing for the '/' between folders, or -1.
  int32_t find_entry(const char* name) const;

  struct entry_view {
    int32_t index = 0;
    std::string_view name;  // '/' between folders
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  // Calls visit(entry) for every entry in table order until it returns false;
  // false then, or when the table could not be read again. Not thread-safe
  // while streamed.
  bool for_each_entry(const std::function<bool(const entry_view&)>& visit) const;

  // An entry with its name as the table stores it: '\\' may stand for the
  // '/' between folders (stored_name_equals and show_stored_separators
  // handle it).
  struct stored_entry_view {
    int32_t index = 0;
    std::string_view name;
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  // Calls visit(entry) for every entry in table order until it returns false,
  // as for_each_entry does, without copying a name: the walk for commands
  // that look at every entry. Not thread-safe while streamed.
  template <typename visitor>
  bool for_each_stored_entry(visitor&& visit) const;

  // Calls visit(record, name_length) for every record of the table exactly
  // as it is stored (its fixed fields, the name and its zero byte: 25 +
  // name_length bytes from `record`), in table order, until it returns false;
  // false then, or when the table could not be read again. Not thread-safe.
  template <typename visitor>
  bool for_each_stored_record(visitor&& visit) const {
    const std::shared_ptr<const file> main_file = part_file(0);
    return main_file && walk_table(*main_file, visit);
  }

  // While streamed: the table as runs of whole neighbouring records, of
  // about stored_piece_size bytes each, noted by the walk that checked it,
  // so that threads may each go through one beside others. Empty while
  // indexed.
  static constexpr std::size_t stored_piece_size = std::size_t{256} << 10;
  const std::vector<table_piece>& stored_pieces() const { return stored_pieces_; }
  // Reads stored_pieces()[number] into `reader`; from any thread.
  piece_reader::result read_stored_piece(std::size_t number, piece_reader& reader,
                                         bool quietly) const;

  // True when every byte of the entry lies in a part that exists and is long
  // enough, so that reading it can only fail on an I/O error.
  bool entry_available(int32_t index) const;

  // Copies buffer.size() bytes starting at an absolute offset.
  bool read_absolute(uint64_t offset, std::span<unsigned char> buffer) const;

  // Where bytes of the logical byte space are: a run of bytes inside one part
  // file, `position` bytes after the first byte asked about.
  struct part_piece {
    uint64_t part = 0;
    uint64_t in_part = 0;
    uint64_t position = 0;
    uint64_t size = 0;
  };
  // The part that holds absolute `offset`, and the offset inside it (size 0).
  // Needs part_size() != 0.
  part_piece locate(uint64_t offset) const {
    const uint64_t part = offset / part_size_;
    return part_piece{part, offset - part * part_size_, 0, 0};
  }
  // Calls `visit(piece)` for each piece of [offset, offset + length) in
  // order, as the header's part size cuts it, until `visit` returns false;
  // then returns false. Needs part_size() != 0 and no overflow of
  // offset + length. Every offset-to-part mapping of the tool goes here.
  template <typename visitor>
  bool for_each_piece(uint64_t offset, uint64_t length, visitor&& visit) const {
    for (uint64_t position = 0; position < length;) {
      part_piece piece = locate(offset + position);
      piece.position = position;
      piece.size = std::min(length - position, part_size_ - piece.in_part);
      if (!visit(piece)) return false;
      position += piece.size;
    }
    return true;
  }
  // True when [offset, offset + length) lies in parts that are long enough.
  bool range_available(uint64_t offset, uint64_t length) const;

  // The header's part size; 0 while nothing is open.
  uint64_t part_size() const { return part_size_; }
  int32_t part_count() const { return static_cast<int32_t>(part_lengths_.size()); }
  // The file name of part `part` ("datafile.vkz", "datafile.vkz1" ...).
  std::string part_name(uint64_t part) const;
  uint64_t part_length(uint64_t part) const;
  // The system's identity of every part file opened, after links, in part
  // order, as it was when the archive opened: what the tool must never
  // replace while it reads them, and the only files it reads and writes as
  // the parts.
  const std::vector<file::identity>& part_identities() const { return part_identities_; }
  // Whether the name of part `part` still names the file opened as that part
  // (by the system's identity, after links); false when it names another
  // file, or nothing, or that cannot be told.
  bool part_still_named(uint64_t part) const;

  // The open file of part `part`, the one the archive reads it from; empty
  // if it cannot be opened. The archive keeps as many parts open as the
  // descriptor limit leaves room for; a part let go is opened again by its
  // name, and is empty when that is no longer the file it was.
  std::shared_ptr<const file> part_file(uint64_t part) const;

  enum class copy_result { copied, unreadable, unwritable };
  // Appends the bytes of [offset, offset + length) to what `out` has
  // appended: in the kernel where the system allows and it is faster
  // (file::copy_from), otherwise through `buffer`, which grows to a fixed
  // size at most, so a copy of any length takes that much memory. Check
  // range_available first. The bytes copied are added to `progress`, when
  // given, as they go.
  copy_result copy_range(uint64_t offset, uint64_t length, file& out,
                         std::vector<unsigned char>& buffer,
                         progress_counter* progress = nullptr) const;

 private:
  bool valid_index(int32_t index) const;
  const unsigned char* entry_record(int32_t index) const;
  bool load_table(const file& main_file, uint64_t main_length, table_use use);
  // Lets go of every entry of the table, keeping the header's table size.
  void forget_table();
  bool load_indexed_table(const file& main_file);
  // Notes which of the indexed table's pieces holds every index_step-th
  // entry.
  void note_pieces_by_index(const std::vector<table_piece>& pieces);
  // Checks the table whole, on several threads, and notes its stored pieces.
  bool find_stored_pieces(const file& main_file);
  using byte_block = malloc_array<unsigned char>;
  enum class piece_result { decoded, changed, no_memory };
  // Reads piece `number` with `stored` and decodes it into blocks_[number].
  // `changed` if it no longer reads as
  // the piece says; `no_memory` where there is none: at once when
  // allocating `quietly`, otherwise after the run's out-of-memory handler
  // (which ends the run), or where none is set.
  piece_result decode_piece(const file& main_file, const table_piece& piece, std::size_t number,
                            piece_reader& stored, bool quietly);
  // Calls visit(record, name_length) for every announced record of the
  // table, as it is stored, until it returns false; false then, or if one
  // does not fit or cannot be read. The walk's next window is made ready
  // beside it.
  template <typename visitor>
  bool walk_table(const file& main_file, visitor&& visit) const {
    table_cursor cursor(main_file, table_size_);
    for (uint32_t i = 0; i < announced_count_; ++i) {
      const unsigned char* record = nullptr;
      std::size_t name_length = 0;
      if (!cursor.next(&record, &name_length) || !visit(record, name_length)) return false;
    }
    return true;
  }
  bool find_parts(message_sink& out);
  // Keeps the entry find_entry found in a streamed table.
  void keep_found(const piece_match& match, const std::string& name) const;

  // Compares the table's records read from `main_file` with those loaded.
  bool records_unchanged(const file& main_file) const;
  // A digest of the table's bytes in `main_file` now; false when they
  // cannot be read.
  bool digest_table(const file& main_file, uint64_t* digest) const;

  uint64_t part_size_ = 0;
  // The main file's version when the table was loaded.
  file::version loaded_version_;
  // A streamed table's digest, when note_table_digest() took it.
  uint64_t table_digest_ = 0;
  bool digest_noted_ = false;
  std::string main_path_;
  std::vector<uint64_t> part_lengths_;
  std::vector<file::identity> part_identities_;

  // Decoded entries, back to back in blocks (one for each piece of the
  // table): offset (8 bytes), size (8), the name with '/' between folders
  // and its zero byte (the decoded_ constants above). A block holds first where each of its entries
  // starts (`starts`, 4 bytes each), then the entries (`records`).
  struct decoded_piece {
    byte_block block;
    const uint32_t* starts = nullptr;
    const unsigned char* records = nullptr;
    uint32_t first_index = 0;
  };
  std::vector<decoded_piece> blocks_;
  // For every index_step-th index, the piece that holds it: an entry's
  // piece is then found from there in a step or two.
  static constexpr uint32_t index_step_bits = 8;
  std::vector<uint32_t> piece_at_step_;

  std::vector<table_piece> stored_pieces_;

  table_use use_ = table_use::indexed;
  uint32_t announced_count_ = 0;
  uint32_t table_size_ = 0;
  bool table_checked_ = true;
  // While streamed: the entry find_entry found last, decoded as above.
  mutable int32_t found_index_ = -1;
  mutable std::vector<unsigned char> found_;

  mutable open_file_limiter<const file> open_parts_;
};

template <typename visitor>
bool archive::for_each_stored_entry(visitor&& visit) const {
  if (use_ == table_use::indexed) {
    // Block by block: each entry is found once, not again for each field.
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const decoded_piece& block = blocks_[b];
      const uint32_t end =
          b + 1 < blocks_.size() ? blocks_[b + 1].first_index : announced_count_;
      for (uint32_t k = 0; k < end - block.first_index; ++k) {
        const unsigned char* record = block.records + block.starts[k];
        const auto index = static_cast<int32_t>(block.first_index + k);
        const auto* name = reinterpret_cast<const char*>(record + decoded_fixed_size);
        if (!visit(stored_entry_view{index, name, decode_fixed64(record + decoded_offset_offset),
                                     decode_fixed64(record + decoded_size_offset)})) {
          return false;
        }
      }
    }
    return true;
  }
  const std::shared_ptr<const file> main_file = part_file(0);
  if (!main_file) return false;
  int32_t index = 0;
  return walk_table(
      *main_file,
      [&](const unsigned char* record, std::size_t name_length) {
        const auto* name = reinterpret_cast<const char*>(record + record_fixed_size);
        return visit(stored_entry_view{index++, std::string_view(name, name_length),
                                       decode_fixed64(record + record_data_offset_offset),
                                       decode_fixed64(record + record_data_size_offset)});
      });
}

}  // namespace vkz

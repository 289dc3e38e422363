#include "archive/archive.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "archive/format.h"
#include "archive/zero_byte.h"
#include "base/checked_add.h"
#include "base/coding.h"
#include "base/failure_seam.h"
#include "base/page_placement.h"
#include "base/report.h"
#include "base/threads.h"

namespace vkz {
namespace {

// The indexed table is decoded in pieces of about this many bytes, on up to
// this many threads.
constexpr std::size_t indexed_piece_size = std::size_t{4} << 20;
constexpr std::size_t table_load_threads = 8;
// A streamed table is checked on up to this many: more only wait on the
// memory they read.
constexpr std::size_t streamed_check_threads = 4;
// And a name is looked for in a streamed table's pieces on up to this many.
constexpr std::size_t streamed_search_threads = 4;
// What a copy goes through where the kernel cannot copy.
constexpr std::size_t copy_buffer_size = std::size_t{1} << 20;
// How much the kernel copies at a time while progress is watched.
constexpr uint64_t progress_slice_size = uint64_t{16} << 20;

constexpr std::size_t decoded_shorter_by = record_fixed_size - archive::decoded_fixed_size;

// Decodes a table record into `decoded`: its offset and size, then its name
// with '/' between folders and its zero byte.
void decode_record(const unsigned char* record, std::size_t name_length, unsigned char* decoded) {
  std::memcpy(decoded + archive::decoded_offset_offset, record + record_data_offset_offset, 8);
  std::memcpy(decoded + archive::decoded_size_offset, record + record_data_size_offset, 8);
  unsigned char* name = decoded + archive::decoded_fixed_size;
  std::memcpy(name, record + record_fixed_size, name_length + 1);
  show_stored_separators(reinterpret_cast<char*>(name), name_length);
}

void report_unopenable(std::string_view part, message_sink& out) {
  out << report{report::kind::archive_unopenable, part};
}

}  // namespace

bool archive::open(const char* path, message_sink& out, table_use use,
                   const main_file_step& before_reading,
                   const unchecked_table_step& without_table) {
  close();
  if (path == nullptr) return false;

  file main_file = file::open_for_reading(path);
  if (!main_file.is_open()) {
    report_unopenable(path, out);
    return false;
  }
  reached_test_point("archive:opened");
  if (before_reading && !before_reading(main_file)) return false;
  unsigned char header[archive_header_size];
  if (!main_file.read_at(0, header, sizeof header) ||
      std::memcmp(header, archive_signature, sizeof archive_signature) != 0) {
    out << report{report::kind::archive_signature_invalid};
    return false;
  }
  uint64_t main_length = 0;
  file::identity main_identity;
  if (!main_file.length(&main_length) || !main_file.get_identity(&main_identity)) {
    report_unopenable(path, out);
    return false;
  }
  if (!main_file.get_version(&loaded_version_)) {
    report_unopenable(path, out);
    return false;
  }
  announced_count_ = decode_fixed32(header + header_entry_count_offset);
  table_size_ = decode_fixed32(header + header_table_size_offset);
  if (!load_table(main_file, main_length, use)) {
    if (!without_table || !without_table()) {
      close();
      out << report{report::kind::archive_table_invalid};
      return false;
    }
    forget_table();
    table_checked_ = false;
  }
  main_path_ = path;
  part_lengths_.push_back(main_length);
  part_identities_.push_back(main_identity);
  open_parts_.add(0, std::make_shared<const file>(std::move(main_file)));
  if (!find_parts(out)) {
    close();
    return false;
  }
  part_size_ = decode_fixed64(header + header_part_size_offset);
  return true;
}

// Parts are numbered without gaps: the first missing number ends the
// archive. A part that is there but cannot be read is an error, not the end:
// the entries in it and after it would silently vanish.
bool archive::find_parts(message_sink& out) {
  for (uint64_t number = 1;; ++number) {
    const std::string name = part_name(number);
    file part = file::open_for_reading(name);
    uint64_t length = 0;
    file::identity identity;
    if (!part.is_open() && !path_exists(name)) return true;
    if (!part.is_open() || !part.length(&length) || !part.get_identity(&identity)) {
      report_unopenable(name, out);
      return false;
    }
    part_lengths_.push_back(length);
    part_identities_.push_back(identity);
  }
}

// The table must lie inside the main file and hold every announced record
// whole; nothing is sized from the entry count before that is known. Bytes
// after the last announced record are read only by the check's walks of
// later ranges, which stop once the records are known to end before them.
bool archive::load_table(const file& main_file, uint64_t main_length, table_use use) {
  if (table_size_ > main_length - archive_header_size) return false;
  if (announced_count_ > table_size_ / record_min_size) return false;
  use_ = use;
  if (use == table_use::streamed) {
    return find_stored_pieces(main_file);
  }
  return load_indexed_table(main_file);
}

// The pieces cost a few bytes for every stored_piece_size bytes of table:
// at most a few hundred KiB, whatever the number of entries.
bool archive::find_stored_pieces(const file& main_file) {
  return find_table_pieces(main_file, table_layout{table_size_, announced_count_},
                           stored_piece_size, threads_for(streamed_check_threads), &stored_pieces_);
}

piece_reader::result archive::read_stored_piece(std::size_t number, piece_reader& reader,
                                                bool quietly) const {
  const std::shared_ptr<const file> main_file = part_file(0);
  if (!main_file || number >= stored_pieces_.size()) return piece_reader::result::changed;
  const table_piece& piece = stored_pieces_[number];
  return reader.read(*main_file, piece.offset, piece.bytes, piece.records, quietly);
}

// Decodes the table's records in pieces of neighbours, each into a block of
// its own, on several threads: the check of the whole table notes where
// each piece starts, then the pieces are read and decoded side by side. A
// piece that no longer reads as the walk found it (the file changed
// meanwhile) fails the load.
bool archive::load_indexed_table(const file& main_file) {
  std::vector<table_piece> pieces;
  if (!find_table_pieces(main_file, table_layout{table_size_, announced_count_},
                         indexed_piece_size, threads_for(table_load_threads), &pieces)) {
    return false;
  }
  blocks_.resize(pieces.size());
  note_pieces_by_index(pieces);
  // The helpers' allocations never call the run's out-of-memory handler,
  // which must speak once: a piece a helper has no memory for is left to
  // this thread, whose allocations do.
  std::vector<char> left(pieces.size(), 0);
  std::atomic<std::size_t> next_piece{0};
  std::atomic<bool> changed{false};
  const auto decode_pieces = [&](bool helper) {
    piece_reader stored;
    for (std::size_t p = next_piece++; p < pieces.size() && !changed; p = next_piece++) {
      const piece_result result = decode_piece(main_file, pieces[p], p, stored, helper);
      if (result == piece_result::changed) changed = true;
      if (result == piece_result::no_memory) {
        left[p] = 1;
        return;
      }
    }
  };
  // This thread decodes too, as worker 0.
  run_on_threads(std::min<std::size_t>(pieces.size(), threads_for(table_load_threads)),
                 [&](std::size_t worker) { decode_pieces(worker != 0); });
  piece_reader stored;
  for (std::size_t p = 0; p < pieces.size() && !changed; ++p) {
    if (left[p] == 0) continue;
    if (decode_piece(main_file, pieces[p], p, stored, false) != piece_result::decoded) {
      changed = true;
    }
  }
  return !changed;
}

void archive::note_pieces_by_index(const std::vector<table_piece>& pieces) {
  piece_at_step_.assign((std::size_t{announced_count_} >> index_step_bits) + 1, 0);
  uint32_t piece = 0;
  for (std::size_t step = 0; step < piece_at_step_.size(); ++step) {
    const uint64_t index = uint64_t{step} << index_step_bits;
    while (piece + 1 < pieces.size() && pieces[piece + 1].first_index <= index) ++piece;
    piece_at_step_[step] = piece;
  }
}

archive::piece_result archive::decode_piece(const file& main_file, const table_piece& piece,
                                            std::size_t number, piece_reader& stored,
                                            bool quietly) {
  switch (stored.read(main_file, piece.offset, piece.bytes, piece.records, quietly)) {
    case piece_reader::result::read:
      break;
    case piece_reader::result::changed:
      return piece_result::changed;
    case piece_reader::result::no_memory:
      return piece_result::no_memory;
  }
  const std::size_t decoded_bytes =
      piece.bytes - static_cast<std::size_t>(piece.records) * decoded_shorter_by;
  decoded_piece& decoded_block = blocks_[number];
  const std::size_t starts_size = std::size_t{piece.records} * sizeof(uint32_t);
  decoded_block.block.reset(new_items<unsigned char>(starts_size + decoded_bytes, quietly));
  if (!decoded_block.block) return piece_result::no_memory;
  auto* starts = reinterpret_cast<uint32_t*>(decoded_block.block.get());
  unsigned char* const records = decoded_block.block.get() + starts_size;
  decoded_block.starts = starts;
  decoded_block.records = records;
  decoded_block.first_index = piece.first_index;
  std::size_t decoded = 0;
  uint32_t i = 0;
  bool fits = true;
  const piece_reader::result walked =
      stored.for_each_record([&](const unsigned char* record, std::size_t name_length) {
        const std::size_t decoded_size = decoded_fixed_size + name_length + 1;
        fits = decoded_bytes - decoded >= decoded_size;
        if (!fits) return false;
        decode_record(record, name_length, records + decoded);
        starts[i++] = static_cast<uint32_t>(decoded);
        decoded += decoded_size;
        return true;
      });
  return fits && walked == piece_reader::result::read ? piece_result::decoded
                                                      : piece_result::changed;
}

void archive::forget_table() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  piece_at_step_.clear();
  piece_at_step_.shrink_to_fit();
  stored_pieces_.clear();
  stored_pieces_.shrink_to_fit();
  use_ = table_use::indexed;
  announced_count_ = 0;
  found_index_ = -1;
  found_.clear();
}

void archive::close() {
  open_parts_.clear(just_close);
  part_lengths_.clear();
  part_identities_.clear();
  forget_table();
  table_size_ = 0;
  table_checked_ = true;
  main_path_.clear();
  part_size_ = 0;
}

std::string archive::part_name(uint64_t part) const {
  return part == 0 ? main_path_ : main_path_ + std::to_string(part);
}

uint64_t archive::part_length(uint64_t part) const {
  return part < part_lengths_.size() ? part_lengths_[part] : 0;
}

std::shared_ptr<const file> archive::part_file(uint64_t part) const {
  if (part >= part_lengths_.size()) return nullptr;
  // A part still being read by another thread stays open until that read
  // ends.
  return open_parts_.get(
      part,
      [this](uint64_t number) -> std::shared_ptr<const file> {
        file opened = file::open_for_reading(part_name(number));
        // Only the file the archive opened as this part is read as it: one
        // put at its name since would give bytes of another archive.
        file::identity id;
        if (!opened.is_open() || !opened.get_identity(&id) ||
            !same_file(id, part_identities_[number])) {
          return nullptr;
        }
        return std::make_shared<const file>(std::move(opened));
      },
      just_close);
}

bool archive::part_still_named(uint64_t part) const {
  file::identity id;
  return part < part_identities_.size() && linked_file_identity(part_name(part), &id) &&
         same_file(id, part_identities_[part]);
}

bool archive::valid_index(int32_t index) const {
  if (use_ == table_use::streamed) return index >= 0 && index == found_index_;
  return index >= 0 && static_cast<uint32_t>(index) < announced_count_ && !blocks_.empty();
}

const unsigned char* archive::entry_record(int32_t index) const {
  if (use_ == table_use::streamed) return found_.data();
  const auto wanted = static_cast<uint32_t>(index);
  std::size_t piece = piece_at_step_[wanted >> index_step_bits];
  while (piece + 1 < blocks_.size() && blocks_[piece + 1].first_index <= wanted) ++piece;
  const decoded_piece& holder = blocks_[piece];
  return holder.records + holder.starts[wanted - holder.first_index];
}

int32_t archive::entry_count() const {
  // An indexed table holds every announced record, or the archive is not
  // open.
  return static_cast<int32_t>(announced_count_);
}

const char* archive::entry_name(int32_t index) const {
  return valid_index(index)
             ? reinterpret_cast<const char*>(entry_record(index) + decoded_fixed_size)
             : nullptr;
}

uint64_t archive::entry_size(int32_t index) const {
  return valid_index(index) ? decode_fixed64(entry_record(index) + decoded_size_offset) : 0;
}

uint64_t archive::entry_offset(int32_t index) const {
  return valid_index(index) ? decode_fixed64(entry_record(index) + decoded_offset_offset) : 0;
}

int32_t archive::find_entry(const char* name) const {
  if (name == nullptr) return -1;
  // The archive itself stores '\' between folders, so a typed '\' can only
  // mean one, on any system; no name in memory holds it.
  std::string wanted(name);
  std::replace(wanted.begin(), wanted.end(), stored_name_separator, name_separator);
  if (use_ == table_use::streamed) {
    piece_match match;
    switch (search_stored_pieces(*this, wanted, threads_for(streamed_search_threads), &match)) {
      case piece_search_result::found:
        keep_found(match, wanted);
        return match.index;
      case piece_search_result::absent:
      case piece_search_result::unreadable:
        return -1;
    }
  }
  int32_t found = -1;
  for_each_stored_entry([&](const stored_entry_view& entry) {
    if (!stored_name_equals(entry.name, wanted)) return true;
    found = entry.index;
    return false;
  });
  return found;
}

void archive::keep_found(const piece_match& match, const std::string& name) const {
  // Decoded as the index keeps entries, for the accessors.
  found_.assign(decoded_fixed_size + name.size() + 1, 0);
  encode_fixed64(found_.data(), match.offset);
  encode_fixed64(found_.data() + 8, match.size);
  std::memcpy(found_.data() + decoded_fixed_size, name.data(), name.size());
  found_index_ = match.index;
}

bool archive::for_each_entry(const std::function<bool(const entry_view&)>& visit) const {
  // Indexed names are shown already, as they were decoded.
  if (use_ == table_use::indexed) {
    return for_each_stored_entry([&](const stored_entry_view& entry) {
      return visit(entry_view{entry.index, entry.name, entry.offset, entry.size});
    });
  }
  std::string name;
  return for_each_stored_entry([&](const stored_entry_view& entry) {
    name.assign(entry.name);
    show_stored_separators(name.data(), name.size());
    return visit(entry_view{entry.index, name, entry.offset, entry.size});
  });
}

bool archive::range_available(uint64_t offset, uint64_t length) const {
  if (part_size_ == 0 || add_overflows(offset, length)) return false;
  return for_each_piece(offset, length, [this](const part_piece& piece) {
    return piece.part < part_lengths_.size() &&
           part_lengths_[piece.part] >= piece.in_part + piece.size;
  });
}

bool archive::read_absolute(uint64_t offset, std::span<unsigned char> buffer) const {
  if (!range_available(offset, buffer.size())) return false;
  return for_each_piece(offset, buffer.size(), [this, &buffer](const part_piece& piece) {
    const std::shared_ptr<const file> opened = part_file(piece.part);
    return opened && opened->read_at(piece.in_part, buffer.data() + piece.position,
                                     static_cast<std::size_t>(piece.size));
  });
}

archive::copy_result archive::copy_range(uint64_t offset, uint64_t length, file& out,
                                         std::vector<unsigned char>& buffer,
                                         progress_counter* progress) const {
  // Watched, the kernel copies in slices, so that progress moves within a
  // part too.
  const uint64_t kernel_slice = progress != nullptr ? progress_slice_size : UINT64_MAX;
  copy_result result = copy_result::copied;
  for_each_piece(offset, length, [&](const part_piece& piece) {
    const std::shared_ptr<const file> source = part_file(piece.part);
    if (!source) {
      result = copy_result::unreadable;
      return false;
    }
    uint64_t done = 0;
    while (done < piece.size) {
      const uint64_t slice = std::min(piece.size - done, kernel_slice);
      const int64_t copied = out.copy_from(*source, piece.in_part + done, slice);
      if (copied > 0 && progress != nullptr) progress->add(static_cast<uint64_t>(copied), 0);
      if (copied > 0) done += static_cast<uint64_t>(copied);
      if (copied <= 0 || static_cast<uint64_t>(copied) < slice) break;
    }
    // Room for a chunk wherever in its first page it is placed, after the
    // buffer's first page boundary.
    constexpr std::size_t room = copy_buffer_size + 2 * memory_page_size;
    if (done < piece.size && buffer.size() < room) buffer.resize(room);
    while (done < piece.size) {
      const auto chunk =
          static_cast<std::size_t>(std::min<uint64_t>(piece.size - done, copy_buffer_size));
      unsigned char* const bytes = page_aligned(buffer.data()) +
                                   buffer_placement(piece.in_part + done, out.appended());
      if (!source->read_at(piece.in_part + done, bytes, chunk)) {
        result = copy_result::unreadable;
        return false;
      }
      if (!out.append(bytes, chunk)) {
        result = copy_result::unwritable;
        return false;
      }
      if (progress != nullptr) progress->add(chunk, 0);
      done += chunk;
    }
    return true;
  });
  return result;
}

bool archive::table_unchanged() const {
  if (!table_checked_) return true;
  const std::shared_ptr<const file> main_file = part_file(0);
  file::version now;
  if (!main_file || !main_file->get_version(&now)) return false;
  if (now == loaded_version_) return true;
  unsigned char counts[8];
  if (!main_file->read_at(header_entry_count_offset, counts, sizeof counts) ||
      decode_fixed32(counts) != announced_count_ || decode_fixed32(counts + 4) != table_size_) {
    return false;
  }
  if (use_ == table_use::streamed) {
    uint64_t digest = 0;
    return digest_noted_ && digest_table(*main_file, &digest) && digest == table_digest_;
  }
  return records_unchanged(*main_file);
}

bool archive::note_table_digest() {
  const std::shared_ptr<const file> main_file = part_file(0);
  digest_noted_ = main_file && main_file->get_version(&loaded_version_) &&
                  digest_table(*main_file, &table_digest_);
  return digest_noted_;
}

bool archive::digest_table(const file& main_file, uint64_t* digest) const {
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::vector<unsigned char> bytes(std::min<std::size_t>(piece, table_size_));
  uint64_t folded = table_size_;
  for (uint64_t at = 0; at < table_size_;) {
    const auto length = static_cast<std::size_t>(std::min<uint64_t>(piece, table_size_ - at));
    if (!main_file.read_at(archive_header_size + at, bytes.data(), length)) return false;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, 8);
      folded = (folded ^ word) * UINT64_C(0x9E3779B97F4A7C15);
      folded ^= folded >> 29;
    }
    for (; i < length; ++i) folded = (folded ^ bytes[i]) * UINT64_C(0x100000001B3);
    at += length;
  }
  *digest = folded;
  return true;
}

bool archive::records_unchanged(const file& main_file) const {
  int32_t index = 0;
  return walk_table(main_file, [&](const unsigned char* record, std::size_t name_length) {
    const unsigned char* loaded = entry_record(index++);
    const auto* name = reinterpret_cast<const char*>(record + record_fixed_size);
    const auto* loaded_name = reinterpret_cast<const char*>(loaded + decoded_fixed_size);
    return std::memcmp(record + record_data_offset_offset, loaded + decoded_offset_offset, 8) == 0 &&
           std::memcmp(record + record_data_size_offset, loaded + decoded_size_offset, 8) == 0 &&
           std::strlen(loaded_name) == name_length &&
           stored_name_equals(std::string_view(name, name_length),
                              std::string_view(loaded_name, name_length));
  });
}

bool archive::entry_available(int32_t index) const {
  return valid_index(index) && range_available(entry_offset(index), entry_size(index));
}

}  // namespace vkz

#include "archive/archive.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "archive/format.h"
#include "archive/zero_byte.h"
#include "base/coding.h"
#include "base/threads.h"

namespace vkz {
namespace {

// The indexed table is decoded in pieces of this many records, on up to
// this many threads.
constexpr uint32_t table_piece_records = uint32_t{1} << 16;
constexpr std::size_t table_load_threads = 8;
// What a copy goes through where the kernel cannot copy.
constexpr std::size_t copy_buffer_size = std::size_t{1} << 20;
// How much the kernel copies at a time while progress is watched.
constexpr uint64_t progress_slice_size = uint64_t{16} << 20;

constexpr std::size_t decoded_fixed_size = 16;  // offset and size

// Decodes a table record into `decoded`: its offset and size, then its name
// with '/' between folders and its zero byte.
void decode_record(const unsigned char* record, std::size_t name_length, unsigned char* decoded) {
  std::memcpy(decoded, record + record_data_offset_offset, 8);
  std::memcpy(decoded + 8, record + record_data_size_offset, 8);
  unsigned char* name = decoded + decoded_fixed_size;
  std::memcpy(name, record + record_fixed_size, name_length + 1);
  show_stored_separators(reinterpret_cast<char*>(name), name_length);
}

// `size` bytes (not zero) from malloc. Where there are none: quietly, a null
// pointer; otherwise the run's out-of-memory handler is called, as operator
// new calls it, and a null pointer only where there is none.
unsigned char* new_bytes(std::size_t size, bool quietly) {
  for (;;) {
    void* bytes = std::malloc(size);
    if (bytes != nullptr) return static_cast<unsigned char*>(bytes);
    const std::new_handler handler = quietly ? nullptr : std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();
  }
}

void report_unopenable(std::string_view part, message_sink& out) {
  out << "unable to open archive " << part << '\n';
}

}  // namespace

bool archive::open(const char* path, message_sink& out, table_use use) {
  close();
  if (path == nullptr) return false;

  file main_file = file::open_for_reading(path);
  if (!main_file.is_open()) {
    report_unopenable(path, out);
    return false;
  }
  unsigned char header[archive_header_size];
  if (!main_file.read_at(0, header, sizeof header) ||
      std::memcmp(header, archive_signature, sizeof archive_signature) != 0) {
    out << "invalid archive signature\n";
    return false;
  }
  uint64_t main_length = 0;
  file::identity main_identity;
  if (!main_file.length(&main_length) || !main_file.get_identity(&main_identity)) {
    report_unopenable(path, out);
    return false;
  }
  announced_count_ = decode_fixed32(header + header_entry_count_offset);
  table_size_ = decode_fixed32(header + header_table_size_offset);
  if (!load_table(main_file, main_length, use)) {
    close();
    out << "invalid archive table\n";
    return false;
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
// whole; nothing larger than a few bytes a piece is sized from the entry
// count before that is known, and little after the last announced record is
// read (at most the window a streamed walk maps ahead).
bool archive::load_table(const file& main_file, uint64_t main_length, table_use use) {
  if (table_size_ > main_length - archive_header_size) return false;
  if (announced_count_ > table_size_ / record_min_size) return false;
  use_ = use;
  if (use == table_use::streamed) {
    return walk_table(main_file, [](const unsigned char*, std::size_t) { return true; });
  }
  return load_indexed_table(main_file);
}

// The pieces the checking walk has found whole so far, taken by the threads
// that decode them: each piece once, in table order.
class archive::found_pieces {
 public:
  // Piece `count` - 1 and those before it are whole.
  void found(std::size_t count) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      found_ = count;
    }
    more_.notify_all();
  }
  // The walk is over, and the table whole or not; or a piece was found
  // changed, and the load fails: nothing more is handed out.
  void end(bool failed) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      ended_ = true;
      failed_ = failed_ || failed;
    }
    more_.notify_all();
  }
  // The next piece not yet taken, once it is whole; false when none is left.
  bool take(std::size_t* piece) {
    std::unique_lock<std::mutex> hold(mutex_);
    more_.wait(hold, [this] { return taken_ < found_ || ended_ || failed_; });
    if (failed_ || taken_ >= found_) return false;
    *piece = taken_++;
    return true;
  }
  bool failed() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::size_t found_ = 0;
  std::size_t taken_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

// Decodes the table's records in pieces of neighbours, each into a block of
// its own, on several threads: this thread walks the table once, checking
// it whole and noting where each piece starts, while the others read and
// decode the pieces it has found. A piece that no longer reads as the walk
// found it (the file changed meanwhile) fails the load, as a table that is
// not whole does.
bool archive::load_indexed_table(const file& main_file) {
  const std::size_t piece_count =
      (std::size_t{announced_count_} + table_piece_records - 1) / table_piece_records;
  std::vector<table_piece> pieces(piece_count);
  blocks_.resize(piece_count);
  // The helpers' allocations never call the run's out-of-memory handler,
  // which must speak once: a piece a helper has no memory for is left to
  // this thread, whose allocations do.
  std::vector<char> left(piece_count, 0);
  found_pieces found;
  bool whole = false;
  // This thread walks, then decodes too, as worker 0.
  const std::size_t workers = std::clamp<std::size_t>(piece_count, 1, table_load_threads);
  run_on_threads(workers, [&](std::size_t worker) {
    const bool helper = worker != 0;
    if (!helper) {
      whole = find_table_pieces(main_file, pieces, found);
      found.end(!whole);
    }
    piece_buffer stored;
    for (std::size_t p = 0; found.take(&p);) {
      const piece_result result = decode_piece(main_file, pieces[p], p, stored, helper);
      if (result == piece_result::changed) found.end(true);
      if (result == piece_result::no_memory) {
        left[p] = 1;
        return;
      }
    }
  });
  if (!whole || found.failed()) return false;
  piece_buffer stored;
  for (std::size_t p = 0; p < piece_count; ++p) {
    if (left[p] == 0) continue;
    if (decode_piece(main_file, pieces[p], p, stored, false) != piece_result::decoded) return false;
  }
  return true;
}

bool archive::find_table_pieces(const file& main_file, std::span<table_piece> pieces,
                                found_pieces& found) const {
  uint64_t offset = archive_header_size;
  uint32_t record = 0;
  const bool whole = walk_table(main_file, [&](const unsigned char*, std::size_t name_length) {
    table_piece& piece = pieces[record / table_piece_records];
    if (record % table_piece_records == 0) piece.table_offset = offset;
    ++piece.records;
    piece.table_bytes += record_fixed_size + name_length + 1;
    piece.decoded_bytes += decoded_fixed_size + name_length + 1;
    offset += record_fixed_size + name_length + 1;
    if (++record % table_piece_records == 0) found.found(record / table_piece_records);
    return true;
  });
  if (whole) found.found((record + table_piece_records - 1) / table_piece_records);
  return whole;
}

archive::piece_result archive::decode_piece(const file& main_file, const table_piece& piece,
                                            std::size_t number, piece_buffer& stored,
                                            bool quietly) {
  if (stored.room < piece.table_bytes) {
    stored.bytes.reset();
    stored.room = 0;
    stored.bytes.reset(new_bytes(piece.table_bytes, quietly));
    if (!stored.bytes) return piece_result::no_memory;
    stored.room = piece.table_bytes;
  }
  decoded_piece& decoded_block = blocks_[number];
  const std::size_t starts_size = piece.records * sizeof(uint32_t);
  decoded_block.block.reset(new_bytes(starts_size + piece.decoded_bytes, quietly));
  if (!decoded_block.block) return piece_result::no_memory;
  if (!main_file.read_at(piece.table_offset, stored.bytes.get(), piece.table_bytes)) {
    return piece_result::changed;
  }
  auto* starts = reinterpret_cast<uint32_t*>(decoded_block.block.get());
  unsigned char* const records = decoded_block.block.get() + starts_size;
  decoded_block.starts = starts;
  decoded_block.records = records;
  std::size_t decoded = 0;
  const unsigned char* next = stored.bytes.get();
  const unsigned char* const end = next + piece.table_bytes;
  for (uint32_t i = 0; i < piece.records; ++i) {
    if (end - next < static_cast<std::ptrdiff_t>(record_min_size)) return piece_result::changed;
    const unsigned char* name = next + record_fixed_size;
    const unsigned char* zero = name_end(next, end);
    if (zero == nullptr) return piece_result::changed;
    const auto name_length = static_cast<std::size_t>(zero - name);
    const std::size_t decoded_size = decoded_fixed_size + name_length + 1;
    if (piece.decoded_bytes - decoded < decoded_size) return piece_result::changed;
    decode_record(next, name_length, records + decoded);
    starts[i] = static_cast<uint32_t>(decoded);
    decoded += decoded_size;
    next = zero + 1;
  }
  return next == end ? piece_result::decoded : piece_result::changed;
}

void archive::close() {
  open_parts_.clear(just_close);
  part_lengths_.clear();
  part_identities_.clear();
  blocks_.clear();
  blocks_.shrink_to_fit();
  use_ = table_use::indexed;
  announced_count_ = 0;
  table_size_ = 0;
  found_index_ = -1;
  found_.clear();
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
        if (!opened.is_open()) return nullptr;
        return std::make_shared<const file>(std::move(opened));
      },
      just_close);
}

bool archive::valid_index(int32_t index) const {
  if (use_ == table_use::streamed) return index >= 0 && index == found_index_;
  return index >= 0 && static_cast<uint32_t>(index) < announced_count_;
}

const unsigned char* archive::entry_record(int32_t index) const {
  if (use_ == table_use::streamed) return found_.data();
  const decoded_piece& piece = blocks_[static_cast<uint32_t>(index) / table_piece_records];
  return piece.records + piece.starts[static_cast<uint32_t>(index) % table_piece_records];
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
  return valid_index(index) ? decode_fixed64(entry_record(index) + 8) : 0;
}

uint64_t archive::entry_offset(int32_t index) const {
  return valid_index(index) ? decode_fixed64(entry_record(index)) : 0;
}

int32_t archive::find_entry(const char* name) const {
  if (name == nullptr) return -1;
  // The archive itself stores '\' between folders, so a typed '\' can only
  // mean one, on any system; no name in memory holds it.
  std::string wanted(name);
  std::replace(wanted.begin(), wanted.end(), stored_name_separator, name_separator);
  int32_t found = -1;
  for_each_stored_entry([&](const stored_entry_view& entry) {
    if (!stored_name_equals(entry.name, wanted)) return true;
    found = entry.index;
    if (use_ == table_use::streamed) {
      // Kept, decoded as the index keeps entries, for the accessors.
      found_.assign(decoded_fixed_size + wanted.size() + 1, 0);
      encode_fixed64(found_.data(), entry.offset);
      encode_fixed64(found_.data() + 8, entry.size);
      std::memcpy(found_.data() + decoded_fixed_size, wanted.data(), wanted.size());
      found_index_ = found;
    }
    return false;
  });
  return found;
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
  if (part_size_ == 0 || length > UINT64_MAX - offset) return false;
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
    if (done < piece.size && buffer.size() < copy_buffer_size) buffer.resize(copy_buffer_size);
    while (done < piece.size) {
      const auto chunk =
          static_cast<std::size_t>(std::min<uint64_t>(piece.size - done, buffer.size()));
      if (!source->read_at(piece.in_part + done, buffer.data(), chunk)) {
        result = copy_result::unreadable;
        return false;
      }
      if (!out.append(buffer.data(), chunk)) {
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

bool archive::entry_available(int32_t index) const {
  return valid_index(index) && range_available(entry_offset(index), entry_size(index));
}

}  // namespace vkz

#include "tool/make/archive_writer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>

#include "archive/format.h"
#include "base/ascii.h"
#include "base/coding.h"
#include "base/failure_seam.h"
#include "base/page_placement.h"
#include "base/threads.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

// What gathers small pieces before they are written, and the largest piece
// that goes through it rather than straight to the part.
constexpr std::size_t staging_size = std::size_t{1} << 20;
constexpr std::size_t small_piece = std::size_t{256} << 10;
// A copy through memory goes in chunks of this size.
constexpr std::size_t copy_chunk = std::size_t{1} << 20;
// A piece of at least this many bytes is copied by several threads side by
// side, each a chunk at a time at its place: one thread alone copies
// through memory slower than the disk takes the bytes.
constexpr uint64_t parallel_piece = uint64_t{16} << 20;
constexpr std::size_t copy_threads = 4;
// The kernel copies a piece a slice of this size at a time.
constexpr uint64_t kernel_slice = uint64_t{32} << 20;

}  // namespace

bool table_fits(uint64_t table_size, uint64_t part_size) {
  return table_size <= UINT32_MAX && archive_header_size + table_size <= part_size;
}

bool refuse_archive_files(const folder& in, const std::string& shown_folder, message_sink& out) {
  std::vector<std::string> names;
  if (!in.list(&names)) {
    const std::string reason = last_error_text();
    out << "unable to read folder " << displayed(shown_folder.empty() ? "." : shown_folder)
        << '\n';
    report_reason(reason, out);
    return true;
  }
  const std::string_view main = archive_main_file_name;
  // The first by name, whatever order the folder lists them in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
    const std::string_view rest = std::string_view(lower).substr(std::min(lower.size(), main.size()));
    const bool part = lower.starts_with(main) &&
                      std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (part || lower == "backup.tmp") {
      out << "archive file " << displayed(shown_folder + name) << " already exists\n";
      return true;
    }
  }
  return false;
}

std::string archive_writer::failed_part_name() const { return part_name(working_on_); }

std::string archive_writer::part_name(std::size_t part) {
  std::string name = archive_main_file_name;
  if (part != 0) name += std::to_string(part);
  return name;
}

archive_writer::archive_writer(const folder& in, uint64_t part_size, uint64_t align)
    : in_(in), part_size_(part_size), align_(align) {}

archive_writer::~archive_writer() = default;

bool archive_writer::fail() {
  if (failure_reason_.empty()) failure_reason_ = last_error_text();
  return false;
}

bool archive_writer::begin(uint64_t table_size) {
  if (current_part() == nullptr) return false;
  // The header and the table are written last, at their place.
  parts_[0]->output().append_from(archive_header_size + table_size);
  position_ = archive_header_size + table_size;
  return true;
}

bool archive_writer::start_entry(uint64_t* offset) {
  const uint64_t gap = (align_ - position_ % align_) % align_;
  if (!append_zeros(gap)) return false;
  *offset = position_;
  return true;
}

file* archive_writer::current_part() {
  const uint64_t part = position_ / part_size_;
  if (part < parts_.size()) {
    working_on_ = part;
    return &parts_[part]->output();
  }
  // The part before is complete: on the disk before the next is begun.
  // Part 0 stays open for its header and table.
  if (!flush()) return nullptr;
  if (parts_.size() > 1 && !finish_part(parts_.size() - 1)) return nullptr;
  working_on_ = parts_.size();
  auto made = std::make_unique<replacement_file>(in_, part_name(parts_.size()),
                                                 part_temporary_prefix, part_temporary_suffix);
  if (!made->is_open()) {
    failure_reason_ = made->failure_reason();
    return nullptr;
  }
  parts_.push_back(std::move(made));
  written_.resize(parts_.size());
  return &parts_.back()->output();
}

bool archive_writer::flush() {
  if (staged_size_ == 0) return true;
  // Staged bytes belong to the part of the last byte staged.
  const uint64_t part = (position_ - 1) / part_size_;
  working_on_ = part;
  const bool written = parts_[part]->output().append(staged_.data(), staged_size_);
  staged_size_ = 0;
  return written || fail();
}

bool archive_writer::append(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    file* part = current_part();
    if (part == nullptr) return false;
    const auto n = static_cast<std::size_t>(
        std::min<uint64_t>(size, part_size_ - position_ % part_size_));
    if (staged_size_ + n > staging_size && !flush()) return false;
    if (n > small_piece) {
      if (!flush() || !part->append(data, n)) return fail();
    } else {
      if (staged_.size() < staging_size) staged_.resize(staging_size);
      std::memcpy(staged_.data() + staged_size_, data, n);
      staged_size_ += n;
    }
    position_ += n;
    data += n;
    size -= n;
  }
  return true;
}

bool archive_writer::append_zeros(uint64_t count) {
  static const unsigned char zeros[memory_page_size] = {};
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(count, sizeof zeros));
    if (!append(zeros, n)) return false;
    count -= n;
  }
  return true;
}

// One piece that ends inside the current part: small ones are staged, big
// ones copied in the kernel where it is the faster way, else through memory.
archive_writer::copy_result archive_writer::copy_piece(const file& source, uint64_t offset,
                                                       uint64_t length,
                                                       progress_counter* progress) {
  file& part = *current_part();
  if (length <= small_piece) {
    if (staged_size_ + length > staging_size && !flush()) return copy_result::unwritable;
    if (staged_.size() < staging_size) staged_.resize(staging_size);
    const auto n = static_cast<std::size_t>(length);
    if (!source.read_at(offset, staged_.data() + staged_size_, n)) return copy_result::unreadable;
    staged_size_ += n;
    position_ += n;
    if (progress != nullptr) progress->add(n, 0);
    return copy_result::copied;
  }
  if (!flush()) return copy_result::unwritable;
  if (length >= parallel_piece) return copy_side_by_side(source, offset, length, progress);
  uint64_t done = 0;
  while (done < length) {
    const uint64_t slice = std::min<uint64_t>(length - done, kernel_slice);
    const int64_t copied = part.copy_from(source, offset + done, slice);
    if (copied <= 0) break;
    done += static_cast<uint64_t>(copied);
    // As a side-by-side copy does: the disk takes each slice meanwhile.
    part.start_writeback(part.appended() - static_cast<uint64_t>(copied),
                         static_cast<std::size_t>(copied));
    if (progress != nullptr) progress->add(static_cast<uint64_t>(copied), 0);
    if (static_cast<uint64_t>(copied) < slice) break;
  }
  constexpr std::size_t room = copy_chunk + 2 * memory_page_size;
  if (done < length && buffer_.size() < room) buffer_.resize(room);
  while (done < length) {
    const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(length - done, copy_chunk));
    unsigned char* const bytes =
        page_aligned(buffer_.data()) + buffer_placement(offset + done, part.appended());
    if (!source.read_at(offset + done, bytes, chunk)) return copy_result::unreadable;
    if (!part.append(bytes, chunk)) {
      fail();
      return copy_result::unwritable;
    }
    if (progress != nullptr) progress->add(chunk, 0);
    done += chunk;
  }
  position_ += length;
  return copy_result::copied;
}

// Copies [offset, offset + length) of `source` to the end of the current
// part in chunks, each read and written at its place by one of several
// threads, then has the part's appends go on after them.
archive_writer::copy_result archive_writer::copy_side_by_side(const file& source,
                                                              uint64_t offset, uint64_t length,
                                                              progress_counter* progress) {
  file& part = *current_part();
  const uint64_t start = part.appended();
  const std::size_t chunks = static_cast<std::size_t>((length + copy_chunk - 1) / copy_chunk);
  std::atomic<int> failed{0};  // 1: a read failed, 2: a write
  std::mutex reason_mutex;
  share_out(chunks, threads_for(copy_threads), [&](std::size_t chunk) {
    if (failed.load() != 0) return;
    thread_local std::vector<unsigned char> buffer;
    constexpr std::size_t room = copy_chunk + 2 * memory_page_size;
    if (buffer.size() < room) buffer.resize(room);
    const uint64_t at = uint64_t{chunk} * copy_chunk;
    const auto size = static_cast<std::size_t>(std::min<uint64_t>(length - at, copy_chunk));
    unsigned char* const bytes =
        page_aligned(buffer.data()) + buffer_placement(offset + at, start + at);
    int outcome = 0;
    // In the kernel where its bytes lie alike in their pages.
    const int64_t copied = part.copy_from_to(source, offset + at, size, start + at);
    if (copied == static_cast<int64_t>(size)) {
      part.start_writeback(start + at, size);
      if (progress != nullptr) progress->add(size, 0);
      return;
    }
    if (!source.read_at(offset + at, bytes, size)) {
      outcome = 1;
    } else if (!part.write_at(start + at, bytes, size)) {
      outcome = 2;
      std::lock_guard<std::mutex> hold(reason_mutex);
      if (failure_reason_.empty()) failure_reason_ = last_error_text();
    } else {
      // The disk takes the bytes while the copy goes on, so that the sync
      // at the end has little left to wait for; only a hint.
      part.start_writeback(start + at, size);
      if (progress != nullptr) progress->add(size, 0);
    }
    if (outcome != 0) failed.store(outcome);
  });
  if (failed.load() == 1) return copy_result::unreadable;
  if (failed.load() == 2) return copy_result::unwritable;
  part.append_from(start + length);
  position_ += length;
  return copy_result::copied;
}

archive_writer::copy_result archive_writer::append_file(const file& source, uint64_t length,
                                                        progress_counter* progress) {
  for (uint64_t done = 0; done < length;) {
    if (current_part() == nullptr) return copy_result::unwritable;
    const uint64_t n = std::min(length - done, part_size_ - position_ % part_size_);
    const copy_result result = copy_piece(source, done, n, progress);
    if (result != copy_result::copied) return result;
    done += n;
  }
  return copy_result::copied;
}

archive_writer::copy_result archive_writer::append_range(const archive& arch, uint64_t offset,
                                                         uint64_t length,
                                                         progress_counter* progress) {
  for (uint64_t done = 0; done < length;) {
    file* part = current_part();
    if (part == nullptr) return copy_result::unwritable;
    const uint64_t n = std::min(length - done, part_size_ - position_ % part_size_);
    if (n <= small_piece) {
      if (staged_size_ + n > staging_size && !flush()) return copy_result::unwritable;
      if (staged_.size() < staging_size) staged_.resize(staging_size);
      const std::span<unsigned char> into(staged_.data() + staged_size_,
                                          static_cast<std::size_t>(n));
      if (!arch.read_absolute(offset + done, into)) return copy_result::unreadable;
      staged_size_ += into.size();
      if (progress != nullptr) progress->add(n, 0);
      position_ += n;
    } else {
      // Piece by piece of the archive's parts, each copied as a file's.
      copy_result result = copy_result::copied;
      arch.for_each_piece(offset + done, n, [&](const archive::part_piece& piece) {
        const std::shared_ptr<const file> source = arch.part_file(piece.part);
        result = source ? copy_piece(*source, piece.in_part, piece.size, progress)
                        : copy_result::unreadable;
        return result == copy_result::copied;
      });
      if (result != copy_result::copied) return result;
    }
    done += n;
  }
  return copy_result::copied;
}

bool archive_writer::write_table(uint64_t at, const unsigned char* data, std::size_t size) {
  working_on_ = 0;
  return parts_[0]->output().write_at(archive_header_size + at, data, size) || fail();
}

bool archive_writer::finish_part(std::size_t part) {
  working_on_ = part;
  replacement_file& made = *parts_[part];
  if (!made.output().get_identity(&written_[part])) return fail();
  if (made.finish_output(true)) return true;
  failure_reason_ = made.failure_reason();
  return false;
}

bool archive_writer::commit(uint32_t entry_count, uint32_t table_size) {
  if (!flush()) return false;
  unsigned char header[archive_header_size] = {};
  std::memcpy(header, archive_signature, sizeof archive_signature);
  encode_fixed64(header + header_part_size_offset, part_size_);
  encode_fixed32(header + header_entry_count_offset, entry_count);
  encode_fixed32(header + header_table_size_offset, table_size);
  working_on_ = 0;
  if (!parts_[0]->output().write_at(0, header, sizeof header)) return fail();
  if (parts_.size() > 1 && !finish_part(parts_.size() - 1)) return false;
  if (!finish_part(0)) return false;
  reached_test_point("make:before_rename");
  return rename_parts();
}

// The continuation parts get their names first, the last of them made
// durable with the folder, then the main file: an archive is never found
// without its parts.
bool archive_writer::rename_parts() {
  const std::size_t count = parts_.size();
  for (std::size_t part = 1; part < count; ++part) {
    bool renamed = false;
    working_on_ = part;
    if (!parts_[part]->rename_to_free_final(part + 1 == count, &renamed)) {
      failure_reason_ = parts_[part]->failure_reason();
      remove_renamed(renamed ? part + 1 : part);
      return false;
    }
  }
  bool renamed = false;
  working_on_ = 0;
  if (parts_[0]->rename_to_free_final(true, &renamed)) return true;
  failure_reason_ = parts_[0]->failure_reason();
  if (renamed) remove_renamed(0);
  remove_renamed(count);
  return false;
}

// Removes the parts [1, count) that were renamed, and with count 0 the main
// file: each only while its name still names the file this run wrote.
void archive_writer::remove_renamed(std::size_t count) {
  const auto remove = [&](std::size_t part) {
    file::identity there;
    const std::string name = part_name(part);
    if (in_.identity_at(name, &there) && same_file(there, written_[part])) in_.remove_file(name);
  };
  if (count == 0) {
    remove(0);
    return;
  }
  for (std::size_t part = 1; part < count; ++part) remove(part);
}

}  // namespace vkz

#include "patch/space_growth.h"

#include <algorithm>
#include <vector>

#include "base/failure_seam.h"
#include "base/replacement_file.h"
#include "base/report.h"

namespace vkz {
namespace {

constexpr uint64_t largest_alignment = 4096;
constexpr std::size_t zero_block = std::size_t{64} << 10;

}  // namespace

uint64_t data_alignment(const archive& arch) {
  uint64_t alignment = largest_alignment;
  arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    if (entry.size == 0) return true;
    while (alignment > 1 && entry.offset % alignment != 0) alignment /= 2;
    return alignment > 1;
  });
  return alignment;
}

space_growth::space_growth(const archive& arch, message_sink& out)
    : arch_(arch), out_(out), part_size_(arch.part_size()) {
  last_part_ = static_cast<uint64_t>(arch.part_count() - 1);
  old_end_ = last_part_ * part_size_ + std::min(arch.part_length(last_part_), part_size_);
  planned_end_ = old_end_;
  written_end_ = old_end_;
}

uint64_t space_growth::place(uint64_t length, uint64_t alignment, uint64_t at_least) {
  const uint64_t from = std::max(planned_end_, at_least);
  const uint64_t offset = (from + alignment - 1) / alignment * alignment;
  planned_end_ = offset + length;
  return offset;
}

void space_growth::reach(uint64_t end) { planned_end_ = std::max(planned_end_, end); }

bool space_growth::write(uint64_t offset, const unsigned char* bytes, std::size_t length) {
  if (failed_ || offset < written_end_ || !write_zeros(offset)) return false;
  const bool written = arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    if (!enter_part(piece.part)) return false;
    const auto size = static_cast<std::size_t>(piece.size);
    if (!current_.write_at(piece.in_part, bytes + piece.position, size)) {
      out_ << report{report::kind::part_unwritable, arch_.part_name(piece.part), piece.in_part};
      return false;
    }
    // The disk starts on them now, so that the sync at the end waits less.
    current_.start_writeback(piece.in_part, size);
    return true;
  });
  if (written) written_end_ = offset + length;
  failed_ = !written;
  return written;
}

bool space_growth::write_zeros(uint64_t end) {
  if (end <= written_end_) return true;
  const std::vector<unsigned char> zeros(
      static_cast<std::size_t>(std::min<uint64_t>(zero_block, end - written_end_)), 0);
  while (written_end_ < end) {
    const auto length =
        static_cast<std::size_t>(std::min<uint64_t>(zeros.size(), end - written_end_));
    const uint64_t at = written_end_;
    if (!arch_.for_each_piece(at, length, [&](const archive::part_piece& piece) {
          if (!enter_part(piece.part)) return false;
          if (current_.write_at(piece.in_part, zeros.data(), static_cast<std::size_t>(piece.size))) {
            return true;
          }
          out_ << report{report::kind::part_unwritable, arch_.part_name(piece.part),
                         piece.in_part};
          return false;
        })) {
      failed_ = true;
      return false;
    }
    written_end_ = at + length;
  }
  return true;
}

bool space_growth::enter_part(uint64_t part) {
  if (part == current_part_) return true;
  // Parts are entered in ascending order: the one before is full now.
  if (current_.is_open() && !finish_part()) return false;
  current_part_ = part;
  if (part == last_part_) return open_last_part();
  if (!folder_.is_open()) folder_ = folder::open_path(folder_of(arch_.part_name(0)));
  const std::string name = arch_.part_name(part);
  const std::string in_folder = name.substr(folder_of(name).size());
  current_ = folder_.is_open() ? folder_.create_file(in_folder) : file();
  current_created_ = true;
  if (!current_.is_open()) {
    out_ << report{.what = report::kind::part_unopenable_for_writing,
                   .path = name,
                   .reason = last_error_text()};
    return false;
  }
  return true;
}

bool space_growth::open_last_part() {
  // Only the file the archive read as its last part, at the length it had.
  const std::string name = arch_.part_name(last_part_);
  current_ = file::open_for_patching(name);
  current_created_ = false;
  if (!current_.is_open()) {
    out_ << report{.what = report::kind::part_unopenable_for_writing,
                   .path = name,
                   .reason = last_error_text()};
    return false;
  }
  file::identity id;
  uint64_t length = 0;
  if (!current_.get_identity(&id) ||
      !same_file(id, arch_.part_identities()[static_cast<std::size_t>(last_part_)]) ||
      !current_.length(&length) || length != arch_.part_length(last_part_)) {
    current_ = file();
    out_ << report{report::kind::part_changed, name};
    return false;
  }
  return true;
}

bool space_growth::finish_part() {
  const std::string name = arch_.part_name(current_part_);
  const bool synced = current_.sync();
  reached_test_point("growth:part_synced");
  const bool closed = current_.close();
  // A new part's name is durable before anything may refer to its bytes,
  // and before the next part is made.
  const bool named = !current_created_ || (folder_.is_open() && folder_.sync());
  current_ = file();
  if (synced && closed && named) return true;
  out_ << report{report::kind::part_unsynced, name};
  failed_ = true;
  return false;
}

bool space_growth::finish() {
  if (failed_) return false;
  if (!write_zeros(planned_end_)) return false;
  return !current_.is_open() || finish_part();
}

}  // namespace vkz

#include "patch/table_edit.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "archive/format.h"
#include "base/coding.h"
#include "base/report.h"
#include "patch/backup.h"
#include "patch/patch_run.h"

namespace vkz {
namespace {

// A table up to this long is kept in memory; a longer one in a spill file.
constexpr uint64_t table_in_memory = uint64_t{16} << 20;
// The new table is made, and compared, this many bytes at a time: a
// multiple of the window size.
constexpr std::size_t piece_size = std::size_t{512} << 10;
constexpr std::size_t copy_size = std::size_t{1} << 20;
// The first window of the table edit: the header's entry count.
constexpr uint64_t first_window = header_entry_count_offset;

uint64_t record_size(std::size_t name_length) { return record_fixed_size + name_length + 1; }

}  // namespace

record_edit& table_plan::edit(uint32_t index, std::string_view name) {
  if (old_names_.count(index) == 0) {
    std::string shown(name);
    show_stored_separators(shown.data(), shown.size());
    old_names_.emplace(index, std::move(shown));
  }
  return edits_[index];
}

std::size_t table_plan::add(added_record record) {
  added_.push_back(std::move(record));
  return added_.size() - 1;
}

uint64_t table_plan::new_count() const {
  const auto kept = static_cast<uint64_t>(std::count_if(
      added_.begin(), added_.end(), [](const added_record& record) { return !record.dropped; }));
  const auto removed = static_cast<uint64_t>(std::count_if(
      edits_.begin(), edits_.end(), [](const auto& edit) { return edit.second.removed; }));
  return count_ + kept - removed;
}

uint64_t table_plan::new_size() const {
  int64_t size = static_cast<int64_t>(old_size_);
  for (const auto& [index, change] : edits_) {
    const auto old_record = static_cast<int64_t>(record_size(old_names_.at(index).size()));
    if (change.removed) {
      size -= old_record;
    } else if (change.renamed) {
      size += static_cast<int64_t>(record_size(change.stored_name.size())) - old_record;
    }
  }
  size = std::accumulate(added_.begin(), added_.end(), size,
                         [](int64_t sum, const added_record& record) {
                           return record.dropped ? sum
                                                 : sum + static_cast<int64_t>(record_size(
                                                             record.stored_name.size()));
                         });
  return static_cast<uint64_t>(std::max<int64_t>(size, 0));
}

bool stable_bytes::take(const archive& arch, uint64_t length, message_sink& out) {
  size_ = length;
  const std::shared_ptr<const file> main_file = arch.part_file(0);
  const uint64_t present = std::min(length, arch.part_length(0));
  if (!main_file) {
    out << report{report::kind::part_changed, arch.part_name(0)};
    return false;
  }
  if (length <= table_in_memory) {
    memory_.assign(static_cast<std::size_t>(length), 0);
    if (main_file->read_at(0, memory_.data(), static_cast<std::size_t>(present))) return true;
    report_failed_read(arch, 0, present, out);
    return false;
  }
  spill_ = std::make_unique<replacement_file>(backup_file_name, backup_temporary_prefix,
                                              backup_spill_suffix);
  if (!spill_->is_open()) {
    out << report{.what = report::kind::backup_unsaved,
                  .path = backup_file_name,
                  .reason = spill_->failure_reason()};
    return false;
  }
  std::vector<unsigned char> chunk(copy_size);
  for (uint64_t at = 0; at < length; at += chunk.size()) {
    const auto piece = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), length - at));
    const auto from_file =
        static_cast<std::size_t>(std::min<uint64_t>(piece, present > at ? present - at : 0));
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(from_file), chunk.end(), 0);
    if (from_file > 0 && !main_file->read_at(at, chunk.data(), from_file)) {
      report_failed_read(arch, at, from_file, out);
      return false;
    }
    if (!spill_->output().write_at(at, chunk.data(), piece)) {
      out << report{.what = report::kind::backup_unsaved,
                    .path = backup_file_name,
                    .reason = last_error_text()};
      return false;
    }
  }
  return true;
}

bool stable_bytes::read(uint64_t offset, std::span<unsigned char> out) const {
  if (offset > size_ || out.size() > size_ - offset) return false;
  if (!spill_) {
    std::memcpy(out.data(), memory_.data() + offset, out.size());
    return true;
  }
  return spill_->output().read_at(offset, out.data(), out.size());
}

// The new table's bytes from the header's entry count on, made as they are
// asked for from the old table's.
class table_changes::new_bytes {
 public:
  new_bytes(const table_plan& plan, const stable_bytes& old)
      : plan_(plan), old_(old), edit_(plan.edits().begin()) {
    // First the header's entry count and table size.
    pending_.assign(8, 0);
    encode_fixed32(pending_.data(), static_cast<uint32_t>(plan.new_count()));
    encode_fixed32(pending_.data() + 4, static_cast<uint32_t>(plan.new_size()));
  }

  // Fills `out` with the next bytes; the number filled, short only at the
  // end, or -1 when the old table does not read as the plan has it.
  int64_t fill(std::span<unsigned char> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (pending_at_ == pending_.size() && !refill()) break;
      const std::size_t take = std::min(out.size() - filled, pending_.size() - pending_at_);
      std::memcpy(out.data() + filled, pending_.data() + pending_at_, take);
      filled += take;
      pending_at_ += take;
    }
    return failed_ ? -1 : static_cast<int64_t>(filled);
  }

 private:
  bool refill() {
    pending_.clear();
    pending_at_ = 0;
    if (failed_) return false;
    if (index_ < plan_.old_count()) return next_record();
    while (added_next_ < plan_.added().size() && plan_.added()[added_next_].dropped) {
      ++added_next_;
    }
    if (added_next_ < plan_.added().size()) {
      const added_record& added = plan_.added()[added_next_++];
      pending_.assign(record_size(added.stored_name.size()), 0);
      encode_fixed64(pending_.data() + record_data_offset_offset, added.offset);
      encode_fixed64(pending_.data() + record_data_size_offset, added.size);
      std::memcpy(pending_.data() + record_fixed_size, added.stored_name.data(),
                  added.stored_name.size());
      return true;
    }
    // The bytes the old table holds past its records stay after the new ones.
    const uint64_t table_end = archive_header_size + plan_.old_size();
    if (old_position_ >= table_end) return false;
    const auto size =
        static_cast<std::size_t>(std::min<uint64_t>(copy_size, table_end - old_position_));
    pending_.resize(size);
    failed_ = !old_.read(old_position_, pending_);
    old_position_ += size;
    return !failed_;
  }

  // The old record at old_position_, as the plan makes it.
  bool next_record() {
    const uint64_t table_end = archive_header_size + plan_.old_size();
    std::size_t name_length = 0;
    if (!read_record(table_end, &name_length)) {
      failed_ = true;
      return false;
    }
    const uint32_t index = index_++;
    old_position_ += record_size(name_length);
    if (edit_ == plan_.edits().end() || edit_->first != index) return true;
    const record_edit& edit = edit_->second;
    ++edit_;
    // The table changed since the plan was made: nothing is made of it.
    const auto* stored = reinterpret_cast<const char*>(pending_.data() + record_fixed_size);
    if (!stored_name_equals(std::string_view(stored, name_length), plan_.old_name(index))) {
      failed_ = true;
      return false;
    }
    if (edit.removed) {
      pending_.clear();
      return true;
    }
    if (edit.moved) encode_fixed64(pending_.data() + record_data_offset_offset, edit.offset);
    if (edit.resized) encode_fixed64(pending_.data() + record_data_size_offset, edit.size);
    if (edit.renamed) {
      pending_.resize(record_fixed_size);
      pending_.insert(pending_.end(), edit.stored_name.begin(), edit.stored_name.end());
      pending_.push_back(0);
    }
    return true;
  }

  // Reads the record at old_position_ into pending_ whole; false when it
  // does not end inside the table.
  bool read_record(uint64_t table_end, std::size_t* name_length) {
    if (table_end - old_position_ < record_size(0) || old_position_ > table_end) return false;
    const uint64_t room = table_end - old_position_;
    std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(room, 256));
    for (;;) {
      pending_.resize(length);
      if (!old_.read(old_position_, pending_)) return false;
      const auto* zero = static_cast<const unsigned char*>(
          std::memchr(pending_.data() + record_fixed_size, 0, length - record_fixed_size));
      if (zero != nullptr) {
        *name_length = static_cast<std::size_t>(zero - pending_.data()) - record_fixed_size;
        pending_.resize(record_size(*name_length));
        return true;
      }
      if (length == room) return false;
      length = static_cast<std::size_t>(std::min<uint64_t>(room, uint64_t{length} * 4));
    }
  }

  const table_plan& plan_;
  const stable_bytes& old_;
  std::map<uint32_t, record_edit>::const_iterator edit_;
  std::vector<unsigned char> pending_;
  std::size_t pending_at_ = 0;
  uint64_t old_position_ = archive_header_size;
  uint64_t index_ = 0;
  std::size_t added_next_ = 0;
  bool failed_ = false;
};

bool table_changes::take_table() {
  const uint64_t length =
      std::max<uint64_t>(archive_header_size + plan_.old_size(), plan_.new_end());
  if (!old_.take(arch_, length, out_)) return false;
  // Made from the header the plan was made from, or not at all.
  unsigned char counts[8];
  if (!old_.read(header_entry_count_offset, counts) ||
      decode_fixed32(counts) != plan_.old_count() || decode_fixed32(counts + 4) != plan_.old_size()) {
    out_ << report{report::kind::archive_table_invalid};
    return false;
  }
  return true;
}

bool table_changes::for_each(const visitor& changed) {
  return walk(first_window, UINT64_MAX, changed);
}

bool table_changes::for_each_to_write(const visitor& changed) {
  return walk(archive_header_size, UINT64_MAX, changed) &&
         walk(first_window, archive_header_size, changed);
}

bool table_changes::walk(uint64_t from, uint64_t to, const visitor& changed) {
  const uint64_t end = plan_.new_end();
  const uint64_t whole_end = end / patch_value_size * patch_value_size;
  new_bytes fresh_bytes(plan_, old_);
  std::vector<unsigned char> fresh(piece_size);
  std::vector<unsigned char> old(piece_size);
  unsigned char tail[patch_value_size] = {};
  for (uint64_t position = first_window; position < std::min(end, to);) {
    const auto wanted = static_cast<std::size_t>(
        std::min<uint64_t>(piece_size, std::min(end, to) - position));
    const std::span<unsigned char> piece(fresh.data(), wanted);
    if (fresh_bytes.fill(piece) != static_cast<int64_t>(wanted) ||
        !old_.read(position, std::span(old.data(), wanted))) {
      out_ << report{report::kind::archive_table_invalid};
      return false;
    }
    for (uint64_t at = std::max(position, from); at + patch_value_size <= std::min(whole_end, to) &&
                                                 at < position + wanted;
         at += patch_value_size) {
      const std::size_t in_piece = static_cast<std::size_t>(at - position);
      if (std::memcmp(fresh.data() + in_piece, old.data() + in_piece, patch_value_size) == 0) {
        continue;
      }
      if (!changed({at, fresh.data() + in_piece, old.data() + in_piece, position, piece})) {
        return false;
      }
    }
    // The last four bytes made so far, for a last window that overlaps.
    for (std::size_t i = wanted >= patch_value_size ? wanted - patch_value_size : 0; i < wanted;
         ++i) {
      std::memmove(tail, tail + 1, patch_value_size - 1);
      tail[patch_value_size - 1] = fresh[i];
    }
    position += wanted;
  }
  if (end % patch_value_size == 0 || end <= from || end > to) return true;
  // The window that ends the table, overlapping the one before it.
  const uint64_t at = end - patch_value_size;
  unsigned char old_tail[patch_value_size];
  if (!old_.read(at, old_tail)) {
    out_ << report{report::kind::archive_table_invalid};
    return false;
  }
  if (std::memcmp(tail, old_tail, patch_value_size) == 0) return true;
  return changed({at, tail, old_tail, at, std::span(tail, patch_value_size)});
}

}  // namespace vkz

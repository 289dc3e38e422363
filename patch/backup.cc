#include "patch/backup.h"

#include <algorithm>
#include <string>

#include "base/coding.h"
#include "base/platform.h"
#include "base/replacement_file.h"

namespace vkz {
namespace {

// Records are read and written through a buffer of this many.
constexpr std::size_t records_per_chunk = 87381;  // just under 1 MiB
constexpr std::size_t value_size = 4;

bool offset_before(const backup_record& record, uint64_t offset) {
  return record.offset < offset;
}

}  // namespace

const backup_record* backup_values::find(uint64_t offset) const {
  const auto it = std::lower_bound(records_.begin(), records_.end(), offset, offset_before);
  return it != records_.end() && it->offset == offset ? &*it : nullptr;
}

bool backup_values::covered_byte(uint64_t offset, unsigned char* byte) const {
  const uint64_t lowest = offset >= value_size - 1 ? offset - (value_size - 1) : 0;
  auto it = std::lower_bound(records_.begin(), records_.end(), lowest, offset_before);
  bool covered = false;
  for (; it != records_.end() && it->offset <= offset; ++it) {
    // Restore writes in ascending order, so the highest covering record
    // decides what the byte becomes.
    *byte = static_cast<unsigned char>(it->value >> (8 * (offset - it->offset)));
    covered = true;
  }
  return covered;
}

void backup_values::sort_and_deduplicate(std::vector<backup_record>& records, keep rule) {
  std::sort(records.begin(), records.end(), [](const backup_record& a, const backup_record& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.load_order < b.load_order;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (kept > 0 && records[kept - 1].offset == records[i].offset) {
      if (rule == keep::last) records[kept - 1] = records[i];
    } else {
      records[kept++] = records[i];
    }
  }
  records.resize(kept);
}

void backup_values::merge(std::vector<backup_record>&& added) {
  if (added.empty()) return;
  if (records_.empty()) {
    records_ = std::move(added);
    return;
  }
  const std::size_t middle = records_.size();
  records_.insert(records_.end(), added.begin(), added.end());
  added.clear();
  added.shrink_to_fit();
  if (records_[middle - 1].offset > records_[middle].offset) {
    std::inplace_merge(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(middle),
                       records_.end(), [](const backup_record& a, const backup_record& b) {
                         return a.offset < b.offset;
                       });
  }
}

void backup_values::keep_only(const std::vector<bool>& keep) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (keep[i]) records_[kept++] = records_[i];
  }
  records_.resize(kept);
}

namespace {

// The outcome for a backup that a call just failed to open or read, with
// the system's reason for that failure.
backup_state unreadable(std::string* reason) {
  if (reason != nullptr) *reason = last_error_text();
  return backup_state::unreadable;
}

// Reads the first `complete` records after the count, in the file's order;
// `ascending` tells whether their offsets rise strictly. False if a read
// fails.
bool read_records(const file& backup, uint64_t complete, std::vector<backup_record>* records,
                  bool* ascending) {
  records->reserve(static_cast<std::size_t>(complete));
  std::vector<unsigned char> chunk(records_per_chunk * backup_record_size);
  *ascending = true;
  for (uint64_t done = 0; done < complete;) {
    const std::size_t batch =
        static_cast<std::size_t>(std::min<uint64_t>(complete - done, records_per_chunk));
    if (!backup.read_at(backup_count_size + done * backup_record_size, chunk.data(),
                        batch * backup_record_size)) {
      return false;
    }
    for (std::size_t i = 0; i < batch; ++i) {
      const unsigned char* bytes = chunk.data() + i * backup_record_size;
      const backup_record record{decode_fixed64(bytes), decode_fixed32(bytes + 8),
                                 static_cast<uint32_t>(records->size())};
      if (!records->empty() && records->back().offset >= record.offset) *ascending = false;
      records->push_back(record);
    }
    done += batch;
  }
  return true;
}

}  // namespace

backup_state load_backup(backup_values& values, std::string* unreadable_reason) {
  values.set({});
  file backup = file::open_for_reading(backup_file_name);
  if (!backup.is_open()) {
    // Taken first: looking the path up may change the system's last error.
    const std::string reason = last_error_text();
    if (!path_exists(backup_file_name)) return backup_state::loaded;
    if (unreadable_reason != nullptr) *unreadable_reason = reason;
    return backup_state::unreadable;
  }
  uint64_t length = 0;
  if (!backup.length(&length)) return unreadable(unreadable_reason);
  if (length < backup_count_size) return backup_state::damaged;
  unsigned char count_bytes[backup_count_size];
  if (!backup.read_at(0, count_bytes, sizeof count_bytes)) return unreadable(unreadable_reason);
  const auto count = static_cast<int32_t>(decode_fixed32(count_bytes));
  const uint64_t complete = (length - backup_count_size) / backup_record_size;
  const bool damaged =
      count < 0 || length != backup_count_size + backup_record_size * static_cast<uint64_t>(count);

  std::vector<backup_record> records;
  bool ascending = true;
  if (!read_records(backup, complete, &records, &ascending)) return unreadable(unreadable_reason);
  // Of two records for one offset the later one in the file wins.
  if (!ascending) backup_values::sort_and_deduplicate(records, backup_values::keep::last);
  values.set(std::move(records));
  return damaged ? backup_state::damaged : backup_state::loaded;
}

bool save_backup(const backup_values& values, message_sink& out) {
  const std::vector<backup_record>& records = values.records();
  replacement_file output(backup_file_name, backup_temporary_prefix, backup_temporary_suffix);
  bool saved = records.size() <= static_cast<std::size_t>(INT32_MAX) && output.is_open();
  if (saved) {
    std::vector<unsigned char> chunk(records_per_chunk * backup_record_size);
    unsigned char count_bytes[backup_count_size];
    encode_fixed32(count_bytes, static_cast<uint32_t>(records.size()));
    saved = output.output().append(count_bytes, sizeof count_bytes);
    for (std::size_t done = 0; saved && done < records.size();) {
      const std::size_t batch = std::min(records.size() - done, records_per_chunk);
      for (std::size_t i = 0; i < batch; ++i) {
        unsigned char* bytes = chunk.data() + i * backup_record_size;
        encode_fixed64(bytes, records[done + i].offset);
        encode_fixed32(bytes + 8, records[done + i].value);
      }
      saved = output.output().append(chunk.data(), batch * backup_record_size);
      done += batch;
    }
    bool replaced = false;
    saved = saved && output.commit(true, &replaced);
    if (replaced) {
      // The new backup stands, but a crash may still bring the old one back.
      out << "unable to sync the folder of " << backup_file_name << '\n';
      return false;
    }
  }
  if (!saved) out << "unable to save backup " << backup_file_name << '\n';
  return saved;
}

bool is_backup_file_name(std::string_view name, bool ignore_case) {
  // Folded whole, as the system folds names: a letter's folded form may be
  // longer or shorter than the letter.
  const auto fold = [ignore_case](std::string_view text) {
    return ignore_case ? case_folded_name(text) : std::string(text);
  };
  const std::string folded = fold(name);
  if (folded == fold(backup_file_name)) return true;
  const std::string prefix = fold(backup_temporary_prefix);
  const std::string suffix = fold(backup_temporary_suffix);
  return folded.size() > prefix.size() + suffix.size() && folded.starts_with(prefix) &&
         folded.ends_with(suffix);
}

void report_damaged_backup(message_sink& out) {
  out << "damaged backup " << backup_file_name << ": run restore, then remove it\n";
}

void report_unreadable_backup(const std::string& reason, message_sink& out) {
  out << "unable to read backup " << backup_file_name << ": " << reason << '\n';
}

}  // namespace vkz

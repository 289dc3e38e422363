#include "patch/backup_stream.h"

#include "base/coding.h"
#include "base/report.h"

namespace vkz {
namespace {

// The outcome for a backup that a call just failed to open or read, with
// the system's reason for that failure.
backup_state unreadable(std::string* reason) {
  if (reason != nullptr) *reason = last_error_text();
  return backup_state::unreadable;
}

}  // namespace

backup_state backup_reader::open(std::string* unreadable_reason) {
  source_ = source::none;
  found_ = true;
  file_ = file::open_for_reading(backup_file_name);
  if (!file_.is_open()) {
    // Taken first: looking the path up may change the system's last error.
    const std::string reason = last_error_text();
    if (!path_exists(backup_file_name)) {
      found_ = false;
      return backup_state::loaded;
    }
    if (unreadable_reason != nullptr) *unreadable_reason = reason;
    return backup_state::unreadable;
  }
  uint64_t length = 0;
  if (!file_.length(&length)) return unreadable(unreadable_reason);
  if (length < backup_count_size) return backup_state::damaged;
  unsigned char count_bytes[backup_count_size];
  if (!file_.read_at(0, count_bytes, sizeof count_bytes)) return unreadable(unreadable_reason);
  const auto count = static_cast<int32_t>(decode_fixed32(count_bytes));
  const uint64_t complete = (length - backup_count_size) / backup_record_size;
  const bool damaged =
      count < 0 || length != backup_count_size + backup_record_size * static_cast<uint64_t>(count);
  const backup_state opened = open_records(complete, unreadable_reason);
  if (opened != backup_state::loaded) return opened;
  return damaged ? backup_state::damaged : backup_state::loaded;
}

// The result tells whether the reading worked; the order is reported through `in_order` alone. The
// scan stops at the first record out of place.
bool backup_reader::ascending(uint64_t complete, bool* in_order) {
  record_file_reader reader(file_, backup_count_size, complete);
  backup_record record;
  bool any = false;
  uint64_t previous = 0;
  *in_order = true;
  while (*in_order && reader.next(&record)) {
    // An equal offset counts as out of order too, which sends duplicates to the sort that removes
    // them. `any` lets the first record have offset 0, which is not above the initial `previous`.
    if (any && record.offset <= previous) *in_order = false;
    previous = record.offset;
    any = true;
  }
  return !reader.failed();
}

backup_state backup_reader::open_records(uint64_t complete, std::string* unreadable_reason) {
  bool in_order = true;
  if (!ascending(complete, &in_order)) return unreadable(unreadable_reason);
  if (in_order) {
    direct_ = std::make_unique<record_file_reader>(file_, backup_count_size, complete);
    source_ = source::file;
    return backup_state::loaded;
  }
  const std::size_t budget_records = backup_sort_budget() / sizeof(backup_record);
  if (complete <= budget_records) {
    memory_.clear();
    memory_.reserve(static_cast<std::size_t>(complete));
    record_file_reader reader(file_, backup_count_size, complete);
    backup_record record;
    while (reader.next(&record)) memory_.push_back(record);
    if (reader.failed()) return unreadable(unreadable_reason);
    sort_and_deduplicate(memory_, duplicate_in_file);
    memory_at_ = 0;
    source_ = source::memory;
    return backup_state::loaded;
  }
  spilled_ = std::make_unique<spilled_sort>();
  if (!spilled_->build(file_, backup_count_size, complete, budget_records)) {
    spilled_.reset();
    return unreadable(unreadable_reason);
  }
  source_ = source::spilled;
  return backup_state::loaded;
}

bool backup_reader::next(backup_record* record) {
  bool got = false;
  switch (source_) {
    case source::none:
      return false;
    case source::file:
      got = direct_->next(record);
      break;
    case source::memory:
      if (memory_at_ >= memory_.size()) return false;
      *record = memory_[memory_at_++];
      return true;
    case source::spilled:
      got = spilled_->next(record);
      break;
  }
  // False may also mean the plain end, so failed() decides whether there is a reason to keep.
  if (!got && failed()) failure_reason_ = last_error_text();
  return got;
}

void backup_reader::rewind() {
  switch (source_) {
    case source::none:
      break;
    case source::file:
      direct_->rewind();
      break;
    case source::memory:
      memory_at_ = 0;
      break;
    case source::spilled:
      spilled_->rewind();
      break;
  }
}

void backup_reader::close() {
  source_ = source::none;
  // `direct_` points at `file_`, so it goes before the file is replaced below.
  direct_.reset();
  memory_.clear();
  memory_.shrink_to_fit();
  spilled_.reset();
  file_ = file();
}

// Covers reads after open() only; a failure while opening shows in the state that open() returns.
// Records in memory need no further reads.
bool backup_reader::failed() const {
  switch (source_) {
    case source::file:
      return direct_->failed();
    case source::spilled:
      return spilled_->failed();
    case source::none:
    case source::memory:
      break;
  }
  return false;
}

backup_writer::backup_writer()
    : output_(backup_file_name, backup_temporary_prefix, backup_temporary_suffix),
      records_(output_.output()) {
  // The count is written last, once it is known.
  const unsigned char no_count[backup_count_size] = {};
  opened_ = output_.is_open() && output_.output().append(no_count, sizeof no_count);
  if (!opened_) {
    failure_reason_ = output_.is_open() ? last_error_text() : output_.failure_reason();
  }
}

bool backup_writer::commit(message_sink& out) {
  bool saved = opened_ && records_.flush() && records_.count() <= static_cast<uint64_t>(INT32_MAX);
  if (opened_ && !saved) failure_reason_ = records_.failure_reason();
  if (saved) {
    unsigned char count_bytes[backup_count_size];
    encode_fixed32(count_bytes, static_cast<uint32_t>(records_.count()));
    saved = output_.output().write_at(0, count_bytes, sizeof count_bytes);
    if (!saved) failure_reason_ = last_error_text();
    bool replaced = false;
    if (saved && !output_.commit(true, &replaced)) {
      saved = false;
      failure_reason_ = output_.failure_reason();
    }
    if (replaced) {
      // The new backup stands, but a crash may still bring the old one back.
      out << report{report::kind::backup_folder_unsynced, backup_file_name};
      return false;
    }
  }
  if (!saved) {
    report_unsaved_backup(failure_reason_, out);
  }
  return saved;
}

}  // namespace vkz

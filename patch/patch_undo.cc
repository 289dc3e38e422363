// Taking back a patch run that failed after it began writing: the archive
// gets back the bytes its windows held before the run, and "backup.tmp"
// loses the records the run added, in that order, so that every moment in
// between leaves a backup that restore can undo the archive with.
#include <algorithm>
#include <string>
#include <vector>

#include "base/coding.h"
#include "base/platform.h"
#include "base/report.h"
#include "patch/backup_stream.h"
#include "patch/batch_writer.h"
#include "patch/patch_transaction.h"

namespace vkz {

void patch_transaction::undo_run() {
  std::vector<std::unique_ptr<undo_journal>> journals = std::move(earlier_journals_);
  earlier_journals_.clear();
  if (journal_) journals.push_back(std::move(journal_));
  // The last write first: each gives back what the one before it left.
  const auto newest_first = [&](auto step) {
    return std::all_of(journals.rbegin(), journals.rend(),
                       [&](const std::unique_ptr<undo_journal>& journal) { return step(*journal); });
  };
  if (!newest_first([this](undo_journal& journal) { return put_back_run(journal); })) {
    out_ << report{report::kind::run_partly_in_archive};
    return;
  }
  newest_first([this](undo_journal& journal) { return forget_run(journal); });
}

void patch_transaction::done_writing() {
  if (joined_ && journal_) earlier_journals_.push_back(std::move(journal_));
  journal_.reset();
}

bool patch_transaction::reload_backup() {
  if (!backup_saved_) return true;
  backup_saved_ = false;
  std::string reason;
  const backup_state loaded = backup_.open(&reason);
  if (loaded == backup_state::unreadable) {
    report_unreadable_backup(reason, out_);
    return false;
  }
  damaged_ = loaded == backup_state::damaged;
  return true;
}

bool patch_transaction::journal_kept() {
  if (journal_->usable()) return true;
  report_unsaved_backup(journal_->failure_reason(), out_);
  return false;
}

bool patch_transaction::put_back_run(undo_journal& journal) {
  if (!journal.usable()) return false;
  part_writer writer(arch_, out_, &change_told_);
  // Windows that touch or overlap are put back together; where two overlap
  // they held the same bytes before the run.
  std::vector<unsigned char> before;
  std::vector<unsigned char> now;
  uint64_t window_start = 0;
  bool all_back = true;
  // The run's new backup, for the bytes the journal did not keep twice.
  backup_reader recorded;
  bool recorded_open = false;
  backup_record saved;
  bool have_saved = false;
  journal.rewind();
  undo_journal::record record;
  while (journal.next(&record)) {
    if (record.raw_in_backup) {
      if (!recorded_open) {
        recorded_open = true;
        have_saved = recorded.open() == backup_state::loaded && recorded.next(&saved);
      }
      while (have_saved && saved.offset < record.offset) have_saved = recorded.next(&saved);
      if (!have_saved || saved.offset != record.offset) {
        all_back = false;
        break;
      }
      record.raw = saved.value;
    }
    if (!before.empty() && (record.offset > window_start + before.size() ||
                            record.offset + patch_value_size - window_start > batch_buffer_bytes)) {
      all_back = put_back_bytes(writer, window_start, before, now) && all_back;
      before.clear();
    }
    if (before.empty()) window_start = record.offset;
    const auto at = static_cast<std::size_t>(record.offset - window_start);
    before.resize(std::max(before.size(), at + patch_value_size));
    encode_fixed32(before.data() + at, record.raw);
  }
  if (!before.empty()) all_back = put_back_bytes(writer, window_start, before, now) && all_back;
  const bool synced = writer.finish();
  return journal.usable() && all_back && synced;
}

bool patch_transaction::put_back_bytes(part_writer& writer, uint64_t begin,
                                       const std::vector<unsigned char>& before,
                                       std::vector<unsigned char>& now) const {
  now.resize(before.size());
  // Only the bytes the run changed are written: a window it never reached
  // (a part it could not open, a write past a file size limit) is left
  // alone.
  const bool known = arch_.read_absolute(begin, std::span(now.data(), now.size()));
  const auto same = [&](std::size_t at) { return known && now[at] == before[at]; };
  bool all_back = true;
  for (std::size_t at = 0; at < before.size();) {
    if (same(at)) {
      ++at;
      continue;
    }
    std::size_t end = at + 1;
    while (end < before.size() && !same(end)) ++end;
    all_back = writer.check(begin + at, end - at, true) &&
               writer.write(begin + at, before.data() + at, end - at, true) && all_back;
    at = end;
  }
  return all_back;
}

bool patch_transaction::forget_run(undo_journal& journal) {
  if (!backup_existed_) {
    // The run made the file: nothing in it is older than the run. Its
    // records now hold what the archive holds, so a crash that brings it
    // back loses nothing. (An earlier write of a joined run may have
    // removed it already.)
    if (!path_exists(backup_file_name) || remove_file(backup_file_name)) return true;
    const std::string reason = last_error_text();
    report_unsaved_backup(reason, out_);
    return false;
  }
  if (!journal.adds_to_backup()) return true;
  backup_reader recorded;
  std::string reason;
  const backup_state state = recorded.open(&reason);
  if (state != backup_state::loaded) {
    if (state == backup_state::unreadable) report_unreadable_backup(reason, out_);
    if (state == backup_state::damaged) report_damaged_backup(out_);
    return false;
  }
  backup_writer output;
  journal.rewind();
  undo_journal::record mine;
  bool have = journal.next(&mine);
  backup_record record;
  while (recorded.next(&record)) {
    while (have && mine.offset < record.offset) have = journal.next(&mine);
    if (have && mine.offset == record.offset && mine.recorded_now) continue;
    if (!output.add(record)) break;
  }
  if (recorded.failed()) {
    report_unreadable_backup(recorded.failure_reason(), out_);
    return false;
  }
  if (!journal.usable()) {
    report_unsaved_backup(journal.failure_reason(), out_);
    return false;
  }
  recorded.close();
  return output.commit(out_);
}

}  // namespace vkz

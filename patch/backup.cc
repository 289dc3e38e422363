/*
 * Orders backup records by offset with one per offset, recognises the names the backup's files can
 * have, and words the reports about a backup that is damaged, unreadable or unsaved. The sort
 * takes its choice between duplicates from replaces_kept, so the rule stays in one place. The name
 * check folds both the candidate and the fixed names in the same way before comparing them.
 */
#include "patch/backup.h"

#include <algorithm>
#include <string>

#include "base/coding.h"
#include "base/platform.h"
#include "base/report.h"

namespace vkz {

void sort_and_deduplicate(std::vector<backup_record>& records, duplicate_kept rule) {
  // std::sort is not stable, so load_order breaks ties; without it, which duplicate comes last
  // would be left to chance.
  std::sort(records.begin(), records.end(), [](const backup_record& a, const backup_record& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.load_order < b.load_order;
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (kept > 0 && records[kept - 1].offset == records[i].offset) {
      // Equal offsets arrive in load order, so this record is the later one: loads 0 and 2 of
      // offset 8 leave 2 under `last` and 0 under `first`.
      if (replaces_kept(rule, true)) records[kept - 1] = records[i];
    } else {
      records[kept++] = records[i];
    }
  }
  records.resize(kept);
}

namespace {

// The backup's file name, and the start and the two endings of its
// temporary files' names, folded as is_backup_file_name compares them.
struct backup_name_forms {
  std::string name, prefix, suffix, spill_suffix;
};

const backup_name_forms& backup_names(bool ignore_case) {
  static const backup_name_forms exact{std::string(backup_file_name),
                                       std::string(backup_temporary_prefix),
                                       std::string(backup_temporary_suffix),
                                       std::string(backup_spill_suffix)};
  static const backup_name_forms folded{
      case_folded_name(backup_file_name), case_folded_name(backup_temporary_prefix),
      case_folded_name(backup_temporary_suffix), case_folded_name(backup_spill_suffix)};
  return ignore_case ? folded : exact;
}

}  // namespace

bool is_backup_file_name(std::string_view name, bool ignore_case) {
  // Folded whole, as the system folds names: a letter's folded form may be
  // longer or shorter than the letter.
  const std::string folded = ignore_case ? case_folded_name(name) : std::string(name);
  const backup_name_forms& forms = backup_names(ignore_case);
  if (folded == forms.name) return true;
  const auto temporary = [&](const std::string& ending) {
    // The strict comparison demands a unique part of at least one character and stops prefix and
    // ending from sharing the dot: "backup.tmp.new" has 14 characters, not more than 11 + 4, and
    // is refused.
    return folded.size() > forms.prefix.size() + ending.size() &&
           folded.starts_with(forms.prefix) && folded.ends_with(ending);
  };
  return temporary(forms.suffix) || temporary(forms.spill_suffix);
}

void report_damaged_backup(message_sink& out) {
  out << report{report::kind::backup_damaged, backup_file_name};
}

void report_unreadable_backup(const std::string& reason, message_sink& out) {
  out << report{
      .what = report::kind::backup_unreadable, .path = backup_file_name, .reason = reason};
}

void report_unsaved_backup(std::string_view reason, message_sink& out) {
  out << report{
      .what = report::kind::backup_unsaved, .path = backup_file_name, .reason = reason};
}

}  // namespace vkz

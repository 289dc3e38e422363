#include "tool/run/message_texts.h"

#include "base/platform.h"
#include "base/report.h"
#include "tool/run/name_display.h"

namespace vkz {
namespace {

using kind = report::kind;

// An offset in a part, as the messages have always printed it.
void part_offset(uint64_t offset, message_sink& out) {
  out.decimal(static_cast<long long>(offset)) << '\n';
}

// The failures of reading and opening the archive.
bool word_archive(const report& said, message_sink& out) {
  switch (said.what) {
    case kind::archive_unopenable:
      out << "unable to open archive " << displayed(said.path) << '\n';
      return true;
    case kind::archive_signature_invalid:
      out << "invalid archive signature\n";
      return true;
    case kind::archive_table_invalid:
      out << "invalid archive table\n";
      return true;
    case kind::archive_unlockable:
      out << "unable to lock archive " << displayed(said.path) << '\n';
      return true;
    case kind::waiting_for_lock:
      out << "waiting for another vkz_tool run on this archive\n";
      return true;
    case kind::layout_unpatchable:
      out << "archive layout not supported for patching\n";
      return true;
    default:
      return false;
  }
}

// The failures of reading and writing the archive's parts.
bool word_parts(const report& said, message_sink& out) {
  switch (said.what) {
    case kind::part_unreadable:
      out << "unable to read arch " << displayed(said.path) << " at offset ";
      part_offset(said.offset, out);
      return true;
    case kind::part_changed:
      out << "archive part " << displayed(said.path) << " changed during the run\n";
      return true;
    case kind::part_unwritable:
      out << "unable to write arch " << displayed(said.path) << " at offset ";
      part_offset(said.offset, out);
      return true;
    case kind::part_unopenable_for_writing:
      out << "unable to open arch " << displayed(said.path) << " for writing\n";
      report_reason(said.reason, out);
      return true;
    case kind::part_unsynced:
      out << "unable to sync arch " << displayed(said.path) << '\n';
      return true;
    default:
      return false;
  }
}

// The backup's failures.
bool word_backup(const report& said, message_sink& out) {
  switch (said.what) {
    case kind::backup_damaged:
      out << "damaged backup " << displayed(said.path) << ": run restore, then remove it\n";
      return true;
    case kind::backup_unreadable:
      out << "unable to read backup " << displayed(said.path) << ": " << said.reason << '\n';
      return true;
    case kind::backup_unsaved:
      out << "unable to save backup " << displayed(said.path) << '\n';
      report_reason(said.reason, out);
      return true;
    case kind::backup_folder_unsynced:
      out << "unable to sync the folder of " << displayed(said.path) << '\n';
      return true;
    case kind::backup_record_outside_entries:
      out << "backup record at offset ";
      out.decimal(said.offset) << " is outside every entry\n";
      return true;
    default:
      return false;
  }
}

// What a patch run reports as it goes.
bool word_run(const report& said, message_sink& out) {
  switch (said.what) {
    case kind::run_partly_in_archive:
      out << "the archive holds part of this run; run restore to undo it\n";
      return true;
    case kind::value_written:
      out << "wrote to arch " << displayed(said.path) << " at offset ";
      part_offset(said.offset, out);
      return true;
    case kind::values_restored:
      out << "restored ";
      out.decimal(said.count) << " values\n";
      return true;
    case kind::restore_of_changed_table:
      out << "restore -i cannot take back part of a changed table; run restore\n";
      return true;
    default:
      return false;
  }
}

}  // namespace

void word_report(const report& said, message_sink& out) {
  if (!word_archive(said, out) && !word_parts(said, out) && !word_backup(said, out)) {
    word_run(said, out);
  }
}

void report_missing_entry(std::string_view name, message_sink& out) {
  out << "file not found in arch: " << displayed(name) << '\n';
}

void report_unreadable_entry(std::string_view name, message_sink& out) {
  out << "unable to read entry " << displayed(name) << '\n';
}

void report_unreadable_file(std::string_view name, message_sink& out) {
  out << "unable to read file " << displayed(name) << '\n';
}

void report_unenterable_folder(std::string_view name, std::string_view reason, message_sink& out) {
  out << "unable to enter directory " << displayed(name) << '\n';
  report_reason(reason, out);
}

bool refuse_closed_standard_input(std::string_view name, message_sink& out) {
  if (name != "-" || !standard_input_was_closed()) return false;
  out << "standard input is closed\n";
  return true;
}

void report_unreadable_file(std::string_view name, std::string_view reason, message_sink& out) {
  report_unreadable_file(name, out);
  report_reason(reason, out);
}

void report_changed_input(std::string_view name, message_sink& out) {
  out << displayed(name) << " changed while it was read\n";
}

void report_missing_value(std::string_view option, message_sink& out) {
  out << "option " << displayed(option) << " needs a value\n";
}

void report_invalid_jobs(std::string_view value, message_sink& out) {
  out << "invalid jobs: " << displayed(value) << '\n';
}

void report_write_error(std::string_view reason, message_sink& out) {
  out << "vkz_tool: write error: " << reason << '\n';
}

}  // namespace vkz

#include "patch/table_records.h"

#include "patch/patch_run.h"

namespace vkz {

bool in_table_layout(uint64_t offset) {
  return offset < table_layout_end && offset + patch_value_size > table_layout_begin;
}

bool records_layout_change(backup_reader& records) {
  records.rewind();
  backup_record record;
  // In ascending order: the records of the layout come among the first.
  while (records.next(&record) && record.offset < table_layout_end) {
    if (in_table_layout(record.offset)) return true;
  }
  return false;
}

bool records_table_change(backup_reader& records, const archive& arch) {
  records.rewind();
  backup_record record;
  // In ascending order: the header's and the table's records come first.
  while (records.next(&record)) {
    if (in_table_layout(record.offset) || in_header_or_table(arch, record.offset)) return true;
    if (record.offset >= archive_header_size + uint64_t{arch.table_size()}) return false;
  }
  return false;
}

bool backup_records_layout_change() {
  backup_reader records;
  return records.open() != backup_state::unreadable && records_layout_change(records);
}

bool in_header_or_table(const archive& arch, uint64_t offset) {
  const uint64_t table_end = archive_header_size + uint64_t{arch.table_size()};
  return offset < table_end && table_end - offset >= patch_value_size;
}

bool taken_for_table(const archive& arch, uint64_t offset, bool layout_changed) {
  return layout_changed ? arch.range_available(offset, patch_value_size)
                        : in_header_or_table(arch, offset);
}

}  // namespace vkz

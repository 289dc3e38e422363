// repack: a compact copy of the archive here in another folder: the same
// records in the same order, byte for byte but their data offsets, and the
// entries' data in table order with nothing between them but the zero bytes
// of the alignment. Records that share their bytes (the same offset and
// size) share one copy. The archive and its backup are only read, under the
// lock a reader holds; the copy is written whole or not at all
// (tool/make/archive_writer.h).
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "archive/format.h"
#include "base/stale_files.h"
#include "patch/backup.h"
#include "patch/backup_stream.h"
#include "tool/extract/output_folders.h"
#include "tool/make/archive_writer.h"
#include "tool/make/layout_options.h"
#include "tool/make/make_commands.h"
#include "tool/make/table_builder.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/run/progress_meter.h"

namespace vkz {
namespace {

// Whether the backup lets the run go on: one with records only with
// --keep-changes, since the copy holds the patched values and no backup.
bool backup_allows(bool keep_changes, message_sink& out) {
  backup_reader records;
  std::string reason;
  const backup_state state = records.open(&reason);
  if (state == backup_state::unreadable) {
    report_unreadable_backup(reason, out);
    return false;
  }
  uint64_t count = 0;
  for (backup_record record; records.next(&record);) ++count;
  if (records.failed()) {
    report_unreadable_backup(records.failure_reason(), out);
    return false;
  }
  if (keep_changes || (count == 0 && state == backup_state::loaded)) return true;
  if (state == backup_state::damaged) {
    report_damaged_backup(out);
    return false;
  }
  out << "backup.tmp holds ";
  out.decimal(count) << " records; run restore first, or repack --keep-changes to pack the "
                        "archive as it is now\n";
  return false;
}

// The largest power of two up to max_align that divides the offset of
// every entry that has bytes; 1 when none does.
uint64_t alignment_of(const std::vector<entry_place>& places) {
  uint64_t align = max_align;
  for (const entry_place& place : places) {
    while (place.size != 0 && place.offset % align != 0) align /= 2;
  }
  return align;
}

// For each record, the first record in table order with the same offset
// and size: itself, or the one whose copy it shares.
std::vector<uint32_t> sharing_leaders(const std::vector<entry_place>& places) {
  std::vector<uint32_t> order(places.size());
  std::iota(order.begin(), order.end(), 0);
  const auto key = [&](uint32_t i) { return std::pair(places[i].offset, places[i].size); };
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
  std::vector<uint32_t> leaders(places.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const bool same = k > 0 && key(order[k]) == key(order[k - 1]);
    leaders[order[k]] = same ? leaders[order[k - 1]] : order[k];
  }
  return leaders;
}

// The folder DIR, made if missing, held open; closed after the message
// when it cannot be.
folder output_folder(const std::string& prefix, message_sink& out) {
  made_directories made;
  const folder_context context{nullptr, &made, nullptr};
  folder held;
  if (make_parent_dirs(prefix, context) == folders_result::made) held = folder::open_path(prefix);
  if (!held.is_open()) {
    const std::string reason = last_error_text();
    out << "unable to make folder " << displayed(prefix) << '\n';
    report_reason(reason, out);
  }
  return held;
}

int report_unwritable(const archive_writer& writer, const std::string& prefix, message_sink& out) {
  out << "unable to write archive file " << displayed(prefix + writer.failed_part_name())
      << '\n';
  report_reason(writer.failure_reason(), out);
  return -1;
}

// Copies the data of every record that leads its group into the writer;
// `offsets` gets every record's new offset.
int copy_data(const archive& arch, const std::vector<entry_place>& places,
              const std::vector<uint32_t>& leaders, archive_writer& writer,
              const std::string& prefix, progress_counter* progress,
              std::vector<uint64_t>* offsets, message_sink& out) {
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (leaders[i] != i) {
      (*offsets)[i] = (*offsets)[leaders[i]];
      continue;
    }
    const entry_place& place = places[i];
    const auto index = static_cast<int32_t>(i);
    if (!arch.entry_available(index)) {
      report_unreadable_entry(arch.entry_name(index), out);
      return -1;
    }
    if (!writer.start_entry(&(*offsets)[i])) return report_unwritable(writer, prefix, out);
    switch (writer.append_range(arch, place.offset, place.size, progress)) {
      case archive_writer::copy_result::copied: break;
      case archive_writer::copy_result::unreadable:
        report_unreadable_entry(arch.entry_name(index), out);
        return -1;
      case archive_writer::copy_result::unwritable:
        return report_unwritable(writer, prefix, out);
    }
    if (progress != nullptr) progress->add(0, 1);
  }
  return 0;
}

int write_copy(tool_state& state, const std::vector<entry_place>& places,
               const archive_layout& layout, const folder& into, const std::string& prefix) {
  const archive& arch = state.arch;
  message_sink& out = state.out;
  const std::vector<uint32_t> leaders = sharing_leaders(places);
  optional_progress progress(state.settings.progress, "entries");
  progress_counter* counter = progress.counter();
  if (counter != nullptr) {
    uint64_t bytes = 0;
    uint64_t copies = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
      if (leaders[i] == i) bytes += places[i].size, ++copies;
    }
    counter->set_totals(bytes, copies);
  }
  archive_writer writer(into, layout.part_size, layout.align);
  if (!writer.begin(arch.table_size())) return report_unwritable(writer, prefix, out);
  std::vector<uint64_t> offsets(places.size());
  if (copy_data(arch, places, leaders, writer, prefix, counter, &offsets, out) != 0) return -1;
  table_builder table(writer);
  std::size_t k = 0;
  const bool copied = arch.for_each_stored_record(
      [&](const unsigned char* record, std::size_t name_length) {
        return k < offsets.size() && table.add_stored(record, name_length, offsets[k++]);
      });
  if (!copied || k != offsets.size() || !table.finish() ||
      !writer.commit(static_cast<uint32_t>(places.size()), arch.table_size())) {
    return report_unwritable(writer, prefix, out);
  }
  progress.finish();
  return 0;
}

}  // namespace

int repack(tool_state& state, int argc, const char* const* argv) {
  const archive& arch = state.arch;
  message_sink& out = state.out;
  if (!backup_allows(state.settings.keep_changes, out)) return -1;
  std::vector<entry_place> places;
  places.reserve(static_cast<std::size_t>(arch.entry_count()));
  arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    places.push_back(entry_place{entry.offset, entry.size});
    return true;
  });
  archive_layout layout;
  if (!layout_of(state.settings, archive_layout{arch.part_size(), alignment_of(places)}, &layout,
                 out)) {
    return -1;
  }
  if (!table_fits(arch.table_size(), layout.part_size)) {
    out << "the table does not fit in a part of ";
    out.decimal(layout.part_size) << " bytes\n";
    return -1;
  }
  const std::string prefix = folder_prefix(argc > 2 ? argv[2] : "");
  const folder into = output_folder(prefix, out);
  if (!into.is_open() || refuse_archive_files(into, prefix, out)) return -1;
  remove_stale_temporary_files(into, part_temporary_prefix, part_temporary_suffix,
                               stale_when::unlocked);
  return write_copy(state, places, layout, into, prefix);
}

}  // namespace vkz

// create: a new archive in the archive's folder from the files below a
// source folder. Everything that could refuse the run is checked before a
// byte is written; the archive is then written whole or not at all
// (tool/make/archive_writer.h).
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format.h"
#include "base/failure_seam.h"
#include "base/stale_files.h"
#include "tool/extract/entry_path.h"
#include "tool/make/archive_writer.h"
#include "tool/make/file_prefetch.h"
#include "tool/make/layout_options.h"
#include "tool/make/make_commands.h"
#include "tool/make/source_files.h"
#include "tool/make/table_builder.h"
#include "tool/run/message_texts.h"
#include "tool/run/name_display.h"
#include "tool/run/progress_meter.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// What the run found and what it writes.
struct create_run {
  // References only: `create` keeps all four objects on its stack or its caller's, so a run must
  // not outlive that call.
  tool_state& state;
  const folder& here;
  const folder& source;
  source_gathering& found;
  uint64_t part_size = 0;
  uint64_t align = 1;
};

// Plain joining with no separator put between, so `shown_source` has to end in whatever belongs
// there.
std::string shown_path(const create_run& run, std::string_view name) {
  return run.found.shown_source + std::string(name);
}

// Call this straight after the step that failed, since the writer's next step may change the part
// it names. The result is always -1: functions returning int pass it on, and those returning bool
// compare it with 0, which gives false.
int report_unwritable(const archive_writer& writer, message_sink& out) {
  out << "unable to write archive file " << displayed(writer.failed_part_name()) << '\n';
  report_reason(writer.failure_reason(), out);
  return -1;
}

// Copies the file `name`, fetched as `fetched`, into the writer as the next
// entry; its offset and size go to `place`.
bool copy_entry(create_run& run, archive_writer& writer, std::string_view name,
                fetched_file& fetched, progress_counter* progress, entry_place* place) {
  message_sink& out = run.state.out;
  // A file that could not be opened is reported only when its turn comes, so messages keep the
  // order of the entries.
  if (!fetched.input.is_open()) {
    report_unreadable_file(shown_path(run, name), fetched.reason, out);
    return false;
  }
  // With an alignment of 4096 and the writer at 5000, 3192 zero bytes go first and the entry's
  // offset is 8192.
  if (!writer.start_entry(&place->offset)) return report_unwritable(writer, out) == 0;
  // The size is the one seen before the copy, so a file that grows meanwhile still gives
  // `append_file` a fixed length; the comparison of versions below then refuses it.
  place->size = fetched.before.id.size;
  reached_test_point("create:reading");
  archive_writer::copy_result copied = archive_writer::copy_result::copied;
  if (!fetched.read_whole) {
    copied = writer.append_file(fetched.input, place->size, progress);
  } else if (!writer.append_bytes(fetched.bytes.data(), fetched.bytes.size(), progress)) {
    copied = archive_writer::copy_result::unwritable;
  }
  // Tested before the source is looked at again, so that a full disk is blamed on the archive's
  // part and not on the input.
  if (copied == archive_writer::copy_result::unwritable) {
    return report_unwritable(writer, out) == 0;
  }
  // A file written to, cut or grown since it was opened would be stored in
  // a state it never had.
  file::version after;
  if (copied == archive_writer::copy_result::unreadable || !fetched.input.get_version(&after) ||
      !(after == fetched.before)) {
    report_changed_input(shown_path(run, name), out);
    return false;
  }
  // Given up only now, because the version check above needs the file open.
  fetched.input = file();
  // The writer has already counted the bytes while copying; only the entry is added here.
  if (progress != nullptr) progress->add(0, 1);
  if (!run.state.settings.quiet) {
    std::string line;
    append_displayed_name(line, name, run.state.escape_names);
    line += '\n';
    out << line;
  }
  return true;
}

// Goes in the order the writer needs: room for the table, the data, the table once every offset is
// known, then the commit. Any earlier return leaves the removal of the unfinished parts to the
// writer's destructor.
int write_new_archive(create_run& run) {
  const source_names& names = run.found.names;
  archive_writer writer(run.here, run.part_size, run.align);
  optional_progress progress(run.state.settings.progress, "entries");
  progress_counter* counter = progress.counter();
  if (counter != nullptr) counter->set_totals(run.found.bytes, names.size());
  // The table's size follows from the names alone, before any offset is known. The names must stay
  // as they are from here on, as the commit records the same size in the header.
  if (!writer.begin(names.table_size())) return report_unwritable(writer, run.state.out);
  std::vector<entry_place> places(names.size());
  {
    // The block ends the prefetch before the table is written. Entries are taken in rising order,
    // and `places[i]` belongs to `names[i]`.
    file_prefetch files(run.source, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!copy_entry(run, writer, names[i], files.take(i), counter, &places[i])) return -1;
    }
  }
  table_builder table(writer);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!table.add(names[i], places[i])) return report_unwritable(writer, run.state.out);
  }
  // Both casts keep their value: `create` has refused more than INT32_MAX names and, through
  // `table_fits`, a table beyond 32 bits.
  if (!table.finish() || !writer.commit(static_cast<uint32_t>(names.size()),
                                        static_cast<uint32_t>(names.table_size()))) {
    return report_unwritable(writer, run.state.out);
  }
  progress.finish();
  if (run.found.empty_folders != 0) {
    run.state.out.decimal(run.found.empty_folders) << " empty folders have no entry\n";
  }
  return 0;
}

}  // namespace

int create(tool_state& state, int argc, const char* const* argv) {
  if (argc <= 2) {
    state.print_short_usage("create", state.out);
    return -1;
  }
  const command_settings& settings = state.settings;
  message_sink& out = state.out;
  archive_layout layout;
  // Without settings the alignment is 1, which makes every gap zero: entries follow one another
  // with no padding.
  if (!layout_of(settings, archive_layout{default_part_size, 1}, &layout, out)) return -1;
  const folder here = folder::open_path("");
  if (!here.is_open() || refuse_archive_files(here, "", out)) return -1;
  // What killed runs left goes first: the source may be this folder.
  remove_stale_temporary_files(here, part_temporary_prefix, part_temporary_suffix,
                               stale_when::unlocked);
  const std::string shown_source = folder_prefix(argv[2]);
  const folder source = folder::open_path(shown_source);
  if (!source.is_open()) {
    out << displayed(argv[2]) << " is not a folder\n";
    return -1;
  }
  // `found` keeps a pointer to this, so it is declared first and outlives it.
  name_selection selection = selection_of(settings);
  source_gathering found;
  found.shown_source = shown_source;
  found.skip_special = settings.skip_special;
  found.selection = picks_entries(settings) ? &selection : nullptr;
  found.measure = settings.progress;
  if (!settings.files_from.empty()) {
    if (refuse_closed_standard_input(settings.files_from, out) ||
        !gather_listed(source, settings.files_from.c_str(), &found, out)) {
      return -1;
    }
  } else {
    gather_tree(source, &found, out);
  }
  create_run run{state, here, source, found, layout.part_size, layout.align};
  // Has to follow the gathering, which is what tries the names against the selection. From here a
  // refusal is only noted, so that one run prints every complaint before it gives up.
  if (!report_unmatched_includes(selection, out)) found.refused = true;
  if (!table_fits(found.names.table_size(), run.part_size) ||
      found.names.size() > static_cast<std::size_t>(INT32_MAX)) {
    out << "the table does not fit in a part of ";
    out.decimal(run.part_size) << " bytes\n";
    found.refused = true;
  }
  // The last way out before the writer exists; up to here no part has been created.
  if (found.refused) return -1;
  return write_new_archive(run);
}

}  // namespace vkz

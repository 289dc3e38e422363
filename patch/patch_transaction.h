// Patching an archive as one transaction per run.
//
// A run that changes the archive holds the archive's lock from before it
// reads "backup.tmp" until its last write is on the disk. Writing values:
// every part to be written is opened for writing and its length checked, so
// that a part in the way stops the run before anything changes; the current
// value of every target is read through the reader, those not yet recorded
// are added to the backup (the first value ever recorded for an offset wins),
// the backup is saved durably, then the runs are written and every part
// written is synced. Restoring: the recorded values are written back in
// ascending offset order, every part written is synced, and only then is the
// backup saved without them.
//
// Offsets map to part files exactly as the reader maps them. Every window
// written (patch/patch_run.h) reports value_written (base/report.h) with
// the part file that holds its first byte and the offset inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "archive/entry_ranges.h"
#include "archive/record_ranges.h"
#include "base/messages.h"
#include "base/platform.h"
#include "base/progress_counter.h"
#include "patch/backup.h"
#include "patch/backup_merge.h"
#include "patch/backup_stream.h"
#include "patch/part_writer.h"
#include "patch/patch_run.h"
#include "patch/run_spans.h"
#include "patch/undo_journal.h"

namespace vkz {

// Told of every window written, in the run's order, right after its "wrote
// to arch" line: window `index` of run `run` held `old_value` just before
// this run's write of it. Its lines go to `out`.
class patch_reporter {
 public:
  virtual ~patch_reporter() = default;
  virtual void value_written(std::size_t run, uint64_t index, uint32_t old_value,
                             message_sink& out) = 0;
};

// Windows that a run writes, found by comparing the archive with new bytes,
// and found again each time they are asked for.
class window_changes {
 public:
  // One window that differs: where it starts, its four new bytes and the
  // four the archive holds; and the new bytes around it, from `around_offset`
  // on, which are the archive's own outside the windows that differ.
  struct change {
    uint64_t offset;
    const unsigned char* fresh;
    const unsigned char* old;
    uint64_t around_offset;
    std::span<const unsigned char> around;
  };
  // False stops the walk.
  using visitor = std::function<bool(const change&)>;

  virtual ~window_changes() = default;
  // Calls `changed` for every window whose bytes differ, in ascending offset
  // order, each offset once; a window that is not whole in the run's grid
  // of 4-byte windows comes last, overlapping the one before it (as
  // patch/patch_run.h has it). False, after its own message, when reading
  // fails, or when `changed` stops it.
  virtual bool for_each(const visitor& changed) = 0;
  // The same windows in the order they are to be written: runs of
  // ascending offsets, each after the one before; for_each's order unless
  // a source says otherwise (a table's records before its header).
  virtual bool for_each_to_write(const visitor& changed) { return for_each(changed); }
};

class patch_transaction {
 public:
  // `arch` must be open and stay open for the transaction's life; every
  // message goes to `out`.
  patch_transaction(const archive& arch, message_sink& out) : arch_(arch), out_(out) {}
  patch_transaction(const patch_transaction&) = delete;
  patch_transaction& operator=(const patch_transaction&) = delete;

  // Waits for the archive's lock, checks that the table is still the one
  // the archive loaded (another run may have changed it before the lock was
  // had; part_changed otherwise), removes the backup's temporary files that
  // killed runs left ("backup.tmp.<16 hex digits>.new"), and loads
  // "backup.tmp". False, with a message, if the lock cannot be taken or
  // "backup.tmp" exists but cannot be read; the transaction must then change
  // nothing.
  bool begin();

  // With `joined`, the run's writes (write_values, then write_changes, in
  // any number) are one step: each that succeeds keeps what it wrote until
  // the transaction ends, and one that fails takes back every write of the
  // run, not only its own. The backup each write saves holds the records of
  // those before it.
  void join_writes(bool joined) { joined_ = joined; }
  // Takes back the writes of a joined run that succeeded, when a later step
  // of the run failed before it wrote (undo_run); the failed step's own
  // records were never saved.
  void take_back_joined() {
    journal_.reset();
    if (!earlier_journals_.empty()) undo_run();
  }

  // With `quiet`, no window written prints its lines: neither
  // value_written nor the reporter's. Failures are printed all the same.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  // The windows that write_changes writes in [begin, end) print no lines.
  void set_unreported(uint64_t begin, uint64_t end) {
    unreported_begin_ = begin;
    unreported_end_ = end;
  }

  // Writing sets the totals of `progress` (the bytes and values to write;
  // write_changes adds them to what a comparison counted before it)
  // and adds each batch written, or not, to it; nullptr stops that.
  void report_progress_to(progress_counter* progress) { progress_ = progress; }

  // Writes every run, in order, as described above. Every byte of the runs
  // must be in the archive's parts (archive::range_available), and the
  // archive must have a part size. Prints each failure where it happens;
  // when a part cannot be opened for writing (reported once per part) or is
  // too short, nothing is written and "backup.tmp" stays as it was. False if
  // anything was not written and synced; the run is then taken back (see
  // undo_run).
  bool write_values(const patch_runs& runs, patch_reporter& reporter);

  // Writing the windows that `changes` finds, in two steps. The first
  // records them: finds them, adds to the backup what each holds now unless
  // its offset is recorded already, opens and checks every part to write,
  // and saves the backup durably; `found` receives the number of windows.
  // When none differs nothing is saved. False, with a message, when
  // anything fails; nothing has changed then.
  bool record_changes(window_changes& changes, uint64_t* found);
  // The second writes every window found again (for_each_to_write), after
  // record_changes found some, and syncs the parts. A window found now but not recorded in the
  // backup (the new bytes changed in between) is not written, and counted
  // in `unrecorded`. False if anything was not written and synced, or any
  // window was unrecorded; the run is then taken back (see undo_run).
  bool write_changes(window_changes& changes, uint64_t* unrecorded);

  // Whether the backup records the table's layout (patch/table_records.h):
  // restore then takes back every record or none. False too when the backup
  // cannot be read; restore then says so.
  bool table_layout_recorded();

  // What restore -i/-x picked: the entries whose data is taken back, and
  // their own records in the table.
  struct restore_choice {
    const entry_ranges& entries;
    const record_ranges& records;
  };

  // Writes back every recorded value that lies inside one entry, or in the
  // header or the table (patch/table_records.h), syncs the parts, reports
  // values_restored once they are synced, and forgets the values it wrote
  // back. When the backup records the table's layout, every record is
  // written back, inside entries or not: the table then becomes the one the
  // backup began with, whatever it is now, and none is needed (the archive
  // may be open without it). Otherwise records outside every entry and the
  // table are kept and reported, and an archive open without its table
  // reports archive_table_invalid and changes nothing. Records in a part that
  // cannot be opened for writing are kept and reported. A damaged backup is
  // restored from and left exactly as it was, and its message
  // (backup_damaged) follows the count. True only when nothing is left to
  // restore.
  //
  // With `picked`, only the records inside one of its entries, or that
  // share a byte with one of its records, are written back and forgotten,
  // and true when none of them is left; every other record is neither
  // reported nor changed. When the table's layout is recorded, none is
  // picked: restore_of_changed_table is reported and nothing changes.
  bool restore(const restore_choice* picked = nullptr);

 private:
  // What restore has done so far.
  struct restore_pass {
    // The entries, unless the table's layout changed.
    const entry_ranges* entries;
    const restore_choice* picked;
    bool layout_changed;
    int restored = 0;
    // Whether a record restore had to write back is still there.
    bool selected_left = false;
    // The records whose write failed, as ascending ranges [first, last] that
    // hold no record written back.
    std::vector<std::pair<uint64_t, uint64_t>> failed;
    bool last_failed = false;

    void note_written() { last_failed = false; }
    void note_failed(uint64_t offset) {
      if (last_failed) {
        failed.back().second = offset;
      } else {
        failed.emplace_back(offset, offset);
      }
      last_failed = true;
      selected_left = true;
    }
  };

  // Writes the new backup: the saved records and what every window of
  // `runs` holds now, unless its offset is recorded already. False, with a
  // message, if a read or the save fails.
  // With `spans`, the runs are read a span at a time.
  bool save_with_old_values(const patch_runs& runs, run_spans* spans);
  // Hands `merge` what every window of the runs in `spans` holds now, in
  // ascending offset order; false as backup_merge::add, or after a message
  // when a read fails (`read_failed` then set).
  bool merge_span_values(run_spans& spans, const patch_runs& runs, backup_merge& merge,
                         bool* read_failed) const;
  // What write_changes gathers for one write: windows that differ, and the
  // unchanged bytes between them, which are written as they are.
  struct change_batch {
    uint64_t offset = 0;
    std::vector<unsigned char> fresh;  // the bytes the windows become
    std::vector<uint32_t> changed;     // the windows of the batch that differ, ascending
    uint64_t windows = 0;              // the windows that differ
    uint64_t bytes = 0;                // their bytes, each counted once
    uint64_t around_offset = 0;        // where the bytes it was taken from start
  };
  // Whether `next` goes on `batch`: close enough after it, in the same bytes.
  static bool joins(const change_batch& batch, const window_changes::change& next);
  static void add_to_batch(change_batch& batch, const window_changes::change& next);
  // Writes the batch and empties it; false if anything was not written.
  bool write_batch_of_changes(change_batch& batch);

  // Three writers, for inputs that differ; all three write through the
  // part writer, and window by window (write_whole_or_by_window,
  // patch/batch_writer.h) where a whole write fails. write_runs streams runs
  // of any length a batch at a time, in the runs' order, and reports each
  // window as it goes with what it held, read as it is written. write_spans
  // takes many small runs in offset order, which may share bytes: a run laid
  // over another's bytes must find what that run left, so what each window
  // held is noted as the runs are laid, and the reports wait until every
  // span is written to come in the runs' order. write_changes writes windows
  // a comparison found, not runs: only those the backup records, with the
  // unchanged bytes between near ones as they are, and reports only the
  // windows that differ, with no value from before. One writer for all three
  // would carry every one's order of work and of reports.
  //
  // Writes the runs after the backup is saved; false if anything was not
  // written.
  bool write_runs(const patch_runs& runs, part_writer& writer, patch_reporter& reporter,
                  message_sink& out) const;
  // The same for runs planned in `spans`: each span is read, the runs in it
  // are laid over its bytes in the runs' order, and it is written in one
  // call (run by run when that fails). The windows are reported afterwards,
  // in the runs' order, with what each held just before its run.
  bool write_spans(run_spans& spans, const patch_runs& runs, part_writer& writer,
                   patch_reporter& reporter, message_sink& out) const;
  // Lays the runs of `span` over `bytes` (the span as read, when `read`),
  // in the runs' order, noting what each window held just before its run;
  // false if a run's bytes cannot be had.
  bool lay_runs(const run_spans& spans, const run_spans::span& span,
                const patch_runs& runs, const std::vector<uint32_t>& in_order,
                unsigned char* bytes, std::vector<uint32_t>& olds) const;
  // Writes the runs of a span one by one after its whole write failed;
  // `olds` gets what each window held unless `olds_known`.
  bool write_span_by_run(const run_spans& spans, const patch_runs& runs,
                         const std::vector<uint32_t>& in_order, bool olds_known,
                         part_writer& writer, std::vector<uint32_t>& olds,
                         std::vector<bool>& written) const;
  // Sets the totals of the progress counter, if any, for `runs`.
  void count_progress_totals(const patch_runs& runs) const;
  // What restore does with a record.
  enum class record_fate { passed_over, written_back, outside, unpatchable };
  record_fate fate_of(const restore_pass& pass, uint64_t offset) const;
  // Whether restore can go on as `pass` plans it: false, after its message,
  // when the backup cannot be read, when picked entries meet a changed
  // layout, or when a table it needs is not the one checked.
  bool check_restore(const restore_pass& pass) const;
  // The parts of the records restore writes back; `records` receives how
  // many records the backup holds.
  part_writer::part_lengths parts_to_restore(const restore_pass& pass, uint64_t* records);
  // Writes back the records fate_of says to, in groups of consecutive
  // values, and reports the others it does not pass over.
  void write_back(restore_pass& pass, uint64_t records, part_writer& writer, message_sink& out);
  // Whether `record` goes back in one write with `group`: right after it,
  // or a few bytes after it in the same part, the bytes between them written
  // as they are.
  bool joins_group(const std::vector<backup_record>& group, const backup_record& record) const;
  // Writes back a group of records in one write, reading the bytes between
  // them first; false, with nothing reported, when that fails.
  bool write_joined_group(restore_pass& pass, const std::vector<backup_record>& group,
                          std::vector<unsigned char>& bytes, part_writer& writer,
                          message_sink& out);
  void write_group(restore_pass& pass, const std::vector<backup_record>& group,
                   std::vector<unsigned char>& bytes, part_writer& writer, message_sink& out);
  // Whether restore wrote back the record at `offset`.
  bool written_back(const restore_pass& pass, uint64_t offset) const;
  // Saves the backup without the records written back; `kept` receives how
  // many are left.
  bool save_kept(const restore_pass& pass, uint64_t* kept);

  // Takes back a run that failed after it began writing, silently when it
  // can: every window the run wrote gets back what it held before the run,
  // from the run's undo journal, and once the parts are synced the records
  // the run added are forgotten, so that the archive and "backup.tmp" are as
  // before the run. When a window cannot be put back (or the journal could
  // not be kept), reports run_partly_in_archive and keeps every record.
  void undo_run();
  // After a write that succeeded: its journal is let go, or kept for a
  // later write of a joined run that may fail.
  void done_writing();
  // Loads "backup.tmp" again when a write of this run saved it since it
  // was loaded; false after a message when it cannot be read.
  bool reload_backup();
  // Whether the undo journal holds every window of the run; if not, reports
  // backup_unsaved, and the run must write nothing.
  bool journal_kept();
  // Puts back every window of `journal` whose bytes differ from what it
  // held, and syncs the parts; true when all are back and synced.
  bool put_back_run(undo_journal& journal);
  // Puts back the bytes [begin, begin + before.size()), which held `before`,
  // writing only where they differ now (all of them when they cannot be
  // read); `now` is room for reading them.
  bool put_back_bytes(part_writer& writer, uint64_t begin, const std::vector<unsigned char>& before,
                      std::vector<unsigned char>& now) const;
  // Makes "backup.tmp" what it was before the run: without the records the
  // run added (absent if it was absent). False, with a message, if that
  // fails; the backup then still restores the archive as before.
  bool forget_run(undo_journal& journal);

  // Reports value_written for the window at `offset`.
  void report_write(uint64_t offset, message_sink& out) const;

  const archive& arch_;
  message_sink& out_;
  archive_lock lock_;
  backup_reader backup_;
  bool damaged_ = false;
  // Whether "backup.tmp" existed when the run began.
  bool backup_existed_ = false;
  // Whether a part changed during the run was told of (patch/part_writer.h).
  bool change_told_ = false;
  bool quiet_ = false;
  uint64_t unreported_begin_ = 0;
  uint64_t unreported_end_ = 0;
  progress_counter* progress_ = nullptr;
  // Between record_changes and write_changes: the parts opened, and the
  // totals of the windows found.
  std::unique_ptr<part_writer> change_writer_;
  uint64_t change_bytes_ = 0;
  uint64_t change_windows_ = 0;
  // What the run's windows held before it, from the moment the backup with
  // them is made until the run is done.
  std::unique_ptr<undo_journal> journal_;
  // A joined run's writes that succeeded, in their order.
  bool joined_ = false;
  std::vector<std::unique_ptr<undo_journal>> earlier_journals_;
  // Whether a write saved the backup since it was loaded.
  bool backup_saved_ = false;
};

}  // namespace vkz


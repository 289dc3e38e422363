#include "patch/part_writer.h"

#include <algorithm>
#include <string>

#include "base/failure_seam.h"
#include "base/report.h"

namespace vkz {

void report_unreadable_part(const std::string& part, uint64_t offset, message_sink& out) {
  out << report{report::kind::part_unreadable, part, offset};
}

void report_failed_read(const archive& arch, uint64_t offset, uint64_t length, message_sink& out) {
  const bool all_named = arch.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    if (arch.part_still_named(piece.part)) return true;
    out << report{report::kind::part_changed, arch.part_name(piece.part)};
    return false;
  });
  if (!all_named) return;
  const archive::part_piece where = arch.locate(offset);
  report_unreadable_part(arch.part_name(where.part), where.in_part, out);
}

// Goes on after a bad part, so one call names each of them. The message for a part that does not
// open comes from open.
bool part_writer::open_all(const part_lengths& parts, bool check_lengths) {
  bool all_usable = true;
  for (const auto& [part, needed] : parts) {
    const std::shared_ptr<opened_part> opened = open(part);
    if (!opened) {
      all_usable = false;
      continue;
    }
    if (check_lengths && opened->length < needed) {
      // The offset told is the file's own length, the first byte missing: a part of 100 bytes that
      // needs 120 is reported at offset 100.
      report_unreadable_part(arch_.part_name(part), opened->length, out_);
      all_usable = false;
    }
  }
  return all_usable;
}

bool part_writer::check(uint64_t offset, uint64_t length, bool report) {
  return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    const std::shared_ptr<opened_part> opened = open(piece.part);
    if (!opened) return false;
    // A piece of 8 bytes at 96 needs a length of 104. Passing this keeps writes inside the file,
    // so the length noted at opening stays right.
    if (opened->length < piece.in_part + piece.size) {
      if (report) {
        report_unreadable_part(arch_.part_name(piece.part), piece.in_part, out_);
      }
      return false;
    }
    return true;
  });
}

bool part_writer::read(uint64_t offset, unsigned char* out, std::size_t length) {
  return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    const std::shared_ptr<opened_part> opened = open(piece.part);
    return opened &&
           opened->handle.read_at(piece.in_part, out + piece.position,
                                  static_cast<std::size_t>(piece.size));
  });
}

bool part_writer::write(uint64_t offset, const unsigned char* in, std::size_t length,
                        bool report) {
  return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    const std::shared_ptr<opened_part> opened = open(piece.part);
    if (!opened) return false;
    if (!opened->written) {
      if (!any_written_) reached_test_point("patch:before_write");
      any_written_ = true;
      if (!arch_.part_still_named(piece.part)) return stop_changed(piece.part);
    }
    opened->written = true;
    const auto size = static_cast<std::size_t>(piece.size);
    if (opened->handle.write_at(piece.in_part, in + piece.position, size)) {
      if (writeback_early_) opened->handle.start_writeback(piece.in_part, size);
      return true;
    }
    if (report) {
      out_ << vkz::report{report::kind::part_unwritable, arch_.part_name(piece.part),
                          piece.in_part};
    }
    return false;
  });
}

bool part_writer::finish() {
  if (any_written_) reached_test_point("patch:before_sync");
  bool all_synced = true;
  parts_.clear([&](uint64_t part, opened_part& opened) {
    all_synced = finish_part(part, opened) && all_synced;
  });
  return all_synced && !sync_failed_ && !stopped_;
}

bool part_writer::stop_changed(uint64_t part) {
  const bool told = stopped_ || (change_told_ != nullptr && *change_told_);
  if (!told) out_ << report{report::kind::part_changed, arch_.part_name(part)};
  if (change_told_ != nullptr) *change_told_ = true;
  stopped_ = true;
  return false;
}

std::shared_ptr<part_writer::opened_part> part_writer::open(uint64_t part) {
  if (stopped_ || failed_.count(part) != 0) return nullptr;
  opened_changed_ = false;
  std::shared_ptr<opened_part> opened = parts_.get(
      part, [this](uint64_t number) { return open_now(number); },
      [this](uint64_t number, opened_part& closing) {
        // A part closed early is synced first: what was written to it is on
        // the disk before the transaction can be done.
        if (!finish_part(number, closing)) sync_failed_ = true;
      });
  if (!opened && opened_changed_) stop_changed(part);
  // Stopped now, or by a part closed to make room.
  if (stopped_) return nullptr;
  if (!opened) {
    failed_.insert(part);
    out_ << report{.what = report::kind::part_unopenable_for_writing,
                   .path = arch_.part_name(part),
                   .reason = open_failure_reason_};
  }
  return opened;
}

std::shared_ptr<part_writer::opened_part> part_writer::open_now(uint64_t part) {
  open_failure_reason_.clear();
  if (part >= static_cast<uint64_t>(arch_.part_count())) return nullptr;
  auto opened = std::make_shared<opened_part>();
  opened->handle = file::open_for_patching(arch_.part_name(part));
  if (!opened->handle.is_open() || !opened->handle.length(&opened->length)) {
    open_failure_reason_ = last_error_text();
    return nullptr;
  }
  file::identity id;
  if (!opened->handle.get_identity(&id) ||
      !same_file(id, arch_.part_identities()[static_cast<std::size_t>(part)])) {
    opened_changed_ = true;
    return nullptr;
  }
  return opened;
}

bool part_writer::finish_part(uint64_t part, opened_part& opened) {
  // What was written went to the file the run read; the name must still
  // show it, or the archive at the name is not the one patched. Asked
  // again once the sync, which may take a while, is done.
  const auto still_named = [&] {
    if (opened.written && !stopped_ && !arch_.part_still_named(part)) stop_changed(part);
  };
  still_named();
  const bool synced = !opened.written || opened.handle.sync();
  if (opened.written) reached_test_point("patch:after_sync");
  still_named();
  const bool closed = opened.handle.close() || !opened.written;
  if (!synced || !closed) {
    out_ << report{report::kind::part_unsynced, arch_.part_name(part)};
    return false;
  }
  return true;
}

void add_part_lengths(const archive& arch, uint64_t offset, uint64_t length,
                      part_writer::part_lengths& parts) {
  arch.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
    uint64_t& needed = parts[piece.part];
    // A new part starts at 0 and keeps the furthest end: adding [0, 100) and then [40, 60) leaves
    // 100.
    needed = std::max(needed, piece.in_part + piece.size);
    return true;
  });
}

}  // namespace vkz

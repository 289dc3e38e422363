#include "patch/patch_transaction.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "base/coding.h"

namespace vkz {
namespace {

// Values are read and written in batches of this many.
constexpr uint64_t values_per_batch = 4096;
// The most part files the writer keeps open at once.
constexpr std::size_t open_part_limit = 16;

constexpr const char* damaged_backup_message =
    "damaged backup %s: run restore, then remove it\n";

// The entries' byte ranges, sorted, to tell whether four bytes lie inside
// one entry.
class entry_ranges {
 public:
  explicit entry_ranges(const archive& arch) {
    for (int32_t i = 0; i < arch.entry_count(); ++i) {
      const uint64_t offset = arch.entry_offset(i);
      const uint64_t size = arch.entry_size(i);
      if (size > 0 && size <= UINT64_MAX - offset) ranges_.push_back({offset, offset + size});
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const range& a, const range& b) { return a.begin < b.begin; });
    // Each range's end becomes the furthest end of it and every range before
    // it: the entries that start at or before an offset reach that far.
    for (std::size_t i = 1; i < ranges_.size(); ++i) {
      ranges_[i].furthest_end = std::max(ranges_[i].end, ranges_[i - 1].furthest_end);
    }
  }

  bool contains(uint64_t offset, uint64_t length) const {
    if (length > UINT64_MAX - offset) return false;
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                               [](uint64_t value, const range& r) { return value < r.begin; });
    return it != ranges_.begin() && std::prev(it)->furthest_end >= offset + length;
  }

 private:
  struct range {
    range(uint64_t b, uint64_t e) : begin(b), end(e), furthest_end(e) {}
    uint64_t begin;
    uint64_t end;
    uint64_t furthest_end;
  };
  std::vector<range> ranges_;
};

}  // namespace

// The part files a transaction writes, each opened once ("rb+": never
// created, never truncated) and synced before the transaction is done.
class patch_transaction::part_writer {
 public:
  explicit part_writer(const archive& arch) : arch_(arch) {}

  // Whether every byte of [offset, offset + length) lies in a part that opens
  // for writing and is long enough. With `report`, prints why not.
  bool check(uint64_t offset, uint64_t length, bool report) {
    return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
      const opened_part* opened = open(piece.part);
      if (opened == nullptr) {
        if (report) std::printf("unable ot open arch %s", arch_.part_name(piece.part).c_str());
        return false;
      }
      if (opened->length < piece.in_part + piece.size) {
        if (report) {
          std::printf("unable to read arch %s at offset %lld\n",
                      arch_.part_name(piece.part).c_str(), static_cast<long long>(piece.in_part));
        }
        return false;
      }
      return true;
    });
  }

  // Both need check() to have passed for the range.
  bool read(uint64_t offset, unsigned char* out, std::size_t length) {
    return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
      const opened_part* opened = open(piece.part);
      return opened != nullptr &&
             opened->handle.read_at(piece.in_part, out + piece.position,
                                    static_cast<std::size_t>(piece.size));
    });
  }

  bool write(uint64_t offset, const unsigned char* in, std::size_t length, bool report) {
    return arch_.for_each_piece(offset, length, [&](const archive::part_piece& piece) {
      opened_part* opened = open(piece.part);
      opened->written = true;
      if (opened->handle.write_at(piece.in_part, in + piece.position,
                                  static_cast<std::size_t>(piece.size))) {
        return true;
      }
      if (report) {
        std::printf("unable to write arch %s at offset %lld\n",
                    arch_.part_name(piece.part).c_str(), static_cast<long long>(piece.in_part));
      }
      return false;
    });
  }

  // Syncs and closes every part; false, after a message for each, if any
  // part written could not be synced (now or when it was closed early).
  bool finish() {
    bool all_synced = !sync_failed_;
    for (auto& [part, opened] : parts_) all_synced = finish_part(part, opened) && all_synced;
    parts_.clear();
    return all_synced;
  }

 private:
  struct opened_part {
    file handle;
    uint64_t length = 0;
    bool written = false;
  };

  opened_part* open(uint64_t part) {
    const auto found = parts_.find(part);
    if (found != parts_.end()) return &found->second;
    if (failed_.count(part) != 0 || part >= static_cast<uint64_t>(arch_.part_count())) {
      return nullptr;
    }
    opened_part opened;
    opened.handle = file::open_for_patching(arch_.part_name(part));
    if (!opened.handle.is_open() || !opened.handle.length(&opened.length)) {
      failed_.insert(part);
      return nullptr;
    }
    if (parts_.size() >= open_part_limit) {
      // A part closed early is synced first: what was written to it is on
      // the disk before the transaction can be done.
      auto oldest = parts_.begin();
      if (!finish_part(oldest->first, oldest->second)) sync_failed_ = true;
      parts_.erase(oldest);
    }
    return &parts_.emplace(part, std::move(opened)).first->second;
  }

  bool finish_part(uint64_t part, opened_part& opened) {
    const bool synced = !opened.written || opened.handle.sync();
    const bool closed = opened.handle.close() || !opened.written;
    if (!synced || !closed) {
      std::printf("unable to sync arch %s\n", arch_.part_name(part).c_str());
      return false;
    }
    return true;
  }

  const archive& arch_;
  std::map<uint64_t, opened_part> parts_;
  std::set<uint64_t> failed_;
  bool sync_failed_ = false;
};

bool patch_transaction::begin() {
  const std::string main_name = arch_.part_name(0);
  lock_ = file::open_for_reading(main_name);
  if (!lock_.is_open() || !lock_.lock_exclusive()) {
    std::printf("unable to lock archive %s\n", main_name.c_str());
    return false;
  }
  std::string reason;
  const backup_state loaded = load_backup(backup_, &reason);
  if (loaded == backup_state::unreadable) {
    // Nothing is known of what it holds: neither written to nor restored from.
    std::printf("unable to read backup %s: %s\n", backup_file_name, reason.c_str());
    return false;
  }
  damaged_ = loaded == backup_state::damaged;
  return true;
}

void patch_transaction::report_write(uint64_t offset, line_buffer& out) const {
  const archive::part_piece where = arch_.locate(offset);
  out << "wrote to arch " << arch_.part_name(where.part) << " at offset ";
  out.decimal(static_cast<long long>(where.in_part)) << '\n';
}

bool patch_transaction::write_values(std::span<const value_run> runs, patch_reporter& reporter) {
  if (damaged_) {
    std::printf(damaged_backup_message, backup_file_name);
    return false;
  }
  // Record what every target holds now, unless its offset is recorded
  // already. Bytes that an existing record covers are taken from it, not
  // from the archive, so that every record holds the bytes from before the
  // first patch and restore, in ascending order, brings every byte back.
  std::vector<backup_record> added;
  const uint64_t total =
      std::accumulate(runs.begin(), runs.end(), uint64_t{0},
                      [](uint64_t sum, const value_run& run) { return sum + run.count; });
  added.reserve(static_cast<std::size_t>(total));
  std::vector<unsigned char> bytes(values_per_batch * patch_value_size);
  bool ascending = true;
  uint32_t order = 0;
  for (const value_run& run : runs) {
    for (uint64_t done = 0; done < run.count;) {
      const uint64_t batch = std::min(values_per_batch, run.count - done);
      const uint64_t batch_offset = run.offset + done * patch_value_size;
      if (!arch_.read_absolute(batch_offset,
                               std::span(bytes.data(), batch * patch_value_size))) {
        const archive::part_piece where = arch_.locate(batch_offset);
        std::printf("unable to read arch %s at offset %lld\n", arch_.part_name(where.part).c_str(),
                    static_cast<long long>(where.in_part));
        return false;
      }
      for (uint64_t i = 0; i < batch; ++i) {
        const uint64_t offset = batch_offset + i * patch_value_size;
        if (backup_.find(offset) != nullptr) continue;
        unsigned char* value = bytes.data() + i * patch_value_size;
        if (!backup_.empty()) {
          for (std::size_t b = 0; b < patch_value_size; ++b) backup_.covered_byte(offset + b, value + b);
        }
        if (!added.empty() && added.back().offset >= offset) ascending = false;
        added.push_back(backup_record{offset, decode_fixed32(value), order++});
      }
      done += batch;
    }
  }
  if (!ascending) {
    // Two targets of one offset hold the same bytes before the run: the
    // first is kept.
    std::sort(added.begin(), added.end(), [](const backup_record& a, const backup_record& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.load_order < b.load_order;
    });
    added.erase(std::unique(added.begin(), added.end(),
                            [](const backup_record& a, const backup_record& b) {
                              return a.offset == b.offset;
                            }),
                added.end());
  }
  backup_.merge(std::move(added));
  // The unpatched values reach the disk before the first byte changes, so a
  // run stopped at any moment can be undone by restore.
  if (!save_backup(backup_)) return false;

  part_writer writer(arch_);
  line_buffer out;
  bool all_written = true;
  std::vector<unsigned char> new_bytes(values_per_batch * patch_value_size);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const value_run& run = runs[r];
    for (uint64_t i = 0; i < std::min(values_per_batch, run.count); ++i) {
      encode_fixed32(new_bytes.data() + i * patch_value_size, run.value);
    }
    for (uint64_t done = 0; done < run.count;) {
      const uint64_t batch = std::min(values_per_batch, run.count - done);
      const uint64_t batch_offset = run.offset + done * patch_value_size;
      const std::size_t length = static_cast<std::size_t>(batch * patch_value_size);
      // The whole batch in one read and one write when it can; value by
      // value, each with its own message, when something is in the way.
      const bool whole = writer.check(batch_offset, length, false) &&
                         writer.read(batch_offset, bytes.data(), length) &&
                         writer.write(batch_offset, new_bytes.data(), length, false);
      for (uint64_t i = 0; i < batch; ++i) {
        const uint64_t offset = batch_offset + i * patch_value_size;
        unsigned char* old_value = bytes.data() + i * patch_value_size;
        if (!whole) out.flush();  // the writer's messages come in order
        if (!whole && !(writer.check(offset, patch_value_size, true) &&
                        writer.read(offset, old_value, patch_value_size) &&
                        writer.write(offset, new_bytes.data(), patch_value_size, true))) {
          all_written = false;
          continue;
        }
        report_write(offset, out);
        reporter.value_written(r, done + i, decode_fixed32(old_value), out);
      }
      out.flush_if_large();
      done += batch;
    }
  }
  out.flush();
  return writer.finish() && all_written;
}

bool patch_transaction::restore() {
  const std::vector<backup_record>& records = backup_.records();
  const entry_ranges entries(arch_);
  part_writer writer(arch_);
  line_buffer out;
  std::vector<bool> keep(records.size(), true);
  std::vector<unsigned char> bytes(values_per_batch * patch_value_size);
  int restored = 0;
  for (std::size_t first = 0; first < records.size();) {
    if (arch_.part_size() == 0) {
      out << "archive layout not supported for patching\n";
      ++first;
      continue;
    }
    if (!entries.contains(records[first].offset, patch_value_size)) {
      out << "backup record at offset ";
      out.decimal(records[first].offset) << " is outside every entry\n";
      ++first;
      continue;
    }
    // A group of records for consecutive values, all inside entries, goes
    // back in one write.
    std::size_t end = first + 1;
    while (end < records.size() && end - first < values_per_batch &&
           records[end - 1].offset <= UINT64_MAX - patch_value_size &&
           records[end].offset == records[end - 1].offset + patch_value_size &&
           entries.contains(records[end].offset, patch_value_size)) {
      ++end;
    }
    const uint64_t group_offset = records[first].offset;
    for (std::size_t i = first; i < end; ++i) {
      encode_fixed32(bytes.data() + (i - first) * patch_value_size, records[i].value);
    }
    const std::size_t length = (end - first) * patch_value_size;
    const bool whole = writer.check(group_offset, length, false) &&
                       writer.write(group_offset, bytes.data(), length, false);
    for (std::size_t i = first; i < end; ++i) {
      const uint64_t offset = records[i].offset;
      if (!whole) out.flush();  // the writer's messages come in order
      if (!whole && !(writer.check(offset, patch_value_size, true) &&
                      writer.write(offset, bytes.data() + (i - first) * patch_value_size,
                                   patch_value_size, true))) {
        continue;
      }
      report_write(offset, out);
      keep[i] = false;
      ++restored;
    }
    out.flush_if_large();
    first = end;
  }
  out << "restored ";
  out.decimal(restored) << " values\n";
  out.flush();
  // The values written back are forgotten only once they are on the disk.
  if (!writer.finish()) return false;
  // A damaged backup stays exactly as it was: nothing in it is lost.
  if (damaged_) return false;
  backup_.keep_only(keep);
  return save_backup(backup_) && backup_.empty();
}

}  // namespace vkz

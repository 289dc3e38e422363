#include "archive/table_check.h"

#include <atomic>
#include <cstddef>
#include <memory>

#include "archive/format.h"
#include "archive/table_cursor.h"
#include "base/threads.h"

namespace vkz {
namespace {

// Tables smaller than this are walked on this thread alone.
constexpr uint32_t shared_from = uint32_t{8} << 20;
constexpr std::size_t segments_wanted = 3;
// The walk of each segment shows this much of the table at once, so that
// all of them together hold no more than one ordinary walk.
constexpr std::size_t segment_window_size = std::size_t{256} << 10;
// How many of its first starts a segment's walk keeps for the join.
constexpr std::size_t starts_kept = 64;

// One walk over the records from `from`, the table's first record or a
// guess that may fall inside one, until its first start at or after `stop`.
struct segment_walk {
  uint64_t from = 0;  // offsets in the main file
  uint64_t stop = 0;
  uint64_t starts[starts_kept] = {};
  std::size_t kept = 0;
  uint64_t count = 0;  // records found, whole
  uint64_t ended_at = 0;
  bool failed = false;  // a record that does not fit or cannot be read
};

// The first segment's walk, the true one, sets `enough_found` once it has
// found `enough` records; the others then stop, so that a table announced
// far larger than its records is read little further than them.
void walk_segment(table_cursor& cursor, uint64_t enough, std::atomic<bool>& enough_found,
                  segment_walk& walk) {
  for (;;) {
    if (walk.count >= enough) {
      enough_found.store(true, std::memory_order_relaxed);
      break;
    }
    if (enough_found.load(std::memory_order_relaxed)) {
      walk.failed = true;
      return;
    }
    const uint64_t at = cursor.position();
    if (at >= walk.stop) break;
    const unsigned char* record = nullptr;
    std::size_t name_length = 0;
    if (!cursor.next(&record, &name_length)) {
      walk.failed = true;
      return;
    }
    if (walk.kept < starts_kept) walk.starts[walk.kept++] = at;
    ++walk.count;
  }
  walk.ended_at = cursor.position();
}

bool walk_whole(const file& main_file, uint32_t table_size, uint32_t count) {
  table_cursor cursor(main_file, table_size);
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* record = nullptr;
    std::size_t name_length = 0;
    if (!cursor.next(&record, &name_length)) return false;
  }
  return true;
}

// The records of `walk` from the first it shares with the one true walk
// that reaches `next`: that walk goes on from `next` until it meets one of
// `walk`'s first starts, from where the two are the same walk. False when
// they do not meet there.
bool join(const file& main_file, uint32_t table_size, const segment_walk& walk, uint64_t next,
          uint64_t* records) {
  table_cursor cursor(main_file, table_size, static_cast<uint32_t>(next - archive_header_size),
                      segment_window_size);
  uint64_t walked = 0;
  for (std::size_t shared = 0;;) {
    const uint64_t at = cursor.position();
    while (shared < walk.kept && walk.starts[shared] < at) ++shared;
    if (shared == walk.kept) return false;
    if (walk.starts[shared] == at) {
      *records = walked + (walk.count - shared);
      return true;
    }
    const unsigned char* record = nullptr;
    std::size_t name_length = 0;
    if (!cursor.next(&record, &name_length)) return false;
    ++walked;
  }
}

// The answer of the segments' walks, joined in table order, when they give
// one without doubt; otherwise the table is walked again from its start.
bool join_segments(const file& main_file, uint32_t table_size, uint32_t count,
                   const segment_walk* segments) {
  uint64_t found = segments[0].count;
  if (found >= count) return true;
  if (segments[0].failed) return walk_whole(main_file, table_size, count);
  uint64_t next = segments[0].ended_at;
  for (std::size_t k = 1; k < segments_wanted; ++k) {
    uint64_t records = 0;
    if (!join(main_file, table_size, segments[k], next, &records)) {
      return walk_whole(main_file, table_size, count);
    }
    found += records;
    if (found >= count) return true;
    if (segments[k].failed) return walk_whole(main_file, table_size, count);
    next = segments[k].ended_at;
  }
  // The whole table walked, from its first record to its end: the next
  // record announced has no room.
  return false;
}

}  // namespace

bool table_records_fit(const file& main_file, uint32_t table_size, uint32_t count) {
  if (table_size < shared_from) return walk_whole(main_file, table_size, count);
  segment_walk segments[segments_wanted];
  for (std::size_t k = 0; k < segments_wanted; ++k) {
    segments[k].from = archive_header_size + uint64_t{table_size} * k / segments_wanted;
    segments[k].stop = archive_header_size + uint64_t{table_size} * (k + 1) / segments_wanted;
  }
  // The cursors are made here: the threads only walk.
  std::unique_ptr<table_cursor> cursors[segments_wanted];
  for (std::size_t k = 0; k < segments_wanted; ++k) {
    cursors[k] = std::make_unique<table_cursor>(
        main_file, table_size, static_cast<uint32_t>(segments[k].from - archive_header_size),
        segment_window_size);
  }
  bool all_started = true;
  std::atomic<bool> enough_found{false};
  {
    thread_group threads;
    for (std::size_t k = 1; k < segments_wanted && all_started; ++k) {
      all_started = threads.start([&cursor = *cursors[k], &enough_found, &walk = segments[k]] {
        walk_segment(cursor, UINT64_MAX, enough_found, walk);
      });
    }
    if (all_started) {
      walk_segment(*cursors[0], count, enough_found, segments[0]);
    } else {
      // A thread that did not start: the walk from the start alone answers.
      enough_found.store(true, std::memory_order_relaxed);
    }
  }
  if (!all_started) return walk_whole(main_file, table_size, count);
  return join_segments(main_file, table_size, count, segments);
}

}  // namespace vkz

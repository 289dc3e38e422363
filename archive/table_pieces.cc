#include "archive/table_pieces.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "archive/format.h"
#include "archive/record_starts.h"
#include "base/threads.h"

namespace vkz {
namespace {

// A walk reads this much of the table at a time: what the processor's
// nearer caches keep while its records are found.
constexpr std::size_t read_size = std::size_t{256} << 10;
// A range is this long at least, and holds two pieces at least: a thread
// for less costs more than it saves.
constexpr uint64_t range_at_least = uint64_t{2} << 20;
// The starts a walk keeps of its first piece, for the walk before it to meet
// one of them: a walk from a guess meets the true one within a few records.
constexpr std::size_t kept_starts = 1024;

enum class walk_end { stopped, cut, unreadable, no_memory, abandoned };

// A walk over the records from `from` that ends at its first start at or
// past `stop`, after `limit` records, at a record that does not fit in the
// table, or once the walks before it are known to hold every announced
// record.
struct range_walk {
  uint64_t from = 0;
  uint64_t stop = 0;
  uint64_t limit = UINT64_MAX;
  walk_end ending = walk_end::stopped;
  // Where the walk ended: after its last record, or where the one that
  // does not fit begins.
  uint64_t end = 0;
  uint64_t records = 0;
  // Their first indices are counted from `from`. Room for them is made
  // before the walk, so that a walk on a helper allocates nothing here.
  std::vector<table_piece> pieces;
  // The first starts of the first piece.
  std::vector<uint64_t> starts;
};

// What one thread walks with: its memory comes from malloc, kept from one
// walk to the next.
class range_walker {
 public:
  range_walker(const file& main_file, uint64_t table_end, std::size_t piece_size)
      : main_file_(main_file), table_end_(table_end), piece_size_(piece_size) {}

  void walk(range_walk& walk, bool quietly, const std::atomic<bool>* settled = nullptr);
  // Takes, quietly, the memory of a walk that reads at its usual pace;
  // false when there is none.
  bool take_memory() { return buffer_.make_room(read_size, true); }

 private:
  void note(range_walk& walk, uint64_t start);
  void finish(range_walk& walk, walk_end ending, uint64_t end) const;

  const file& main_file_;
  const uint64_t table_end_;
  const std::size_t piece_size_;
  record_starts_buffer buffer_;
  uint64_t next_boundary_ = 0;
};

void range_walker::walk(range_walk& walk, bool quietly, const std::atomic<bool>* settled) {
  walk.records = 0;
  walk.pieces.clear();
  walk.starts.clear();
  uint64_t at = walk.from;
  // The walk's first record begins a piece.
  next_boundary_ = at;
  std::size_t wanted = read_size;
  for (;;) {
    if (at >= walk.stop || walk.records == walk.limit) return finish(walk, walk_end::stopped, at);
    if (settled != nullptr && *settled) return finish(walk, walk_end::abandoned, at);
    const auto length = static_cast<std::size_t>(std::min<uint64_t>(table_end_ - at, wanted));
    if (length == 0) return finish(walk, walk_end::cut, at);
    if (!buffer_.make_room(length, quietly)) return finish(walk, walk_end::no_memory, at);
    if (!main_file_.read_at(at, buffer_.bytes.get(), length)) {
      return finish(walk, walk_end::unreadable, at);
    }
    const std::size_t found = find_record_starts(buffer_.bytes.get(), buffer_.bytes.get() + length,
                                                 buffer_.starts.get());
    if (found == 0) {
      // A record longer than what was read: more of the table, unless it
      // was all read.
      if (at + length == table_end_) return finish(walk, walk_end::cut, at);
      wanted = length * 2;
      continue;
    }
    wanted = read_size;
    for (std::size_t k = 0; k < found; ++k) {
      const uint64_t start = at + buffer_.starts[k];
      if (start >= walk.stop || walk.records == walk.limit) {
        return finish(walk, walk_end::stopped, start);
      }
      note(walk, start);
    }
    at += buffer_.starts[found];
  }
}

void range_walker::note(range_walk& walk, uint64_t start) {
  if (start >= next_boundary_) {
    walk.pieces.push_back(table_piece{start, static_cast<uint32_t>(walk.records), 0, 0});
    const uint64_t into_table = start - archive_header_size;
    next_boundary_ = archive_header_size + (into_table / piece_size_ + 1) * piece_size_;
  }
  ++walk.pieces.back().records;
  if (walk.starts.size() < kept_starts && start < walk.from + piece_size_) {
    walk.starts.push_back(start);
  }
  ++walk.records;
}

void range_walker::finish(range_walk& walk, walk_end ending, uint64_t end) const {
  walk.ending = ending;
  walk.end = end;
  for (std::size_t k = 0; k < walk.pieces.size(); ++k) {
    const uint64_t piece_end = k + 1 < walk.pieces.size() ? walk.pieces[k + 1].offset : end;
    walk.pieces[k].bytes = static_cast<std::size_t>(piece_end - walk.pieces[k].offset);
  }
}

// The ranges the table is cut into, each starting at a multiple of the
// piece size, with room made for what their walks note.
std::vector<range_walk> cut_into_ranges(const table_layout& layout, std::size_t piece_size,
                                        std::size_t threads) {
  const uint64_t first = archive_header_size;
  const uint64_t end = first + layout.table_size;
  const uint64_t shortest = std::max<uint64_t>(range_at_least, 2 * uint64_t{piece_size});
  const auto count = static_cast<std::size_t>(
      std::clamp<uint64_t>(layout.table_size / shortest, 1, std::max<std::size_t>(threads, 1)));
  std::vector<range_walk> ranges(count);
  for (std::size_t k = 0; k < count; ++k) {
    const uint64_t share = uint64_t{layout.table_size} * k / count;
    ranges[k].from = first + share / piece_size * piece_size;
  }
  for (std::size_t k = 0; k < count; ++k) {
    range_walk& range = ranges[k];
    range.stop = k + 1 < count ? ranges[k + 1].from : end;
    range.pieces.reserve(static_cast<std::size_t>((range.stop - range.from) / piece_size + 2));
    range.starts.reserve(kept_starts);
  }
  return ranges;
}

// Makes `walk` a walk from the true start `start`: kept from there when it
// went through it, otherwise walked again. False when it cannot be read.
bool walk_from(range_walker& own, range_walk& walk, uint64_t start) {
  const bool ended_well = walk.ending == walk_end::stopped || walk.ending == walk_end::cut;
  if (ended_well && walk.from == start) return true;
  const auto met = std::lower_bound(walk.starts.begin(), walk.starts.end(), start);
  if (ended_well && met != walk.starts.end() && *met == start) {
    // Everything from the start met on is the true walk's.
    const auto skipped = static_cast<uint32_t>(met - walk.starts.begin());
    table_piece& first = walk.pieces.front();
    first.bytes -= static_cast<std::size_t>(start - first.offset);
    first.offset = start;
    first.records -= skipped;
    for (std::size_t k = 1; k < walk.pieces.size(); ++k) walk.pieces[k].first_index -= skipped;
    walk.records -= skipped;
    walk.from = start;
    return true;
  }
  walk.from = start;
  own.walk(walk, false);
  return walk.ending == walk_end::stopped || walk.ending == walk_end::cut;
}

void append_pieces(const range_walk& walk, uint64_t first_index, std::size_t count,
                   std::vector<table_piece>* pieces) {
  for (std::size_t k = 0; k < count; ++k) {
    table_piece piece = walk.pieces[k];
    piece.first_index += static_cast<uint32_t>(first_index);
    pieces->push_back(piece);
  }
}

// Keeps the pieces of `walk`, which begins at record `first_index`, up to
// the last announced record; its piece is cut after it.
bool keep_announced(range_walker& own, range_walk& walk, uint64_t first_index,
                    uint32_t announced, uint64_t table_end, std::vector<table_piece>* pieces) {
  const uint64_t wanted = announced - first_index;
  std::size_t kept = 0;
  while (kept < walk.pieces.size() && walk.pieces[kept].first_index < wanted) ++kept;
  table_piece& last = walk.pieces[kept - 1];
  if (last.first_index + uint64_t{last.records} > wanted) {
    range_walk rest;
    rest.from = last.offset;
    rest.stop = table_end;
    rest.limit = wanted - last.first_index;
    own.walk(rest, false);
    if (rest.ending != walk_end::stopped || rest.records != rest.limit) return false;
    last.records = static_cast<uint32_t>(rest.limit);
    last.bytes = static_cast<std::size_t>(rest.end - last.offset);
  }
  append_pieces(walk, first_index, kept, pieces);
  return true;
}

// The walks of the ranges, shared out: each is walked by the thread that
// claims it first. The wait for a walk is a mutex and a condition: an
// atomic's own wait lost its wakeup on some systems, leaving the run waiting
// for a walk long done.
class shared_walks {
 public:
  shared_walks(std::vector<range_walk> walks, const std::atomic<bool>& settled)
      : walks_(std::move(walks)), claimed_(new std::atomic<bool>[walks_.size()]()),
        done_(walks_.size(), 0), settled_(settled) {}

  std::size_t size() const { return walks_.size(); }
  // Walks range `k` unless another thread has claimed it.
  void walk_unless_claimed(std::size_t k, range_walker& walker, bool quietly) {
    if (claimed_[k].exchange(true)) return;
    walker.walk(walks_[k], quietly, &settled_);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      done_[k] = 1;
    }
    walk_done_.notify_all();
  }
  // Range `k`'s walk once it is done: walked here when no thread has it.
  range_walk& walked(std::size_t k, range_walker& walker) {
    walk_unless_claimed(k, walker, false);
    std::unique_lock<std::mutex> hold(lock_);
    walk_done_.wait(hold, [&] { return done_[k] != 0; });
    return walks_[k];
  }

 private:
  std::vector<range_walk> walks_;
  const std::unique_ptr<std::atomic<bool>[]> claimed_;
  std::mutex lock_;
  std::condition_variable walk_done_;
  std::vector<char> done_;  // under lock_
  const std::atomic<bool>& settled_;
};

// Joins the ranges' walks into the one walk from the table's first record,
// each as soon as it is done.
bool join_walks(range_walker& own, shared_walks& walks, uint32_t announced, uint64_t table_end,
                std::vector<table_piece>* pieces) {
  uint64_t first_index = 0;
  uint64_t start = archive_header_size;
  for (std::size_t k = 0; k < walks.size(); ++k) {
    range_walk& walk = walks.walked(k, own);
    if (!walk_from(own, walk, start)) return false;
    if (first_index + walk.records >= announced) {
      return keep_announced(own, walk, first_index, announced, table_end, pieces);
    }
    // The table stops holding records before its announced ones end.
    if (walk.ending != walk_end::stopped) return false;
    append_pieces(walk, first_index, walk.pieces.size(), pieces);
    first_index += walk.records;
    start = walk.end;
  }
  return false;
}

}  // namespace

bool find_table_pieces(const file& main_file, const table_layout& layout, std::size_t piece_size,
                       std::size_t threads, std::vector<table_piece>* pieces) {
  pieces->clear();
  if (layout.announced == 0) return true;
  const uint64_t table_end = archive_header_size + uint64_t{layout.table_size};
  std::vector<range_walk> ranges = cut_into_ranges(layout, piece_size, threads);
  ranges.front().limit = layout.announced;
  // Set once the walks joined hold every announced record (or cannot): the
  // walks after them stop reading.
  std::atomic<bool> settled{false};
  shared_walks walks(std::move(ranges), settled);
  bool whole = false;
  run_on_threads(walks.size(), [&](std::size_t worker) {
    range_walker walker(main_file, table_end, piece_size);
    if (worker != 0) {
      // A helper takes its memory before it claims a walk, and one without
      // leaves them all to the others: whether it asks, and for how much,
      // does not hang on which thread reached a walk first.
      if (!walker.take_memory()) return;
      for (std::size_t k = 1; k < walks.size(); ++k) walks.walk_unless_claimed(k, walker, true);
      return;
    }
    // This thread joins the walks in order, walking those no helper has.
    whole = join_walks(walker, walks, layout.announced, table_end, pieces);
    settled = true;
  });
  if (!whole) pieces->clear();
  return whole;
}

}  // namespace vkz

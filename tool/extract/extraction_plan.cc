#include "tool/extract/extraction_plan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/platform.h"
#include "base/threads.h"
#include "tool/extract/hash_sort.h"

namespace vkz {
namespace {

// A hash of a key's components taken eight bytes at a time, then a final mix
// so that the low and high bits both depend on every byte. Equal sequences
// of components give equal hashes; different ones differ but for chance.
class key_hash {
 public:
  void add_component(std::string_view bytes) {
    for (; bytes.size() >= 8; bytes.remove_prefix(8)) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data(), 8);
      step(word);
    }
    step(tail_word(bytes));
  }
  void add_separator() { step(UINT64_C(0xff00000000000000)); }
  uint64_t value() const {
    uint64_t mixed = state_;
    mixed ^= mixed >> 33;
    mixed *= UINT64_C(0xff51afd7ed558ccd);
    mixed ^= mixed >> 33;
    return mixed;
  }

 private:
  // The last bytes of a component (fewer than eight) as one number, their
  // count in its top byte. Read by whole loads, which may overlap.
  static uint64_t tail_word(std::string_view bytes) {
    const std::size_t size = bytes.size();
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    uint64_t word = 0;
    if (size >= 4) {
      uint32_t low = 0;
      uint32_t high = 0;
      std::memcpy(&low, b, 4);
      std::memcpy(&high, b + size - 4, 4);
      word = low | (uint64_t{high} << (8 * (size - 4)));
    } else if (size > 0) {
      word = b[0] | (uint64_t{b[size / 2]} << 8) | (uint64_t{b[size - 1]} << 16);
    }
    return word | (uint64_t{size} << 56);
  }
  void step(uint64_t word) {
    state_ = (state_ ^ word) * UINT64_C(0x9e3779b97f4a7c15);
    state_ ^= state_ >> 32;
  }
  uint64_t state_ = UINT64_C(0xcbf29ce484222325);
};

// The hash of an entry's file key: its components without the empty ones
// and ".", joined by '/'. `on_folder` is given the hash of each folder
// along it, the same as the file key of an entry of that folder's name.
// With `folders_only`, the last component's bytes, which only the file key
// needs, are not hashed, and what is returned means nothing.
template <typename folder_visitor>
uint64_t hash_of_key(std::string_view name, folder_visitor&& on_folder,
                     bool folders_only = false) {
  key_hash hash;
  bool first = true;
  for (std::string_view rest = name;;) {
    const std::size_t separator = rest.find('/');
    const std::string_view component = rest.substr(0, separator);
    if (!component.empty() && component != ".") {
      if (!first) {
        on_folder(hash.value());
        hash.add_separator();
      }
      if (!folders_only || separator != std::string_view::npos) hash.add_component(component);
      first = false;
    }
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return hash.value();
}

// Sorted hashes with a table of where each run of equal top bits begins, so
// that a lookup reads one slot of the table and a few hashes; before that, a
// word of bits for the same top bits tells whether any hash may be there:
// each hash sets two bits of its word, chosen by its low bits. The words take
// one or two bytes a hash and most hashes looked up (folders, which are
// seldom files) stop there, their bits clear. Both tables grow with the
// number of hashes, and are filled a range of top bits at a time, on up to
// `workers` threads.
class hash_lookup {
 public:
  hash_lookup(std::span<const uint64_t> sorted, std::size_t workers)
      : sorted_(sorted),
        shift_(shift_for(sorted.size())),
        // Every slot and word is written once, by fill.
        starts_(std::make_unique_for_overwrite<uint32_t[]>(slot_count() + 1)),
        words_(std::make_unique_for_overwrite<uint64_t[]>(slot_count())) {
    starts_[slot_count()] = static_cast<uint32_t>(sorted.size());
    // Each range holds whole slots and words: no two threads write the same.
    const unsigned range_bits = std::min(10u, 64 - shift_);
    const std::size_t ranges = std::size_t{1} << range_bits;
    share_out(ranges, workers, [&](std::size_t range) { fill(range, range_bits); });
  }
  // False when `hash` is surely not there: a bit of it is clear.
  bool may_contain(uint64_t hash) const {
    const uint64_t bits = bits_of(hash);
    return (words_[static_cast<std::size_t>(hash >> shift_)] & bits) == bits;
  }
  bool contains(uint64_t hash) const {
    if (!may_contain(hash)) return false;
    const std::size_t slot = static_cast<std::size_t>(hash >> shift_);
    const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(starts_[slot]);
    const auto end = sorted_.begin() + static_cast<std::ptrdiff_t>(starts_[slot + 1]);
    return std::find(first, end, hash) != end;
  }

 private:
  // The shift that leaves a value of top bits for every four to eight
  // hashes, and two at least.
  static unsigned shift_for(std::size_t count) {
    unsigned shift = 63;
    while (shift > 1 && (count >> (64 - shift)) > 8) --shift;
    return shift;
  }
  std::size_t slot_count() const { return std::size_t{1} << (64 - shift_); }
  static uint64_t bits_of(uint64_t hash) {
    return (uint64_t{1} << (hash % 64)) | (uint64_t{1} << (hash / 64 % 64));
  }

  // Fills the slots and words of the hashes whose top `range_bits` bits are
  // `range`.
  void fill(std::size_t range, unsigned range_bits) {
    const auto below = [&](uint64_t hash) {
      return static_cast<std::size_t>(hash >> (64 - range_bits)) < range;
    };
    std::size_t place = static_cast<std::size_t>(
        std::partition_point(sorted_.begin(), sorted_.end(), below) - sorted_.begin());
    const unsigned slot_bits = 64 - shift_ - range_bits;
    for (std::size_t slot = range << slot_bits; slot < (range + 1) << slot_bits; ++slot) {
      starts_[slot] = static_cast<uint32_t>(place);
      uint64_t word = 0;
      for (; place < sorted_.size() && (sorted_[place] >> shift_) == slot; ++place) {
        word |= bits_of(sorted_[place]);
      }
      words_[slot] = word;
    }
  }

  std::span<const uint64_t> sorted_;
  const unsigned shift_;
  std::unique_ptr<uint32_t[]> starts_;
  std::unique_ptr<uint64_t[]> words_;
};

// The folders seen lately, by hash, one a slot: a folder found there is
// passed over, since it was looked up already. Folders come back in tables
// sorted by name and in those that are not, and without this each entry
// would look up every folder along its path again.
class recent_folders {
 public:
  recent_folders() : slots_(slot_count, 0) {}
  // False when `hash` was noted lately (a hash of 0 is always new).
  bool note(uint64_t hash) {
    uint64_t& slot = slots_[hash % slot_count];
    if (slot == hash && hash != 0) return false;
    slot = hash;
    return true;
  }

 private:
  static constexpr std::size_t slot_count = 4093;  // prime: the slot takes every bit
  std::vector<uint64_t> slots_;
};

// Whether a folder of an entry is the file key of one: the folders of an
// entry in the same folder as the one before, or seen lately, are passed
// over. The others are looked up a few dozen at a time, their bits first,
// so that the reads of the bits, seldom in the cache, overlap.
class folder_checker {
 public:
  folder_checker(const hash_lookup& files, bool ignore_case)
      : files_(files), ignore_case_(ignore_case) {}

  void add(std::string_view name) {
    // Folding leaves every '/' and '.' as it is: the components dropped
    // are the same either way.
    if (ignore_case_) {
      folded_ = case_folded_name(name);
      name = folded_;
    }
    std::size_t folder_end = name.rfind('/');
    if (folder_end == std::string_view::npos) folder_end = 0;
    if (!note_folder(name.substr(0, folder_end))) return;
    hash_of_key(
        name,
        [&](uint64_t hash) {
          if (!recent_.note(hash)) return;
          pending_[pending_count_++] = hash;
          if (pending_count_ == pending_.size()) look_up_pending();
        },
        true);
  }

  // Whether a folder of the entries added is a file key.
  bool found() {
    look_up_pending();
    return found_;
  }

 private:
  void look_up_pending() {
    std::size_t candidates = 0;
    for (std::size_t i = 0; i < pending_count_; ++i) {
      pending_[candidates] = pending_[i];
      candidates += files_.may_contain(pending_[i]) ? 1 : 0;
    }
    for (std::size_t i = 0; i < candidates && !found_; ++i) found_ = files_.contains(pending_[i]);
    pending_count_ = 0;
  }

  // False when `folder` is that of the entry before. Names stay in the
  // archive as long as the check runs, so only a folded one is copied.
  bool note_folder(std::string_view folder) {
    if (folder == previous_folder_) return false;
    if (ignore_case_) {
      previous_copy_.assign(folder);
      folder = previous_copy_;
    }
    previous_folder_ = folder;
    return true;
  }

  const hash_lookup& files_;
  const bool ignore_case_;
  std::array<uint64_t, 32> pending_{};
  std::size_t pending_count_ = 0;
  bool found_ = false;
  std::string folded_;
  std::string previous_copy_;
  std::string_view previous_folder_;
  recent_folders recent_;
};

// The list is shared out this many entries at a time.
constexpr std::size_t piece_entries = std::size_t{1} << 15;

// How many threads share the work on `count` entries: up to `threads`, no
// more than its pieces, and one where names are folded, which takes memory
// for each name: a worker must not run out of it (only this thread reports
// that).
std::size_t workers_for(unsigned threads, std::size_t count) {
  if (names_ignore_case()) return 1;
  return std::clamp<std::size_t>((count + piece_entries - 1) / piece_entries, 1,
                                 std::max(threads, 1u));
}

// Every entry's file hash, in list order.
// The memory is the workers' to write first: nothing writes it before.
std::unique_ptr<uint64_t[]> file_hashes(const archive& arch, std::span<const int32_t> indices,
                                        std::size_t workers) {
  auto files = std::make_unique_for_overwrite<uint64_t[]>(indices.size());
  const bool ignore_case = names_ignore_case();
  std::string folded;  // only one worker folds
  const std::size_t pieces = (indices.size() + piece_entries - 1) / piece_entries;
  share_out(pieces, workers, [&](std::size_t piece) {
    const std::size_t first = piece * piece_entries;
    const std::size_t end = std::min(indices.size(), first + piece_entries);
    for (std::size_t i = first; i < end; ++i) {
      std::string_view name = arch.entry_name(indices[i]);
      if (ignore_case) {
        folded = case_folded_name(name);
        name = folded;
      }
      files[i] = hash_of_key(name, [](uint64_t) {});
    }
  });
  return files;
}

// Whether a folder of one of the entries is the file key of another.
bool a_folder_is_a_file(const archive& arch, std::span<const int32_t> indices,
                        const hash_lookup& files, std::size_t workers) {
  // Made here: the workers allocate nothing.
  std::vector<folder_checker> checkers(workers, folder_checker(files, names_ignore_case()));
  std::atomic<bool> found{false};
  std::atomic<std::size_t> next{0};
  run_on_threads(workers, [&](std::size_t worker) {
    folder_checker& checker = checkers[worker];
    for (std::size_t first = next.fetch_add(piece_entries); first < indices.size() && !found;
         first = next.fetch_add(piece_entries)) {
      const std::size_t end = std::min(indices.size(), first + piece_entries);
      for (std::size_t i = first; i < end; ++i) checker.add(arch.entry_name(indices[i]));
      if (checker.found()) found = true;
    }
  });
  return found;
}

}  // namespace

bool entries_depend_on_order(const archive& arch, std::span<const int32_t> indices,
                             unsigned threads) {
  const std::size_t workers = workers_for(threads, indices.size());
  const std::unique_ptr<uint64_t[]> hashes = file_hashes(arch, indices, workers);
  const std::span<uint64_t> files(hashes.get(), indices.size());
  sort_hashes(files, threads);
  if (std::adjacent_find(files.begin(), files.end()) != files.end()) return true;
  return a_folder_is_a_file(arch, indices, hash_lookup(files, workers), workers);
}

}  // namespace vkz

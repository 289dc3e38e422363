#include "archive/record_starts.h"

#include <cstring>

#include "archive/format.h"
#include "archive/zero_byte.h"

namespace vkz {
namespace {

// Walks from so many places at once: enough for the processor to wait on
// all of them together.
constexpr std::size_t walks_wanted = 4;
// A piece shorter than this a walk is walked from its start alone.
constexpr std::size_t walked_apart_from = 16384;

// A walk over the records from `at`, that ends at its first start at or
// after `stop`, or at a record that does not end before the piece's end.
struct record_walk {
  const unsigned char* at = nullptr;
  const unsigned char* stop = nullptr;
  uint32_t* found = nullptr;
  std::size_t count = 0;
  bool cut = false;
};

// One record further; false once the walk has ended.
inline bool step(record_walk& walk, const unsigned char* begin, const unsigned char* end) {
  if (walk.cut || walk.at >= walk.stop) return false;
  const unsigned char* zero = name_end(walk.at, end);
  if (zero == nullptr) {
    walk.cut = true;
    return false;
  }
  walk.found[walk.count++] = static_cast<uint32_t>(walk.at - begin);
  walk.at = zero + 1;
  return true;
}

// Where walks[k], that began at a guess, would go on from the true start
// `next`: walks on from there, storing into `kept`, until it meets one of the
// guessed walk's starts (the guessed walk then stands for the rest), or ends.
// Returns the starts stored, and moves `next` and `cut` to where it ended.
uint32_t* join(const record_walk& guessed, const unsigned char* begin, const unsigned char* end,
               uint32_t* kept, const unsigned char*& next, bool& cut) {
  record_walk walk{next, guessed.stop, kept, 0, false};
  std::size_t shared = 0;
  for (;;) {
    const auto at = static_cast<uint32_t>(walk.at - begin);
    while (shared < guessed.count && guessed.found[shared] < at) ++shared;
    if (shared < guessed.count && guessed.found[shared] == at) {
      const std::size_t count = guessed.count - shared;
      std::memcpy(kept + walk.count, guessed.found + shared, count * sizeof *kept);
      next = guessed.at;
      cut = guessed.cut;
      return kept + walk.count + count;
    }
    if (!step(walk, begin, end)) break;
  }
  next = walk.at;
  cut = walk.cut;
  return kept + walk.count;
}

// The starts kept come first; the walks that began at a guess store theirs
// after them. Records of the piece start record_min_size bytes apart at
// least, and so do those of each walk in its share.
std::size_t kept_room(std::size_t length) { return length / record_min_size + 2; }

}  // namespace

std::size_t record_starts_room(std::size_t length) {
  return 2 * kept_room(length) + 2 * walks_wanted;
}

std::size_t find_record_starts(const unsigned char* begin, const unsigned char* end,
                               uint32_t* starts) {
  const auto length = static_cast<std::size_t>(end - begin);
  const std::size_t walk_count = length >= walked_apart_from ? walks_wanted : 1;
  record_walk walks[walks_wanted];
  uint32_t* room = starts + kept_room(length);
  for (std::size_t k = 0; k < walk_count; ++k) {
    record_walk& walk = walks[k];
    walk.at = begin + length / walk_count * k;
    walk.stop = k + 1 == walk_count ? end : begin + length / walk_count * (k + 1);
    walk.found = k == 0 ? starts : room;
    if (k > 0) room += static_cast<std::size_t>(walk.stop - walk.at) / record_min_size + 2;
  }
  for (bool going = true; going;) {
    going = false;
    for (std::size_t k = 0; k < walk_count; ++k) going = step(walks[k], begin, end) || going;
  }
  // The first walk began at a record; each after it joins it where they meet.
  uint32_t* kept = starts + walks[0].count;
  const unsigned char* next = walks[0].at;
  bool cut = walks[0].cut;
  for (std::size_t k = 1; k < walk_count && !cut; ++k) {
    kept = join(walks[k], begin, end, kept, next, cut);
  }
  *kept = static_cast<uint32_t>(next - begin);
  return static_cast<std::size_t>(kept - starts);
}

}  // namespace vkz

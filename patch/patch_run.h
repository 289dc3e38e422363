// What a patch run writes: a range of the archive's logical byte space and
// the bytes that go there, either one 32-bit value repeated or arbitrary
// bytes from a source.
//
// The backup records 4-byte values, so a run is recorded and reported as a
// row of 4-byte windows: window k covers bytes [4k, 4k + 4) of the run, and
// when the run's length is not a multiple of 4 its last window is the last
// four bytes of the run, overlapping the window before it. Overlapping
// records are restored in ascending order and hold the same bytes from before
// the run where they overlap, so restore brings every byte back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vkz {

// The four bytes of a patched value, as a little-endian number.
inline constexpr std::size_t patch_value_size = 4;

// The bytes of a run, asked for one range at a time.
class byte_source {
 public:
  // Fills `out` with the run's bytes from `position` (counted from the run's
  // first byte) on; false, after its own message, if it cannot.
  using filler = std::function<bool(uint64_t position, std::span<unsigned char> out)>;

  // `value` in little-endian byte order, again and again.
  static byte_source repeated(uint32_t value);
  // The bytes of `bytes`, which must outlive the run.
  static byte_source copied(std::span<const unsigned char> bytes);
  static byte_source filled_by(filler fill);

  bool fill(uint64_t position, std::span<unsigned char> out) const { return fill_(position, out); }

 private:
  explicit byte_source(filler fill) : fill_(std::move(fill)) {}
  filler fill_;
};

// `length` bytes from absolute `offset` on. A run that is not empty is at
// least patch_value_size bytes long: a shorter one has no window of its own.
struct patch_run {
  uint64_t offset = 0;
  uint64_t length = 0;
  byte_source source = byte_source::repeated(0);

  // `count` consecutive values, each set to `value`.
  static patch_run values(uint64_t offset, uint32_t value, uint64_t count) {
    return patch_run{offset, count * patch_value_size, byte_source::repeated(value)};
  }
};

// The number of windows of a run of `length` bytes.
inline uint64_t window_count(uint64_t length) {
  return (length + patch_value_size - 1) / patch_value_size;
}

// Where window `index` of a run of `length` bytes starts, counted from the
// run's first byte.
inline uint64_t window_position(uint64_t length, uint64_t index) {
  return index < length / patch_value_size ? index * patch_value_size
                                           : length - patch_value_size;
}

}  // namespace vkz


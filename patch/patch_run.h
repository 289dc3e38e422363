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
#include <span>

namespace vkz {

// The four bytes of a patched value, as a little-endian number.
inline constexpr std::size_t patch_value_size = 4;

// The bytes of a run, asked for one range at a time. Two words, so that a
// run, which the transaction makes each time it asks for one, stays small.
class byte_source {
 public:
  // `value` in little-endian byte order, again and again.
  static byte_source repeated(uint32_t value) { return byte_source(nullptr, value); }
  // The bytes of `bytes`, which must outlive the run.
  static byte_source copied(std::span<const unsigned char> bytes) {
    return byte_source(bytes.data(), bytes.size());
  }
  // Fills `out` with the run's bytes from `position` (counted from the run's
  // first byte) on; false when they reach past the copied bytes.
  bool fill(uint64_t position, std::span<unsigned char> out) const;

 private:
  byte_source(const void* from, uint64_t size_or_value) : from_(from), size_(size_or_value) {}

  // nullptr for a repeated value, which size_ then holds; else the first
  // byte of the span of size_ bytes.
  const void* from_;
  uint64_t size_;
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

static_assert(sizeof(patch_run) <= 32, "a run is made and copied each time it is asked for");

// The runs of one transaction, each made when it is asked for: a caller
// with millions of runs may keep them more compactly than as patch_run.
class patch_runs {
 public:
  virtual ~patch_runs() = default;
  virtual std::size_t size() const = 0;
  // Run `index`, below size(); the same every time it is asked for.
  virtual patch_run at(std::size_t index) const = 0;
};

// Runs held as they are, in memory that outlives the transaction.
class patch_run_span final : public patch_runs {
 public:
  explicit patch_run_span(std::span<const patch_run> runs) : runs_(runs) {}
  std::size_t size() const override { return runs_.size(); }
  patch_run at(std::size_t index) const override { return runs_[index]; }

 private:
  std::span<const patch_run> runs_;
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


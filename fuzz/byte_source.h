// The fuzzer's input taken a byte at a time; past its end every byte is 0.
// And how a fuzzer of sequences says where it found a difference.
#ifndef VKZ_FUZZ_BYTE_SOURCE_H_
#define VKZ_FUZZ_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vkz::fuzzing {

class byte_source {
 public:
  byte_source(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t take() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t take32() {
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = (value << 8) | take();
    return value;
  }
  bool empty() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Ends the run as a finding, saying which check of which file found it.
[[noreturn]] inline void found_difference(const char* file, int line) {
  std::fprintf(stderr, "difference found by the check at %s:%d\n", file, line);
  std::abort();
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_BYTE_SOURCE_H_

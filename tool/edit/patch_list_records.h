// The checked lines of a long patch list, kept in the order they came in a
// few bytes each: every field a varint (base/coding.h), most of them one
// byte, in chunks that are let go as they are read for the last time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vkz {

// A line of a patch list whose numbers are checked; its name is a number
// in the run's name_set.
struct listed_patch {
  uint32_t line = 0;
  uint32_t name = 0;
  uint32_t relative = 0;
  uint32_t bits = 0;
  uint32_t count = 0;  // at most INT32_MAX
  bool is_float = false;
};

class listed_patch_stream {
 public:
  void push_back(const listed_patch& patch);
  std::size_t size() const { return count_; }

  // Reads the lines back in order, from the first.
  class reader {
   public:
    // With `last_time`, each chunk is let go once read past, and nothing
    // may read the stream again.
    reader(listed_patch_stream& stream, bool last_time) : stream_(stream), last_time_(last_time) {}
    // False after the last line.
    bool next(listed_patch* patch);
    // Whether the last next() let go of a chunk.
    bool let_go() const { return let_go_; }

   private:
    listed_patch_stream& stream_;
    bool last_time_;
    bool let_go_ = false;
    std::size_t chunk_ = 0;
    std::size_t at_ = 0;
    std::size_t read_ = 0;
    listed_patch before_;
  };

 private:
  struct chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };
  std::vector<chunk> chunks_;
  std::size_t count_ = 0;
  listed_patch last_;  // the line pushed last, which the next is written against
};

}  // namespace vkz

// A list that grows a chunk at a time: what it holds is never copied or
// moved as it grows, so a list of millions of small items costs the items
// and nothing for room to grow into, and never holds two copies at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace vkz {

template <typename item>
class chunked_list {
 public:
  // Items a chunk: large enough that a list let go leaves whole pages free,
  // which return_freed_memory() (base/platform.h) hands back to the system.
  static constexpr std::size_t chunk_items = (std::size_t{1} << 20) / sizeof(item);

  void push_back(const item& value) {
    if (size_ == chunks_.size() * chunk_items) {
      chunks_.push_back(std::unique_ptr<item[]>(new item[chunk_items]));
    }
    chunks_.back()[size_ % chunk_items] = value;
    ++size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  item& operator[](std::size_t index) { return chunks_[index / chunk_items][index % chunk_items]; }
  const item& operator[](std::size_t index) const {
    return chunks_[index / chunk_items][index % chunk_items];
  }

  void clear() {
    chunks_ = std::vector<std::unique_ptr<item[]>>();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<item[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace vkz

// Memory for threads other than the run's own. operator new, even nothrow,
// calls the run's out-of-memory handler, which speaks once and ends the run
// from the run's own thread; a helper takes its memory from malloc instead,
// and hands the work it has no memory for back to that thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "base/failure_seam.h"

namespace vkz {

struct free_memory {
  void operator()(void* memory) const { std::free(memory); }
};
template <typename item>
using malloc_array = std::unique_ptr<item[], free_memory>;

// `count` items (not zero) from malloc, uninitialised. Where there is no
// memory: `quietly`, a null pointer; otherwise the run's out-of-memory
// handler is called, as operator new calls it, and a null pointer comes back
// only where no handler is set.
template <typename item>
item* new_items(std::size_t count, bool quietly) {
  if (count > static_cast<std::size_t>(-1) / sizeof(item)) return nullptr;
  if (quietly && injected_failure(file_operation::quiet_memory)) return nullptr;
  for (;;) {
    void* memory = std::malloc(count * sizeof(item));
    if (memory != nullptr) return static_cast<item*>(memory);
    const std::new_handler handler = quietly ? nullptr : std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();
  }
}

// Memory from malloc kept from one use to the next. It grows a quarter more
// than asked, so that sizes a little apart, one after another, take one
// allocation.
template <typename item>
class malloc_buffer {
 public:
  // Room for `count` items (not zero), what it held lost when it grows;
  // false, quietly or after the run's out-of-memory handler, where there is
  // no memory (the buffer is then empty).
  bool make_room(std::size_t count, bool quietly) {
    if (room_ >= count) return true;
    items_.reset();
    room_ = 0;
    const std::size_t wanted = count + std::min(count / 4, SIZE_MAX - count);
    items_.reset(new_items<item>(wanted, quietly));
    if (!items_) return false;
    room_ = wanted;
    return true;
  }
  item* get() const { return items_.get(); }
  item& operator[](std::size_t index) const { return items_[index]; }

 private:
  malloc_array<item> items_;
  std::size_t room_ = 0;
};

}  // namespace vkz

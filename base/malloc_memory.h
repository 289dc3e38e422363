// Memory for threads other than the run's own. operator new, even nothrow,
// calls the run's out-of-memory handler, which speaks once and ends the run
// from the run's own thread; a helper takes its memory from malloc instead,
// and hands the work it has no memory for back to that thread.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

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
  for (;;) {
    void* memory = std::malloc(count * sizeof(item));
    if (memory != nullptr) return static_cast<item*>(memory);
    const std::new_handler handler = quietly ? nullptr : std::get_new_handler();
    if (handler == nullptr) return nullptr;
    handler();
  }
}

}  // namespace vkz

// The files of one kind a run keeps open, keyed by number (the parts of an
// archive), at most as many as the process's descriptor limit leaves room
// for. The least recently used idle one is closed to make room.
#ifndef VKZ_BASE_OPEN_FILE_LIMITER_H_
#define VKZ_BASE_OPEN_FILE_LIMITER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/platform.h"

namespace vkz {

// How many files of one kind to keep open: half the descriptor limit, less
// room for what a run holds beside them (the workers' temporary files, the
// backup, the lock, standard streams, a second cache), at least a few and at
// most 256.
inline std::size_t open_file_budget(std::size_t descriptor_limit) {
  constexpr std::size_t headroom = 16;
  constexpr std::size_t fewest = 4;
  constexpr std::size_t most = 256;
  const std::size_t half = descriptor_limit / 2;
  return std::clamp<std::size_t>(half > headroom ? half - headroom : 0, fewest, most);
}

// Safe to share between threads. A handle given out stays valid for as long
// as the caller holds it, even once the limiter has let it go; a handle held
// by a caller is never closed to make room, so the files open are at most
// the limit or the number in use, whichever is larger.
template <typename handle>
class open_file_limiter {
 public:
  explicit open_file_limiter(std::size_t limit = open_file_budget(open_file_limit()))
      : limit_(std::max<std::size_t>(limit, 1)) {}
  open_file_limiter(const open_file_limiter&) = delete;
  open_file_limiter& operator=(const open_file_limiter&) = delete;

  // The handle of `key`: the one kept, or else `open(key)` (a shared_ptr,
  // empty on failure). An open that fails for want of descriptors is tried
  // again after each idle handle is closed, least recently used first.
  // `retire(key, handle&)` is called on every handle the limiter lets go;
  // empty when it cannot be opened.
  template <typename opener, typename retirer>
  std::shared_ptr<handle> get(uint64_t key, opener&& open, retirer&& retire) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) {
      kept_.splice(kept_.begin(), kept_, found->second);
      return found->second->opened;
    }
    std::shared_ptr<handle> opened = open(key);
    while (!opened && last_open_lacked_descriptors() && retire_idle(retire)) opened = open(key);
    if (!opened) return nullptr;
    keep(key, opened);
    while (kept_.size() > limit_ && retire_idle(retire)) {
    }
    return opened;
  }

  // Keeps `opened` as the handle of `key`, most recently used.
  void add(uint64_t key, std::shared_ptr<handle> opened) {
    std::lock_guard<std::mutex> hold(mutex_);
    keep(key, std::move(opened));
  }

  // Lets every handle go in ascending order of key, calling `retire`.
  template <typename retirer>
  void clear(retirer&& retire) {
    std::lock_guard<std::mutex> hold(mutex_);
    kept_.sort([](const kept& a, const kept& b) { return a.key < b.key; });
    for (; !kept_.empty(); kept_.pop_front()) retire(kept_.front().key, *kept_.front().opened);
    index_.clear();
  }

  std::size_t limit() const { return limit_; }

 private:
  struct kept {
    uint64_t key = 0;
    std::shared_ptr<handle> opened;
  };

  void keep(uint64_t key, std::shared_ptr<handle> opened) {
    const auto existing = index_.find(key);
    if (existing != index_.end()) kept_.erase(existing->second);
    kept_.push_front(kept{key, std::move(opened)});
    index_[key] = kept_.begin();
  }

  // Lets the least recently used handle go that no caller holds; false if
  // every one is held.
  template <typename retirer>
  bool retire_idle(retirer&& retire) {
    for (auto entry = kept_.rbegin(); entry != kept_.rend(); ++entry) {
      // Only the list holds it, and only get(), under the mutex, hands it
      // out: no other thread can take it meanwhile.
      if (entry->opened.use_count() != 1) continue;
      retire(entry->key, *entry->opened);
      index_.erase(entry->key);
      kept_.erase(std::next(entry).base());
      return true;
    }
    return false;
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::list<kept> kept_;  // most recently used first
  std::unordered_map<uint64_t, typename std::list<kept>::iterator> index_;
};

// For handles that need nothing done when they are let go.
inline constexpr auto just_close = [](uint64_t, const auto&) {};

}  // namespace vkz

#endif  // VKZ_BASE_OPEN_FILE_LIMITER_H_

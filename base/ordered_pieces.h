// Pieces of work made side by side by helper threads and used one by one,
// in order, by the thread that owns them: each helper takes the next piece
// not yet taken and makes it into a slot of a ring, at most `slots` pieces
// ahead of the one in use, so that memory stays bounded however many pieces
// there are. A piece a helper could not make (no memory, a failed read) is
// handed to the owning thread as not made, for it to make again where its
// failure can speak.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <utility>
#include <mutex>
#include <vector>

#include "base/threads.h"

namespace vkz {

// More helpers than this only wait on the memory they read; each may make
// this many pieces ahead of the one in use.
inline constexpr std::size_t most_piece_helpers = 4;
inline constexpr std::size_t slots_a_piece_helper = 2;

template <typename slot_type>
class ordered_pieces {
 public:
  // Makes piece `number` into `slot` on helper `helper` (numbered from 0
  // in the order started), quietly; false leaves it to the owning thread.
  using maker = std::function<bool(std::size_t number, slot_type& slot, std::size_t helper)>;

  ordered_pieces(std::size_t pieces, std::size_t slots, maker make)
      : pieces_(pieces), slots_(slots), make_(std::move(make)) {}
  ordered_pieces(const ordered_pieces&) = delete;
  ordered_pieces& operator=(const ordered_pieces&) = delete;
  // Stops the helpers and waits for them.
  ~ordered_pieces() { stop(); }

  // Starts up to `wanted` helpers; the number started, which may be none.
  std::size_t start_helpers(std::size_t wanted) {
    for (std::size_t k = 0; k < wanted; ++k) {
      if (!helpers_.start([this, k] { help(k); })) break;
    }
    return helpers_.size();
  }

  // Waits for piece `number`, the one after the piece last done with; its
  // slot, and in `made` whether a helper made it.
  slot_type& wait_for(std::size_t number, bool* made) {
    entry& source = slots_[number % slots_.size()];
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return source.current != state::waiting; });
    *made = source.current == state::made;
    return source.slot;
  }

  // The slot of piece `number` is free for the piece `slots` after it.
  void done_with(std::size_t number) {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      slots_[number % slots_.size()].current = state::waiting;
      used_ = number + 1;
    }
    changed_.notify_all();
  }

  // The helpers take no more pieces; each ends after the piece it is in.
  void stop() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

 private:
  enum class state { waiting, made, left };
  struct entry {
    state current = state::waiting;
    slot_type slot;
  };

  void help(std::size_t helper) {
    for (;;) {
      std::size_t number = 0;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] {
          return stopping_ || next_ >= pieces_ || next_ < used_ + slots_.size();
        });
        if (stopping_ || next_ >= pieces_) return;
        number = next_++;
      }
      // The slot is this piece's alone until the owner is done with it.
      entry& target = slots_[number % slots_.size()];
      const bool made = make_(number, target.slot, helper);
      {
        const std::lock_guard<std::mutex> hold(lock_);
        target.current = made ? state::made : state::left;
      }
      changed_.notify_all();
    }
  }

  const std::size_t pieces_;
  std::vector<entry> slots_;  // piece k in slots_[k % size]
  const maker make_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Under lock_.
  std::size_t next_ = 0;
  std::size_t used_ = 0;
  bool stopping_ = false;
  // Last: joined before anything the helpers use is gone.
  thread_group helpers_;
};

// Makes the `pieces` pieces on up to most_piece_helpers helpers (numbered
// below it, none on one processor) and calls use(number, slot, made) for
// each in order until it returns false; `used_all` then says whether every
// use returned true. False, having used none, when there are fewer than two
// pieces or no helper starts: the caller then goes through them alone.
template <typename slot_type, typename piece_use>
bool use_pieces_in_order(std::size_t pieces, typename ordered_pieces<slot_type>::maker make,
                         piece_use&& use, bool* used_all) {
  const std::size_t wanted = std::min(helpers_for(most_piece_helpers), pieces);
  if (pieces < 2 || wanted == 0) return false;
  ordered_pieces<slot_type> ring(pieces, wanted * slots_a_piece_helper, std::move(make));
  if (ring.start_helpers(wanted) == 0) return false;
  *used_all = true;
  for (std::size_t number = 0; number < pieces && *used_all; ++number) {
    bool made = false;
    slot_type& slot = ring.wait_for(number, &made);
    *used_all = use(number, slot, made);
    ring.done_with(number);
  }
  return true;
}

}  // namespace vkz

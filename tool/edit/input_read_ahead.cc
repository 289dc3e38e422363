#include "tool/edit/input_read_ahead.h"

namespace vkz {

input_read_ahead::input_read_ahead(input_file& input, std::size_t piece_size) : input_(input) {
  input_.rewind();
  for (slot& each : slots_) each.bytes.resize(piece_size);
  // A thread the system refuses only means the pieces are read in turn.
  threaded_ = reader_.start([this] { read_all(); });
}

input_read_ahead::~input_read_ahead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

int64_t input_read_ahead::next(const unsigned char** bytes) {
  if (ended_) return 0;
  if (!threaded_) {
    const int64_t got = input_.read(slots_[0].bytes);
    *bytes = slots_[0].bytes.data();
    ended_ = got < static_cast<int64_t>(slots_[0].bytes.size());
    return got;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_slot_ >= 0) {
    slots_[taken_slot_].full = false;
    changed_.notify_all();
  }
  slot& ready = slots_[next_slot_];
  changed_.wait(lock, [&] { return ready.full; });
  taken_slot_ = static_cast<int>(next_slot_);
  next_slot_ ^= 1;
  *bytes = ready.bytes.data();
  ended_ = ready.got < static_cast<int64_t>(ready.bytes.size());
  return ready.got;
}

void input_read_ahead::read_all() {
  for (std::size_t k = 0;; k ^= 1) {
    slot& free_slot = slots_[k];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !free_slot.full; });
      if (stopping_) return;
    }
    const int64_t got = input_.read(free_slot.bytes);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_slot.got = got;
      free_slot.full = true;
    }
    changed_.notify_all();
    if (got < static_cast<int64_t>(free_slot.bytes.size())) return;
  }
}

}  // namespace vkz

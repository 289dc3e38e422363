#include "base/temporary_files.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "base/platform.h"

namespace vkz {
namespace {

// Fixed storage: a signal handler may neither allocate nor take a lock.
constexpr int slot_count = 64;
constexpr std::size_t longest_path = 4096;

// A slot is taken (filling), its path written (creating: the file may or
// may not exist yet), then the file is known to exist (in_use).
enum slot_state : int { free_slot = 0, filling = 1, creating = 2, in_use = 3 };

struct slot {
  std::atomic<int> state{free_slot};
  const folder* in = nullptr;
  char name[longest_path];
};

slot slots[slot_count];
std::atomic<bool> interrupted{false};
// The slot this thread is registering or creating the file of, if any: an
// interrupt handled on this very thread must not wait for it.
thread_local int own_pending_slot = -1;

extern "C" void remove_and_reraise(int signal_number) {
  remove_registered_temporary_files();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void remove_temporary_files_on_interrupt() { catch_ending_signals(remove_and_reraise); }

void leave_interrupts_to_other_threads() { block_interrupts_in_this_thread(); }

int register_temporary_file(const folder& in, const std::string& name) {
  if (name.size() >= longest_path || interrupted.load()) return -1;
  for (int i = 0; i < slot_count; ++i) {
    int expected = free_slot;
    own_pending_slot = i;
    if (slots[i].state.compare_exchange_strong(expected, filling)) {
      slots[i].in = &in;
      std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
      slots[i].state.store(creating);
      // Either the interrupt's scan sees this slot, or this sees the
      // interrupt (both sequentially consistent).
      if (interrupted.load()) {
        slots[i].state.store(free_slot);
        own_pending_slot = -1;
        return -1;
      }
      return i;
    }
    own_pending_slot = -1;
  }
  return -1;
}

void temporary_file_created(int slot_number, bool created) {
  if (slot_number >= 0 && slot_number < slot_count) {
    slots[slot_number].state.store(created ? in_use : free_slot);
  }
  own_pending_slot = -1;
}

void unregister_temporary_file(int slot_number) {
  if (slot_number >= 0 && slot_number < slot_count) slots[slot_number].state.store(free_slot);
}

bool interrupt_begun() { return interrupted.load(); }

void remove_registered_temporary_files() {
  interrupted.store(true);
  for (int i = 0; i < slot_count; ++i) {
    slot& entry = slots[i];
    // Another thread is making this file now; it says so in a moment. This
    // thread's own file, interrupted on its way, is removed if it is there.
    if (i != own_pending_slot) {
      while (entry.state.load() == creating || entry.state.load() == filling) {
      }
    }
    const int state = entry.state.load();
    if (state == in_use || (i == own_pending_slot && state == creating)) {
      entry.in->remove_file_in_signal_handler(entry.name);
    }
  }
}

}  // namespace vkz

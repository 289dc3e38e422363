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

enum slot_state : int { free_slot = 0, filling = 1, in_use = 2 };

struct slot {
  std::atomic<int> state{free_slot};
  char path[longest_path];
};

slot slots[slot_count];

extern "C" void remove_and_reraise(int signal_number) {
  remove_registered_temporary_files();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

}  // namespace

void remove_temporary_files_on_interrupt() {
  std::signal(SIGINT, remove_and_reraise);
  std::signal(SIGTERM, remove_and_reraise);
}

int register_temporary_file(const std::string& path) {
  if (path.size() >= longest_path) return -1;
  for (int i = 0; i < slot_count; ++i) {
    int expected = free_slot;
    if (slots[i].state.compare_exchange_strong(expected, filling)) {
      std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
      slots[i].state.store(in_use);
      return i;
    }
  }
  return -1;
}

void unregister_temporary_file(int slot_number) {
  if (slot_number >= 0 && slot_number < slot_count) slots[slot_number].state.store(free_slot);
}

void remove_registered_temporary_files() {
  for (slot& entry : slots) {
    if (entry.state.load() == in_use) remove_file_in_signal_handler(entry.path);
  }
}

}  // namespace vkz

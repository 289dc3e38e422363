// The entries a run goes through and the workers that go through them: the
// entries its patterns pick, in table order, each handed to a task on one
// of several workers, while the lines the tasks give are printed in table
// order, exactly as one entry after another would print them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "archive/archive.h"
#include "base/messages.h"
#include "tool/run/options.h"
#include "tool/select/name_pattern.h"

namespace vkz {

// The entries a run goes through, in table order.
using entry_list = std::span<const int32_t>;

// The entries a run's patterns pick, in table order.
class selected_entries {
 public:
  // Every entry when `picks` is false (numbered on up to `threads`
  // threads), otherwise those `selection` selects.
  selected_entries(const archive& arch, name_selection& selection, bool picks,
                   unsigned threads);
  selected_entries(const selected_entries&) = delete;
  selected_entries& operator=(const selected_entries&) = delete;
  entry_list list() const { return list_; }

 private:
  void number_all(std::size_t count, unsigned threads);

  std::vector<int32_t> picked_;
  std::unique_ptr<int32_t[]> all_;
  entry_list list_;
};

// -j N or VKZ_JOBS=N, or the machine's hardware threads up to 8.
unsigned job_count(const command_settings& settings);

// What is done with one entry, on whichever thread takes it: its lines go to
// `out`, `buffer` is the thread's own, reused between entries, and what it
// returns is a set of outcome bits of the caller's choosing (0: nothing to
// tell). Called by several threads at once.
using entry_task =
    std::function<unsigned(int32_t index, std::vector<unsigned char>& buffer, message_sink& out)>;

// Does `task` for every entry of `entries` in order on this thread; the
// outcome bits of every entry together.
unsigned run_one_at_a_time(entry_list entries, const entry_task& task,
                           std::vector<unsigned char>& buffer, message_sink& out);

// The same on up to `jobs` workers, which take neighbouring entries a batch
// at a time (fewer entries once a batch holds 1 MiB, so that a big entry is
// a batch of its own) and run ahead of the printing by a bounded number of
// entries; each batch's lines go to `out` once every earlier batch's lines
// are out. A worker the system cannot start leaves fewer; with none, this
// thread does it all with `caller_buffer`.
unsigned run_on_workers(const archive& arch, entry_list entries, unsigned jobs,
                        const entry_task& task, std::vector<unsigned char>& caller_buffer,
                        message_sink& out);

}  // namespace vkz

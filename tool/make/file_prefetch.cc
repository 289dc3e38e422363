#include "tool/make/file_prefetch.h"

#include "base/temporary_files.h"
#include "tool/extract/entry_path.h"

namespace vkz {
namespace {

// How many files the helpers may be ahead of the writer, and how many
// helpers there are at most.
constexpr std::size_t window = 512;
constexpr std::size_t most_helpers = 4;

}  // namespace

file_prefetch::file_prefetch(const folder& source, const source_names& names)
    : source_(source), names_(names) {
  if (names.size() < 2) return;
  slots_.resize(std::min(window, names.size()));
  const std::size_t helpers = helpers_for(most_helpers);
  for (std::size_t i = 0; i < helpers && helpers_.start([this] { work(); }); ++i) {
  }
  if (helpers_.size() == 0) slots_.clear();
}

file_prefetch::~file_prefetch() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  helpers_.join();
}

void file_prefetch::fetch(std::size_t index, held_source_folder* held,
                          fetched_file* into) const {
  const std::string_view name = names_[index];
  const entry_path path(name);
  const folder* in = enter_source_folder(source_, path.leading(path.folder_count()), held);
  into->input = in != nullptr ? in->open_for_reading(path.base_name()) : file();
  into->read_whole = false;
  into->bytes.clear();
  if (!into->input.is_open() || !into->input.get_version(&into->before)) {
    into->reason = last_error_text();
    into->input = file();
    return;
  }
  const uint64_t size = into->before.id.size;
  if (size > small_file_size) return;
  into->bytes.resize(static_cast<std::size_t>(size));
  // A file cut meanwhile is told by its version, once the writer takes it.
  into->read_whole = into->input.read_at(0, into->bytes.data(), into->bytes.size());
}

void file_prefetch::work() {
  leave_interrupts_to_other_threads();
  held_source_folder held;
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      room_.wait(hold, [&] {
        return stopping_ || next_ >= names_.size() || next_ < taken_ + slots_.size();
      });
      if (stopping_ || next_ >= names_.size()) return;
      index = next_++;
    }
    // The slot is this helper's alone until it is marked ready.
    slot& mine = slots_[index % slots_.size()];
    fetch(index, &held, &mine.fetched);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      mine.index = index;
      mine.ready = true;
    }
    ready_.notify_all();
  }
}

fetched_file& file_prefetch::take(std::size_t index) {
  if (slots_.empty()) {
    fetch(index, &own_held_, &own_);
    return own_;
  }
  slot& wanted = slots_[index % slots_.size()];
  std::unique_lock<std::mutex> hold(mutex_);
  // The slot of the file taken before is free now.
  if (index > 0) {
    slot& before = slots_[(index - 1) % slots_.size()];
    if (before.index == index - 1) before.ready = false;
    taken_ = index;
    room_.notify_all();
  }
  ready_.wait(hold, [&] { return wanted.ready && wanted.index == index; });
  return wanted.fetched;
}

}  // namespace vkz

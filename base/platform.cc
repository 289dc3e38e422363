// The parts of base/platform.h that are the same on every system; the rest
// is in platform_posix.cc or platform_windows.cc, whichever the build picks.
#include "base/platform.h"

#include <atomic>
#include <chrono>

#include "base/platform_internal.h"

namespace vkz {

namespace internal {

// Builds the shared calls on the system-specific ones: whole reads and appends rest on
// read_some_at and write_at, and mapped views pass ownership here while release() lets a mapping
// go. The internal helpers fill journal records, only while journaling is on, and word errors and
// folder names.
void journal(file_change::kind what, int64_t handle, std::string_view path,
             std::string_view new_path, uint64_t offset, const void* data, std::size_t size) {
  if (!journaling_changes()) return;
  file_change change;
  change.what = what;
  change.handle = handle;
  change.path = path;
  change.new_path = new_path;
  change.offset = offset;
  change.data = data;
  change.size = size;
  journal_change(change);
}

const char* own_error_text(unsigned long code) {
  if (code == is_a_folder_error) return "is a folder";
  if (code == not_a_regular_file_error) return "is not a regular file";
  return nullptr;
}

// Cuts the separator that ends a prefix: "a/b/" gives "a/b", while a lone "/" stays, as cutting it
// would leave nothing.
std::string journaled_folder(const std::string& prefix) {
  if (prefix.empty()) return ".";
  if (prefix.size() == 1) return prefix;
  return prefix.substr(0, prefix.size() - 1);
}

}  // namespace internal

mapped_view::mapped_view(mapped_view&& other) noexcept
    : base_(other.base_), base_size_(other.base_size_), data_(other.data_), size_(other.size_) {
  // One view owns a mapping at a time; the source is empty() from here on.
  other.base_ = nullptr;
  other.data_ = nullptr;
}

mapped_view& mapped_view::operator=(mapped_view&& other) noexcept {
  // Moving a view onto itself must not release the mapping it is about to keep.
  if (this != &other) {
    release();
    base_ = other.base_;
    base_size_ = other.base_size_;
    data_ = other.data_;
    size_ = other.size_;
    other.base_ = nullptr;
    other.data_ = nullptr;
  }
  return *this;
}

mapped_view::~mapped_view() { release(); }

// A short read and the -1 of an error both differ from `size`, so either gives false.
bool file::read_at(uint64_t offset, void* data, std::size_t size) const {
  return read_some_at(offset, data, size) == static_cast<int64_t>(size);
}

bool file::append(const void* data, std::size_t size) {
  // The position moves only after a whole write, so a failed append leaves the next one at the
  // same offset.
  if (!write_at(append_position_, data, size)) return false;
  append_position_ += size;
  return true;
}

uint64_t run_unique_number() {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  static const uint64_t process = internal::process_number() << 32;
  // The multiplier is odd, so different counts give different products modulo 2^64, even within
  // one clock tick.
  return process ^ static_cast<uint64_t>(now) ^ (++counter * UINT64_C(0x9E3779B97F4A7C15));
}

}  // namespace vkz

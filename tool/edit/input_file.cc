#include "tool/edit/input_file.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "patch/backup.h"

namespace vkz {

bool read_named_input(const char* name, const piece_taker& take) {
  if (std::string_view(name) != "-") return read_to_end(name, take);
  use_binary_standard_input();
  return read_standard_input_to_end(take);
}

input_file::input_file(const char* name) : name_(name) {
  // What does not open as a regular file is streamed: if it cannot be read
  // either, the stream's reading tells why. A FIFO is never opened here: its
  // writer, let in by an open closed at once, would be gone when the stream
  // is read.
  if (name_ != "-" && names_regular_file(name_)) file_ = file::open_for_reading(name_);
  streamed_ = !file_.is_open();
}

input_file::input_file(file opened, std::string name)
    : name_(std::move(name)), file_(std::move(opened)) {}

bool input_file::make_rereadable(uint64_t kept) {
  if (streamed_ && !spill_ && !copy_stream(kept)) return false;
  rereadable_ = source()->get_version(&version_);
  if (!rereadable_) failure_reason_ = last_error_text();
  return rereadable_;
}

bool input_file::unchanged() const {
  file::version now;
  return rereadable_ && source()->get_version(&now) && now == version_;
}

bool input_file::copy_stream(uint64_t kept) {
  auto spill = std::make_unique<replacement_file>(backup_file_name, backup_temporary_prefix,
                                                  backup_spill_suffix);
  if (!spill->is_open()) {
    failure_reason_ = spill->failure_reason();
    return false;
  }
  streamed_length_ = 0;
  const auto take = [&](std::string_view piece) {
    const uint64_t room = kept - std::min(kept, streamed_length_);
    const auto stored = static_cast<std::size_t>(std::min<uint64_t>(room, piece.size()));
    streamed_length_ += piece.size();
    return stored == 0 || spill->output().append(piece.data(), stored);
  };
  if (!read_named_input(name_.c_str(), take)) {
    // A failed append's reason, or the reading's.
    failure_reason_ = last_error_text();
    return false;
  }
  spill_ = std::move(spill);
  position_ = 0;
  return true;
}

int64_t input_file::read(std::span<unsigned char> out) {
  const int64_t got = read_at(position_, out);
  if (got > 0) position_ += static_cast<uint64_t>(got);
  return got;
}

int64_t input_file::read_at(uint64_t position, std::span<unsigned char> out) const {
  return source()->read_some_at(position, out.data(), out.size());
}

}  // namespace vkz

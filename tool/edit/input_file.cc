#include "tool/edit/input_file.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "patch/backup.h"

namespace vkz {
namespace {

constexpr std::size_t copy_piece_size = std::size_t{1} << 20;

}  // namespace

input_file::input_file(const char* name) : from_input_(std::string_view(name) == "-") {
  if (from_input_) {
    use_binary_standard_input();
  } else {
    file_ = file::open_for_reading(name);
  }
}

bool input_file::make_rereadable() {
  if (from_input_ && !copy_standard_input()) return false;
  rereadable_ = source()->get_version(&version_);
  return rereadable_;
}

bool input_file::unchanged() const {
  file::version now;
  return rereadable_ && source()->get_version(&now) && now == version_;
}

bool input_file::copy_standard_input() {
  auto spill = std::make_unique<replacement_file>(backup_file_name, backup_temporary_prefix,
                                                  backup_spill_suffix);
  if (!spill->is_open()) return false;
  std::vector<unsigned char> piece(copy_piece_size);
  for (;;) {
    const int64_t got = read(piece);
    if (got < 0) return false;
    if (got > 0 && !spill->output().append(piece.data(), static_cast<std::size_t>(got))) {
      return false;
    }
    if (static_cast<std::size_t>(got) < piece.size()) break;
  }
  spill_ = std::move(spill);
  from_input_ = false;
  position_ = 0;
  return true;
}

int64_t input_file::read(std::span<unsigned char> out) {
  if (!from_input_) {
    const int64_t got = read_at(position_, out);
    if (got > 0) position_ += static_cast<uint64_t>(got);
    return got;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const auto got = std::fread(out.data() + done, 1, out.size() - done, stdin);
    if (got == 0 && std::ferror(stdin) != 0) return -1;
    if (got == 0) break;
    done += got;
  }
  position_ += done;
  return static_cast<int64_t>(done);
}

int64_t input_file::read_at(uint64_t position, std::span<unsigned char> out) const {
  return source()->read_some_at(position, out.data(), out.size());
}

}  // namespace vkz

#include "tool/shared_copy.h"

#include <algorithm>

namespace vkz {
namespace {

// Large enough that a piece is one long kernel copy, small enough that the
// workers share an entry of a few hundred megabytes evenly.
constexpr uint64_t default_piece_size = uint64_t{16} << 20;
uint64_t piece_size = default_piece_size;

}  // namespace

void set_shared_piece_size(uint64_t bytes) {
  piece_size = bytes == 0 ? default_piece_size : bytes;
}

bool shared_copy::shares(uint64_t length) { return length / 2 >= piece_size; }

shared_copy::shared_copy(const archive& arch, uint64_t offset, uint64_t length, file& out,
                         progress_counter* progress)
    : arch_(arch),
      offset_(offset),
      length_(length),
      out_(out),
      progress_(progress),
      pieces_(static_cast<std::size_t>((length + piece_size - 1) / piece_size)),
      first_failed_(pieces_) {}

bool shared_copy::take(std::size_t* piece) {
  if (next_ >= pieces_) return false;
  *piece = next_++;
  ++unsettled_;
  return true;
}

archive::copy_result shared_copy::copy(std::size_t piece,
                                       std::vector<unsigned char>& buffer) const {
  const uint64_t start = piece * piece_size;
  return arch_.copy_range(offset_ + start, std::min(piece_size, length_ - start), out_, start,
                          buffer, progress_);
}

void shared_copy::settle(std::size_t piece, archive::copy_result result) {
  --unsettled_;
  if (result == archive::copy_result::copied || piece >= first_failed_) return;
  // Pieces are taken in order, so every piece before this one is taken:
  // the first failure is among those settled by the time all are.
  first_failed_ = piece;
  result_ = result;
  next_ = pieces_;
}

}  // namespace vkz

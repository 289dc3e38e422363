#include "tool/edit/patch_list_records.h"

#include "base/coding.h"

namespace vkz {
namespace {

// A chunk holds this much; a line takes at most five varints.
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;
constexpr std::size_t longest_line = 5 * longest_varint64;

// Signed differences as varints: small either way.
uint64_t zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ (value < 0 ? ~uint64_t{0} : 0);
}
int64_t unzigzag(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

}  // namespace

// Each line against the one before it: the distance between their line
// numbers, how far its name's number is from the one after the line
// before's (a list that names a new entry on every line has 0 there), then
// the offset, the value, and the count with the kind.
void listed_patch_stream::push_back(const listed_patch& patch) {
  if (chunks_.empty() || chunk_bytes - chunks_.back().used < longest_line) {
    chunks_.push_back(chunk{std::unique_ptr<char[]>(new char[chunk_bytes]), 0});
  }
  chunk& last = chunks_.back();
  char* at = last.bytes.get() + last.used;
  at = encode_varint64(at, patch.line - last_.line);
  at = encode_varint64(at, zigzag(int64_t{patch.name} - last_.name - 1));
  at = encode_varint64(at, patch.relative);
  at = encode_varint64(at, patch.bits);
  at = encode_varint64(at, uint64_t{patch.count} * 2 + (patch.is_float ? 1 : 0));
  last.used = static_cast<std::size_t>(at - last.bytes.get());
  last_ = patch;
  ++count_;
}

bool listed_patch_stream::reader::next(listed_patch* patch) {
  let_go_ = false;
  if (read_ == stream_.count_) return false;
  if (at_ == stream_.chunks_[chunk_].used) {
    if (last_time_) {
      stream_.chunks_[chunk_].bytes.reset();
      let_go_ = true;
    }
    ++chunk_;
    at_ = 0;
  }
  const char* const start = stream_.chunks_[chunk_].bytes.get() + at_;
  const char* at = start;
  patch->line = before_.line + static_cast<uint32_t>(take_varint64(at));
  patch->name = static_cast<uint32_t>(before_.name + 1 + unzigzag(take_varint64(at)));
  patch->relative = static_cast<uint32_t>(take_varint64(at));
  patch->bits = static_cast<uint32_t>(take_varint64(at));
  const uint64_t count_and_kind = take_varint64(at);
  patch->count = static_cast<uint32_t>(count_and_kind / 2);
  patch->is_float = count_and_kind % 2 != 0;
  at_ += static_cast<std::size_t>(at - start);
  before_ = *patch;
  ++read_;
  if (last_time_ && read_ == stream_.count_) {
    stream_.chunks_[chunk_].bytes.reset();
    let_go_ = true;
  }
  return true;
}

}  // namespace vkz

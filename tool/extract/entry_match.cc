#include "tool/extract/entry_match.h"

#include <algorithm>
#include <cstring>

namespace vkz {
namespace {

// The bytes read from each side at a time: large enough that a big entry
// costs few calls, small enough that a difference near the start stops the
// reading early.
constexpr std::size_t match_piece_size = std::size_t{1} << 20;

}  // namespace

entry_match match_entry(const archive& arch, int32_t index, const file& existing,
                        std::vector<unsigned char>& buffer) {
  const uint64_t size = arch.entry_size(index);
  uint64_t length = 0;
  if (!existing.length(&length)) return entry_match::file_unreadable;
  if (length != size) return entry_match::differs;
  const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(size, match_piece_size));
  if (buffer.size() < 2 * piece) buffer.resize(2 * piece);
  unsigned char* const old_bytes = buffer.data();
  unsigned char* const entry_bytes = buffer.data() + piece;
  const uint64_t offset = arch.entry_offset(index);
  for (uint64_t done = 0; done < size;) {
    const auto chunk = static_cast<std::size_t>(std::min<uint64_t>(size - done, piece));
    const int64_t got = existing.read_some_at(done, old_bytes, chunk);
    if (got < 0) return entry_match::file_unreadable;
    // A file cut short since its length was asked is another file now.
    if (static_cast<std::size_t>(got) < chunk) return entry_match::differs;
    if (!arch.read_absolute(offset + done, std::span(entry_bytes, chunk))) {
      return entry_match::entry_unreadable;
    }
    if (std::memcmp(old_bytes, entry_bytes, chunk) != 0) return entry_match::differs;
    done += chunk;
  }
  return entry_match::equal;
}

}  // namespace vkz

// Finding a name among the stored pieces of a streamed table, several
// pieces at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vkz {

class archive;

struct piece_match {
  int32_t index = -1;
  uint64_t offset = 0;
  uint64_t size = 0;
};

enum class piece_search_result { found, absent, unreadable };

// The first entry of `arch`, in table order, whose stored name is `wanted`
// (a name with '/' between folders), as a walk from the first record would
// find it: helper threads each read pieces of the table in turn, and the
// first piece that holds the name, or no longer reads as the table was
// checked, decides. A table of one piece is read by this thread alone.
piece_search_result search_stored_pieces(const archive& arch, std::string_view wanted,
                                         std::size_t threads, piece_match* match);

}  // namespace vkz

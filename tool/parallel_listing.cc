#include "tool/parallel_listing.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "archive/piece_reader.h"
#include "base/malloc_memory.h"
#include "base/ordered_pieces.h"
#include "base/threads.h"
#include "tool/name_copy.h"

namespace vkz {
namespace {

// More helpers than this only wait on the memory they read from.
constexpr std::size_t most_helpers = 4;
// Pieces a helper may have made ahead of the writing, each in a slot.
constexpr std::size_t slots_a_helper = 2;

struct lines_block {
  malloc_buffer<char> text;
  std::size_t size = 0;
};

// The lines of the piece `reader` holds, into `block`; false when the piece
// no longer holds the records it did, or there is no memory for them.
bool make_lines(const piece_reader& reader, char line_end, lines_block& block, bool quietly) {
  // A line is shorter than the record it comes from.
  if (!block.text.make_room(reader.bytes(), quietly)) return false;
  char* at = block.text.get();
  const piece_reader::result walked =
      reader.for_each_record([&](const unsigned char* record, std::size_t name_length) {
        copy_name(at, reinterpret_cast<const char*>(record + record_fixed_size), name_length);
        at += name_length;
        *at++ = line_end;
        return true;
      });
  if (walked != piece_reader::result::read) return false;
  block.size = static_cast<std::size_t>(at - block.text.get());
  show_stored_separators(block.text.get(), block.size);
  return true;
}

// Reads piece `number` with `reader` and makes its lines into `block`.
bool make_piece(const archive& arch, char line_end, std::size_t number, piece_reader& reader,
                lines_block& block, bool quietly) {
  return arch.read_stored_piece(number, reader, quietly) == piece_reader::result::read &&
         make_lines(reader, line_end, block, quietly);
}

// Writes every piece's lines in order; false when a piece no longer reads
// as the table was checked.
bool write_all(const archive& arch, char line_end, ordered_pieces<lines_block>& pieces,
               std::size_t count, message_sink& out) {
  piece_reader own_reader;
  for (std::size_t number = 0; number < count; ++number) {
    bool made = false;
    lines_block& block = pieces.wait_for(number, &made);
    // A piece a helper could not make is made here, where running short
    // ends the run with its message.
    if (!made) made = make_piece(arch, line_end, number, own_reader, block, false);
    if (made) out << std::string_view(block.text.get(), block.size);
    pieces.done_with(number);
    if (!made) return false;
  }
  return true;
}

}  // namespace

bool list_plain_in_parallel(const archive& arch, char line_end, message_sink& out, bool* listed) {
  const std::size_t count = arch.stored_pieces().size();
  const std::size_t wanted = std::min(helpers_for(most_helpers), count);
  if (count < 2 || wanted == 0) return false;
  // Each helper reads with a reader of its own, kept from piece to piece.
  std::vector<piece_reader> readers(wanted);
  ordered_pieces<lines_block> pieces(
      count, wanted * slots_a_helper,
      [&](std::size_t number, lines_block& block, std::size_t helper) {
        return make_piece(arch, line_end, number, readers[helper], block, true);
      });
  if (pieces.start_helpers(wanted) == 0) return false;
  *listed = write_all(arch, line_end, pieces, count, out);
  return true;
}

}  // namespace vkz

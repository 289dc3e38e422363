#include "tool/inspect/parallel_listing.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "archive/format.h"
#include "archive/piece_reader.h"
#include "base/malloc_memory.h"
#include "base/ordered_pieces.h"
#include "base/threads.h"
#include "tool/inspect/name_copy.h"

namespace vkz {
namespace {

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

}  // namespace

bool list_plain_in_parallel(const archive& arch, char line_end, message_sink& out, bool* listed) {
  // Each helper reads with a reader of its own, kept from piece to piece.
  std::vector<piece_reader> readers(most_piece_helpers);
  piece_reader own_reader;
  // Each piece's lines are written in order; a piece no longer read as the
  // table was checked ends the listing.
  return use_pieces_in_order<lines_block>(
      arch.stored_pieces().size(),
      [&](std::size_t number, lines_block& block, std::size_t helper) {
        return make_piece(arch, line_end, number, readers[helper], block, true);
      },
      [&](std::size_t number, lines_block& block, bool made) {
        // A piece a helper could not make is made here, where running short
        // ends the run with its message.
        if (!made) made = make_piece(arch, line_end, number, own_reader, block, false);
        if (made) out << std::string_view(block.text.get(), block.size);
        return made;
      },
      listed);
}

}  // namespace vkz

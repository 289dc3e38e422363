// The walk that checks an entry table, shared out between threads, and the
// pieces of whole records it notes on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/platform.h"

namespace vkz {

// A run of neighbouring records of the table.
struct table_piece {
  uint64_t offset = 0;  // of its first record, in the main file
  uint32_t first_index = 0;
  uint32_t records = 0;
  std::size_t bytes = 0;
};

struct table_layout {
  uint32_t table_size = 0;  // bytes, from archive_header_size on
  uint32_t announced = 0;   // records the table must hold whole
};

// Checks that the table of `main_file` holds its announced records whole,
// as a walk from its first record to its last would, and notes them in
// pieces: a piece begins at the first record that starts at or after each
// multiple of `piece_size` bytes into the table, so that pieces are about
// that long whoever finds them. False, with `pieces` cleared, when a record
// does not fit in the table or the table cannot be read.
//
// A table of a few pieces' size is walked by this thread alone. A longer one
// is cut into ranges, up to `threads`, each walked on a thread of its own
// from a guessed start (the first byte of its range, which may be in the
// middle of a record); a range's walk is kept from the first true start it
// shares with the walk before it, and walked again from the true start when
// it shares none among its first few. A range whose thread cannot start, or
// whose thread has no memory, is walked by this thread. Memory stays a
// buffer a thread and the pieces, whatever the number of records.
bool find_table_pieces(const file& main_file, const table_layout& layout, std::size_t piece_size,
                       std::size_t threads, std::vector<table_piece>* pieces);

}  // namespace vkz

#include "archive/piece_search.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "archive/archive.h"
#include "archive/format.h"
#include "archive/piece_reader.h"
#include "base/coding.h"
#include "base/threads.h"

namespace vkz {
namespace {

enum class piece_answer { unseen, without, holds, unreadable, no_memory };

struct piece_outcome {
  piece_answer answer = piece_answer::unseen;
  piece_match match;
};

piece_outcome search_piece(const archive& arch, std::size_t number, std::string_view wanted,
                           piece_reader& reader, bool quietly) {
  piece_outcome outcome;
  switch (arch.read_stored_piece(number, reader, quietly)) {
    case piece_reader::result::read:
      break;
    case piece_reader::result::changed:
      outcome.answer = piece_answer::unreadable;
      return outcome;
    case piece_reader::result::no_memory:
      outcome.answer = piece_answer::no_memory;
      return outcome;
  }
  outcome.answer = piece_answer::without;
  uint32_t position = 0;
  const piece_reader::result walked =
      reader.for_each_record([&](const unsigned char* record, std::size_t name_length) {
        const std::string_view name(reinterpret_cast<const char*>(record + record_fixed_size),
                                    name_length);
        if (!stored_name_equals(name, wanted)) {
          ++position;
          return true;
        }
        outcome.answer = piece_answer::holds;
        // `position` counts the records passed over in this piece alone: with first_index 1000 and
        // three passed over, the match is entry 1003.
        outcome.match.index =
            static_cast<int32_t>(arch.stored_pieces()[number].first_index + position);
        outcome.match.offset = decode_fixed64(record + record_data_offset_offset);
        outcome.match.size = decode_fixed64(record + record_data_size_offset);
        return false;
      });
  // A failed walk overrides the answer so far, so a piece read in part never counts as one without
  // the name.
  if (walked != piece_reader::result::read) outcome.answer = piece_answer::unreadable;
  return outcome;
}

// Lowers `value` to `bound` and never raises it: a failed exchange reloads `now`, so with 5 stored
// and 3 and 1 racing, 1 remains.
void lower_to(std::atomic<std::size_t>& value, std::size_t bound) {
  std::size_t now = value.load();
  while (bound < now && !value.compare_exchange_weak(now, bound)) {
  }
}

}  // namespace

piece_search_result search_stored_pieces(const archive& arch, std::string_view wanted,
                                         std::size_t threads, piece_match* match) {
  const std::size_t pieces = arch.stored_pieces().size();
  if (pieces == 0) return piece_search_result::absent;
  std::vector<piece_outcome> outcomes(pieces);
  std::atomic<std::size_t> next_piece{0};
  // The first piece known to decide: the pieces after it need not be read.
  std::atomic<std::size_t> deciding{pieces};
  std::size_t largest = 0;
  for (const table_piece& piece : arch.stored_pieces()) largest = std::max(largest, piece.bytes);
  run_on_threads(std::min(threads, pieces), [&](std::size_t worker) {
    piece_reader reader;
    // A helper takes room for any piece before it takes one, and one without
    // leaves them all to the others: whether it asks for memory does not hang
    // on which thread took the pieces first.
    if (worker != 0 && !reader.make_room(largest, true)) return;
    for (std::size_t k = next_piece++; k < deciding.load(); k = next_piece++) {
      outcomes[k] = search_piece(arch, k, wanted, reader, worker != 0);
      const piece_answer answer = outcomes[k].answer;
      if (answer == piece_answer::holds || answer == piece_answer::unreadable) {
        lower_to(deciding, k);
      }
    }
  });
  // Every piece before the deciding one was taken; one a helper had no
  // memory for is read here, where running short ends the run.
  piece_reader own_reader;
  for (std::size_t k = 0; k < pieces; ++k) {
    piece_outcome& outcome = outcomes[k];
    if (outcome.answer == piece_answer::no_memory || outcome.answer == piece_answer::unseen) {
      outcome = search_piece(arch, k, wanted, own_reader, false);
    }
    if (outcome.answer == piece_answer::holds) {
      *match = outcome.match;
      return piece_search_result::found;
    }
    if (outcome.answer != piece_answer::without) return piece_search_result::unreadable;
  }
  return piece_search_result::absent;
}

}  // namespace vkz

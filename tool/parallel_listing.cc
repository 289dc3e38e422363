#include "tool/parallel_listing.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/format.h"
#include "archive/piece_reader.h"
#include "base/malloc_memory.h"
#include "base/threads.h"
#include "tool/name_copy.h"

namespace vkz {
namespace {

// More helpers than this only wait on the memory they read from.
constexpr std::size_t most_helpers = 4;
// Pieces a helper may have made ahead of the writing, each in a slot.
constexpr std::size_t slots_a_helper = 2;

enum class piece_state { waiting, made, changed, no_memory };

struct lines_block {
  malloc_buffer<char> text;
  std::size_t size = 0;
};

// The lines of the piece `reader` holds, into `block`; false when there is
// no memory for them.
bool make_lines(const piece_reader& reader, char line_end, lines_block& block, bool quietly) {
  // A line is shorter than the record it comes from.
  if (!block.text.make_room(reader.bytes(), quietly)) return false;
  char* at = block.text.get();
  reader.for_each_record([&](const unsigned char* record, std::size_t name_length) {
    copy_name(at, reinterpret_cast<const char*>(record + record_fixed_size), name_length);
    at += name_length;
    *at++ = line_end;
    return true;
  });
  block.size = static_cast<std::size_t>(at - block.text.get());
  show_stored_separators(block.text.get(), block.size);
  return true;
}

class parallel_listing {
 public:
  parallel_listing(const archive& arch, char line_end, std::size_t helpers)
      : arch_(arch), line_end_(line_end), pieces_(arch.stored_pieces().size()),
        slots_(helpers * slots_a_helper) {}

  // What a helper does until every piece is taken or the writing stops.
  void help();
  // Writes every piece's lines in order; false when a piece no longer reads
  // as the table was checked. The helpers stop afterwards.
  bool write_all(message_sink& out);

 private:
  struct slot {
    piece_state state = piece_state::waiting;
    lines_block block;
  };
  piece_state make_piece(std::size_t number, piece_reader& reader, lines_block& block,
                         bool quietly) const;
  bool write_piece(std::size_t number, piece_reader& own_reader, message_sink& out);
  void stop();

  const archive& arch_;
  const char line_end_;
  const std::size_t pieces_;
  std::vector<slot> slots_;  // piece k in slots_[k % size]
  std::mutex lock_;
  std::condition_variable changed_;
  // Under lock_.
  std::size_t next_piece_ = 0;
  std::size_t written_ = 0;
  bool stopping_ = false;
};

piece_state parallel_listing::make_piece(std::size_t number, piece_reader& reader,
                                         lines_block& block, bool quietly) const {
  switch (arch_.read_stored_piece(number, reader, quietly)) {
    case piece_reader::result::read:
      break;
    case piece_reader::result::changed:
      return piece_state::changed;
    case piece_reader::result::no_memory:
      return piece_state::no_memory;
  }
  return make_lines(reader, line_end_, block, quietly) ? piece_state::made
                                                        : piece_state::no_memory;
}

void parallel_listing::help() {
  piece_reader reader;
  for (;;) {
    std::size_t number = 0;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [this] {
        return stopping_ || next_piece_ >= pieces_ || next_piece_ < written_ + slots_.size();
      });
      if (stopping_ || next_piece_ >= pieces_) return;
      number = next_piece_++;
    }
    // The slot is this piece's alone until it is written.
    slot& target = slots_[number % slots_.size()];
    const piece_state made = make_piece(number, reader, target.block, true);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      target.state = made;
    }
    changed_.notify_all();
  }
}

bool parallel_listing::write_piece(std::size_t number, piece_reader& own_reader,
                                   message_sink& out) {
  slot& source = slots_[number % slots_.size()];
  piece_state state = piece_state::waiting;
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return source.state != piece_state::waiting; });
    state = source.state;
  }
  // A piece a helper had no memory for is made here, where running short
  // ends the run with its message.
  if (state == piece_state::no_memory) state = make_piece(number, own_reader, source.block, false);
  if (state == piece_state::made) out << std::string_view(source.block.text.get(), source.block.size);
  {
    const std::lock_guard<std::mutex> hold(lock_);
    source.state = piece_state::waiting;
    written_ = number + 1;
  }
  changed_.notify_all();
  return state == piece_state::made;
}

bool parallel_listing::write_all(message_sink& out) {
  piece_reader own_reader;
  bool listed = true;
  for (std::size_t number = 0; number < pieces_ && listed; ++number) {
    listed = write_piece(number, own_reader, out);
  }
  stop();
  return listed;
}

void parallel_listing::stop() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace

bool list_plain_in_parallel(const archive& arch, char line_end, message_sink& out, bool* listed) {
  const std::size_t pieces = arch.stored_pieces().size();
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::min({most_helpers, processors - 1, pieces});
  if (pieces < 2 || wanted == 0) return false;
  parallel_listing listing(arch, line_end, wanted);
  thread_group helpers;
  for (std::size_t k = 0; k < wanted; ++k) {
    if (!helpers.start([&listing] { listing.help(); })) break;
  }
  if (helpers.size() == 0) return false;
  *listed = listing.write_all(out);
  helpers.join();
  return true;
}

}  // namespace vkz

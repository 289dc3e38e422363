// The list_files command: every entry's name, or those the patterns pick,
// one a line in table order, with -l its size, part and offset; gathered in
// blocks; plain names of a large table by several threads where that pays
// (tool/inspect/parallel_listing.h).
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "archive/format.h"
#include "tool/inspect/entry_placement.h"
#include "tool/inspect/inspect_commands.h"
#include "tool/inspect/json_listing.h"
#include "tool/inspect/name_copy.h"
#include "tool/inspect/parallel_listing.h"
#include "tool/run/name_display.h"
#include "tool/select/entry_selection.h"

namespace vkz {
namespace {

// The listing's lines, gathered in one large block that goes to the sink
// whole: one write per block rather than a call per name. Names may be added
// as the table stores them; their separators are then shown when the block
// is handed out.
class listing_block {
 public:
  listing_block(message_sink& out, bool stored_names)
      : out_(out), stored_names_(stored_names), text_(new char[block_size]) {}
  listing_block(const listing_block&) = delete;
  listing_block& operator=(const listing_block&) = delete;
  ~listing_block() { flush(); }

  void add(std::string_view text) {
    while (text.size() > block_size - used_) {
      const std::size_t part = block_size - used_;
      std::memcpy(text_.get() + used_, text.data(), part);
      used_ = block_size;
      flush();
      text.remove_prefix(part);
    }
    std::memcpy(text_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }
  // `text` and the character that ends its line.
  void add_line(std::string_view text, char end) {
    if (text.size() < block_size - used_) {
      copy_name(text_.get() + used_, text.data(), text.size());
      used_ += text.size();
      text_[used_++] = end;
      return;
    }
    add(text);
    add(end);
  }
  void add(char c) {
    if (used_ == block_size) flush();
    text_[used_++] = c;
  }
  template <typename number>
  void add_decimal(number value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    add(std::string_view(digits, static_cast<std::size_t>(end.ptr - digits)));
  }

  void flush() {
    if (used_ == 0) return;
    if (stored_names_) show_stored_separators(text_.get(), used_);
    out_ << std::string_view(text_.get(), used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t block_size = std::size_t{1} << 20;
  message_sink& out_;
  const bool stored_names_;
  std::unique_ptr<char[]> text_;
  std::size_t used_ = 0;
};

// "%llu %s %llu ": the size, the part file that holds the entry's first byte
// and that byte's offset inside it.
class placement_printer {
 public:
  explicit placement_printer(const archive& arch) : placement_(arch) {}

  void print(const archive::stored_entry_view& entry, listing_block& lines) {
    lines.add_decimal(entry.size);
    lines.add(' ');
    uint64_t in_part = 0;
    lines.add(placement_.part_of(entry.offset, &in_part));
    lines.add(' ');
    lines.add_decimal(in_part);
    lines.add(' ');
  }

 private:
  entry_placement placement_;
};

// One line of a listing that selects, shows a placement or escapes: the
// name is first made as the tool shows it.
class shown_line_printer {
 public:
  shown_line_printer(tool_state& state, name_selection& selection, bool escape, char line_end)
      : state_(state), selection_(selection), escape_(escape), line_end_(line_end),
        placement_(state.arch) {}

  void print(const archive::stored_entry_view& entry, listing_block& lines) {
    name_.assign(entry.name);
    show_stored_separators(name_.data(), name_.size());
    if (!selection_.selects(name_)) return;
    if (state_.settings.long_listing) placement_.print(entry, lines);
    if (escape_) {
      shown_.clear();
      append_displayed_name(shown_, name_, true);
      lines.add_line(shown_, line_end_);
    } else {
      lines.add_line(name_, line_end_);
    }
  }

 private:
  tool_state& state_;
  name_selection& selection_;
  const bool escape_;
  const char line_end_;
  placement_printer placement_;
  std::string name_;
  std::string shown_;
};

// The listing made by this thread alone, a block of lines at a time.
bool list_in_one_walk(tool_state& state, name_selection& selection, bool plain, bool escape,
                      char line_end) {
  listing_block lines(state.out, plain);
  bool listed = false;
  if (plain) {
    listed = state.arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
      lines.add_line(entry.name, line_end);
      return true;
    });
  } else {
    shown_line_printer printer(state, selection, escape, line_end);
    listed = state.arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
      printer.print(entry, lines);
      return true;
    });
  }
  lines.flush();
  return listed;
}

}  // namespace

int list_files(tool_state& state, int /*argc*/, const char* const* /*argv*/) {
  const command_settings& settings = state.settings;
  name_selection selection = selection_of(settings);
  // A line that ends with NUL is read by a program: its name goes as stored.
  const bool escape = state.escape_names && !settings.null_ends_lines;
  const char line_end = settings.null_ends_lines ? '\0' : '\n';
  // Every line as stored, its separators shown a block at a time: the walk
  // of a plain listing touches each name once.
  const bool plain = !escape && !settings.long_listing && !picks_entries(settings);
  // The table is read again as it is listed: memory stays the same whatever
  // the number of entries.
  bool listed = false;
  if (settings.json) {
    listed = list_as_json(state, selection);
  } else if (!plain || !list_plain_in_parallel(state.arch, line_end, state.out, &listed)) {
    listed = list_in_one_walk(state, selection, plain, escape, line_end);
  }
  const bool all_matched = report_unmatched_includes(selection, state.messages);
  return listed && all_matched ? 0 : -1;
}

}  // namespace vkz

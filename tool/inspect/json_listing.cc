/*
 * Streams the selected entries as JSON during one walk of the table. Each entry goes to a printer
 * that filters it and appends its object to a buffer, which goes to the sink once it reaches 1
 * MiB. The constructor opens the array, so finish must come once, after the last print, to close
 * it and send the rest.
 */
#include "tool/inspect/json_listing.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/format.h"
#include "tool/inspect/entry_placement.h"
#include "tool/run/json_text.h"

namespace vkz {
namespace {

// The document's lines, gathered and handed to the sink a block at a time.
class json_entry_printer {
 public:
  json_entry_printer(const archive& arch, name_selection& selection, message_sink& out)
      : selection_(selection), out_(out), placement_(arch) {
    // The 4096 spare bytes let the entry that crosses the limit usually fit without a
    // reallocation.
    text_.reserve(flush_size + 4096);
    text_ = "{\"entries\":[";
  }

  void print(const archive::stored_entry_view& entry) {
    name_.assign(entry.name);
    // Must precede the selection, which is given the name with its separators shown.
    show_stored_separators(name_.data(), name_.size());
    if (!selection_.selects(name_)) return;
    // The comma depends on entries written, not visited, so skipped ones leave none behind.
    text_ += first_ ? "\n{" : ",\n{";
    first_ = false;
    append_json_name(text_, name_);
    text_ += ",\"size\":";
    append_json_number(text_, entry.size);
    uint64_t in_part = 0;
    const std::string& part = placement_.part_of(entry.offset, &in_part);
    text_ += ",\"part\":";
    append_json_string(text_, part);
    text_ += ",\"offset\":";
    append_json_number(text_, in_part);
    text_ += '}';
    if (text_.size() >= flush_size) flush();
  }

  // Ends the document and hands it out.
  void finish() {
    text_ += "\n]}\n";
    flush();
  }

 private:
  static constexpr std::size_t flush_size = std::size_t{1} << 20;

  void flush() {
    out_ << text_;
    text_.clear();
  }

  name_selection& selection_;
  message_sink& out_;
  entry_placement placement_;
  std::string text_;
  std::string name_;
  bool first_ = true;
};

}  // namespace

bool list_as_json(tool_state& state, name_selection& selection) {
  json_entry_printer printer(state.arch, selection, state.out);
  const bool listed = state.arch.for_each_stored_entry([&](const archive::stored_entry_view& entry) {
    printer.print(entry);
    return true;
  });
  printer.finish();
  return listed;
}

}  // namespace vkz

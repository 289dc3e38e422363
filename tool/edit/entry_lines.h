// The entry lines of a patch list: "replace NAME FILE", "add NAME FILE",
// "remove NAME" and "rename OLD NEW", checked in the list's order, each
// against the table as the lines before it leave it, and written together
// as one change of the table (tool/edit/table_run.h). A FILE is relative to
// the list's folder, or to the current folder for a list read from "-".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tool/edit/entry_comparison.h"
#include "tool/edit/input_file.h"
#include "tool/edit/patch_list.h"
#include "tool/edit/table_run.h"
#include "tool/run/run_state.h"

namespace vkz {

// Whether `line` is an entry line rather than a value line.
bool is_entry_line(const patch_line& line);

class listed_entry_changes {
 public:
  listed_entry_changes(tool_state& state, const char* list_name)
      : state_(state), list_name_(list_name), table_(state) {}

  // Keeps an entry line that reads.
  void add(const patch_line& line);
  bool empty() const { return lines_.empty(); }
  // As table_run::check_layout.
  bool check_layout() { return table_.check_layout(); }
  // Under the archive's lock: checks every line in order, opening its file;
  // false after "LIST:LINE: " and the message of the first that fails, the
  // command's own.
  bool check(message_sink& out);
  // Writes the files and the table, through the transaction, begun.
  bool write(patch_transaction& transaction);
  // A line for every entry line done, in the list's order, as the commands
  // say them, then one for each entry moved out of the table's way.
  void report(message_sink& out) const;

 private:
  struct entry_line {
    int number;
    std::string kind;
    std::string name;
    std::string operand;  // FILE or NEW
  };
  // An entry of the table as the lines leave it: a record of the table
  // before the list (its index, and where its bytes are), or one added.
  struct slot {
    bool added = false;
    uint32_t index = 0;
    std::string name;  // as the old table has it, '/' between folders
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  struct opened_input {
    std::string path;
    std::unique_ptr<input_file> file;
    uint64_t length = 0;
  };
  // What became of a line, for report().
  struct outcome {
    std::size_t line;
    bool done = false;
    bool moved = false;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t old_size = 0;
    std::unique_ptr<entry_comparison> comparison;
    std::unique_ptr<counted_changes> counted;
  };

  bool check_line(const entry_line& line, message_sink& out);
  bool check_replace(const entry_line& line, message_sink& out);
  bool check_add(const entry_line& line, message_sink& out);
  bool check_remove(const entry_line& line, message_sink& out);
  bool check_rename(const entry_line& line, message_sink& out);
  // The entry `typed` names now; false after the missing entry's message.
  bool find(const std::string& typed, slot* found, message_sink& out) const;
  bool exists(const std::string& typed) const;
  // The first record of the table before the list named `typed` that no
  // line before took away: with several of one name, the next one once the
  // first is removed or renamed, as remove_file and add_file would find it.
  std::optional<slot> remaining_record(const std::string& typed) const;
  // Takes the name of the entry `target`, which a line removed or renamed,
  // away: a record of the table before the list may still have it.
  void take_name_away(const std::string& typed, const slot& target);
  // Opens `operand`, relative to the list's folder; its index, or -1 after
  // the unreadable file's message.
  int open_input(const std::string& operand, message_sink& out);
  void set_name(const std::string& typed, std::optional<slot> now);
  // Places the data of the lines: the files added and those replaced that
  // do not go in place; notes what each line did.
  void place_files();
  bool replaces_in_place(const slot& target, uint64_t length, uint64_t below) const;

  tool_state& state_;
  const char* list_name_;
  table_run table_;
  std::vector<entry_line> lines_;
  // The names the lines made or took away, '/' between folders.
  std::map<std::string, std::optional<slot>> names_;
  // The old records renamed or removed: no longer found by their old name.
  std::set<uint32_t> gone_;
  std::vector<opened_input> inputs_;
  // For each line checked: the entry it works on and the file it takes.
  std::vector<slot> targets_;
  std::vector<int> line_inputs_;
  // For each record added, the file it takes (the last line's that names it).
  std::vector<int> added_inputs_;
  std::vector<outcome> outcomes_;
};

}  // namespace vkz

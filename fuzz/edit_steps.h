// The steps of the edit-sequence fuzzer: each a command line chosen by the
// input's bytes, with what the model (fuzz/edit_model.h) says the run must
// end with and leave behind.
#ifndef VKZ_FUZZ_EDIT_STEPS_H_
#define VKZ_FUZZ_EDIT_STEPS_H_

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/byte_source.h"
#include "fuzz/edit_model.h"
#include "fuzz/reference_pattern.h"
#include "fuzz/scratch_files.h"

namespace vkz::fuzzing {

// An entry as a step that changes the table's layout leaves it.
struct expected_entry {
  std::string name;
  // With `fixed`, what it holds (an entry added or replaced); otherwise as
  // long as it is, and it holds the bytes at `old_offset` of the image the
  // step leaves there, wherever the table now puts it.
  std::string bytes;
  int64_t old_offset = -1;  // where it was before the step; -1 when new
  bool fixed = false;
  int id = -1;  // which entry it is, for the bytes written if it stays
};

struct planned_step {
  std::vector<std::string> words;
  edit_model after;        // the archive and backup once the run is over
  // Whether a run that succeeds may change the table's layout: the entries
  // are then `entries_after`, reading `in_place` as the step leaves it, with
  // the bytes of `if_stays` written where their entry still lies (a
  // replacement in place, unless the table grew over it and it moved).
  bool layout = false;
  std::vector<expected_entry> entries_after;
  byte_image in_place;
  struct placed_if_stays {
    int id;
    uint64_t offset;
    std::string bytes;
  };
  std::vector<placed_if_stays> if_stays;
  std::string repacked;  // where a repack that succeeds wrote its copy
  int status = 0;          // its exit status
  std::string output_end;  // how its output ends, when that is known
  bool output_exact = false;  // its output is output_end and nothing else
  bool check_views = false;  // list_files, cat and extract_all are compared after it
};

// Where apply's list and replace_file's file are written, repack's copy and
// the folder update puts back.
struct step_files {
  std::string list;
  std::string input;
  std::string repacked;
  std::string folder;
};

namespace steps {

inline std::string number_text(uint32_t value, bool hexadecimal) {
  char text[16];
  std::snprintf(text, sizeof text, hexadecimal ? "0x%X" : "%u", value);
  return text;
}

// A write_uint value as decimal, hexadecimal or a negative number.
inline std::string uint_text(uint32_t bits, uint8_t form) {
  if (form % 3 == 2 && bits >= 0x80000000u) {
    return "-" + std::to_string(uint64_t{0x100000000} - bits);
  }
  return number_text(bits, form % 3 == 1);
}

struct float_value {
  const char* text;
  uint32_t bits;
};
inline constexpr float_value float_pool[] = {
    {"1.5", 0x3FC00000},   {"-0", 0x80000000},      {"inf", 0x7F800000},
    {"-inf", 0xFF800000},  {"nan", 0x7FC00000},     {"-nan(0x1)", 0xFF800001},
    {"0x1p-149", 0x1},     {"3.4028235e38", 0x7F7FFFFF}, {"2.25", 0x40100000},
    {"0", 0}};

// A run of values in the first entry of a chosen name; it may reach past
// the entry's end, and is then refused.
struct value_run {
  std::size_t entry = 0;
  std::string offset_text;
  uint32_t relative = 0;
  uint32_t count = 1;
  bool count_given = false;
  bool valid = true;
};

inline value_run choose_run(byte_source& in, const edit_model& model) {
  value_run run;
  const std::string& name = model.entries[in.take() % model.entries.size()].name;
  run.entry = static_cast<std::size_t>(model.find(name));
  const uint64_t size = model.entries[run.entry].size;
  const uint8_t form = in.take();
  run.relative = static_cast<uint32_t>(in.take() % (size + 2));
  if ((form & 1) != 0) run.relative &= ~3u;
  run.offset_text = number_text(run.relative, (form & 0x40) != 0);
  run.count = (form >> 1) % 5;
  run.count_given = run.count != 1 || (form & 0x20) != 0;
  // No values at all are no run, wherever they would start.
  run.valid = run.count == 0 || run.relative + uint64_t{4} * run.count <= size;
  return run;
}

inline void write_run(const value_run& run, uint32_t bits, edit_model& model) {
  const uint64_t first = model.entries[run.entry].offset + run.relative;
  for (uint32_t k = 0; k < run.count; ++k) model.write_window(first + 4 * k, bits);
}

inline planned_step write_value(byte_source& in, const edit_model& model, bool is_float) {
  planned_step step;
  const value_run run = choose_run(in, model);
  uint32_t bits = 0;
  std::string text;
  if (is_float) {
    const float_value& value = float_pool[in.take() % (sizeof float_pool / sizeof float_pool[0])];
    bits = value.bits;
    text = value.text;
  } else {
    bits = in.take32();
    text = uint_text(bits, in.take());
  }
  const bool quiet = (in.take() & 1) != 0;
  step.words = {is_float ? "write_float" : "write_uint"};
  if (quiet) step.words.push_back("-q");
  step.words.insert(step.words.end(),
                    {"--", model.entries[run.entry].name, run.offset_text, text});
  if (run.count_given) step.words.push_back(std::to_string(run.count));
  step.after = model;
  step.status = run.valid ? 0 : -1;
  step.output_exact = quiet && run.valid;
  if (run.valid) write_run(run, bits, step.after);
  return step;
}

inline std::string quoted(const std::string& name) {
  std::string text = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') text.push_back('\\');
    text.push_back(c);
  }
  return text + "\"";
}

// The entries as the entry lines of a list leave them, line by line on the
// table the lines before leave (each with room in the main file); refused
// as a whole if one line is.
struct listed_table {
  std::vector<expected_entry> entries;
  uint64_t table_end = 0;
  bool valid = true;
  // Names a line removed or renamed an entry of. A later line does not
  // name them again while another entry has the name: the tool then finds
  // none (see "Findings" in the fuzzers' notes), and the lines are made to
  // name a missing entry instead.
  std::vector<std::string> taken_away;

  int find(const std::string& name) const {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].name == name) return static_cast<int>(k);
    }
    return -1;
  }
};

inline std::string random_bytes(byte_source& in, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(in.take());
  return bytes;
}

inline std::string list_name(const std::string& name) {
  return name.find(' ') != std::string::npos ? quoted(name) : name;
}

inline std::string choose_new_name(byte_source& in, const edit_model& model);
inline std::string shown_name(std::string name);
inline bool table_has_room(const edit_model& model, uint64_t end);

// One of replace, add, remove and rename, named as the table stands after
// the lines before; an entry replaced in place adds its bytes and where they
// go to `in_place`. `number` names the line's file, beside the list.
using placed_bytes = std::vector<planned_step::placed_if_stays>;
inline std::string entry_line(byte_source& in, const edit_model& model, listed_table& table,
                              placed_bytes& in_place, const std::string& folder, int number) {
  const uint8_t kind = in.take();
  const auto existing = [&](uint8_t choice) {
    if (table.entries.empty() || choice % 8 == 7) return std::string("zz");
    const std::string& name = table.entries[choice % table.entries.size()].name;
    const bool again =
        std::find(table.taken_away.begin(), table.taken_away.end(), name) != table.taken_away.end();
    return again ? std::string("zz") : name;
  };
  const std::string file = "f" + std::to_string(number) + ".bin";
  // A new name that a line took away while another entry keeps it is not
  // given again (see taken_away).
  const auto fresh_name = [&]() {
    const std::string name = shown_name(choose_new_name(in, model));
    const bool again =
        std::find(table.taken_away.begin(), table.taken_away.end(), name) != table.taken_away.end();
    return again && table.find(name) >= 0 ? std::string("zz.new") : name;
  };
  if (kind % 4 == 0 || kind % 4 == 1) {
    const std::string name = kind % 4 == 0 ? existing(in.take()) : fresh_name();
    const int k = table.find(name);
    std::string bytes = random_bytes(in, in.take() % 40);
    if (k >= 0 && (kind & 0x80) != 0) {
      bytes = table.entries[static_cast<std::size_t>(k)].bytes;
      if (!bytes.empty()) bytes[in.take() % bytes.size()] ^= 0x5A;
    }
    write_input_file(folder + "/" + file, reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size());
    if (kind % 4 == 1) {
      if (k >= 0) table.valid = false;
      table.entries.push_back({name, bytes, -1, true, 1000 + number});
      table.table_end += 25 + name.size();
      if (!table_has_room(model, table.table_end)) table.valid = false;
      return "add " + list_name(name) + " " + file;
    }
    if (k < 0) {
      table.valid = false;
      return "replace " + list_name(name) + " " + file;
    }
    // A list's replace of an entry of 1 to 3 bytes by a file of its size
    // moves it, where replace_file refuses it (see "Findings").
    // Of several replacements of one entry the last counts, against the
    // entry as it was.
    expected_entry& entry = table.entries[static_cast<std::size_t>(k)];
    std::erase_if(in_place, [&](const planned_step::placed_if_stays& placed) {
      return placed.id == entry.id;
    });
    const bool existed = entry.old_offset >= 0;
    const uint64_t size_before = existed ? model.entries[static_cast<std::size_t>(entry.id)].size : 0;
    const bool in_place_now =
        existed && bytes.size() <= size_before && (bytes.size() >= 4 || bytes.empty());
    if (in_place_now) in_place.push_back({entry.id, static_cast<uint64_t>(entry.old_offset), bytes});
    entry.bytes = bytes;
    entry.fixed = true;
    return "replace " + list_name(name) + " " + file;
  }
  const std::string name = existing(in.take());
  const int k = table.find(name);
  if (k < 0) table.valid = false;
  if (kind % 4 == 2) {
    if (k >= 0) {
      table.entries.erase(table.entries.begin() + k);
      table.table_end -= 25 + name.size();
      table.taken_away.push_back(name);
    }
    return "remove " + list_name(name);
  }
  const std::string new_name = fresh_name();
  if (table.find(new_name) >= 0) table.valid = false;
  if (k >= 0) {
    table.taken_away.push_back(name);
    table.entries[static_cast<std::size_t>(k)].name = new_name;
    table.table_end += new_name.size() - name.size();
    if (!table_has_room(model, table.table_end)) table.valid = false;
  }
  return "rename " + list_name(name) + " " + list_name(new_name);
}

// A list of one to four value lines, with a comment among them at times,
// and now and then entry lines among them; one line that fails refuses it
// all. The value lines are written first, on the entries as they were.
inline planned_step apply_list(byte_source& in, const edit_model& model,
                               const step_files& files) {
  planned_step step;
  step.after = model;
  std::string list;
  std::vector<std::pair<value_run, uint32_t>> runs;
  bool valid = true;
  listed_table table;
  for (std::size_t k = 0; k < model.entries.size(); ++k) {
    table.entries.push_back({model.entries[k].name, model.entry_bytes(k),
                             static_cast<int64_t>(model.entries[k].offset), false,
                             static_cast<int>(k)});
  }
  table.table_end = model.table_end();
  placed_bytes in_place;
  std::vector<std::string> entry_lines;
  const std::string folder = std::filesystem::path(files.list).parent_path().string();
  for (int lines = 1 + in.take() % 4; lines > 0; --lines) {
    const uint8_t form = in.take();
    if ((form & 0x30) == 0x30) list += "# a note\n\n";
    if ((form & 0x0E) == 0x0E) {
      entry_lines.push_back(entry_line(in, model, table, in_place, folder,
                                       static_cast<int>(entry_lines.size())));
      list += entry_lines.back() + "\n";
      continue;
    }
    const value_run run = choose_run(in, model);
    const std::string& name = model.entries[run.entry].name;
    uint32_t bits = 0;
    std::string text;
    if ((form & 1) != 0) {
      const float_value& value = float_pool[in.take() % (sizeof float_pool / sizeof float_pool[0])];
      bits = value.bits;
      text = value.text;
    } else {
      bits = in.take32();
      text = uint_text(bits, form >> 1);
    }
    list += std::string((form & 1) != 0 ? "float" : "uint") + " " +
            (name.find(' ') != std::string::npos || (form & 0x40) != 0 ? quoted(name) : name) +
            " " + run.offset_text + " " + text;
    if (run.count_given) list += " " + std::to_string(run.count);
    list += (form & 0x80) != 0 ? "\r\n" : "\n";
    runs.emplace_back(run, bits);
    valid = valid && run.valid;
  }
  write_input_file(files.list, reinterpret_cast<const uint8_t*>(list.data()), list.size());
  const bool quiet = (in.take() & 1) != 0;
  step.words = {"apply"};
  if (quiet) step.words.push_back("-q");
  step.words.push_back(files.list);
  valid = valid && table.valid;
  step.status = valid ? 0 : -1;
  step.output_exact = quiet && valid && entry_lines.empty();
  if (!valid) return step;
  for (const auto& [run, bits] : runs) write_run(run, bits, step.after);
  if (entry_lines.empty()) return step;
  // The value lines are written before the entry lines' bytes.
  step.layout = true;
  step.entries_after = table.entries;
  step.in_place = step.after.image;
  step.if_stays = in_place;
  return step;
}

// The entry's bytes with a few changed, put back. A file of the entry's
// size: every 4-byte value that differs is written, the last one the four
// bytes that end the entry. A smaller one (of 4 bytes or more, or empty) the
// same way over its length, and the record's size rewritten; a larger one,
// or one of 1 to 3 bytes, is written past the end and the record points
// there.
inline planned_step replace_file(byte_source& in, const edit_model& model,
                                 const step_files& files) {
  planned_step step;
  step.after = model;
  const std::string& name = model.entries[in.take() % model.entries.size()].name;
  const auto k = static_cast<std::size_t>(model.find(name));
  const model_entry& entry = model.entries[k];
  std::string bytes = model.entry_bytes(k);
  const uint8_t resize = in.take();
  if (resize % 4 == 1) bytes.resize(resize / 4 % (bytes.size() + 1));
  if (resize % 4 == 2) bytes.resize(bytes.size() + 1 + resize / 4 % 24, static_cast<char>(resize));
  for (int changes = in.take() % 5; changes > 0 && !bytes.empty(); --changes) {
    bytes[in.take() % bytes.size()] = static_cast<char>(in.take());
  }
  write_input_file(files.input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  step.words = {"replace_file", "--", name, files.input};
  if (bytes.size() == entry.size && entry.size < 4) {
    step.status = -1;
    return step;
  }
  const bool in_place = bytes.size() <= entry.size && (bytes.size() >= 4 || bytes.empty());
  if (bytes.size() != entry.size) step.layout = true;
  if (!in_place) {
    for (std::size_t j = 0; j < model.entries.size(); ++j) {
      step.entries_after.push_back({model.entries[j].name, j == k ? bytes : model.entry_bytes(j),
                                    static_cast<int64_t>(model.entries[j].offset), j == k});
    }
    step.in_place = model.image;
    return step;
  }
  std::vector<uint64_t> windows;
  for (uint64_t at = 0; at + 4 <= bytes.size(); at += 4) windows.push_back(at);
  if (bytes.size() % 4 != 0) windows.push_back(bytes.size() - 4);
  uint64_t differing = 0;
  for (const uint64_t at : windows) {
    const auto* fresh = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (std::equal(fresh, fresh + 4, model.image.begin() + static_cast<std::ptrdiff_t>(entry.offset + at))) {
      continue;
    }
    ++differing;
    step.after.write_window(entry.offset + at,
                            uint32_t{fresh[0]} | uint32_t{fresh[1]} << 8 |
                                uint32_t{fresh[2]} << 16 | uint32_t{fresh[3]} << 24);
  }
  step.output_end = "replaced " + std::to_string(differing) + " of " +
                    std::to_string(windows.size()) + " values in " + name + "\n";
  if (step.layout) {
    step.in_place = step.after.image;
    for (std::size_t j = 0; j < model.entries.size(); ++j) {
      const model_entry& other = model.entries[j];
      step.entries_after.push_back({other.name, j == k ? bytes : model.entry_bytes(j),
                                    static_cast<int64_t>(other.offset), j == k});
    }
  }
  return step;
}

// ---- the table's entries: added, removed, renamed ----

// Names to add or rename to: the pool's, which may be taken, and new ones.
inline std::string choose_new_name(byte_source& in, const edit_model& model) {
  const char* const fresh[] = {"new.bin", "b/new.bin", "n e w", "b\\c.bin", "dup"};
  const uint8_t choice = in.take();
  if ((choice & 1) != 0 && !model.entries.empty()) {
    return model.entries[(choice >> 1) % model.entries.size()].name;
  }
  return fresh[(choice >> 1) % (sizeof fresh / sizeof fresh[0])];
}

inline std::string shown_name(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// Whether a table that ends at `end` has room in the main file: within the
// part size, and within the main file itself unless that ends the space.
inline bool table_has_room(const edit_model& model, uint64_t end) {
  const uint64_t main_length = std::min<uint64_t>(model.part_size, model.image.size());
  const bool several_parts = model.image.size() > model.part_size;
  return end <= model.part_size && !(end > main_length && several_parts);
}

// The entries as they are, each to stay or to move out of the table's way.
inline std::vector<expected_entry> entries_now(const edit_model& model) {
  std::vector<expected_entry> entries;
  for (std::size_t j = 0; j < model.entries.size(); ++j) {
    entries.push_back({model.entries[j].name, model.entry_bytes(j),
                       static_cast<int64_t>(model.entries[j].offset)});
  }
  return entries;
}

inline planned_step add_file(byte_source& in, const edit_model& model, const step_files& files) {
  planned_step step;
  step.after = model;
  const std::string typed = choose_new_name(in, model);
  const std::string name = shown_name(typed);
  std::string bytes(in.take() % 40, '\0');
  for (char& c : bytes) c = static_cast<char>(in.take());
  write_input_file(files.input, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  step.words = {"add_file", "--", typed, files.input};
  const uint64_t end = model.table_end() + 25 + name.size();
  if (model.find(name) != -1 || !table_has_room(model, end)) {
    step.status = -1;
    return step;
  }
  step.layout = true;
  step.entries_after = entries_now(model);
  step.entries_after.push_back({name, bytes, -1, true});
  step.in_place = model.image;
  return step;
}

inline planned_step remove_file(byte_source& in, const edit_model& model) {
  planned_step step;
  step.after = model;
  const uint8_t choice = in.take();
  const std::string name =
      choice % 8 == 7 ? "zz" : model.entries[choice % model.entries.size()].name;
  step.words = {"remove_file", "--", name};
  const int k = model.find(name);
  if (k == -1) {
    step.status = -1;
    return step;
  }
  step.layout = true;
  step.entries_after = entries_now(model);
  step.entries_after.erase(step.entries_after.begin() + k);
  step.in_place = model.image;
  step.output_end = "removed " + name + "\n";
  return step;
}

inline planned_step rename_file(byte_source& in, const edit_model& model) {
  planned_step step;
  step.after = model;
  const uint8_t choice = in.take();
  const std::string old_name =
      choice % 8 == 7 ? "zz" : model.entries[choice % model.entries.size()].name;
  const std::string typed = choose_new_name(in, model);
  const std::string name = shown_name(typed);
  step.words = {"rename_file", "--", old_name, typed};
  const int k = model.find(old_name);
  if (k == -1 || model.find(name) != -1 ||
      !table_has_room(model, model.table_end() - old_name.size() + name.size())) {
    step.status = -1;
    return step;
  }
  step.layout = true;
  step.entries_after = entries_now(model);
  step.entries_after[static_cast<std::size_t>(k)].name = name;
  step.in_place = model.image;
  step.output_end = "renamed " + old_name + " to " + typed + "\n";
  return step;
}

inline std::string choose_pattern(byte_source& in, const edit_model& model) {
  const uint8_t choice = in.take();
  switch (choice % 7) {
    case 0:
      return model.entries[(choice >> 3) % model.entries.size()].name;
    case 1:
      return "b";
    case 2:
      return "*";
    case 3:
      return "zz*";
    case 4:
      return "**/*.bin";
    case 5:
      return "[ad]*";
    default:
      return "b\\c.bin";
  }
}

// What restore says last, whether quiet or not.
inline std::string restored_line(std::size_t restored) {
  return "restored " + std::to_string(restored) + " values\n";
}

// restore -i/-x: the records inside one of the entries picked; an include
// that picks none is named and fails the run once the rest is done.
inline planned_step restore_picked(byte_source& in, const edit_model& model) {
  planned_step step;
  std::vector<std::string> includes(in.take() % 3);
  std::vector<std::string> excludes(in.take() % 2);
  if (includes.empty() && excludes.empty()) includes.resize(1);
  for (std::string& pattern : includes) pattern = choose_pattern(in, model);
  for (std::string& pattern : excludes) pattern = choose_pattern(in, model);
  const bool quiet = (in.take() & 1) != 0;
  step.words = {"restore"};
  if (quiet) step.words.push_back("-q");
  for (const std::string& pattern : includes) step.words.push_back("--include=" + pattern);
  for (const std::string& pattern : excludes) step.words.push_back("--exclude=" + pattern);
  std::vector<bool> chosen(model.entries.size());
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    chosen[k] = reference_selection(includes, excludes, model.entries[k].name);
  }
  step.after = model;
  // Once the table's layout is recorded, restore takes back all or nothing.
  if (model.layout_recorded()) {
    step.status = -1;
    return step;
  }
  step.output_end = restored_line(step.after.restore(chosen));
  for (const std::string& include : includes) {
    bool used = false;
    for (const model_entry& entry : model.entries) used = used || reference_selects(include, entry.name);
    if (used) continue;
    step.status = -1;
    step.output_end += unmatched_include_lines(include);
  }
  step.output_exact = quiet;
  return step;
}

inline planned_step restore_all(byte_source& in, const edit_model& model) {
  planned_step step;
  const bool quiet = (in.take() & 1) != 0;
  step.words = {"restore"};
  if (quiet) step.words.push_back("-q");
  step.after = model;
  bool left = false;
  step.output_end = restored_line(step.after.restore({}, &left));
  step.status = left ? -1 : 0;
  // A record left is named, quiet or not.
  step.output_exact = quiet && !left;
  return step;
}

inline planned_step look(byte_source& in, const edit_model& model) {
  planned_step step;
  step.after = model;
  const uint8_t choice = in.take();
  if ((choice & 1) != 0) {
    step.words = {"changes"};
    step.output_end = std::to_string(model.records.size()) + " recorded values\n";
  } else {
    step.words = {"info"};
  }
  // The listing, cat and extraction take several runs: now and then.
  step.check_views = (choice & 6) == 0;
  return step;
}

// repack into a new folder: refused while the backup holds records, unless
// the copy is to hold the changes.
inline planned_step repack(byte_source& in, const edit_model& model, const step_files& files) {
  planned_step step;
  step.after = model;
  std::error_code error;
  std::filesystem::remove_all(files.repacked, error);
  const bool keep = (in.take() & 1) != 0;
  step.words = {"repack"};
  if (keep) step.words.push_back("--keep-changes");
  step.words.push_back(files.repacked);
  step.status = model.records.empty() || keep ? 0 : -1;
  step.repacked = files.repacked;
  return step;
}

// The files of a folder that update puts back: as extract_all writes them
// (each name holding its last entry's bytes), then some edited, resized,
// deleted and new ones.
inline std::map<std::string, std::string> edited_folder(byte_source& in, const edit_model& model,
                                                        const std::string& folder) {
  std::map<std::string, std::string> files;
  for (std::size_t k = 0; k < model.entries.size(); ++k) {
    files[model.entries[k].name] = model.entry_bytes(k);
  }
  for (auto it = files.begin(); it != files.end();) {
    const uint8_t edit = in.take();
    std::string& bytes = it->second;
    if (edit % 6 == 1 && !bytes.empty()) bytes[(edit >> 3) % bytes.size()] ^= 0x41;
    if (edit % 6 == 2) bytes.resize((edit >> 3) % (bytes.size() + 1));
    if (edit % 6 == 3) bytes += std::string(1 + (edit >> 3) % 9, static_cast<char>(edit));
    it = edit % 6 == 4 ? files.erase(it) : std::next(it);
  }
  const uint8_t added = in.take();
  if ((added & 1) != 0) files["add1.bin"] = random_bytes(in, added % 17);
  if ((added & 2) != 0) files["b/add2.bin"] = random_bytes(in, added % 5);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  for (const auto& [name, bytes] : files) {
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::filesystem::create_directories(path.parent_path(), error);
    write_input_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  return files;
}

// update [--add] [--delete] DIR: each name's last entry takes its file when
// that differs (as replace_file of any size; 1 to 3 bytes are moved; entries
// written in place may not share bytes); with --delete a name without its
// file loses every entry of it, with --add each file no entry names is
// added, in bytewise order, each with room.
inline planned_step update_folder(byte_source& in, const edit_model& model,
                                  const step_files& files) {
  planned_step step;
  step.after = model;
  const std::map<std::string, std::string> folder = edited_folder(in, model, files.folder);
  const uint8_t options = in.take();
  const bool add = (options & 1) != 0;
  const bool remove = (options & 2) != 0;
  step.words = {"update"};
  if (add) step.words.push_back("--add");
  if (remove) step.words.push_back("--delete");
  step.words.push_back(files.folder);
  std::map<std::string, std::size_t> last;
  for (std::size_t k = 0; k < model.entries.size(); ++k) last[model.entries[k].name] = k;
  step.in_place = model.image;
  uint64_t table_end = model.table_end();
  bool room = true;
  std::size_t updated = 0;
  for (std::size_t k = 0; k < model.entries.size(); ++k) {
    if (remove && folder.count(model.entries[k].name) == 0) {
      table_end -= 25 + model.entries[k].name.size();
      ++updated;
    }
  }
  for (const auto& [name, bytes] : folder) {
    if (!add || last.count(name) != 0) continue;
    table_end += 25 + name.size();
    room = room && table_has_room(model, table_end);
  }
  // The entries written in place, which may not share a byte.
  std::vector<std::pair<uint64_t, uint64_t>> in_place_ranges;
  for (std::size_t k = 0; k < model.entries.size(); ++k) {
    const model_entry& entry = model.entries[k];
    const auto file = folder.find(entry.name);
    if (file == folder.end() && remove) continue;
    if (file != folder.end() && last[entry.name] == k && file->second != model.entry_bytes(k)) {
      const std::string& bytes = file->second;
      const bool in_place = bytes.size() <= entry.size && (bytes.size() >= 4 || bytes.empty()) &&
                            entry.offset >= table_end;
      if (in_place) {
        step.if_stays.push_back({static_cast<int>(k), entry.offset, bytes});
        in_place_ranges.emplace_back(entry.offset, entry.size);
      }
      step.entries_after.push_back({entry.name, bytes, static_cast<int64_t>(entry.offset), true,
                                    static_cast<int>(k)});
      ++updated;
      continue;
    }
    step.entries_after.push_back({entry.name, model.entry_bytes(k), static_cast<int64_t>(entry.offset),
                                  false, static_cast<int>(k)});
  }
  for (const auto& [name, bytes] : folder) {
    if (!add || last.count(name) != 0) continue;
    step.entries_after.push_back({name, bytes, -1, true});
    ++updated;
  }
  std::sort(in_place_ranges.begin(), in_place_ranges.end());
  for (std::size_t k = 1; k < in_place_ranges.size(); ++k) {
    if (in_place_ranges[k - 1].first + in_place_ranges[k - 1].second > in_place_ranges[k].first) {
      room = false;  // "entries A and B share bytes"
    }
  }
  if (!room) {
    step.status = -1;
    step.entries_after.clear();
    return step;
  }
  step.layout = updated > 0;
  step.output_end = "updated " + std::to_string(updated) + " entries\n";
  return step;
}

}  // namespace steps

inline planned_step plan_step(byte_source& in, const edit_model& model, const step_files& files) {
  const uint8_t choice = in.take();
  // Once every entry is removed only these name none.
  if (model.entries.empty()) {
    if (choice % 3 == 0) return steps::add_file(in, model, files);
    return choice % 3 == 1 ? steps::restore_all(in, model) : steps::look(in, model);
  }
  switch (choice % 14) {
    case 13:
      return steps::update_folder(in, model, files);
    case 12:
      return steps::repack(in, model, files);
    case 9:
      return steps::add_file(in, model, files);
    case 10:
      return steps::remove_file(in, model);
    case 11:
      return steps::rename_file(in, model);
    case 0:
    case 1:
      return steps::write_value(in, model, false);
    case 2:
      return steps::write_value(in, model, true);
    case 3:
    case 4:
      return steps::apply_list(in, model, files);
    case 5:
      return steps::replace_file(in, model, files);
    case 6:
      return steps::restore_picked(in, model);
    case 7:
      return steps::restore_all(in, model);
    default:
      return steps::look(in, model);
  }
}

}  // namespace vkz::fuzzing

#endif  // VKZ_FUZZ_EDIT_STEPS_H_

// Fuzzes sequences of edits. From the input's bytes it builds a small archive
// (1 to 4 parts of a small part size; a few entries, some crossing parts,
// some overlapping, duplicates, empty ones) in a scratch folder, then runs a
// sequence of commands the bytes choose through the tool's command entry, in
// this process: write_uint, write_float, apply, replace_file, restore with
// patterns, restore, changes, extract_all. After every step the parts and
// backup.tmp must be what the model (fuzz/edit_model.h) says; at the end
// list_files, cat and extract_all must agree with it, and restore must give
// back every byte of the original parts. In some sequences one command runs
// with the failure seam failing, or ending the process as SIGKILL would (in
// a child), at a chosen call: each byte is then as before or as after, the
// backup as before or as after, and every changed byte is recorded.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/byte_source.h"
#include "fuzz/edit_model.h"
#include "fuzz/edit_steps.h"
#include "fuzz/in_process_tool.h"
#include "fuzz/reference_pattern.h"
#include "fuzz/scratch_files.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/injected_failures.h"

namespace {

using vkz::fuzzing::backup_records;
using vkz::fuzzing::byte_source;
using vkz::fuzzing::planned_step;
using vkz::fuzzing::byte_image;
using vkz::fuzzing::edit_model;
using vkz::fuzzing::model_entry;

std::filesystem::path archive_folder;  // the archive, and the tool's working directory
std::filesystem::path out_folder;      // where extract_all writes
vkz::fuzzing::step_files files;        // apply's list, replace_file's file
vkz::fuzzing::in_process_tool* tool = nullptr;

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  vkz::fuzzing::write_input_file(path, reinterpret_cast<const uint8_t*>(bytes.data()),
                                 bytes.size());
}

std::string part_file_name(uint64_t part) {
  return part == 0 ? "datafile.vkz" : "datafile.vkz" + std::to_string(part);
}

// ---- the archive a sequence starts from ----

const char* const name_pool[] = {"a.bin", "b/c.bin", "b/d.bin", "dup", "e f.dat", "-lead"};
constexpr std::size_t name_pool_size = sizeof name_pool / sizeof name_pool[0];

// Entries placed one after another past the table, with gaps, some at the
// offset of the one before (overlapping it).
std::vector<model_entry> choose_entries(byte_source& in, uint64_t* table_end) {
  std::vector<model_entry> entries(1 + in.take() % 6);
  uint64_t table_size = 0;
  for (model_entry& entry : entries) {
    const uint8_t choice = in.take();
    entry.name = name_pool[choice % name_pool_size];
    entry.stored = entry.name;
    if ((choice & 0x80) != 0) std::replace(entry.stored.begin(), entry.stored.end(), '/', '\\');
    const uint8_t length = in.take();
    entry.size = (length & 0x40) != 0 ? length % 8 : length % 72;
    table_size += vkz::testing::record_bytes(entry.stored, 0, 0).size();
  }
  *table_end = vkz::archive_header_size + table_size;
  uint64_t cursor = *table_end;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const uint8_t placement = in.take();
    if (k > 0 && placement % 8 == 7) {
      entries[k].offset = entries[k - 1].offset + placement / 64;
    } else {
      entries[k].offset = cursor + placement % 8;
    }
    cursor = std::max(cursor, entries[k].offset + entries[k].size);
  }
  return entries;
}

edit_model build_archive(byte_source& in) {
  edit_model model;
  uint64_t table_end = 0;
  model.entries = choose_entries(in, &table_end);
  uint64_t end = table_end;
  for (const model_entry& entry : model.entries) end = std::max(end, entry.offset + entry.size);
  const uint64_t part_sizes[] = {16, 32, 48, 64, 100, 4096};
  // The table lies in the main file, and the parts are at most four.
  model.part_size = std::max({part_sizes[in.take() % 6], table_end, (end + 3) / 4});
  std::string table;
  for (const model_entry& entry : model.entries) {
    table += vkz::testing::record_bytes(entry.stored, entry.offset, entry.size);
  }
  std::string bytes = vkz::testing::header_bytes(vkz::testing::valid_signature, model.part_size,
                                                 static_cast<uint32_t>(model.entries.size()),
                                                 static_cast<uint32_t>(table.size())) +
                      table;
  uint64_t seed = in.take() * 0x9E3779B97F4A7C15ull + 1;
  while (bytes.size() < end) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    bytes.push_back(static_cast<char>(seed >> 56));
  }
  model.original.assign(bytes.begin(), bytes.end());
  model.image = model.original;
  model.pristine = model.original;
  model.original_entries = model.entries;
  return model;
}

void write_parts(const edit_model& model) {
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(archive_folder, error)) {
    std::filesystem::remove_all(item.path(), error);
  }
  const std::string bytes(model.image.begin(), model.image.end());
  for (uint64_t part = 0; part * model.part_size < bytes.size(); ++part) {
    write_file(archive_folder / part_file_name(part),
               bytes.substr(part * model.part_size, model.part_size));
  }
}

// ---- what the archive holds now ----

struct archive_state {
  byte_image image;
  backup_records records;
};

// The parts as one byte space (each but the last of the part size), and
// backup.tmp's records, which must be a count and that many records in
// ascending offset order.
archive_state read_state(uint64_t part_size,
                         const std::filesystem::path& folder = archive_folder) {
  archive_state state;
  std::string last;
  for (uint64_t part = 0;; ++part) {
    const std::filesystem::path path = folder / part_file_name(part);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) break;
    if (part > 0 && last.size() != part_size) vkz::fuzzing::found_difference(__FILE__, __LINE__);
    last = file_bytes(path);
    state.image.insert(state.image.end(), last.begin(), last.end());
  }
  const std::string backup = file_bytes(folder / "backup.tmp");
  if (backup.empty()) return state;
  const auto number = [&](std::size_t at, int width) {
    uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(backup[at + k]);
    return value;
  };
  if (backup.size() < 4 || backup.size() != 4 + 12 * number(0, 4)) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  for (std::size_t at = 4; at < backup.size(); at += 12) {
    const uint64_t offset = number(at, 8);
    if (!state.records.empty() && state.records.rbegin()->first >= offset) vkz::fuzzing::found_difference(__FILE__, __LINE__);
    state.records[offset] = static_cast<uint32_t>(number(at + 8, 4));
  }
  return state;
}

// Only the archive's files are left in its folder once a run is over.
void check_no_leftovers(const edit_model& model) {
  std::error_code error;
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(archive_folder, error)) {
    const std::string name = item.path().filename().string();
    if (name != "backup.tmp" && !name.starts_with("datafile.vkz")) vkz::fuzzing::found_difference(__FILE__, __LINE__);
    ++files;
  }
  const uint64_t parts = (model.image.size() + model.part_size - 1) / model.part_size;
  if (parts == 0) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  if (files != parts && files != parts + 1) vkz::fuzzing::found_difference(__FILE__, __LINE__);
}


// With VKZ_FUZZ_TRACE set, every step is shown on standard error: to read
// what an input that fails does.
void trace(const std::vector<std::string>& words, const vkz::fuzzing::tool_result& result,
           const planned_step* step) {
  static const bool tracing = std::getenv("VKZ_FUZZ_TRACE") != nullptr;
  if (!tracing) return;
  std::string line = "$";
  for (const std::string& word : words) line += " '" + word + "'";
  if (words.front() == "apply") line += "\n" + file_bytes(words.back());
  std::fprintf(stderr, "%s\n-> %d (expected %d)\n%s%s", line.c_str(), result.status,
               step != nullptr ? step->status : 0, result.output.c_str(), result.errors.c_str());
  if (step != nullptr && !step->output_end.empty()) {
    std::fprintf(stderr, "(expected output %s: %s)\n", step->output_exact ? "exactly" : "ending",
                 step->output_end.c_str());
  }
}

vkz::fuzzing::tool_result traced_run(const std::vector<std::string>& words) {
  vkz::fuzzing::tool_result result = tool->run(words);
  trace(words, result, nullptr);
  return result;
}

// list_files, cat and extract_all as the model has the entries: in table
// order; the first entry of the name of entry `chosen` (the names take turns,
// each cat a run of its own); each path holding the last entry written there.
void check_views(const edit_model& model, std::size_t chosen) {
  std::string names;
  for (const model_entry& entry : model.entries) names += entry.name + "\n";
  const vkz::fuzzing::tool_result listed = traced_run({"list_files"});
  if (listed.status != 0 || listed.output != names) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  if (!model.entries.empty()) {
    const std::string& name = model.entries[chosen % model.entries.size()].name;
    const vkz::fuzzing::tool_result cat = traced_run({"cat", "--", name});
    if (cat.status != 0 ||
        cat.output != model.entry_bytes(static_cast<std::size_t>(model.find(name)))) {
      vkz::fuzzing::found_difference(__FILE__, __LINE__);
    }
  }
  std::map<std::string, std::size_t> last;
  for (std::size_t k = 0; k < model.entries.size(); ++k) last[model.entries[k].name] = k;
  std::error_code error;
  std::filesystem::remove_all(out_folder, error);
  const vkz::fuzzing::tool_result extracted =
      traced_run({"extract_all", "-q", "-j1", out_folder.string()});
  if (extracted.status != 0 || !extracted.output.empty()) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  for (const auto& [name, k] : last) {
    if (file_bytes(out_folder / name) != model.entry_bytes(k)) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
  std::filesystem::remove_all(out_folder, error);
}

// ---- running a step ----

enum class seam { none, fail, kill };


vkz::fuzzing::tool_result run_step(const std::vector<std::string>& words, seam how, int call,
                                   bool* fired) {
  *fired = false;
  if (how == seam::none) return tool->run(words);
  const std::string plan = "any:" + std::to_string(call) + (how == seam::kill ? ":kill" : "");
  if (how == seam::fail) {
    vkz::testing::set_failure_plan(plan);
    vkz::fuzzing::tool_result result = tool->run(words);
    *fired = vkz::testing::failed_seam_calls() > 0;
    vkz::testing::set_failure_plan("");
    return result;
  }
  const pid_t child = fork();
  if (child < 0) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  if (child == 0) {
    vkz::testing::set_failure_plan(plan);
    _exit(tool->run(words).status & 0xFF);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  *fired = WIFSIGNALED(status);
  return tool->printed_by_child(WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status))
                                                  : -1);
}

// One restore takes back every record, a record past the parts aside
// (it is left, and the parts' bytes are checked by the caller). Returns the
// records left.
backup_records restore_everything(uint64_t part_size) {
  const vkz::fuzzing::tool_result restored = traced_run({"restore", "-q"});
  if (restored.status != 0) {
    const backup_records left = read_state(part_size).records;
    for (const auto& [offset, value] : left) {
      // Only a record past every part may stay: it is no byte of the archive.
      if (offset + 4 <= read_state(part_size).image.size()) {
        vkz::fuzzing::found_difference(__FILE__, __LINE__);
      }
    }
    return left;
  }
  return {};
}

// The parts, from their first byte, are `bytes` again, and what the backup
// still holds lies past them.
void check_given_back(const byte_image& bytes, uint64_t part_size) {
  const backup_records left = restore_everything(part_size);
  const archive_state state = read_state(part_size);
  if (state.image.size() < bytes.size() ||
      !std::equal(bytes.begin(), bytes.end(), state.image.begin())) {
    vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
  for (const auto& [offset, value] : left) {
    if (offset < bytes.size()) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
}

// After a run that failed part way or was ended: no record changed, each
// new one holds its window's pristine bytes, and every byte that changed is
// recorded. Then restore must give back the archive as the sequence began,
// from which the model starts again.
void recover_interrupted(edit_model& model) {
  const archive_state state = read_state(model.part_size);
  for (const auto& [offset, value] : state.records) {
    const auto kept = model.records.find(offset);
    if (kept != model.records.end() ? kept->second != value
                                    : !vkz::fuzzing::holds_pristine(model.pristine, offset, value)) {
      vkz::fuzzing::found_difference(__FILE__, __LINE__);
    }
  }
  if (!vkz::fuzzing::restorable(model.pristine, state.image, state.records)) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  check_given_back(model.original, model.part_size);
  const archive_state restored = read_state(model.part_size);
  model.image = restored.image;
  model.pristine = restored.image;
  model.records = restored.records;
  model.entries = model.original_entries;
  // What restore left, past the original bytes, it would still put back.
  for (const auto& [offset, value] : model.records) {
    for (uint64_t k = 0; k < 4 && offset + k < model.pristine.size(); ++k) {
      model.pristine[offset + k] = static_cast<unsigned char>(value >> (8 * k));
    }
  }
}

// After a step that may change the table's layout: the entries are those
// the step names, in order, each holding its bytes where the table now puts
// it (its own, or those it had where it was, after the step's writes in
// place); the records of before stay, the new ones hold pristine bytes,
// every byte that changed is recorded. The model then takes the archive's
// layout.
void check_layout_step(const planned_step& step, edit_model& model) {
  const archive_state state = read_state(model.part_size);
  std::vector<model_entry> entries;
  if (!vkz::fuzzing::parse_table(state.image, &entries) || entries.size() != step.entries_after.size()) {
    vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
  const auto at = [](const byte_image& image, uint64_t offset, uint64_t size) {
    return std::string(image.begin() + static_cast<std::ptrdiff_t>(offset),
                       image.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  // A replacement in place is written where its entry stays, and where an
  // entry a later line removed lay past the table.
  byte_image image = step.in_place;
  uint64_t table_end = 24;
  for (int k = 3; k >= 0; --k) table_end += uint64_t{state.image[20 + k]} << (8 * k);
  for (const planned_step::placed_if_stays& placed : step.if_stays) {
    bool written = true;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (step.entries_after[k].id == placed.id) written = entries[k].offset == placed.offset;
    }
    if (!written || placed.offset < table_end) continue;
    std::copy(placed.bytes.begin(), placed.bytes.end(),
              image.begin() + static_cast<std::ptrdiff_t>(placed.offset));
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const model_entry& got = entries[k];
    const vkz::fuzzing::expected_entry& want = step.entries_after[k];
    if (got.name != want.name || got.size != want.bytes.size() ||
        got.offset + got.size > state.image.size()) {
      vkz::fuzzing::found_difference(__FILE__, __LINE__);
    }
    const std::string expected =
        want.fixed ? want.bytes
                   : at(image, static_cast<uint64_t>(want.old_offset), want.bytes.size());
    if (at(state.image, got.offset, got.size) != expected) {
      vkz::fuzzing::found_difference(__FILE__, __LINE__);
    }
  }
  for (const auto& [offset, value] : model.records) {
    const auto kept = state.records.find(offset);
    if (kept == state.records.end() || kept->second != value) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
  for (const auto& [offset, value] : state.records) {
    if (model.records.count(offset) == 0 &&
        !vkz::fuzzing::holds_pristine(model.pristine, offset, value)) {
      vkz::fuzzing::found_difference(__FILE__, __LINE__);
    }
  }
  if (!vkz::fuzzing::restorable(model.pristine, state.image, state.records)) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  // The new bytes are pristine as they are, but where a record covers them
  // (the table grew over the main file's end): restore puts that back.
  const std::size_t old_size = model.pristine.size();
  model.pristine.insert(model.pristine.end(),
                        state.image.begin() + static_cast<std::ptrdiff_t>(old_size),
                        state.image.end());
  for (const auto& [offset, value] : state.records) {
    for (uint64_t k = 0; k < 4; ++k) {
      if (offset + k >= old_size && offset + k < model.pristine.size()) {
        model.pristine[offset + k] = static_cast<unsigned char>(value >> (8 * k));
      }
    }
  }
  model.image = state.image;
  model.entries = entries;
  model.records = state.records;
}

void check_model(const edit_model& model) {
  const archive_state state = read_state(model.part_size);
  if (state.image != model.image || state.records != model.records) vkz::fuzzing::found_difference(__FILE__, __LINE__);
}

// The copy repack wrote: the same records, names as stored, in order, each
// entry with its bytes; the part size the archive's.
void check_repacked(const edit_model& model, const std::string& folder) {
  const archive_state copy = read_state(model.part_size, folder);
  std::vector<model_entry> entries;
  if (!copy.records.empty() || !vkz::fuzzing::parse_table(copy.image, &entries) ||
      entries.size() != model.entries.size()) {
    vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const model_entry& got = entries[k];
    if (got.stored != model.entries[k].stored || got.size != model.entries[k].size ||
        got.offset + got.size > copy.image.size() ||
        std::string(copy.image.begin() + static_cast<std::ptrdiff_t>(got.offset),
                    copy.image.begin() + static_cast<std::ptrdiff_t>(got.offset + got.size)) !=
            model.entry_bytes(k)) {
      vkz::fuzzing::found_difference(__FILE__, __LINE__);
    }
  }
}

// The archive as a step leaves it.
void settle(const planned_step& step, edit_model& model) {
  if (!step.repacked.empty() && step.status == 0) check_repacked(model, step.repacked);
  if (step.layout && step.status == 0) {
    check_layout_step(step, model);
    return;
  }
  check_model(step.after);
  model = step.after;
}

// Runs `step` against `model`, with the failure seam as `how` says.
void take_step(const planned_step& step, edit_model& model, seam how, int call,
               bool* interrupted) {
  bool fired = false;
  const vkz::fuzzing::tool_result result = run_step(step.words, how, call, &fired);
  trace(step.words, result, &step);
  if (how != seam::none && std::getenv("VKZ_FUZZ_TRACE") != nullptr) {
    std::fprintf(stderr, "(%s at call %d, %s)\n", how == seam::kill ? "killed" : "failed", call,
                 fired ? "fired" : "not reached");
  }
  if (fired) {
    // A call that failed or ended the run may leave a temporary file of
    // its own (a removal that failed, or none made), which the next patch
    // run removes.
    *interrupted = true;
    // A run that says it succeeded did all of its work.
    if (how == seam::fail && result.status == 0) {
      if (step.status != 0) vkz::fuzzing::found_difference(__FILE__, __LINE__);
      settle(step, model);
      return;
    }
    recover_interrupted(model);
    return;
  }
  if (result.status != step.status) vkz::fuzzing::found_difference(__FILE__, __LINE__);
  if (step.output_exact ? result.output != step.output_end
                        : !result.output.ends_with(step.output_end)) {
    vkz::fuzzing::found_difference(__FILE__, __LINE__);
  }
  settle(step, model);
  if (step.check_views) check_views(model, step.words.size() + model.records.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path scratch = vkz::fuzzing::make_scratch_directory("vkz_fuzz_edits_");
  archive_folder = scratch / "archive";
  out_folder = scratch / "out";
  files.list = (scratch / "list.txt").string();
  files.input = (scratch / "input.bin").string();
  files.repacked = (scratch / "repacked").string();
  files.folder = (scratch / "work").string();
  std::error_code error;
  std::filesystem::create_directories(archive_folder, error);
  std::filesystem::current_path(archive_folder, error);
  if (error) return 1;
  tool = new vkz::fuzzing::in_process_tool();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  byte_source in(data, size);
  edit_model model = build_archive(in);
  write_parts(model);
  // One step of some sequences runs with the seam failing or ending it.
  const uint8_t fault = in.take();
  const int faulty_step = (fault & 7) == 0 ? (fault >> 3) % 8 : -1;
  const seam how = (fault & 0x80) != 0 ? seam::kill : seam::fail;
  const int call = 1 + in.take() % 32;
  bool interrupted = false;
  for (int number = 0; number < 10 && !in.empty(); ++number) {
    const planned_step step = plan_step(in, model, files);
    take_step(step, model, number == faulty_step ? how : seam::none, call, &interrupted);
  }
  if (!interrupted) check_no_leftovers(model);
  check_views(model, size);
  // Every byte of the original parts comes back; parts may have grown.
  check_given_back(model.original, model.part_size);
  return 0;
}

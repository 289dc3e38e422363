// Fuzzes the archive reader and the commands that read. The input's first two
// bytes give a split point; the bytes before it become "datafile.vkz" and the
// rest "datafile.vkz1", so that both one-part and two-part archives are
// tried. Each input is opened with the indexed table and with the streamed
// one, which must give the same answers (names, offsets, sizes, lookups,
// reads, copies); on what opens, the tool's list_files (plain, -l, -0, with
// patterns), info, cat and extract_all run through its command entry and
// must agree with the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/checked_add.h"
#include "fuzz/in_process_tool.h"
#include "fuzz/reference_pattern.h"
#include "fuzz/scratch_files.h"
#include "tool/extract/entry_path.h"

namespace {

std::filesystem::path scratch;      // holds the archive folder and the copy file
std::filesystem::path copy_path;    // where copy_range writes
vkz::fuzzing::in_process_tool* tool = nullptr;

struct listed_entry {
  std::string name;  // '/' between folders
  uint64_t offset = 0;
  uint64_t size = 0;
  bool operator==(const listed_entry&) const = default;
};

// Entries larger than this cannot be whole in these small inputs; only their
// first bytes are read.
constexpr uint64_t buffer_limit = 1u << 16;

std::vector<listed_entry> walk(const vkz::archive& arch) {
  std::vector<listed_entry> entries;
  if (!arch.for_each_entry([&](const vkz::archive::entry_view& entry) {
        if (entry.index != static_cast<int32_t>(entries.size())) std::abort();
        entries.push_back({std::string(entry.name), entry.offset, entry.size});
        return true;
      })) {
    std::abort();
  }
  std::size_t at = 0;
  if (!arch.for_each_stored_entry([&](const vkz::archive::stored_entry_view& entry) {
        std::string shown(entry.name);
        vkz::show_stored_separators(shown.data(), shown.size());
        if (at >= entries.size() || shown != entries[at].name ||
            entry.offset != entries[at].offset || entry.size != entries[at].size) {
          std::abort();
        }
        ++at;
        return true;
      }) ||
      at != entries.size()) {
    std::abort();
  }
  return entries;
}

std::vector<unsigned char> read_bytes(const vkz::archive& arch, uint64_t offset, uint64_t size,
                                      bool* read) {
  std::vector<unsigned char> buffer(size <= buffer_limit ? size : buffer_limit);
  *read = arch.read_absolute(offset, buffer);
  return buffer;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes copy_range appends to a new file, or why it could not.
std::string copied(const vkz::archive& arch, uint64_t offset, uint64_t size,
                   vkz::archive::copy_result* result) {
  std::error_code error;
  std::filesystem::remove(copy_path, error);
  vkz::file out = vkz::file::create_new(copy_path.string());
  if (!out.is_open()) std::abort();
  std::vector<unsigned char> buffer;
  *result = arch.copy_range(offset, size, out, buffer);
  out.close();
  return file_bytes(copy_path);
}

// The indexed and the streamed reader agree on every entry, its lookup, its
// bytes and its copy.
void compare_readers(const vkz::archive& indexed, const vkz::archive& streamed,
                     const std::vector<listed_entry>& entries) {
  const auto count = static_cast<int32_t>(entries.size());
  if (indexed.entry_count() != count || streamed.entry_count() != count) std::abort();
  for (int32_t index = 0; index < count; ++index) {
    const listed_entry& entry = entries[index];
    if (indexed.entry_name(index) != entry.name || indexed.entry_offset(index) != entry.offset ||
        indexed.entry_size(index) != entry.size) {
      std::abort();
    }
    int32_t first = 0;
    while (entries[first].name != entry.name) ++first;
    if (indexed.find_entry(entry.name.c_str()) != first ||
        streamed.find_entry(entry.name.c_str()) != first) {
      std::abort();
    }
    // The streamed table knows the entry it found last.
    if (streamed.entry_name(first) != entries[first].name ||
        streamed.entry_offset(first) != entries[first].offset ||
        streamed.entry_size(first) != entries[first].size) {
      std::abort();
    }
    const bool available = indexed.entry_available(index);
    if (streamed.entry_available(first) != indexed.entry_available(first)) std::abort();
    bool read = false;
    bool read_streamed = false;
    const std::vector<unsigned char> bytes = read_bytes(indexed, entry.offset, entry.size, &read);
    if (read_bytes(streamed, entry.offset, entry.size, &read_streamed) != bytes && read) {
      std::abort();
    }
    if (read != read_streamed) std::abort();
    // A whole entry that reads is available, and an available one reads.
    if (entry.size <= buffer_limit && read != available) std::abort();
    if (!bytes.empty() && !vkz::add_overflows(entry.offset, entry.size / 2)) {
      unsigned char middle = 0;
      (void)indexed.read_absolute(entry.offset + entry.size / 2, std::span(&middle, 1));
    }
    if (!available || entry.size > buffer_limit) continue;
    vkz::archive::copy_result result{};
    const std::string copy = copied(indexed, entry.offset, entry.size, &result);
    if (result != vkz::archive::copy_result::copied ||
        copy != std::string(bytes.begin(), bytes.end()) ||
        copied(streamed, entry.offset, entry.size, &result) != copy) {
      std::abort();
    }
  }
  for (const char* name : {"", "a", "a/b", "x"}) {
    if (indexed.find_entry(name) != streamed.find_entry(name)) std::abort();
  }
}

std::string listing(const std::vector<listed_entry>& entries, const vkz::archive& arch,
                    bool placement, char line_end) {
  std::string text;
  for (const listed_entry& entry : entries) {
    if (placement) {
      vkz::archive::part_piece first{0, entry.offset, 0, 0};
      if (arch.part_size() != 0) first = arch.locate(entry.offset);
      text += std::to_string(entry.size) + " " + arch.part_name(first.part) + " " +
              std::to_string(first.in_part) + " ";
    }
    text += entry.name + line_end;
  }
  return text;
}

// A pattern made from the entries: a name's leading folder or its start with
// a star, so that some entries are picked and some not.
std::string pattern_from(const std::vector<listed_entry>& entries, std::size_t which,
                         bool star) {
  if (entries.empty()) return "*";
  const std::string& name = entries[which % entries.size()].name;
  const std::size_t slash = name.find('/');
  std::string pattern = name.substr(0, slash == std::string::npos ? 2 : slash);
  if (star) pattern += "*";
  // The reference takes exponential time on many stars.
  std::string tame;
  for (const char c : pattern) {
    if (c != '*' || tame.empty() || tame.back() != '*') tame.push_back(c);
  }
  return tame.size() > 24 ? tame.substr(0, 24) : tame;
}

void check_listings(const std::vector<listed_entry>& entries, const vkz::archive& arch) {
  const vkz::fuzzing::tool_result plain = tool->run({"list_files"});
  if (plain.status != 0 || plain.output != listing(entries, arch, false, '\n')) std::abort();
  const vkz::fuzzing::tool_result nul = tool->run({"list_files", "-0"});
  if (nul.status != 0 || nul.output != listing(entries, arch, false, '\0')) std::abort();
  const vkz::fuzzing::tool_result placed = tool->run({"list_files", "-l"});
  if (placed.status != 0 || placed.output != listing(entries, arch, true, '\n')) std::abort();

  const std::vector<std::string> includes = {pattern_from(entries, 0, true),
                                             pattern_from(entries, 1, false)};
  const std::vector<std::string> excludes = {pattern_from(entries, 2, false)};
  std::vector<listed_entry> picked;
  std::vector<bool> include_used(includes.size());
  for (const listed_entry& entry : entries) {
    for (std::size_t k = 0; k < includes.size(); ++k) {
      if (vkz::fuzzing::reference_selects(includes[k], entry.name)) include_used[k] = true;
    }
    if (vkz::fuzzing::reference_selection(includes, excludes, entry.name)) picked.push_back(entry);
  }
  std::string expected = listing(picked, arch, false, '\n');
  bool all_used = true;
  for (std::size_t k = 0; k < includes.size(); ++k) {
    if (include_used[k]) continue;
    expected += vkz::fuzzing::unmatched_include_lines(includes[k]);
    all_used = false;
  }
  const vkz::fuzzing::tool_result selected = tool->run(
      {"list_files", "-i", includes[0], "-x", excludes[0], "--include=" + includes[1]});
  if (selected.status != (all_used ? 0 : -1) || selected.output != expected) std::abort();
}

// extract_all into "out": when it succeeds, each path holds the bytes of the
// last entry written there.
void check_extraction(const std::vector<listed_entry>& entries, const vkz::archive& arch,
                      bool several_workers) {
  std::error_code error;
  std::filesystem::remove_all("out", error);
  const vkz::fuzzing::tool_result run =
      tool->run({"extract_all", "-q", several_workers ? "-j3" : "-j1", "out"});
  if (run.status == 0) {
    std::map<std::string, std::size_t> last;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      last[(std::filesystem::path("out") / entries[k].name).lexically_normal().string()] = k;
    }
    for (const auto& [path, k] : last) {
      if (entries[k].size > buffer_limit) continue;
      bool read = false;
      const std::vector<unsigned char> bytes =
          read_bytes(arch, entries[k].offset, entries[k].size, &read);
      if (!read || file_bytes(path) != std::string(bytes.begin(), bytes.end())) std::abort();
    }
  }
  std::filesystem::remove_all("out", error);
}

void check_commands(const std::vector<listed_entry>& entries, const vkz::archive& arch,
                    uint8_t choice) {
  check_listings(entries, arch);
  if (tool->run({"info"}).status != 0) std::abort();
  if (!entries.empty()) {
    const listed_entry& entry = entries[choice % entries.size()];
    const int32_t first = arch.find_entry(entry.name.c_str());
    const vkz::fuzzing::tool_result cat = tool->run({"cat", "--", entry.name});
    bool read = false;
    const std::vector<unsigned char> bytes =
        read_bytes(arch, arch.entry_offset(first), arch.entry_size(first), &read);
    if (arch.entry_available(first) && arch.entry_size(first) <= buffer_limit &&
        (cat.status != 0 || cat.output != std::string(bytes.begin(), bytes.end()))) {
      std::abort();
    }
  }
  check_extraction(entries, arch, (choice & 0x80) != 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scratch = vkz::fuzzing::make_scratch_directory("vkz_fuzz_archive_");
  copy_path = scratch / "copy.bin";
  std::error_code error;
  std::filesystem::create_directories(scratch / "archive", error);
  std::filesystem::current_path(scratch / "archive", error);
  if (error) return 1;
  tool = new vkz::fuzzing::in_process_tool();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t split = (static_cast<std::size_t>(data[0]) | (data[1] << 8)) % (size - 1);
  const uint8_t choice = data[0] ^ data[size - 1];
  data += 2;
  size -= 2;
  vkz::fuzzing::write_input_file("datafile.vkz", data, split);
  std::error_code error;
  std::filesystem::remove("datafile.vkz1", error);
  if (split < size) vkz::fuzzing::write_input_file("datafile.vkz1", data + split, size - split);

  vkz::archive indexed;
  vkz::archive streamed;
  vkz::buffer_sink indexed_messages;
  vkz::buffer_sink streamed_messages;
  const bool opened = indexed.open("datafile.vkz", indexed_messages);
  if (streamed.open("datafile.vkz", streamed_messages, vkz::archive::table_use::streamed) !=
          opened ||
      streamed_messages.text() != indexed_messages.text()) {
    std::abort();
  }
  if (!opened) {
    // A listing fails as the reader did.
    const vkz::fuzzing::tool_result listed = tool->run({"list_files"});
    if (listed.status != -1 || listed.output != indexed_messages.text()) std::abort();
    return 0;
  }
  const std::vector<listed_entry> entries = walk(indexed);
  if (walk(streamed) != entries) std::abort();
  if (indexed.entry_name(-1) != nullptr || streamed.entry_name(-1) != nullptr ||
      indexed.entry_name(static_cast<int32_t>(entries.size())) != nullptr) {
    std::abort();
  }
  compare_readers(indexed, streamed, entries);
  streamed.close();
  check_commands(entries, indexed, choice);
  indexed.close();
  return 0;
}

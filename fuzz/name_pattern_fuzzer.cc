// Fuzzes the pattern matcher and the selection against a plain backtracking
// matcher written straight from the rules (fuzz/reference_pattern.h). The
// input's first byte gives how many includes and excludes follow; then come
// the patterns and the entry names, each ended by a zero byte. Every pattern
// must select the names the reference selects; the selection of the includes
// and excludes together must pick what the reference picks and name the
// includes that picked nothing; and list_files with those options, run
// through the tool's command entry on an archive of those names, must print
// the picked names in order and "no entry matches" once for each of those
// includes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/in_process_tool.h"
#include "fuzz/reference_pattern.h"
#include "fuzz/scratch_files.h"
#include "tests/support/fixture_writer.h"
#include "tool/select/name_pattern.h"

namespace {

std::filesystem::path work_directory;
vkz::fuzzing::in_process_tool* tool = nullptr;

std::vector<std::string> split_at_zero(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::string shown(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

void check_listing(const std::vector<std::string>& includes,
                   const std::vector<std::string>& excludes,
                   const std::vector<std::string>& names, const std::string& expected,
                   bool all_matched) {
  vkz::testing::fixture_archive spec;
  spec.part_size = 4096;
  for (const std::string& name : names) spec.entries.emplace_back(name, "x");
  if (!vkz::testing::write_archive(spec, work_directory)) std::abort();
  std::vector<std::string> words = {"list_files"};
  for (const std::string& include : includes) words.insert(words.end(), {"-i", include});
  for (const std::string& exclude : excludes) words.push_back("--exclude=" + exclude);
  const vkz::fuzzing::tool_result listed = tool->run(words);
  if (listed.status != (all_matched ? 0 : -1) || listed.output != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  work_directory = vkz::fuzzing::make_scratch_directory("vkz_fuzz_pattern_");
  std::error_code error;
  std::filesystem::current_path(work_directory, error);
  if (error) return 1;
  tool = new vkz::fuzzing::in_process_tool();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The reference takes exponential time on many stars: short inputs only.
  if (size < 2 || size > 96) return 0;
  const std::size_t include_count = data[0] & 3;
  const std::size_t exclude_count = (data[0] >> 2) & 3;
  std::vector<std::string> pieces =
      split_at_zero(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const std::size_t pattern_count = include_count + exclude_count;
  if (pieces.size() <= pattern_count) return 0;
  for (std::size_t k = 0; k < pattern_count; ++k) {
    if (pieces[k].size() > 24) return 0;
    // A pattern that starts with '-' would be taken for an option.
    if (!pieces[k].empty() && pieces[k][0] == '-') pieces[k][0] = '_';
  }
  const std::vector<std::string> includes(pieces.begin(), pieces.begin() + include_count);
  const std::vector<std::string> excludes(pieces.begin() + include_count,
                                          pieces.begin() + pattern_count);
  const std::vector<std::string> names(pieces.begin() + pattern_count, pieces.end());

  for (std::size_t k = 0; k < pattern_count; ++k) {
    const vkz::name_pattern pattern(pieces[k]);
    for (const std::string& name : names) {
      if (pattern.selects(shown(name)) != vkz::fuzzing::reference_selects(pieces[k], shown(name))) {
        std::abort();
      }
    }
  }

  vkz::name_selection selection(includes, excludes);
  std::vector<bool> include_matched(includes.size());
  std::string expected;
  for (const std::string& name : names) {
    for (std::size_t k = 0; k < includes.size(); ++k) {
      if (vkz::fuzzing::reference_selects(includes[k], shown(name))) include_matched[k] = true;
    }
    const bool picked = vkz::fuzzing::reference_selection(includes, excludes, shown(name));
    if (selection.selects(shown(name)) != picked) std::abort();
    if (picked) expected += shown(name) + "\n";
  }
  std::vector<std::string> unmatched;
  for (std::size_t k = 0; k < includes.size(); ++k) {
    if (include_matched[k]) continue;
    unmatched.push_back(includes[k]);
    expected += vkz::fuzzing::unmatched_include_lines(includes[k]);
  }
  if (selection.unmatched_includes() != unmatched) std::abort();
  check_listing(includes, excludes, names, expected, unmatched.empty());
  return 0;
}

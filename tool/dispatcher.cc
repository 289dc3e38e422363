#include <cstdio>
#include <cstring>

#include "archive/format.h"
#include "tool/commands.h"
#include "tool/tool.h"

namespace vkz {
namespace {

struct command {
  const char* word;
  command_function run;
};

// Looked up in this order, by exact, case-sensitive comparison.
constexpr command commands[] = {
    {"list_files", list_files},
    {"extract_file", extract_file},
    {"extract_all", extract_all},
    {"write_float", write_float},
    {"write_uint", write_uint},
    {"restore", restore},
};

void print_usage() {
  std::printf("vkz_tool list_files\n");
  std::printf("\n");
  std::printf("vkz_tool extract_file\n");
  std::printf("vkz_tool extract_file output_path\n");
  std::printf("\n");
  std::printf("vkz_tool extract_all\n");
  std::printf("vkz_tool extract_all output_path\n");
  std::printf("\n");
  std::printf("vkz_tool write_float filename offset value\n");
  std::printf("vkz_tool write_float filename offset value count\n");
  std::printf("\n");
  std::printf("vkz_tool write_uint filename offset value\n");
  std::printf("vkz_tool write_uint filename offset value count\n");
  std::printf("\n");
  std::printf("vkz_tool restore\n");
}

const command* find_command(const char* word) {
  for (const command& candidate : commands) {
    if (std::strcmp(candidate.word, word) == 0) return &candidate;
  }
  return nullptr;
}

}  // namespace

int run_tool(int argc, const char* const* argv) {
  // An unknown word is a usage error like a missing one: a typo must not
  // pass for a successful run.
  const command* chosen = argc > 1 ? find_command(argv[1]) : nullptr;
  if (chosen == nullptr) {
    print_usage();
    return -1;
  }
  tool_state state;
  if (!state.arch.open(archive_main_file_name)) return -1;
  // The commands that change the archive lock it, load the backup and save
  // it themselves; the others never touch it.
  return chosen->run(state, argc, argv);
}

}  // namespace vkz

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "archive/archive_lock.h"
#include "archive/format.h"
#include "base/messages.h"
#include "base/platform.h"
#include "base/signal_dispositions.h"
#include "base/temporary_files.h"
#include "tool/command_table.h"
#include "tool/commands.h"
#include "tool/tool.h"

namespace vkz {
namespace {

// Looked up in this order, by exact, case-sensitive comparison. The rows
// marked for the usage text make it, in this order, a blank line between
// commands.
constexpr command_row commands[] = {
    {"list_files", {"vkz_tool list_files"}, "prints the name of every entry, one a line",
     list_files, true, archive_access::reads,
     archive::table_use::streamed},
    {"extract_file", {"vkz_tool extract_file", "vkz_tool extract_file output_path"},
     "writes the entry named filename under its base name into output_path, or here",
     extract_file, true, archive_access::reads,
     archive::table_use::streamed},
    {"extract_all", {"vkz_tool extract_all", "vkz_tool extract_all output_path"},
     "writes every entry under its full name into output_path, or here", extract_all,
     true, archive_access::reads,
     archive::table_use::indexed},
    {"write_float",
     {"vkz_tool write_float filename offset value", "vkz_tool write_float filename offset value count"},
     "writes count (default 1) 32-bit floats from offset on in entry filename; the old values "
     "go to backup.tmp",
     write_float, true, archive_access::changes,
     archive::table_use::indexed},
    {"write_uint",
     {"vkz_tool write_uint filename offset value", "vkz_tool write_uint filename offset value count"},
     "the same with 32-bit integers", write_uint, true,
     archive_access::changes,
     archive::table_use::indexed},
    {"restore", {"vkz_tool restore"}, "writes back every value the tool ever replaced, and forgets them",
     restore, true, archive_access::changes,
     archive::table_use::indexed},
    {"read_float", {"vkz_tool read_float filename offset", "vkz_tool read_float filename offset count"},
     "prints count (default 1) 32-bit floats from offset on in entry filename", read_float, false,
     archive_access::reads,
     archive::table_use::streamed},
    {"read_uint", {"vkz_tool read_uint filename offset", "vkz_tool read_uint filename offset count"},
     "the same as unsigned 32-bit integers", read_uint, false,
     archive_access::reads,
     archive::table_use::streamed},
    {"apply", {"vkz_tool apply patch_list"},
     "applies a patch list (a file, or - for standard input) as one step; see README.md", apply,
     false, archive_access::changes,
     archive::table_use::indexed},
    {"info", {"vkz_tool info"},
     "prints the parts and their sizes, the number and bytes of entries, and what backup.tmp holds",
     info, false, archive_access::reads,
     archive::table_use::indexed},
    {"cat", {"vkz_tool cat filename"},
     "writes the bytes of entry filename to standard output, its messages to standard error", cat,
     false, archive_access::reads, archive::table_use::streamed},
    {"replace_file", {"vkz_tool replace_file filename file"},
     "puts file (or - for standard input), an edited copy of entry filename, in its place; the "
     "values it changes go to backup.tmp",
     replace_file, false, archive_access::changes,
     archive::table_use::indexed},
};

void print_usage(message_sink& out) {
  bool first = true;
  for (const command_row& row : commands) {
    if (!row.in_usage_text) continue;
    if (!first) out << '\n';
    first = false;
    print_command_usage(row, out);
  }
}

void print_help(message_sink& out) {
  out.format(
      "vkz_tool %s: lists, extracts and patches the split archive datafile.vkz, datafile.vkz1 ...\n"
      "in the current directory.\n\nCommands:\n",
      VKZ_VERSION);
  for (const command_row& row : commands) {
    for (const char* line : row.usage) {
      if (line != nullptr) out << "  " << line << '\n';
    }
    out << "      " << row.description << '\n';
  }
  out << "  vkz_tool --help | -h\n      prints this text\n"
         "  vkz_tool --version\n      prints the version\n";
}

const command_row* find_command(const char* word) {
  for (const command_row& candidate : commands) {
    if (std::strcmp(candidate.word, word) == 0) return &candidate;
  }
  return nullptr;
}

// An allocation that fails ends the run with a message, never an abort; the
// run's temporary files go with it.
// The run's standard output, for the one message that cannot be handed down.
output_sink* run_output = nullptr;

void out_of_memory() {
  remove_registered_temporary_files();
  if (run_output != nullptr) {
    *run_output << "out of memory\n";
    run_output->flush();
  }
  std::fflush(stdout);
  std::_Exit(255);
}

// Whatever a command printed must have reached standard output: a full disk
// or a closed output fails the run, as it fails every standard tool. The
// reason given is that of the first write that failed.
int finish_output(output_sink& out, int status) {
  out.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && std::ferror(stdout) == 0 && output_sink::first_failure() == 0) return status;
  int reason = output_sink::first_failure();
  if (reason == 0) reason = errno != 0 ? errno : EIO;
  // A reader that stopped early ("| head -1") ends a reading run quietly.
  if (reason == EPIPE && !broken_pipe_reported()) return -1;
  std::fprintf(stderr, "vkz_tool: write error: %s\n", std::strerror(reason));
  return -1;
}

}  // namespace

void print_command_usage(const command_row& row, message_sink& out) {
  for (const char* line : row.usage) {
    if (line != nullptr) out << line << '\n';
  }
}

void print_command_usage(const char* word, message_sink& out) {
  const command_row* row = find_command(word);
  if (row != nullptr) print_command_usage(*row, out);
}

namespace {

// One run, its every message to `out`.
int run_command(int argc, const char* const* argv, output_sink& out) {
  std::set_new_handler(out_of_memory);
  remove_temporary_files_on_interrupt();
  // A file-size limit fails a write as a full disk does: with a message,
  // and the run's temporary files removed.
  ignore_file_size_limit_signal();
  prepare_console_output();
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    print_help(out);
    return finish_output(out, 0);
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    out << "vkz_tool " << VKZ_VERSION << '\n';
    return finish_output(out, 0);
  }
  // An unknown word is a usage error like a missing one: a typo must not
  // pass for a successful run.
  const command_row* chosen = argc > 1 ? find_command(argv[1]) : nullptr;
  if (chosen == nullptr) {
    print_usage(out);
    return finish_output(out, -1);
  }
  // A run that changes the archive must not be ended half way by a reader
  // of its output that went away: the write fails, the transaction goes on,
  // and the failure is reported at the end. The others end quietly on a
  // closed pipe, as cat does.
  if (chosen->access == archive_access::changes) ignore_broken_pipe_signal();
  archive_lock lock;
  if (chosen->access == archive_access::reads &&
      !lock.acquire(archive_main_file_name, archive_lock::kind::shared, out)) {
    return finish_output(out, -1);
  }
  tool_state state(out);
  if (!state.arch.open(archive_main_file_name, out, chosen->table)) return finish_output(out, -1);
  // The commands that change the archive lock it, load the backup and save
  // it themselves; the others never touch it.
  return finish_output(out, chosen->run(state, argc, argv));
}

}  // namespace

int run_tool(int argc, const char* const* argv) {
  output_sink out;
  run_output = &out;
  const int status = run_command(argc, argv, out);
  run_output = nullptr;
  return status;
}

}  // namespace vkz

// One run of the tool: the run's options (-C, --help, --version), the
// command word looked up in the table, the command's options, the archive
// opened and locked as the command needs, and at the end the check that
// everything printed reached standard output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/archive_lock.h"
#include "archive/format.h"
#include "base/messages.h"
#include "base/platform.h"
#include "base/signal_dispositions.h"
#include "base/temporary_files.h"
#include "base/terminal.h"
#include "patch/table_records.h"
#include "tool/cli/command_table.h"
#include "tool/cli/help_text.h"
#include "tool/cli/operands.h"
#include "tool/cli/tool.h"
#include "tool/run/message_texts.h"
#include "tool/run/options.h"

namespace vkz {
namespace {

// Where the run's messages go, for out_of_memory: a new-handler takes no
// arguments, so its message is the one that cannot be handed a sink.
output_sink* run_output = nullptr;

// An allocation that fails ends the run with "out of memory" where its
// messages go and -1, never an abort; the run's temporary files go with it.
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
  const bool flushed = flush_standard_output();
  if (flushed && std::ferror(stdout) == 0 && output_sink::first_failure() == 0) return status;
  int reason = output_sink::first_failure();
  if (reason == 0) reason = errno != 0 ? errno : EIO;
  // A reader that stopped early ("| head -1") ends a reading run quietly.
  if (reason == EPIPE && !broken_pipe_reported()) return -1;
  buffer_sink line;
  report_write_error(std::strerror(reason), line);
  print_error_text(line.text());
  return -1;
}

// The bare usage text on standard output, as it has always been, after the
// message of `error` if any, and the hint on standard error.
int usage_error(const option_error* error, message_sink& out) {
  if (error != nullptr) report_option_error(*error, out);
  out << usage_text();
  print_error_text(usage_hint);
  return -1;
}

// Runs the chosen command with the options taken out of its words. The
// command's output goes to `data`, the run's messages to `out`: the same sink
// but for a command whose output is data.
int run_command(const command_row& chosen, const run_settings& run, const command_words& words,
                message_sink& data, message_sink& out) {
  if (words.settings.help) {
    data << command_help_text(chosen);
    return 0;
  }
  if (run.directory != nullptr && !enter_directory(run.directory)) {
    report_unenterable_folder(run.directory, last_error_text(), out);
    return -1;
  }
  // A run that changes the archive must not be ended half way by a reader
  // of its output that went away: the write fails, the transaction goes on,
  // and the failure is reported at the end. The others end quietly on a
  // closed pipe, as cat does.
  if (chosen.access == archive_access::changes || chosen.access == archive_access::makes) {
    ignore_broken_pipe_signal();
  }
  archive_lock lock;
  const auto lock_for_reading = [&](const file& main_file) {
    return chosen.access != archive_access::reads ||
           lock.acquire(main_file, archive_main_file_name, archive_lock::kind::shared, out);
  };
  tool_state state(data, out);
  state.settings = words.settings;
  state.escape_names = standard_output_is_terminal();
  state.print_short_usage = print_short_usage;
  // Read under the lock a reader holds; restore reads the backup again under
  // its own.
  const auto without_table = [&] {
    return chosen.runs_without_table && backup_records_layout_change();
  };
  // A command that makes a new archive opens none.
  if (chosen.access != archive_access::makes &&
      !state.arch.open(archive_main_file_name, out, chosen.table, lock_for_reading,
                       without_table)) {
    return -1;
  }
  // A command that changes the archive finds its entries in the table now
  // and waits for the lock afterwards: what it found must still be so once
  // it holds it (archive::table_unchanged), which a streamed table, whose
  // records are not kept, tells by a digest of what it holds now.
  if (chosen.access == archive_access::changes && chosen.table == archive::table_use::streamed &&
      state.arch.table_checked()) {
    state.arch.note_table_digest();
  }
  // Checked once the archive is open, as it has always been.
  if (refuse_missing_operands(chosen, words, out)) return -1;
  // The commands that change the archive lock it, load the backup and save
  // it themselves; the others never touch it.
  return chosen.run(state, words.argc(), words.argv.data());
}

// One run, its every message to `out`.
int run_parsed(int argc, const char* const* argv, output_sink& out) {
  std::set_new_handler(out_of_memory);
  remove_temporary_files_on_interrupt();
  // A file-size limit fails a write as a full disk does: with a message,
  // and the run's temporary files removed.
  ignore_file_size_limit_signal();
  prepare_console_output();
  run_settings run;
  option_error error;
  if (!parse_run_options(argc, argv, &run, &error)) {
    return finish_output(out, usage_error(&error, out));
  }
  if (run.help) {
    out << tool_help_text(VKZ_VERSION);
    return finish_output(out, 0);
  }
  if (run.version) {
    out << "vkz_tool " << VKZ_VERSION << '\n';
    return finish_output(out, 0);
  }
  // An unknown word is a usage error like a missing one: a typo must not
  // pass for a successful run.
  const command_row* chosen =
      run.command_index < argc ? find_command(argv[run.command_index]) : nullptr;
  if (chosen == nullptr) return finish_output(out, usage_error(nullptr, out));
  // The commands see their word as argv[1], whatever stood before it.
  std::vector<const char*> shifted{argv[0]};
  shifted.insert(shifted.end(), argv + run.command_index, argv + argc);
  command_words words;
  option_error refused;
  const bool parsed = parse_command_words(static_cast<int>(shifted.size()), shifted.data(),
                                          chosen->options, &words, &refused);
  // When standard output is data, every message goes to standard error.
  output_sink& messages = output_is_data(*chosen, words.settings) ? standard_error() : out;
  run_output = &messages;
  int status = -1;
  if (!parsed || ((chosen->options & option_jobs) != 0 && !words.settings.help &&
                  !take_jobs_variable(&words.settings, &refused))) {
    report_option_error(refused, messages);
    if (refused.with_usage) messages << short_usage_text(*chosen);
  } else if (words.settings.help || take_extra_operands(*chosen, &words, messages)) {
    status = run_command(*chosen, run, words, out, messages);
  }
  status = finish_output(out, status);
  // What the run said on standard error follows the write error, if any.
  standard_error().flush();
  return status;
}

}  // namespace

int run_tool(int argc, const char* const* argv) {
  output_sink out;
  run_output = &out;
  const int status = run_parsed(argc, argv, out);
  run_output = nullptr;
  return status;
}

}  // namespace vkz

/*
 * Runs the tool with the chosen standard streams on a pseudo-terminal and the others in capture
 * files beside the working directory. The order of steps keeps the two processes from waiting for
 * each other: the test gives up its copy of the tool's end, drains the terminal until it closes,
 * and then waits for the child and reads the captures. One object owns both ends of the terminal
 * and closes what is still open on every return.
 */
#include "tests/support/terminal_run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace vkz::testing {
namespace {

// A pseudo-terminal's two ends; the tool's end in raw mode, so that a line
// break stays one byte and nothing the tool writes is changed.
struct terminal_pair {
  int control = -1;
  int tool_end = -1;

  // A failure half way leaves the descriptors opened so far in the members, where the destructor
  // closes them. O_NOCTTY keeps the test from taking the terminal as its controlling terminal.
  bool open() {
    control = posix_openpt(O_RDWR | O_NOCTTY);
    if (control < 0 || grantpt(control) != 0 || unlockpt(control) != 0) return false;
    const char* name = ptsname(control);
    if (name == nullptr) return false;
    tool_end = ::open(name, O_RDWR | O_NOCTTY);
    termios mode{};
    if (tool_end < 0 || tcgetattr(tool_end, &mode) != 0) return false;
    cfmakeraw(&mode);
    return tcsetattr(tool_end, TCSANOW, &mode) == 0;
  }
  ~terminal_pair() {
    if (control >= 0) close(control);
    if (tool_end >= 0) close(tool_end);
  }
};

// Everything the terminal gets until the tool's end is closed by all.
std::string read_until_closed(int control) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = read(control, block, sizeof block);
    if (got > 0) {
      text.append(block, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return text;  // EIO: no process holds the tool's end any more
    }
  }
}

}  // namespace

run_result run_vkz_tool_on_terminal(
    const std::vector<std::string>& arguments, unsigned on_terminal, std::string* terminal,
    const std::vector<std::pair<std::string, std::string>>& variables, bool test_build) {
  run_result result;
  terminal_pair pair;
  if (!pair.open()) return result;
  const std::filesystem::path folder = std::filesystem::current_path().parent_path();
  const std::string output_capture = (folder / "terminal_stdout.capture").string();
  const std::string errors_capture = (folder / "terminal_stderr.capture").string();
  std::vector<std::string> command = tool_wrapper();
  command.push_back(test_build ? vkz_tool_with_failures_path() : vkz_tool_path());
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The run's own variables first: the first of a name is the one read.
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  for (char** variable = environ; *variable != nullptr; ++variable) {
    environment.emplace_back(*variable);
  }
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each stream is chosen by its bit: with on_terminal 2, 2 & 1 is 0, so descriptor 1 goes to its
  // capture file, and 2 & 2 is 2, so descriptor 2 becomes a copy of the tool's end.
  const auto place = [&](int descriptor, unsigned stream, const std::string& capture) {
    if ((on_terminal & stream) != 0) {
      posix_spawn_file_actions_adddup2(&actions, pair.tool_end, descriptor);
    } else {
      posix_spawn_file_actions_addopen(&actions, descriptor, capture.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0666);
    }
  };
  place(1, output_on_terminal, output_capture);
  place(2, errors_on_terminal, errors_capture);
  posix_spawn_file_actions_addclose(&actions, pair.control);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default for the
  // child.
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int spawned =
      posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // As long as the test held this end too, the read below would not see the terminal close. The -1
  // then keeps the destructor from closing the number a second time.
  close(pair.tool_end);
  pair.tool_end = -1;
  if (spawned != 0) return result;
  *terminal = read_until_closed(pair.control);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return result;
  // A signal gives 1000 plus its number, beyond the exit statuses of 0 to 255: SIGKILL, 9, gives
  // 1009.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  std::error_code error;
  if ((on_terminal & output_on_terminal) == 0) {
    result.output = read_file(output_capture);
    std::filesystem::remove(output_capture, error);
  }
  if ((on_terminal & errors_on_terminal) == 0) {
    result.errors = read_file(errors_capture);
    std::filesystem::remove(errors_capture, error);
  }
  return result;
}

}  // namespace vkz::testing
#endif

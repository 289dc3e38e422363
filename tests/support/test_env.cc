/*
 * Runs the tool or its test build as a child process and gives the test its exit status and
 * captured streams, with helpers for files and a fixture that gives each test its own folder.
 * Captures, reports and copies lie in the parent of the working directory, so a snapshot of the
 * working directory does not hold them. Their names are mostly fixed, so runs that capture must
 * not overlap within one test. Settings reach a child through the test's own environment, set
 * before the start and removed after it.
 */
#include "tests/support/test_env.h"

#include "tests/support/injected_failures.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace vkz::testing {

// The char8_t string tells the path that its bytes are UTF-8. From a plain char string, Windows
// would read them in the code page of the system.
std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The same length and seed give the same bytes, so a test can make the expected content again. The
// i >> 8 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 1 is 131, and
// byte 257 is (33667 + 1) & 0xFF = 132, where it would be 131 again without the term.
std::string pattern_bytes(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  }
  return bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. The readers of
// reports and captures below count on this when a run left nothing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file_range(const std::filesystem::path& path, uint64_t offset,
                            std::size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // Cuts the string to what was read: offset 8 and length 5 in a file of 10 bytes give 2 bytes,
  // and a file that cannot be opened gives none.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Maps each path below the root to its content, so that comparing two maps shows what was added,
// removed or changed. Files above 16 MiB are held as their size and their first and last MiB,
// which keeps the map small but leaves their middle out of the comparison. A root that cannot be
// opened gives an empty map.
std::map<std::string, std::string> snapshot_tree(const std::filesystem::path& root) {
  constexpr uint64_t whole_limit = 16u << 20;
  constexpr std::size_t sample = 1u << 20;
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator();
       it.increment(error)) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    // The trailing slash keeps a directory apart from a file of the same name. Both type checks
    // follow symbolic links, while the iterator does not descend into a linked directory.
    if (it->is_directory(error)) {
      files[name + "/"] = "<directory>";
      continue;
    }
    if (!it->is_regular_file(error)) {
      // A FIFO is never opened: that would wait for a writer.
      files[name] = "<not a regular file>";
      continue;
    }
    const uint64_t size = it->file_size(error);
    if (size <= whole_limit) {
      files[name] = read_file(it->path());
    } else {
      // The size is above 16 MiB here, so size - sample cannot wrap below zero and the two samples
      // do not overlap. The size in front tells apart files that differ in length alone.
      files[name] = "<size " + std::to_string(size) + ">" +
                    read_file_range(it->path(), 0, sample) +
                    read_file_range(it->path(), size - sample, sample);
    }
  }
  return files;
}

// Takes the wording from the system the test runs on, so tests need not hold texts that differ
// between systems. Callers give the error numbers of both platforms and the build uses the one
// that applies.
std::string reason_line(int posix_error, unsigned long windows_error) {
#ifdef _WIN32
  static_cast<void>(posix_error);
  return "reason: " + std::system_category().message(static_cast<int>(windows_error)) + "\n";
#else
  static_cast<void>(windows_error);
  return std::string("reason: ") + std::strerror(posix_error) + "\n";
#endif
}

std::string injected_reason_line() {
  constexpr unsigned long write_fault = 29;  // ERROR_WRITE_FAULT
  return reason_line(EIO, write_fault);
}

std::string vkz_tool_path() { return VKZ_TOOL_PATH; }

std::string vkz_tool_with_failures_path() { return VKZ_TOOL_WITH_INJECTED_FAILURES_PATH; }

#ifndef _WIN32
// Splits at white space and knows no quoting, so no single word can contain a blank. With the
// value "a b" a run starts a with the arguments b, the tool and the tool's own arguments; with the
// variable unset or empty there are no words and the tool itself is started.
std::vector<std::string> tool_wrapper() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("VKZ_TOOL_WRAPPER");
  std::istringstream split(wrapper != nullptr ? wrapper : "");
  for (std::string word; split >> word;) words.push_back(word);
  return words;
}
#endif

#ifdef _WIN32
namespace {

// Runs the program and waits for it, asking again each second: under wine,
// on a loaded machine, a wait for a process that ended is now and then
// never woken, and asking again sees the ending. -1 when it did not start.
intptr_t spawn_and_wait(const std::wstring& program, const std::vector<const wchar_t*>& argv) {
  const intptr_t process = _wspawnv(_P_NOWAIT, program.c_str(), argv.data());
  if (process == -1) return -1;
  const auto handle = reinterpret_cast<HANDLE>(process);
  while (WaitForSingleObject(handle, 1000) == WAIT_TIMEOUT) {
  }
  DWORD code = 0;
  const bool known = GetExitCodeProcess(handle, &code) != 0;
  CloseHandle(handle);
  return known ? static_cast<intptr_t>(code) : -1;
}

// Quotes one argument so that the C runtime's command-line parser gives it
// back unchanged.
std::string quote_argument(const std::string& argument) {
  // Backslashes need no care in this case, as they are special to the parser only in front of a
  // quote. An empty argument must still be quoted, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    return argument;
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes in front of a quote are doubled and one more escapes the quote, so one backslash
    // and a quote become three backslashes and a quote. In front of any other character they stay
    // as they are.
    if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
    else quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // Backslashes at the end come to stand before the closing quote, so they are doubled too; a
  // single one would escape that quote and run this argument into the next.
  quoted.append(backslashes * 2, '\\');
  quoted.push_back('"');
  return quoted;
}

}  // namespace
#endif

namespace {

#ifndef _WIN32
// Spawn attributes that start the child with SIGPIPE and SIGXFSZ at their
// default dispositions, whatever the test runner set: what a run does about
// them must come from the tool itself.
class default_signals {
 public:
  // Spawn reads the attributes when it is called, so an object of this class must live until the
  // spawn call has returned.
  default_signals() {
    posix_spawnattr_init(&attributes_);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    // The set of signals has an effect only with this flag; without it the child would keep the
    // signals the test ignores.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
  }
  // A copy would share what the attributes hold and destroy it a second time.
  default_signals(const default_signals&) = delete;
  default_signals& operator=(const default_signals&) = delete;
  ~default_signals() { posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};
#endif

// With `input`, standard input is that file (beside the working directory);
// otherwise it is the test's own.
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path* input = nullptr) {
  // When the run cannot be started or waited for outside Windows, this result goes back as it was
  // made, with its default values.
  run_result result;
  // The capture lives beside the working directory, not in it, so that it
  // never shows in a snapshot of what the tool wrote.
  const std::filesystem::path capture =
      std::filesystem::current_path().parent_path() / "stdout.capture";
  const std::filesystem::path errors_capture =
      std::filesystem::current_path().parent_path() / "stderr_of_run.capture";
#ifdef _WIN32
  // Arguments are UTF-8 here and reach the tool as UTF-16, as a script's do.
  std::vector<std::wstring> quoted{utf8_path(quote_argument(program)).wstring()};
  for (const std::string& argument : arguments) {
    quoted.push_back(utf8_path(quote_argument(argument)).wstring());
  }
  std::vector<const wchar_t*> argv;
  for (const std::wstring& argument : quoted) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  // Text still in the test's buffers must go out first, or a later flush would put it into the
  // captures.
  std::fflush(stdout);
  std::fflush(stderr);
  // The spawned process takes over the test's descriptors 0 to 2, so these are pointed at the
  // captures for the length of the run and put back from the saved copies. Whatever the test
  // itself prints in between lands in the captures too.
  const int saved_stdout = _dup(1);
  const int saved_stderr = _dup(2);
  const int capture_fd = _open(capture.string().c_str(),
                               _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  const int errors_fd = _open(errors_capture.string().c_str(),
                              _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  _dup2(capture_fd, 1);
  _dup2(errors_fd, 2);
  _close(capture_fd);
  _close(errors_fd);
  const int saved_stdin = input != nullptr ? _dup(0) : -1;
  if (input != nullptr) {
    const int input_fd = _wopen(input->wstring().c_str(), _O_RDONLY | _O_BINARY);
    _dup2(input_fd, 0);
    _close(input_fd);
  }
  // -1 is a run that never started (wine refuses one now and then, with
  // nothing done); the tool's own failures end with 255.
  intptr_t code = -1;
  for (int attempt = 0; attempt < 3 && code == -1; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    code = spawn_and_wait(utf8_path(program).wstring(), argv);
  }
  _dup2(saved_stdout, 1);
  _dup2(saved_stderr, 2);
  _close(saved_stdout);
  _close(saved_stderr);
  if (saved_stdin >= 0) {
    _dup2(saved_stdin, 0);
    _close(saved_stdin);
  }
  // Keeps the low byte, as a POSIX exit status does: a code of 511 gives 255 and one of 256 gives
  // 0. The -1 of a run that never started is kept out of this, since -1 & 0xFF would be 255 and
  // look like a failure of the tool.
  result.status = code == -1 ? -1 : static_cast<int>(code & 0xFF);
  // Every carriage return is dropped, not just those before a line feed, so that tests compare
  // with the same text on each platform.
  for (char c : read_file(capture)) {
    if (c != '\r') result.output.push_back(c);
  }
  for (char c : read_file(errors_capture)) {
    if (c != '\r') result.errors.push_back(c);
  }
#else
  std::vector<std::string> command = tool_wrapper();
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of command, so command must not grow or change from here
  // until the spawn.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // The child opens these files as its own descriptors, so the test's standard streams stay
  // untouched and nothing has to be put back, unlike on Windows.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (input != nullptr) posix_spawn_file_actions_addopen(&actions, 0, input->c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errors_capture.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0666);
  pid_t child = 0;
  const default_signals signals;
  // The search in PATH matters for a wrapper, which may be given by its bare name; a program name
  // with a slash is used as it is.
  const int spawned = posix_spawnp(&child, argv[0], &actions, signals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int wait_status = 0;
  if (waitpid(child, &wait_status, 0) != child) return result;
  // A death by signal is kept apart from each exit status: SIGPIPE, 13, gives 1013, while exit
  // statuses end at 255.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 1000 + WTERMSIG(wait_status);
  result.output = read_file(capture);
  result.errors = read_file(errors_capture);
#endif
  std::error_code error;
  std::filesystem::remove(capture, error);
  std::filesystem::remove(errors_capture, error);
  return result;
}

}  // namespace

run_result run_vkz_tool(const std::vector<std::string>& arguments) {
  return run_program(vkz_tool_path(), arguments);
}

run_result run_built_program(const std::string& program, const std::vector<std::string>& arguments) {
  return run_program(program, arguments);
}

// Reads the command names from the tool's own help, so that a test over all commands takes in a
// new one without being changed. From a line "  vkz_tool name ARGS" the rest is "name ARGS" and
// the word taken is "name". A command with two such lines is listed twice, and a help run that
// fails gives no words.
std::vector<std::string> every_command_word() {
  std::vector<std::string> words;
  std::istringstream lines(run_vkz_tool({"--help"}).output);
  constexpr std::string_view synopsis_start = "  vkz_tool ";
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(synopsis_start)) continue;
    const std::string rest = line.substr(synopsis_start.size());
    // The tool's own forms (--help, COMMAND --help) are not commands.
    if (rest.empty() || rest[0] < 'a' || rest[0] > 'z') continue;
    words.push_back(rest.substr(0, rest.find_first_of(" \r")));
  }
  return words;
}

// The input is a file and not a pipe, so the test need not feed it while the tool runs, and a
// large input cannot leave both sides waiting. For the tool, standard input is therefore a regular
// file and ends where the text ends.
run_result run_vkz_tool_with_input(const std::vector<std::string>& arguments,
                                   const std::string& input) {
  const std::filesystem::path path =
      std::filesystem::current_path().parent_path() / "stdin.capture";
  write_file(path, input);
  run_result result = run_program(vkz_tool_path(), arguments, &path);
  std::error_code error;
  std::filesystem::remove(path, error);
  return result;
}

namespace {

// Sets the environment variable; an empty value removes it.
void set_variable(const char* variable, const std::string& value) {
#ifdef _WIN32
  // Given an empty value, _putenv_s removes the variable, which matches the unsetenv of the other
  // branch.
  _putenv_s(variable, value.c_str());
#else
  if (value.empty()) {
    unsetenv(variable);
  } else {
    setenv(variable, value.c_str(), 1);
  }
#endif
}

// The child inherits the variable from the test, so it has to be set before the start. Afterwards
// it is removed and not put back: a value it had before this call is lost.
run_result run_program_with_variable(const std::string& program,
                                     const std::vector<std::string>& arguments,
                                     const char* variable, const std::string& value) {
  set_variable(variable, value);
  run_result result = run_program(program, arguments);
  set_variable(variable, "");
  return result;
}

}  // namespace

int failure_report::calls_of(const std::string& operation) const {
  const auto found = calls.find(operation);
  return found == calls.end() ? 0 : found->second;
}

// Tells how many of a number of calls a plan with a single item makes fail. For 5 calls "write:3+"
// gives 5 - 3 + 1 = 3, namely calls 3, 4 and 5, and "write:3" gives 1; for 2 calls both give 0.
// std::stoi stops at the plus sign, so it needs no removal.
int failures_due(const std::string& plan, int calls) {
  const std::string::size_type colon = plan.find(':');
  const int first = std::stoi(plan.substr(colon + 1));
  if (calls < first) return 0;
  return plan.back() == '+' ? calls - first + 1 : 1;
}

namespace {

failure_report read_failure_report(const std::filesystem::path& path) {
  failure_report report;
  std::istringstream input(read_file(path));
  std::string word;
  // A missing file, or one without "failed N" at its start, returns here before written is set. A
  // test can thus tell a run that left no report, such as a killed one, from a run in which
  // nothing failed.
  if (!(input >> word) || word != "failed" || !(input >> report.failed)) return report;
  for (int count = 0; input >> word >> count;) report.calls[word] = count;
  report.written = true;
  return report;
}

}  // namespace

run_result run_vkz_tool_with_failures(const std::vector<std::string>& arguments,
                                      const std::string& plan, failure_report* report) {
  // Beside the working directory, whose files the tests compare, in the
  // test's own folder.
  const std::filesystem::path report_path =
      std::filesystem::current_path().parent_path() / "failure_report";
  // Set around the inner call, which sets and removes the plan's variable itself, so that the
  // child sees both. Without a report to fill, the variable is not touched.
  if (report != nullptr) set_variable(failure_report_variable, report_path.string());
  run_result result = run_program_with_variable(VKZ_TOOL_WITH_INJECTED_FAILURES_PATH, arguments,
                                                failure_plan_variable, plan);
  if (report != nullptr) {
    set_variable(failure_report_variable, "");
    *report = read_failure_report(report_path);
    // Removed so that a later run which is killed before it reports cannot be judged by the
    // figures of this one.
    std::error_code error;
    std::filesystem::remove(report_path, error);
  }
  return result;
}

// The journal is left in place for the caller to read and remove. A relative path is resolved by
// the child, which starts in the test's working directory.
run_result run_vkz_tool_keeping_journal(const std::vector<std::string>& arguments,
                                        const std::filesystem::path& journal) {
  return run_program_with_variable(VKZ_TOOL_WITH_INJECTED_FAILURES_PATH, arguments,
                                   change_journal_variable, journal.string());
}

run_result run_vkz_tool_at_point(
    const std::vector<std::string>& arguments, const std::string& point,
    const std::string& command, bool* reached,
    const std::vector<std::pair<std::string, std::string>>& variables) {
  // Beside the working directory, whose files the tests compare.
  const std::filesystem::path report_path =
      std::filesystem::current_path().parent_path() / "test_point_report";
  std::error_code error;
  // A report left by an earlier run would make this one look as if it had reached the point.
  std::filesystem::remove(report_path, error);
  for (const auto& [name, value] : variables) set_variable(name.c_str(), value);
  set_variable(test_point_variable, point);
  set_variable(test_point_command_variable, command);
  set_variable(test_point_report_variable, report_path.string());
  run_result result = run_program(VKZ_TOOL_WITH_INJECTED_FAILURES_PATH, arguments);
  // These are removed as well, not put back to earlier values, so that the next run starts without
  // them.
  for (const auto& [name, value] : variables) set_variable(name.c_str(), "");
  for (const char* variable :
       {test_point_variable, test_point_command_variable, test_point_report_variable}) {
    set_variable(variable, "");
  }
  // The name without its ":N", which the point's own name may not end in.
  std::string name = point;
  // Splits as reached_test_point does, because the report holds the name alone.
  // "replace_file:between_walks:2" becomes "replace_file:between_walks", and that name by itself
  // stays whole, since letters follow its last colon.
  const std::string::size_type colon = name.rfind(':');
  if (colon != std::string::npos && colon + 1 < name.size() &&
      name.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    name.resize(colon);
  }
  *reached = read_file(report_path) == "reached " + name + "\n";
  std::filesystem::remove(report_path, error);
  return result;
}

run_result run_vkz_tool_with_variable(const std::vector<std::string>& arguments,
                                      const char* variable, const std::string& value) {
  return run_program_with_variable(vkz_tool_path(), arguments, variable, value);
}

#ifndef _WIN32
run_result run_vkz_tool_with_file_size_limit(const std::vector<std::string>& arguments,
                                             uint64_t limit) {
  // The limit holds for each file the child writes, the captures of its output among them. A write
  // beyond it raises SIGXFSZ, which run_program has set to its default, so the run ends by that
  // signal unless the tool deals with it.
  return run_vkz_tool_with_limit(arguments, RLIMIT_FSIZE, limit);
}

// Changes the limit of the test process itself, which children started during the object's life
// inherit. Only the soft limit is replaced and the hard one is left alone, so that the destructor
// may raise the soft one again without special rights.
scoped_resource_limit::scoped_resource_limit(int resource, uint64_t limit)
    : resource_(resource) {
  struct rlimit limited;
  getrlimit(resource, &limited);
  previous_ = static_cast<uint64_t>(limited.rlim_cur);
  limited.rlim_cur = static_cast<rlim_t>(limit);
  setrlimit(resource, &limited);
}

scoped_resource_limit::~scoped_resource_limit() {
  struct rlimit restored;
  // The limits are read again so that the hard limit is written back as it stands and only the
  // soft one changes.
  getrlimit(resource_, &restored);
  restored.rlim_cur = static_cast<rlim_t>(previous_);
  setrlimit(resource_, &restored);
}

run_result run_vkz_tool_with_limit(const std::vector<std::string>& arguments, int resource,
                                   uint64_t limit) {
  // Lives until the result has been made, so the limit covers the whole run and also the test's
  // own reading of the captures.
  const scoped_resource_limit limited(resource, limit);
  return run_vkz_tool(arguments);
}

namespace {

// Starts vkz_tool with its standard output sent to `output` (or, when
// `output_descriptor` is not -1, to that descriptor) and, unless `errors` is
// empty, its standard error to `errors`; the process id, or -1.
int spawn_vkz_tool(const std::vector<std::string>& arguments, const std::string& output,
                   const std::string& errors, int output_descriptor = -1) {
  // The argument list points into this string and into the caller's arguments, which both outlast
  // the spawn call. The tool is started without the words of tool_wrapper, so the process id
  // returned is that of the tool itself and a signal sent to it reaches the tool.
  const std::string program = vkz_tool_path();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output_descriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output_descriptor, 1);
  } else {
    // Opened without O_CREAT, so the output must exist already, as a device such as /dev/null
    // does.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY, 0);
  }
  if (!errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0666);
  }
  pid_t child = -1;
  const default_signals signals;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, signals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// Where a run's standard error is captured: beside the working directory,
// so that it never shows in a snapshot of what the tool wrote.
std::filesystem::path error_capture() {
  return std::filesystem::current_path().parent_path() / "stderr.capture";
}

// Waits for `process`, hands over its captured standard error and removes
// the capture; the exit status.
int wait_with_errors(int process, std::string* error_output) {
  // A process that never started must not be waited for: wait4 takes -1 to mean any child and
  // could collect the status of another run.
  const int status = process < 0 ? -1 : wait_vkz_tool(process);
  if (error_output != nullptr) *error_output = read_file(error_capture());
  std::error_code error;
  std::filesystem::remove(error_capture(), error);
  return status;
}

// The exit statuses of a child that could not drop its privileges, and of
// one that, as the other user, cannot start the tool; the tool itself ends
// with 0, 255 or a signal.
constexpr int could_not_change_user = 125;
constexpr int could_not_reach_tool = 124;

// A copy of the tool in the parent of the working directory, made once per
// test, that every user may start; its path relative to the working
// directory, or empty when it cannot be made.
std::string tool_copy_for_other_users() {
  using std::filesystem::perms;
  const char* name = "vkz_tool.for_other_users";
  const std::filesystem::path copy = std::filesystem::current_path().parent_path() / name;
  std::error_code error;
  // Only the copying is skipped when the file is there; the permissions below are set on each
  // call.
  if (!std::filesystem::exists(copy, error)) {
    std::filesystem::copy_file(vkz_tool_path(), copy, error);
    if (error) return std::string();
  }
  std::filesystem::permissions(copy,
                               perms::owner_all | perms::group_read | perms::group_exec |
                                   perms::others_read | perms::others_exec,
                               error);
  if (error) return std::string();
  // Without the right to search this folder the other user could not reach the copy, whatever the
  // copy's own permissions are. The right is added to those the folder has, which stay.
  std::filesystem::permissions(copy.parent_path(), perms::others_exec,
                               std::filesystem::perm_options::add, error);
  // A path relative to the working directory does not pass through the folders above the parent,
  // so these need not be open to the other user.
  return error ? std::string() : std::string("../") + name;
}

}  // namespace

int run_vkz_tool_into(const std::vector<std::string>& arguments, const std::string& output,
                      std::string* error_output) {
  return wait_with_errors(spawn_vkz_tool(arguments, output, error_capture().string()),
                          error_output);
}

int run_vkz_tool_into_closed_pipe(const std::vector<std::string>& arguments,
                                  std::string* first_line, std::string* error_output) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  // Only the child's standard output may hold the writing end, or the pipe
  // never closes for the reader.
  for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
  // The copy that becomes the child's descriptor 1 does not carry the close-on-exec flag, so it
  // survives the exec while both original ends close.
  const int process = spawn_vkz_tool(arguments, "", error_capture().string(), ends[1]);
  // With the test's own writing end gone, the read below ends when the tool exits without having
  // written a line break, instead of waiting for ever.
  close(ends[1]);
  first_line->clear();
  char c = 0;
  // Reads one byte at a time so that the loop stops right behind the first line break and takes
  // nothing more from the pipe.
  while (process >= 0 && read(ends[0], &c, 1) == 1) {
    first_line->push_back(c);
    if (c == '\n') break;
  }
  // From here on a write by the tool meets a pipe without a reader. This has to come before the
  // wait, or a tool with more output than the pipe holds would block in its write while the test
  // waits for it to end.
  close(ends[0]);
  return wait_with_errors(process, error_output);
}

user_run run_vkz_tool_as_user(const std::vector<std::string>& arguments, unsigned user,
                              unsigned group, run_result* result) {
  const std::string tool = tool_copy_for_other_users();
  if (tool.empty()) return user_run::tool_out_of_reach;
  std::vector<std::string> command = tool_wrapper();
  command.push_back(tool);
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The argument list is built before the fork, because the child may not allocate memory: another
  // thread could have held the allocator's lock at that moment.
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::filesystem::path capture =
      std::filesystem::current_path().parent_path() / "stdout.capture";
  // The test opens the capture with its own rights, so the other user needs none on it. O_CLOEXEC
  // closes this descriptor at the exec, and the copy made as descriptor 1 stays open.
  const int output = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (output < 0) return user_run::cannot_change_user;
  const pid_t child = fork();
  if (child == 0) {
    // Only calls that are safe in the child of a threaded process.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    // The user is changed last, since without the first user's rights the groups could no longer
    // be changed. A test that lacks these rights itself fails at setgroups and ends here with 125.
    if (dup2(output, 1) < 0 || setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
        setuid(user) != 0) {
      _exit(could_not_change_user);
    }
    // access() asks as the real user, which is now that user too.
    if (access(tool.c_str(), X_OK) != 0) _exit(could_not_reach_tool);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output);
  int wait_status = 0;
  const bool waited = child > 0 && waitpid(child, &wait_status, 0) == child;
  result->status = !waited                    ? -1
                   : WIFEXITED(wait_status)   ? WEXITSTATUS(wait_status)
                                              : 1000 + WTERMSIG(wait_status);
  result->output = read_file(capture);
  std::error_code error;
  std::filesystem::remove(capture, error);
  // The two statuses set aside for the child become outcomes of their own. A 127 from a failed
  // exec, for example of a wrapper that is not found, counts as a run with that status.
  if (!waited || result->status == could_not_change_user) return user_run::cannot_change_user;
  return result->status == could_not_reach_tool ? user_run::tool_out_of_reach : user_run::ran;
}

int start_vkz_tool(const std::vector<std::string>& arguments) {
  // The tool's output is thrown away and its standard error stays that of the test. The caller
  // must end the run with wait_vkz_tool or kill_vkz_tool, or the ended child stays in the process
  // table.
  return spawn_vkz_tool(arguments, "/dev/null", "");
}

bool kill_vkz_tool(int process) {
  // The process must be a real id and not the -1 of a failed start, which kill takes to mean every
  // process it may signal. An ended child keeps its id until it is waited for, so the signal
  // cannot hit a stranger; the result is then false, as the tool ended by itself.
  kill(process, SIGKILL);
  int status = 0;
  waitpid(process, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

namespace {

// The peak reports of runs started through the peak runner, by process.
std::map<int, std::filesystem::path>& peak_reports() {
  // Filled by start_vkz_tool_measuring_peak and emptied by wait_vkz_tool, which uses it to tell a
  // runner from a tool started directly.
  static std::map<int, std::filesystem::path> reports;
  return reports;
}

}  // namespace

int start_vkz_tool_measuring_peak(const std::vector<std::string>& arguments) {
  static int started = 0;
  // The counter gives each start a report of its own, so several measured runs can be under way
  // together.
  const std::filesystem::path report =
      std::filesystem::current_path().parent_path() / ("peak." + std::to_string(++started));
  const std::string runner = VKZ_PEAK_RUNNER_PATH;
  const std::string program = vkz_tool_path();
  const std::string report_path = report.string();
  // The runner expects its report file first, then the program and the program's arguments. The id
  // returned further down is the runner's, which ends with the tool's status or by the same
  // signal, so waiting for it tells how the tool ended.
  std::vector<char*> argv{const_cast<char*>(runner.c_str()), const_cast<char*>(report_path.c_str()),
                          const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const default_signals signals;
  const int spawned =
      posix_spawn(&child, runner.c_str(), &actions, signals.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  peak_reports()[child] = report;
  return child;
}

// Without a report the peak is the one the system gives for the process waited for. For a run
// through the peak runner it is replaced by the figure in the runner's report, or by -1 when that
// report is empty or missing. When the wait itself fails, the peak is left as it was.
int wait_vkz_tool(int process, long* peak_kib) {
  int status = 0;
  struct rusage usage = {};
  if (wait4(process, &status, 0, &usage) != process) return -1;
  if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
  const auto measured = peak_reports().find(process);
  if (measured != peak_reports().end()) {
    const std::string report = read_file(measured->second);
    if (peak_kib != nullptr) *peak_kib = report.empty() ? -1 : std::stol(report);
    std::error_code ignored;
    std::filesystem::remove(measured->second, ignored);
    // The system may give the same process id to a later child, which would then be taken for a
    // measured run.
    peak_reports().erase(measured);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}
#endif

#ifdef _WIN32
namespace {

// The reading and writing ends of a pipe, neither inherited as itself: an
// anonymous pipe (_pipe), or a named pipe's server end and a file opened on
// it, which fails writes once the server end is closed with ERROR_NO_DATA.
bool open_pipe(bool named, int ends[2]) {
  if (!named) return _pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) == 0;
  static int pipes_made = 0;
  // The process id and the counter keep the names apart between tests running side by side and
  // between pipes of one test.
  const std::wstring name = L"\\\\.\\pipe\\vkz_test_" + std::to_wstring(GetCurrentProcessId()) +
                            L"_" + std::to_wstring(++pipes_made);
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
  if (server == INVALID_HANDLE_VALUE) return false;
  // The client can connect as soon as the server's end exists, so no separate wait for a
  // connection is needed. Neither handle is inheritable, as both are made without security
  // attributes.
  HANDLE client =
      CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client == INVALID_HANDLE_VALUE) {
    CloseHandle(server);
    return false;
  }
  // The descriptors take over the handles, so closing a descriptor also closes its end of the
  // pipe.
  ends[0] = _open_osfhandle(reinterpret_cast<intptr_t>(server), _O_RDONLY | _O_BINARY);
  ends[1] = _open_osfhandle(reinterpret_cast<intptr_t>(client), _O_WRONLY | _O_BINARY);
  return true;
}

// With `read_first_line` false the reader has closed the pipe before the
// run starts, so that no write of the run is waiting when it closes.
int run_into_closed_pipe(bool named, bool read_first_line,
                         const std::vector<std::string>& arguments, std::string* first_line,
                         std::string* error_output) {
  std::vector<std::wstring> quoted{utf8_path(quote_argument(vkz_tool_path())).wstring()};
  for (const std::string& argument : arguments) {
    quoted.push_back(utf8_path(quote_argument(argument)).wstring());
  }
  std::vector<const wchar_t*> argv;
  for (const std::wstring& argument : quoted) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  // Only the child's standard output holds the writing end, or the pipe
  // never closes for the reader.
  int ends[2];
  if (!open_pipe(named, ends)) return -1;
  const std::filesystem::path errors =
      std::filesystem::current_path().parent_path() / "stderr.capture";
  std::fflush(stdout);
  std::fflush(stderr);
  // As in run_program, the test lends its own standard descriptors to the child and takes them
  // back right after the start.
  const int saved_stdout = _dup(1);
  const int saved_stderr = _dup(2);
  _dup2(ends[1], 1);
  const int error_fd =
      _wopen(errors.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
  _dup2(error_fd, 2);
  _close(error_fd);
  // Closed before the start, so that even the first write of the tool finds no reader.
  if (!read_first_line) _close(ends[0]);
  const intptr_t process =
      _wspawnv(_P_NOWAIT, utf8_path(vkz_tool_path()).wstring().c_str(), argv.data());
  _dup2(saved_stdout, 1);
  _dup2(saved_stderr, 2);
  _close(saved_stdout);
  _close(saved_stderr);
  // Putting descriptor 1 back has closed the test's other copy of the writing end, and this closes
  // the last one. Only then does the read below end when the tool does.
  _close(ends[1]);
  first_line->clear();
  char c = 0;
  while (read_first_line && process != -1 && _read(ends[0], &c, 1) == 1) {
    first_line->push_back(c);
    if (c == '\n') break;
  }
  if (read_first_line) _close(ends[0]);
  int code = -1;
  if (process != -1) _cwait(&code, process, 0);
  *error_output = read_file(errors);
  std::error_code error;
  std::filesystem::remove(errors, error);
  return code & 0xFF;
}

}  // namespace

int run_vkz_tool_into_closed_pipe(const std::vector<std::string>& arguments,
                                  std::string* first_line, std::string* error_output) {
  return run_into_closed_pipe(false, true, arguments, first_line, error_output);
}

int run_vkz_tool_into_closed_named_pipe(const std::vector<std::string>& arguments,
                                        std::string* first_line, std::string* error_output) {
  return run_into_closed_pipe(true, true, arguments, first_line, error_output);
}

int run_vkz_tool_into_named_pipe_closed_at_start(const std::vector<std::string>& arguments,
                                                 std::string* error_output) {
  std::string nothing;
  return run_into_closed_pipe(true, false, arguments, &nothing, error_output);
}
#endif

// The random number in the folder's name keeps tests that run at the same time apart. The tests
// work one level below that folder, so that the parent of the working directory, where captures
// and reports go, belongs to this test alone.
void temp_dir_test::SetUp() {
  std::random_device seed;
  std::mt19937_64 generator(seed());
  std::error_code error;
  root_ = std::filesystem::temp_directory_path(error) /
          ("vkz_test_" + std::to_string(generator()));
  work_ = root_ / "work";
  std::filesystem::create_directories(work_, error);
  ASSERT_FALSE(error) << error.message();
  // Noted before the change of directory, so that TearDown can return to it.
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(work_);
}

void temp_dir_test::clear_work() const {
  // Removes what the folder holds and keeps the folder, which is the working directory of the test
  // process.
  for (const auto& entry : std::filesystem::directory_iterator(work_)) {
    std::filesystem::remove_all(entry.path());
  }
}

void temp_dir_test::expect_restored(const std::map<std::string, std::string>& before) const {
  auto after = snapshot_tree(work_);
  // The run must leave backup.tmp as exactly four zero bytes. If the file is missing, the lookup
  // adds an empty string, which fails this check without stopping the test.
  EXPECT_EQ(after["backup.tmp"], std::string(4, '\0'));
  after.erase("backup.tmp");
  auto expected = before;
  // Taken out of both sides, so it makes no difference whether the file was there before the run;
  // all other entries must be equal.
  expected.erase("backup.tmp");
  EXPECT_EQ(after, expected);
}

void temp_dir_test::TearDown() {
  std::error_code error;
  // The folder is left before it is removed: Windows does not remove a directory a process works
  // in, and later tests need one that exists. Errors are ignored here, so a failed removal does
  // not fail the test.
  std::filesystem::current_path(previous_, error);
  std::filesystem::remove_all(root_, error);
}

// Keeps the pointer to the name and not a copy, so the name must outlive the object; a string
// literal does.
scoped_variable::scoped_variable(const char* name, const char* value) : name_(name) {
  set(value);
}

// Removes the variable and does not bring back a value it had before the object was made.
scoped_variable::~scoped_variable() { set(nullptr); }

void scoped_variable::set(const char* value) const {
#ifdef _WIN32
  _putenv_s(name_, value != nullptr ? value : "");
#else
  // An empty string sets an empty variable here, while on Windows it removes the variable; a null
  // pointer removes it on both.
  if (value != nullptr) {
    setenv(name_, value, 1);
  } else {
    unsetenv(name_);
  }
#endif
}

}  // namespace vkz::testing

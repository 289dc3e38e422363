#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#if defined(__linux__)
#include <sys/random.h>
#endif

#include "base/platform.h"
#include "base/process.h"

extern char** environ;

namespace vkz {
namespace {

// A spawned program's signals as a shell would leave them: defaults, none
// blocked, whatever this process set for its own threads.
class spawn_attributes {
 public:
  spawn_attributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~spawn_attributes() { posix_spawnattr_destroy(&attributes_); }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Standard input from the null device, standard output and error to
// `output` (or the null device when it is -1), and no other descriptor of
// this process handed on.
class spawn_actions {
 public:
  explicit spawn_actions(int output) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, output, 1);
      posix_spawn_file_actions_adddup2(&actions_, output, 2);
    } else {
      posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
  }
  ~spawn_actions() { posix_spawn_file_actions_destroy(&actions_); }
  spawn_actions(const spawn_actions&) = delete;
  spawn_actions& operator=(const spawn_actions&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

std::vector<char*> argument_pointers(const std::vector<std::string>& arguments) {
  std::vector<char*> pointers(arguments.size() + 1, nullptr);
  std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                 [](const std::string& argument) { return const_cast<char*>(argument.c_str()); });
  return pointers;
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads `from` to its end into `run`, keeping up to `limit` bytes.
void read_output(int from, std::size_t limit, child_run* run) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    const auto length = static_cast<std::size_t>(got);
    const std::size_t room = limit - run->output.size();
    run->output.append(buffer, length < room ? length : room);
    if (length > room) run->output_cut = true;
  }
}

}  // namespace

std::string own_program_path() {
#if defined(__linux__)
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof path) {
    return std::string(path, static_cast<std::size_t>(length));
  }
#endif
  return std::string();
}

std::string sibling_program_path(const std::string& name) {
  const std::string own = own_program_path();
  const std::size_t slash = own.rfind('/');
  if (slash == std::string::npos) return std::string();
  return own.substr(0, slash + 1) + name;
}

int run_in_place(const std::string& program, const std::vector<std::string>& arguments,
                 std::string* failure) {
  std::vector<char*> pointers = argument_pointers(arguments);
  execv(program.c_str(), pointers.data());
  *failure = last_error_text();
  return -1;
}

bool run_program(const std::string& program, const std::vector<std::string>& arguments,
                 std::size_t output_limit, child_run* run, std::string* failure) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    *failure = last_error_text();
    return false;
  }
  pid_t child = 0;
  int spawned = 0;
  {
    const spawn_attributes attributes;
    const spawn_actions actions(pipe_ends[1]);
    std::vector<char*> pointers = argument_pointers(arguments);
    spawned = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(),
                          pointers.data(), environ);
  }
  close(pipe_ends[1]);
  if (spawned != 0) {
    close(pipe_ends[0]);
    errno = spawned;
    *failure = last_error_text();
    return false;
  }
  *run = child_run();
  read_output(pipe_ends[0], output_limit, run);
  close(pipe_ends[0]);
  run->status = wait_for(child);
  return true;
}

bool open_in_browser(const std::string& address) {
  const std::vector<std::string> arguments = {"xdg-open", address};
  pid_t child = 0;
  const spawn_attributes attributes;
  const spawn_actions actions(-1);
  std::vector<char*> pointers = argument_pointers(arguments);
  if (posix_spawnp(&child, "xdg-open", actions.get(), attributes.get(), pointers.data(),
                   environ) != 0) {
    return false;
  }
  // xdg-open hands the page to the browser and ends.
  return wait_for(child) == 0;
}

bool system_random_bytes(void* bytes, std::size_t count) {
  auto* at = static_cast<unsigned char*>(bytes);
#if defined(__linux__)
  while (count > 0) {
    const ssize_t got = getrandom(at, count, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
#else
  std::FILE* source = std::fopen("/dev/urandom", "rb");
  if (source == nullptr) return false;
  const bool read = std::fread(at, 1, count, source) == count;
  std::fclose(source);
  return read;
#endif
}

}  // namespace vkz

#include "base/signal_dispositions.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace vkz {
namespace {

bool& broken_pipe_ignored() {
  static bool ignored = false;
  return ignored;
}

}  // namespace

bool broken_pipe_reported() { return broken_pipe_ignored(); }

#ifdef _WIN32
void ignore_file_size_limit_signal() {}
void ignore_broken_pipe_signal() { broken_pipe_ignored() = true; }
#else
namespace {

void ignore_signal(int signal_number) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

}  // namespace

void ignore_file_size_limit_signal() { ignore_signal(SIGXFSZ); }
void ignore_broken_pipe_signal() {
  ignore_signal(SIGPIPE);
  broken_pipe_ignored() = true;
}
#endif

}  // namespace vkz

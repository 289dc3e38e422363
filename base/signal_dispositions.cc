#include "base/signal_dispositions.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace vkz {

#ifdef _WIN32
void ignore_file_size_limit_signal() {}
void ignore_broken_pipe_signal() {}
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
void ignore_broken_pipe_signal() { ignore_signal(SIGPIPE); }
#endif

}  // namespace vkz

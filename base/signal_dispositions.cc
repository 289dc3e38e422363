/*
 * Has the platform code ignore each signal. For the broken pipe it also sets a process-wide flag,
 * which broken_pipe_reported() reads back.
 */
#include "base/signal_dispositions.h"

#include "base/platform.h"

namespace vkz {
namespace {

bool& broken_pipe_ignored() {
  static bool ignored = false;
  return ignored;
}

}  // namespace

bool broken_pipe_reported() { return broken_pipe_ignored(); }

void ignore_file_size_limit_signal() { ignore_system_signal(system_signal::file_size_limit); }

void ignore_broken_pipe_signal() {
  ignore_system_signal(system_signal::broken_pipe);
  broken_pipe_ignored() = true;
}

}  // namespace vkz

// The lock that keeps readers from seeing a patch half done: every run that
// reads an archive's bytes holds it shared, every run that changes them holds
// it exclusive, from before the first byte read to the end. It is the
// system's lock on the main file, dropped when the run ends or dies.
#pragma once

#include <string>

#include "base/messages.h"
#include "base/platform.h"

namespace vkz {

class archive_lock {
 public:
  enum class kind { shared, exclusive };

  // Takes the lock of `handle` as `how` says, waiting as long as another run
  // holds it; a wait of a second says "waiting for another vkz_tool run on
  // this archive\n" on standard error. False if the system refused it.
  static bool wait_for(file& handle, kind how);

  // Waits for the lock of the archive whose main file is `main_path`. False,
  // after "unable to lock archive %s\n" to `out`, if it cannot be taken;
  // true without a lock when there is no main file to lock (opening the
  // archive then reports it).
  bool acquire(const std::string& main_path, kind how, message_sink& out);
  // Whether the lock is held.
  bool held() const { return locked_.is_open(); }

 private:
  file locked_;
};

}  // namespace vkz


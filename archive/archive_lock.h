// The lock that keeps readers from seeing a patch half done: every run that
// reads an archive's bytes holds it shared, every run that changes them holds
// it exclusive, from before the first byte read to the end. It is the
// system's lock on the main file, dropped when the run ends or dies, taken
// on the file the run reads as the main file: a file put at its name since
// would be locked in vain.
#pragma once

#include <string>

#include "base/messages.h"
#include "base/platform.h"

namespace vkz {

class archive_lock {
 public:
  enum class kind { shared, exclusive };

  // Takes the lock of `handle` as `how` says, waiting as long as another run
  // holds it; a wait of a second reports waiting_for_lock (base/report.h)
  // on standard error. False if the system refused it.
  static bool wait_for(file& handle, kind how);

  // Waits for the lock of the archive through `main_file`, its main file as
  // the run opened it, named `main_name`. False, after reporting
  // archive_unlockable to `out`, if it cannot be taken.
  bool acquire(const file& main_file, const std::string& main_name, kind how, message_sink& out);
  // Whether the lock is held.
  bool held() const { return locked_.is_open(); }

 private:
  file locked_;
};

}  // namespace vkz


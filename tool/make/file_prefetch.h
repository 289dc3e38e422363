// The files of a new archive opened, and the small ones read, by helper
// threads ahead of the one thread that writes them in order: a folder of
// many small files costs the time of its reads spread over the helpers, not
// one after another. At most `window` files are ahead of the writer, each
// read whole only up to small_file_size, so memory stays bounded. Without
// helpers (one processor, or none started) the writer's own thread fetches
// each file as it takes it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/threads.h"
#include "tool/make/source_files.h"

namespace vkz {

// A file as it was fetched: open (closed, with the system's reason, when it
// could not be), its version when it was opened, and for a small file its
// bytes, read from that version on.
struct fetched_file {
  file input;
  file::version before;
  std::vector<unsigned char> bytes;
  bool read_whole = false;  // `bytes` hold the file: it was small
  std::string reason;
};

class file_prefetch {
 public:
  static constexpr uint64_t small_file_size = uint64_t{64} << 10;

  file_prefetch(const folder& source, const source_names& names);
  file_prefetch(const file_prefetch&) = delete;
  file_prefetch& operator=(const file_prefetch&) = delete;
  // Stops the helpers; the files not taken are closed.
  ~file_prefetch();

  // The file of names[index], waiting for it; `index` goes 0, 1, 2 ...
  // What it returns lives until the next call.
  fetched_file& take(std::size_t index);

 private:
  struct slot {
    fetched_file fetched;
    std::size_t index = SIZE_MAX;  // whose file it holds once ready
    bool ready = false;
  };
  void work();
  void fetch(std::size_t index, held_source_folder* held, fetched_file* into) const;

  const folder& source_;
  const source_names& names_;
  std::vector<slot> slots_;
  std::mutex mutex_;
  std::condition_variable ready_;  // the writer's: a slot is ready
  std::condition_variable room_;   // the helpers': the writer took a slot
  std::size_t next_ = 0;           // the next index a helper claims
  std::size_t taken_ = 0;          // the indices the writer has taken
  bool stopping_ = false;
  held_source_folder own_held_;  // the writer's, without helpers
  fetched_file own_;
  thread_group helpers_;
};

}  // namespace vkz

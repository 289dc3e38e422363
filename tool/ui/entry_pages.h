// What the page shows of the archive, as JSON: a folder of the entry tree a
// page at a time, and an entry's bytes a page at a time. Each answer opens
// the archive afresh under its shared lock, as a reading command does, so
// that it sees the table as the last change left it and never a change half
// done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/messages.h"

namespace vkz {

// Entries and folders of one page of a folder.
inline constexpr uint64_t folder_page_size = 200;
// Bytes of one page of an entry's bytes.
inline constexpr uint64_t bytes_page_size = 1024;

struct folder_request {
  std::string folder;  // "" for the top, else ending in '/'
  std::string filter;  // a pattern, as -i takes it; "" for every entry
  uint64_t page = 0;
};

// {"folder":..., "page":K, "children":N, "entries":N, "bytes":N,
//  "items":[{"folder":NAME,"entries":N,"bytes":N} | {"entry":NAME,"size":N,"offset":N}]}
// Folders come first, in the order their first entry has in the table, then
// the entries of the folder itself in table order. False, with the message,
// when the archive cannot be read.
bool folder_page_json(const folder_request& request, std::string* json, message_sink& out);

// {"entry":NAME,"size":N,"offset":K,"hex":"..."}: up to bytes_page_size
// bytes of the entry `name` from `offset` on.
bool bytes_page_json(const std::string& name, uint64_t offset, std::string* json,
                     message_sink& out);

// An entry's bytes for a download: the archive held open under its shared
// lock from open() until the download is dropped, so that every byte comes
// from one state of the archive.
class entry_download {
 public:
  entry_download();
  ~entry_download();
  entry_download(const entry_download&) = delete;
  entry_download& operator=(const entry_download&) = delete;

  // False, with the message, when there is no such entry or it cannot be
  // read whole.
  bool open(const std::string& name, message_sink& out);
  uint64_t size() const { return size_; }
  // Bytes [at, at + length) of the entry.
  bool read(uint64_t at, unsigned char* bytes, std::size_t length) const;

 private:
  struct opened;
  std::unique_ptr<opened> opened_;
  uint64_t offset_ = 0;
  uint64_t size_ = 0;
};

}  // namespace vkz

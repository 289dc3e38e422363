/*
 * Builds the JSON answers for a folder listing and a bytes view, and feeds downloads. The two page
 * functions and entry_download::open each begin by opening a locked_archive. A listing goes over
 * the table twice: gather fills a folder_listing with folders and totals, then pick, which needs
 * the final count of folders, collects the entries that fall on the page, and append_listing
 * writes both out. A download keeps its locked_archive between calls, so read depends on an
 * earlier successful open.
 */
#include "tool/ui/entry_pages.h"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_lock.h"
#include "base/checked_add.h"
#include "tool/run/message_texts.h"
#include "tool/select/name_pattern.h"
#include "tool/run/json_text.h"
#include "tool/ui/ui_json.h"

namespace vkz {
namespace {

// The archive in the current folder, open under its shared lock.
struct locked_archive {
  archive arch;
  archive_lock lock;

  bool open(archive::table_use use, message_sink& out) {
    // The lock is taken from inside arch.open, which hands this callback the main file; a failure
    // to lock comes back as its false.
    const auto take_lock = [&](const file& main_file) {
      return lock.acquire(main_file, archive_main_file_name, archive_lock::kind::shared, out);
    };
    return arch.open(archive_main_file_name, out, use, take_lock);
  }
};

struct folder_child {
  std::string name;
  uint64_t entries = 0;
  uint64_t bytes = 0;
};

// The folders below `folder` in first-seen order, and the entries in it.
struct folder_listing {
  std::vector<folder_child> folders;
  // Positions in folders rather than pointers, which would go stale as the vector grows.
  std::unordered_map<std::string, std::size_t> folder_index;
  std::vector<archive::entry_view> page_entries;
  uint64_t entries = 0;  // every entry under the folder
  uint64_t bytes = 0;
  uint64_t own_entries = 0;  // entries in the folder itself
};

void add_to_folder(folder_listing& listing, std::string_view child, uint64_t size) {
  // try_emplace stores the position the new folder is about to get, so it must run before the
  // push_back; for a folder already listed it returns the position stored the first time.
  auto [at, added] = listing.folder_index.try_emplace(std::string(child), listing.folders.size());
  if (added) listing.folders.push_back({std::string(child), 0, 0});
  folder_child& entry = listing.folders[at->second];
  ++entry.entries;
  entry.bytes = saturating_add(entry.bytes, size);
}

void append_folder_item(const folder_child& child, std::string& json) {
  json += '{';
  append_page_name(json, "folder", child.name);
  json += ",\"entries\":";
  append_json_number(json, child.entries);
  json += ",\"bytes\":";
  append_json_number(json, child.bytes);
  json += '}';
}

void append_entry_item(const archive::entry_view& entry, std::string_view folder,
                       std::string& json) {
  json += '{';
  append_page_name(json, "entry", entry.name);
  json += ",\"base\":";
  // entry.name must begin with folder, as pick ensures; substr would throw if folder were longer
  // than the name.
  append_json_string(json, entry.name.substr(folder.size()));
  json += ",\"size\":";
  append_json_number(json, entry.size);
  json += ",\"offset\":";
  append_json_number(json, entry.offset);
  json += '}';
}

void append_listing(const folder_request& request, const folder_listing& listing,
                    std::string& json) {
  json += '{';
  append_page_name(json, "folder", request.folder);
  json += ",\"page\":";
  append_json_number(json, request.page);
  json += ",\"page_size\":";
  append_json_number(json, folder_page_size);
  json += ",\"children\":";
  // Items on all pages together, so that a reader can work out how many pages there are.
  append_json_number(json, listing.folders.size() + listing.own_entries);
  json += ",\"entries\":";
  append_json_number(json, listing.entries);
  json += ",\"bytes\":";
  append_json_number(json, listing.bytes);
  json += ",\"items\":[";
  const uint64_t first = request.page * folder_page_size;
  bool any = false;
  for (uint64_t i = first; i < listing.folders.size() && i < first + folder_page_size; ++i) {
    if (any) json += ',';
    append_folder_item(listing.folders[i], json);
    any = true;
  }
  // any carries over from the folders, which puts the comma between the last folder and the first
  // entry.
  for (const archive::entry_view& entry : listing.page_entries) {
    if (any) json += ',';
    append_entry_item(entry, request.folder, json);
    any = true;
  }
  json += "]}";
}

}  // namespace

bool folder_page_json(const folder_request& request, std::string* json, message_sink& out) {
  locked_archive opened;
  if (!opened.open(archive::table_use::streamed, out)) return false;
  std::vector<std::string> includes;
  if (!request.filter.empty()) includes.push_back(request.filter);
  name_selection selection(includes, {});
  folder_listing listing;
  std::vector<std::string> page_names;
  // Entries of the folder itself come after its folders: the page they
  // start on is known only once every folder is counted, so their names are
  // kept for the page asked for in a second pass.
  const auto gather = [&](const archive::entry_view& entry) {
    // An empty folder lets every name through; the '/' ending any other keeps "units2/a" out of
    // "units/".
    if (entry.name.substr(0, request.folder.size()) != request.folder) return true;
    if (!request.filter.empty() && !selection.selects(entry.name)) return true;
    ++listing.entries;
    listing.bytes = saturating_add(listing.bytes, entry.size);
    const std::string_view rest = entry.name.substr(request.folder.size());
    // For the folder "a/", the entry "a/b/c.bin" leaves "b/c.bin" and counts towards the child
    // "b/"; "a/d.bin" leaves no slash and is the folder's own.
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      add_to_folder(listing, rest.substr(0, slash + 1), entry.size);
    } else {
      ++listing.own_entries;
    }
    return true;
  };
  if (!opened.arch.for_each_entry(gather)) {
    return false;
  }
  // Folders and entries share one numbering, folders first. With 450 folders, page 2 starts at 400
  // and shows 50 folders, so skip is 0 and room is 600 - 450 = 150 entries; page 3 starts at 600,
  // so skip is 150 and room 200; page 0 holds folders alone and room is 0.
  const uint64_t first = request.page * folder_page_size;
  const uint64_t folders = listing.folders.size();
  const uint64_t skip = first > folders ? first - folders : 0;
  const uint64_t room = first + folder_page_size > folders
                            ? first + folder_page_size - (first > folders ? first : folders)
                            : 0;
  uint64_t seen = 0;
  std::vector<std::string> names;
  const auto pick = [&](const archive::entry_view& entry) {
    if (entry.name.substr(0, request.folder.size()) != request.folder) return true;
    if (!request.filter.empty() && !selection.selects(entry.name)) return true;
    if (entry.name.substr(request.folder.size()).find('/') != std::string_view::npos) return true;
    if (seen++ < skip) return true;
    names.emplace_back(entry.name);
    listing.page_entries.push_back(entry);
    return names.size() < room;
  };
  names.reserve(static_cast<std::size_t>(room));
  // pick adds an entry before it looks at room, so it must not run for a page full of folders,
  // which would gain an entry too many.
  if (room > 0 && !opened.arch.for_each_entry(pick)) {
    return false;
  }
  // pick adds to both vectors together, so the indexes agree. The views are pointed at the copies
  // once names has stopped growing, and names must live until append_listing is done.
  for (std::size_t i = 0; i < names.size(); ++i) listing.page_entries[i].name = names[i];
  append_listing(request, listing, *json);
  return true;
}

bool bytes_page_json(const std::string& name, uint64_t offset, std::string* json,
                     message_sink& out) {
  locked_archive opened;
  if (!opened.open(archive::table_use::streamed, out)) return false;
  const int32_t index = opened.arch.find_entry(name.c_str());
  if (index < 0) {
    report_missing_entry(name.c_str(), out);
    return false;
  }
  const uint64_t size = opened.arch.entry_size(index);
  const uint64_t start = opened.arch.entry_offset(index);
  // An offset beyond the end is drawn back to the end and gives an empty page, not an error. With
  // 3000 bytes, offset 2048 gives 952 bytes; offset 5000 gives none and is reported as 3000.
  const uint64_t from = offset < size ? offset : size;
  const uint64_t length = size - from < bytes_page_size ? size - from : bytes_page_size;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (length > 0 &&
      (add_overflows(start, from) ||
       !opened.arch.read_absolute(start + from, {reinterpret_cast<unsigned char*>(bytes.data()),
                                                 bytes.size()}))) {
    report_unreadable_entry(name.c_str(), out);
    return false;
  }
  *json += '{';
  append_page_name(*json, "entry", name);
  *json += ",\"size\":";
  append_json_number(*json, size);
  *json += ",\"offset\":";
  append_json_number(*json, from);
  *json += ",\"hex\":\"";
  *json += hex_text(bytes);
  *json += "\"}";
  return true;
}

struct entry_download::opened {
  locked_archive archive;
};

// Defined here, where opened is complete, because unique_ptr needs the whole type to destroy it.
entry_download::entry_download() = default;
entry_download::~entry_download() = default;

bool entry_download::open(const std::string& name, message_sink& out) {
  opened_ = std::make_unique<opened>();
  if (!opened_->archive.open(archive::table_use::streamed, out)) return false;
  const archive& arch = opened_->archive.arch;
  const int32_t index = arch.find_entry(name.c_str());
  if (index < 0) {
    report_missing_entry(name.c_str(), out);
    return false;
  }
  if (!arch.entry_available(index)) {
    report_unreadable_entry(name.c_str(), out);
    return false;
  }
  offset_ = arch.entry_offset(index);
  size_ = arch.entry_size(index);
  return true;
}

bool entry_download::read(uint64_t at, unsigned char* bytes, std::size_t length) const {
  // at is checked first so that size_ - at cannot wrap; at + length is not formed, because it
  // could.
  if (at > size_ || length > size_ - at) return false;
  return opened_->archive.arch.read_absolute(offset_ + at, {bytes, length});
}

}  // namespace vkz

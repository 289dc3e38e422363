/*
 * Replays a journal over a model of a disk and gathers, at the start and after each record, the
 * file trees a cut there could leave. states_after_cuts drives the replay: disk_model::apply takes
 * in one record, then disk_model::state builds a tree for each number of surviving name changes
 * and each treatment of unsynced data. Names point at files by index, so a file that was renamed,
 * replaced or removed can still turn up in a state where that change was lost. Records must be
 * applied in journal order, since handles and names are resolved against what came before.
 */
#include "tests/support/power_cut.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "base/failure_seam.h"
#include "tests/support/test_env.h"

namespace vkz::testing {
namespace {

using kind = file_change::kind;

bool is(const journal_record& record, kind what) { return record.kind == static_cast<int>(what); }

// A path as the model keys it: relative, without a leading "./".
std::string normal_path(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  // "." becomes the empty string, which is also what folder_of_path gives for a name without a
  // slash, so a sync of "." matches the files at the top.
  return path == "." ? std::string() : path;
}

std::string folder_of_path(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void apply_write(std::string& bytes, uint64_t offset, std::string_view data) {
  const auto at = static_cast<std::size_t>(offset);
  // A write past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make it 8
  // bytes long, with bytes 4 and 5 zero.
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  bytes.replace(at, data.size(), data);
}

struct written_piece {
  uint64_t offset = 0;
  std::string data;
};

// One file of the disk, whatever names it has.
struct disk_file {
  std::string durable;                  // as of its last sync
  std::vector<written_piece> unsynced;  // written since, in order

  std::string contents(unsynced_data data) const {
    std::string bytes = durable;
    // With three unsynced writes, torn data keeps the first whole (3 / 2 = 1), half of the second
    // and nothing of the third; a single write is only halved.
    const std::size_t whole = data == unsynced_data::kept ? unsynced.size() : unsynced.size() / 2;
    if (data == unsynced_data::dropped) return bytes;
    for (std::size_t i = 0; i < whole; ++i) apply_write(bytes, unsynced[i].offset, unsynced[i].data);
    if (data == unsynced_data::torn && whole < unsynced.size()) {
      const written_piece& torn = unsynced[whole];
      apply_write(bytes, torn.offset, std::string_view(torn.data).substr(0, torn.data.size() / 2));
    }
    return bytes;
  }
};

struct name_change {
  kind what = kind::create;
  std::string path;
  std::string new_path;
  std::size_t file = 0;
  bool durable = false;
};

class disk_model {
 public:
  explicit disk_model(const file_tree& before) {
    for (const auto& [path, bytes] : before) {
      names_[path] = files_.size();
      files_.push_back(disk_file{bytes, {}});
    }
    initial_names_ = names_;
  }

  bool apply(const journal_record& record, std::string* problem);

  std::size_t unsynced_names() const {
    std::size_t count = 0;
    for (const name_change& change : changes_) count += change.durable ? 0 : 1;
    return count;
  }

  file_tree state(std::size_t kept_names, unsynced_data data) const;

 private:
  bool file_of_handle(int64_t handle, std::size_t* file, std::string* problem) const {
    const auto found = handles_.find(handle);
    if (found == handles_.end()) {
      *problem = "a change through an unknown handle " + std::to_string(handle);
      return false;
    }
    *file = found->second;
    return true;
  }

  // Entries are only added, never erased or moved to another index, so the indexes held by names,
  // handles and name changes stay valid.
  std::vector<disk_file> files_;
  std::map<std::string, std::size_t> initial_names_;
  std::map<std::string, std::size_t> names_;  // as the running program sees them
  // A handle leads to the file and not to its name, so writes made after a rename still reach the
  // same data.
  std::map<int64_t, std::size_t> handles_;
  std::vector<name_change> changes_;
};

bool disk_model::apply(const journal_record& record, std::string* problem) {
  const std::string path = normal_path(record.path);
  std::size_t file = 0;
  if (is(record, kind::open)) {
    const auto found = names_.find(path);
    if (found == names_.end()) {
      *problem = "opened a file the model does not hold: " + path;
      return false;
    }
    handles_[record.handle] = found->second;
  } else if (is(record, kind::create)) {
    // A creation gets a fresh entry even when the name is taken, so that the earlier file stays
    // there for states in which the creation did not survive.
    files_.emplace_back();
    names_[path] = handles_[record.handle] = files_.size() - 1;
    changes_.push_back(name_change{kind::create, path, {}, files_.size() - 1});
  } else if (is(record, kind::write)) {
    if (!file_of_handle(record.handle, &file, problem)) return false;
    files_[file].unsynced.push_back(written_piece{record.offset, record.data});
  } else if (is(record, kind::sync)) {
    if (!file_of_handle(record.handle, &file, problem)) return false;
    // The writes must be folded into the durable bytes before the list is cleared, or they would
    // be lost to every later state.
    files_[file].durable = files_[file].contents(unsynced_data::kept);
    files_[file].unsynced.clear();
  } else if (is(record, kind::close)) {
    // Closing makes nothing durable: writes not synced by now can still be lost.
    handles_.erase(record.handle);
  } else if (is(record, kind::rename) || is(record, kind::remove)) {
    const auto found = names_.find(path);
    if (found == names_.end()) {
      // A removed folder is no file of the model.
      if (is(record, kind::remove)) return true;
      *problem = "renamed a file the model does not hold: " + path;
      return false;
    }
    // The index is copied first because erasing the name invalidates `found`.
    file = found->second;
    names_.erase(found);
    const std::string new_path = normal_path(record.new_path);
    if (is(record, kind::rename)) names_[new_path] = file;
    changes_.push_back(name_change{is(record, kind::rename) ? kind::rename : kind::remove, path,
                                   new_path, file});
  } else if (is(record, kind::sync_folder)) {
    // Only changes made before this sync are marked. For a rename from one folder to another, a
    // sync of either folder is enough.
    for (name_change& change : changes_) {
      if (folder_of_path(change.path) == path ||
          (change.what == kind::rename && folder_of_path(change.new_path) == path)) {
        change.durable = true;
      }
    }
  }
  return true;
}

file_tree disk_model::state(std::size_t kept_names, unsynced_data data) const {
  std::map<std::string, std::size_t> names = initial_names_;
  std::size_t unsynced = 0;
  for (const name_change& change : changes_) {
    // Only changes without a sync use up the allowance. With kept_names at 1 and changes A synced,
    // B and C not, D synced, the names follow A, B and D.
    if (!change.durable && unsynced++ >= kept_names) continue;
    if (change.what == kind::create) {
      names[change.path] = change.file;
    } else {
      // The old name may be absent when the change that made it was skipped; erasing it then does
      // nothing, and a rename still sets the new name.
      names.erase(change.path);
      if (change.what == kind::rename) names[change.new_path] = change.file;
    }
  }
  file_tree files;
  for (const auto& [path, file] : names) files[path] = files_[file].contents(data);
  return files;
}

}  // namespace

// The three lengths in a record's line say how many raw bytes follow it, so paths and data may
// hold newlines; the next record starts right after the last of those bytes.
bool read_change_journal(const std::filesystem::path& path, std::vector<journal_record>* records) {
  std::ifstream input(path, std::ios::binary);
  if (!input) return false;
  records->clear();
  for (std::string line; std::getline(input, line);) {
    std::istringstream fields(line);
    journal_record record;
    std::size_t size = 0;
    std::size_t path_size = 0;
    std::size_t new_path_size = 0;
    if (!(fields >> record.kind >> record.handle >> record.offset >> size >> path_size >>
          new_path_size)) {
      return false;
    }
    record.path.resize(path_size);
    record.new_path.resize(new_path_size);
    record.data.resize(size);
    input.read(record.path.data(), static_cast<std::streamsize>(path_size));
    input.read(record.new_path.data(), static_cast<std::streamsize>(new_path_size));
    input.read(record.data.data(), static_cast<std::streamsize>(size));
    if (!input) return false;
    records->push_back(std::move(record));
  }
  // An empty journal is whole too: the first getline meets the end of the file and no record is
  // read.
  return input.eof();
}

std::vector<file_tree> states_after_cuts(const file_tree& before,
                                         const std::vector<journal_record>& journal,
                                         std::string* problem) {
  std::set<file_tree> states;
  disk_model disk(before);
  // States are taken before a record is applied, so two records give three rounds. If one cannot
  // be followed, the states gathered up to there are still returned.
  for (std::size_t done = 0;; ++done) {
    for (std::size_t kept = 0; kept <= disk.unsynced_names(); ++kept) {
      for (unsynced_data data : {unsynced_data::dropped, unsynced_data::torn, unsynced_data::kept}) {
        states.insert(disk.state(kept, data));
      }
    }
    if (done == journal.size() || !disk.apply(journal[done], problem)) break;
  }
  return {std::make_move_iterator(states.begin()), std::make_move_iterator(states.end())};
}

void write_tree(const std::filesystem::path& folder, const file_tree& files) {
  // Only the contents go; the folder itself stays, so it may be the current directory.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove_all(entry.path());
  }
  for (const auto& [path, bytes] : files) {
    const std::filesystem::path at = folder / utf8_path(path);
    std::filesystem::create_directories(at.parent_path());
    write_file(at, bytes);
  }
}

}  // namespace vkz::testing

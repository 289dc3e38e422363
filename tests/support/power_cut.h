// Simulated power cuts: from the journal of changes that a run of the test
// build kept (tests/support/injected_failures.h) and the files the run
// started with, the files a power cut after any of its calls could leave.
//
// The disk of the model keeps, at a cut, every file's data as of its last
// sync, and of what was written since all, none, or a part (the first half of
// the writes, the last of them torn in half). A change of names (a creation,
// a rename, a removal) is kept once a sync of its folder followed it; of
// those not yet followed by one, the system may have kept any first few, in
// the order they were made. Every mix of the two is a state a cut may leave.
// Folders themselves are not modelled: the runs tested make none.
#ifndef VKZ_TESTS_SUPPORT_POWER_CUT_H_
#define VKZ_TESTS_SUPPORT_POWER_CUT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vkz::testing {

// One record of the journal, as base/failure_seam.h's file_change.
struct journal_record {
  int kind = 0;  // a file_change::kind
  int64_t handle = -1;
  uint64_t offset = 0;
  std::string path;
  std::string new_path;
  std::string data;
};

// The records of the journal file at `path`; false if it cannot be read whole.
bool read_change_journal(const std::filesystem::path& path, std::vector<journal_record>* records);

// Files by '/'-separated relative path, as snapshot_tree gives them.
using file_tree = std::map<std::string, std::string>;

// How much of the data written since a file's last sync a cut keeps.
enum class unsynced_data { dropped, torn, kept };

// Every distinct state that a cut after any prefix of the journal (the whole
// journal included) can leave, each once; in `problem` why the journal
// could not be followed, if it could not.
std::vector<file_tree> states_after_cuts(const file_tree& before,
                                         const std::vector<journal_record>& journal,
                                         std::string* problem);

// Replaces everything in `folder` by `files`.
void write_tree(const std::filesystem::path& folder, const file_tree& files);

}  // namespace vkz::testing

#endif  // VKZ_TESTS_SUPPORT_POWER_CUT_H_

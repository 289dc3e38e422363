// End to end: temporary files that killed runs left behind (unlocked, since a
// SIGKILL drops a run's locks) are removed by the next run that writes beside
// them; files of any other shape, and temporary files a live process holds
// locked, stay as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "base/stale_files.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;

// The name the tool gives a temporary file whose random part is `random`.
std::string made_name(const std::string& folder, std::string_view prefix, uint64_t random,
                      std::string_view suffix) {
  return folder + std::string(prefix) + temporary_name_digits_for(random) + std::string(suffix);
}

class temporary_names_test : public testing::temp_dir_test {};

// An entry named as the tool names its temporary files would, once extracted,
// be taken for one a killed run left: it is refused. One that only has their
// shape is extracted, and a later run leaves it, as it leaves a user's.
TEST_F(temporary_names_test, EntriesNamedAsTheToolsTemporaryFilesAreRefused) {
  const std::string made = made_name("", ".vkz_tool-", 0x0badcafe, ".partial");
  std::string upper = made;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  const std::string look_alike = ".vkz_tool-0123456789abcdef.partial";
  testing::fixture_archive spec;
  spec.entries = {{made, "made"}, {"d/" + upper, "upper"}, {look_alike, "look-alike"},
                  {"d/after", "after"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const run_result all = run_vkz_tool({"extract_all", "out"});
  EXPECT_EQ(all.status, testing::failure_status);
  EXPECT_EQ(all.output, "refusing to overwrite archive file out/" + made +
                            "\nrefusing to overwrite archive file out/d/" + upper + "\n" +
                            look_alike + "\nd/after\n");
  const run_result one = run_vkz_tool({"extract_file", made, "out"});
  EXPECT_EQ(one.status, testing::failure_status);
  EXPECT_EQ(one.output, "refusing to overwrite archive file out/" + made + "\n");
  EXPECT_EQ(run_vkz_tool({"extract_file", "d/after", "out"}).status, 0);
  EXPECT_EQ(testing::snapshot_tree(work() / "out"),
            (std::map<std::string, std::string>{{look_alike, "look-alike"},
                                                {"after", "after"},
                                                {"d/", "<directory>"},
                                                {"d/after", "after"}}));
}

// The files of the temporary names' shape in `folder`.
std::vector<std::string> temporary_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".partial") || name.ends_with(".new") || name.ends_with(".spill")) {
      found.push_back(name);
    }
  }
  return found;
}

// What a killed run really leaves is still its own to remove, for the next
// run that writes beside it.
TEST_F(temporary_names_test, FilesThatKilledRunsLeftAreRemovedByTheNextRun) {
  testing::fixture_archive spec;
  spec.entries = {{"a", "12345678"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  std::filesystem::create_directory(work() / "out");
  testing::write_file(work() / "out" / ".vkz_tool-0123456789abcdef.partial", "a user's");
  testing::run_vkz_tool_with_failures({"extract_file", "a", "out"}, "write:1:kill");
  ASSERT_EQ(temporary_files_in(work() / "out").size(), 2u);
  EXPECT_EQ(run_vkz_tool({"extract_file", "a", "out"}).status, 0);
  EXPECT_EQ(temporary_files_in(work() / "out"),
            std::vector<std::string>{".vkz_tool-0123456789abcdef.partial"});

  testing::run_vkz_tool_with_failures({"write_uint", "a", "0", "7"}, "rename:1:kill");
  ASSERT_EQ(temporary_files_in(work()).size(), 1u);
  EXPECT_EQ(run_vkz_tool({"restore"}).status, 0);
  EXPECT_TRUE(temporary_files_in(work()).empty());
}

#ifndef _WIN32
// A child process that holds an exclusive flock on a file, as a live run
// holds its temporary file, until released.
class locked_by_child {
 public:
  explicit locked_by_child(const std::filesystem::path& path) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      // Only this end of each pipe stays open here, so that the parent's
      // close of the release pipe ends the read below.
      close(ready[0]);
      close(release[1]);
      const int descriptor = open(path.c_str(), O_RDONLY);
      char byte = descriptor >= 0 && flock(descriptor, LOCK_EX) == 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1 || read(release[0], &byte, 1) < 0) _exit(1);
      _exit(0);
    }
    char byte = 'n';
    locked_ = child_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    release_ = release[1];
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
  }
  locked_by_child(const locked_by_child&) = delete;
  locked_by_child& operator=(const locked_by_child&) = delete;
  ~locked_by_child() {
    close(release_);  // the child's read ends
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

class stale_files_test : public testing::temp_dir_test {
 protected:
  // Plants `names` below the working directory, each holding its own name.
  void plant(const std::vector<std::string>& names) const {
    for (const std::string& name : names) {
      std::filesystem::create_directories((work() / name).parent_path());
      testing::write_file(work() / name, name);
    }
  }
  void expect_present(const std::vector<std::string>& names, bool present) const {
    for (const std::string& name : names) {
      EXPECT_EQ(std::filesystem::exists(work() / name), present) << name;
      if (present) {
        EXPECT_EQ(read_file(work() / name), name);
      }
    }
  }
};

TEST_F(stale_files_test, APatchRunRemovesTheBackupsTemporaryFilesOfKilledRuns) {
  testing::fixture_archive spec;
  spec.entries = {{"a", "12345678"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const std::vector<std::string> stale = {made_name("", "backup.tmp.", 1, ".new"),
                                          made_name("", "backup.tmp.", 0xffffffff, ".new"),
                                          made_name("", "backup.tmp.", 0x5eed, ".spill")};
  std::string upper = made_name("", "backup.tmp.", 0xabcdef, ".new");
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  // A user's files of the temporary names' shape, whose digits the tool
  // never makes, stay: only the tool's own are its to remove.
  const std::vector<std::string> other_shapes = {
      "backup.tmp.0123456789abcdef.new", "backup.tmp.ffffffffffffffff.new",
      "backup.tmp.0123456789abcdef.spill", "backup.tmp.0000000000000000.spill", upper,
      "backup.tmp.0123456789ABCDEF.new", "backup.tmp.0123456789abcde.new",
      "backup.tmp.0123456789abcdef0.new", "backup.tmp.0123456789abcdef.new.old",
      "backup.tmp.0123456789abcdef.nex", "xbackup.tmp.0123456789abcdef.new",
      "out/backup.tmp.0123456789abcdef.new", ".vkz_tool-0123456789abcdef.partial"};
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"write_uint", "a", "0", "7"},
        std::vector<std::string>{"restore"}}) {
    plant(stale);
    plant(other_shapes);
    EXPECT_EQ(run_vkz_tool(command).status, 0) << command[0];
    expect_present(stale, false);
    expect_present(other_shapes, true);
  }
  // Reading commands leave them alone: only a patch run holds the lock
  // exclusive.
  plant(stale);
  EXPECT_EQ(run_vkz_tool({"read_uint", "a", "0"}).status, 0);
  expect_present(stale, true);
}

TEST_F(stale_files_test, AnExtractionRemovesUnlockedPartialFilesInTheFoldersItWritesInto) {
  testing::fixture_archive spec;
  spec.entries = {{"top", "1"}, {"d/inner", "22"}, {"d/e/deep", "333"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  constexpr std::string_view prefix = ".vkz_tool-";
  constexpr std::string_view suffix = ".partial";
  const std::string live = made_name("out/d/", prefix, 0xaa, suffix);
  const std::vector<std::string> stale = {made_name("out/", prefix, 0x01234567, suffix),
                                          made_name("out/d/", prefix, 0xfedcba98, suffix),
                                          made_name("out/d/e/", prefix, 0, suffix)};
  const std::vector<std::string> kept = {
      live,
      // A user's files that only have the shape of the tool's names.
      "out/.vkz_tool-0123456789abcdef.partial",
      "out/d/.vkz_tool-fedcba9876543210.partial",
      "out/d/e/.vkz_tool-0000000000000000.partial",
      "out/.vkz_tool-0123456789ABCDEF.partial",
      "out/.vkz_tool-0123456789abcdef.partial.x",
      "out/d/vkz_tool-0123456789abcdef.partial",
      "out/d/.vkz_tool-0123456789abcdef1.partial",
      "out/d/.vkz_tool-.partial",
      "out/d/e/backup.tmp.0123456789abcdef.new",
      // Folders the run does not write into are not looked at.
      made_name("", prefix, 1, suffix),
      made_name("out/elsewhere/", prefix, 1, suffix)};
  plant(stale);
  plant(kept);
  {
    const locked_by_child holder(work() / live);
    ASSERT_TRUE(holder.locked());
    const run_result result = testing::run_vkz_tool_with_variable({"extract_all", "out"},
                                                                  "VKZ_JOBS", "4");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "top\nd/inner\nd/e/deep\n");
  }
  expect_present(stale, false);
  expect_present(kept, true);
  EXPECT_EQ(read_file(work() / "out/d/e/deep"), "333");

  // extract_file cleans the one folder it writes into, where the file its
  // holder let go is stale now.
  plant(stale);
  EXPECT_EQ(run_vkz_tool({"extract_file", "d/inner", "out/d"}).status, 0);
  expect_present({stale[1], live}, false);
  expect_present({stale[0], stale[2]}, true);
  expect_present(std::vector<std::string>(kept.begin() + 1, kept.end()), true);
}
#endif

}  // namespace
}  // namespace vkz

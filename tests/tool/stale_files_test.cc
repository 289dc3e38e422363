// End to end: temporary files that killed runs left behind (unlocked, since a
// SIGKILL drops a run's locks) are removed by the next run that writes beside
// them; files of any other shape, and temporary files a live process holds
// locked, stay as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
  const std::vector<std::string> stale = {"backup.tmp.0123456789abcdef.new",
                                          "backup.tmp.ffffffffffffffff.new"};
  const std::vector<std::string> other_shapes = {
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
  const std::string live = "out/d/.vkz_tool-00000000000000aa.partial";
  const std::vector<std::string> stale = {"out/.vkz_tool-0123456789abcdef.partial",
                                          "out/d/.vkz_tool-fedcba9876543210.partial",
                                          "out/d/e/.vkz_tool-0000000000000000.partial"};
  const std::vector<std::string> kept = {
      live,
      "out/.vkz_tool-0123456789ABCDEF.partial",
      "out/.vkz_tool-0123456789abcdef.partial.x",
      "out/d/vkz_tool-0123456789abcdef.partial",
      "out/d/.vkz_tool-0123456789abcdef1.partial",
      "out/d/.vkz_tool-.partial",
      "out/d/e/backup.tmp.0123456789abcdef.new",
      // Folders the run does not write into are not looked at.
      ".vkz_tool-0123456789abcdef.partial",
      "out/elsewhere/.vkz_tool-0123456789abcdef.partial"};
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

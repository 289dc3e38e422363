// End to end: an extraction never creates, replaces or makes a folder over
// one of the archive's own files, however the output folder is spelt, made
// by the run itself or not, with one worker or many, through links, hard
// links, other letter case or short names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::snapshot_tree;

constexpr const char* worker_counts[] = {"1", "8"};

class archive_files_guard_test : public testing::temp_dir_test {
 protected:
  // A two-part archive and its backup, beside entries named `names` between
  // two ordinary ones, in `directory`.
  void write_archive_with_entries(const std::vector<std::string>& names,
                                  const std::filesystem::path& directory) {
    fixture_archive spec;
    spec.part_size = 4096;
    spec.entries.push_back({"before.txt", "before"});
    for (const std::string& name : names) spec.entries.push_back({name, "archive bytes"});
    spec.entries.push_back({"after.txt", "after"});
    spec.logical_size = 6000;
    ASSERT_TRUE(testing::write_archive(spec, directory));
    // One recorded value, the bytes "befo" that are there now: restore
    // rewrites them unchanged.
    restore_output_ = "wrote to arch datafile.vkz at offset " +
                      std::to_string(*spec.entries[0].offset) + "\nrestored 1 values\n";
    testing::write_file(directory / "backup.tmp",
                        testing::backup_bytes({{*spec.entries[0].offset, 0x6f666562}}));
  }

  // The archive's files as they are now.
  std::map<std::string, std::string> archive_files(const std::filesystem::path& directory) const {
    std::map<std::string, std::string> files;
    for (const char* name : {"datafile.vkz", "datafile.vkz1", "backup.tmp"}) {
      files[name] = read_file(directory / name);
    }
    return files;
  }

  // Expects nothing in the work folder but these names (in any case only
  // as written): no file or folder named like an archive file appeared.
  void expect_only(const std::set<std::string>& allowed) const {
    for (const auto& entry : std::filesystem::directory_iterator(work())) {
      EXPECT_EQ(allowed.count(entry.path().filename().string()), 1u) << entry.path();
    }
  }

  // What restore prints for the backup written above.
  std::string restore_output_;

  static run_result run_with_jobs(const std::vector<std::string>& arguments, const char* jobs) {
    return testing::run_vkz_tool_with_variable(arguments, "VKZ_JOBS", jobs);
  }
};

// The output folder spelt so that it is the archive's folder only once the
// run has made the folders it names.
TEST_F(archive_files_guard_test, ArchiveNamesAreRefusedHoweverTheFolderIsSpelt) {
  const std::string here = work().filename().string();
  const std::vector<std::string> spellings = {"new/..", "a/b/../..", "./new/../.",
                                              "new2/../../" + here};
  const std::vector<std::string> names = {"datafile.vkz", "datafile.vkz1", "datafile.vkz7",
                                          "backup.tmp",   "DATAFILE.VKZ",  "DATAFILE.VKZ1",
                                          "DataFile.Vkz7", "BACKUP.TMP"};
  for (const char* jobs : worker_counts) {
    for (const std::string& spelling : spellings) {
      for (const std::string& name : names) {
        SCOPED_TRACE(std::string(jobs) + " workers, " + spelling + "/" + name);
        clear_work();
        write_archive_with_entries({name}, work());
        const auto before = archive_files(work());
        const std::string refusal = "refusing to overwrite archive file " + spelling + "/" + name + "\n";
        const run_result all = run_with_jobs({"extract_all", spelling}, jobs);
        EXPECT_EQ(all.status, failure_status);
        EXPECT_EQ(all.output, "before.txt\n" + refusal + "after.txt\n");
        const run_result one = run_with_jobs({"extract_file", name, spelling}, jobs);
        EXPECT_EQ(one.status, failure_status);
        EXPECT_EQ(one.output, refusal);
        EXPECT_EQ(archive_files(work()), before);
        expect_only({"datafile.vkz", "datafile.vkz1", "backup.tmp", "before.txt", "after.txt",
                     "new", "a", "new2"});
      }
    }
  }
}

// A folder named like a part would join the archive (or break its next
// open), so none is made in the archive's folder, for an entry's folder or
// for the output folder typed.
TEST_F(archive_files_guard_test, NoFolderIsMadeUnderAnArchiveName) {
  for (const char* jobs : worker_counts) {
    SCOPED_TRACE(jobs);
    clear_work();
    write_archive_with_entries({"datafile.vkz2/readme.txt", "BACKUP.TMP/x"}, work());
    const auto before = archive_files(work());
    const run_result all = run_with_jobs({"extract_all"}, jobs);
    EXPECT_EQ(all.status, failure_status);
    EXPECT_EQ(all.output,
              "before.txt\nrefusing to overwrite archive file datafile.vkz2/readme.txt\n"
              "refusing to overwrite archive file BACKUP.TMP/x\nafter.txt\n");
    const run_result typed = run_with_jobs({"extract_all", "new/../datafile.vkz3/out"}, jobs);
    EXPECT_EQ(typed.status, failure_status);
    EXPECT_EQ(typed.output.find("refusing to overwrite archive file new/../datafile.vkz3/out/"
                                "before.txt\n"),
              0u);
    const run_result one = run_with_jobs({"extract_file", "after.txt", "datafile.vkz2"}, jobs);
    EXPECT_EQ(one.status, failure_status);
    EXPECT_EQ(one.output, "refusing to overwrite archive file datafile.vkz2/after.txt\n");
    EXPECT_EQ(archive_files(work()), before);
    expect_only({"datafile.vkz", "datafile.vkz1", "backup.tmp", "before.txt", "after.txt", "new"});
    // The archive still opens, so its patches can still be undone.
    const run_result restored = testing::run_vkz_tool({"restore"});
    EXPECT_EQ(restored.status, 0);
    EXPECT_EQ(restored.output, restore_output_);
  }
}

#ifndef _WIN32
// The archive's files are links into another folder; extracting into that
// folder, or into one holding a hard link to a part, must not replace them.
TEST_F(archive_files_guard_test, FilesFoundByIdentityAreRefusedAnywhere) {
  const std::filesystem::path store = work().parent_path() / (work().filename().string() + "-store");
  for (const char* jobs : worker_counts) {
    SCOPED_TRACE(jobs);
    clear_work();
    std::filesystem::remove_all(store);
    std::filesystem::create_directories(store);
    write_archive_with_entries({"datafile.vkz", "datafile.vkz1", "backup.tmp", "x.bin"}, store);
    for (const char* name : {"datafile.vkz", "datafile.vkz1", "backup.tmp"}) {
      std::filesystem::create_symlink(store / name, work() / name);
    }
    std::filesystem::create_directory(work() / "out");
    std::filesystem::create_hard_link(store / "datafile.vkz1", work() / "out" / "x.bin");
    const auto before = snapshot_tree(store);
    const std::string s = store.string();
    const run_result linked = run_with_jobs({"extract_all", s}, jobs);
    EXPECT_EQ(linked.status, failure_status);
    EXPECT_EQ(linked.output, "before.txt\nrefusing to overwrite archive file " + s +
                                 "/datafile.vkz\nrefusing to overwrite archive file " + s +
                                 "/datafile.vkz1\nrefusing to overwrite archive file " + s +
                                 "/backup.tmp\nx.bin\nafter.txt\n");
    EXPECT_EQ(run_with_jobs({"extract_file", "backup.tmp", s}, jobs).output,
              "refusing to overwrite archive file " + s + "/backup.tmp\n");
    const run_result hard = run_with_jobs({"extract_file", "x.bin", "out"}, jobs);
    EXPECT_EQ(hard.status, failure_status);
    EXPECT_EQ(hard.output, "refusing to overwrite archive file out/x.bin\n");
    auto after = snapshot_tree(store);
    after.erase("x.bin");
    after.erase("before.txt");
    after.erase("after.txt");
    auto expected = before;
    expected.erase("x.bin");
    EXPECT_EQ(after, expected);
    EXPECT_EQ(read_file(work() / "out" / "x.bin"), read_file(store / "datafile.vkz1"));
  }
  std::filesystem::remove_all(store);
}

// On a folder that ignores letter case (exFAT through FUSE on a loop
// device), other spellings of the archive's names are the archive's files.
TEST_F(archive_files_guard_test, OtherCaseIsRefusedWhereTheFolderIgnoresCase) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a case-insensitive folder needs root";
  if (std::system("command -v mkfs.exfat mount.exfat-fuse losetup >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs mkfs.exfat, mount.exfat-fuse (exfatprogs, exfat-fuse) and losetup";
  }
  // Unmounted however the test ends.
  struct mounted_image {
    std::string image, mount_point;
    bool mounted = false;
    ~mounted_image() {
      std::error_code ignored;
      std::filesystem::current_path(std::filesystem::path(mount_point).parent_path(), ignored);
      if (!mounted) return;
      const std::string unmount = "umount " + mount_point + "; losetup -j " + image +
                                  " | cut -d: -f1 | xargs -r losetup -d";
      EXPECT_EQ(std::system(unmount.c_str()), 0);
    }
  } image{(work() / "case.img").string(), (work() / "mnt").string()};
  std::filesystem::create_directory(image.mount_point);
  const std::string mount = "truncate -s 16M " + image.image + " && mkfs.exfat " + image.image +
                            " >/dev/null 2>&1 && device=$(losetup -f --show " + image.image +
                            ") && mount.exfat-fuse \"$device\" " + image.mount_point +
                            " >/dev/null 2>&1";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no loop device or FUSE here: " << mount;
  image.mounted = true;
  const std::filesystem::path folder(image.mount_point);
  write_archive_with_entries({"Backup.tmp", "DATAFILE.VKZ", "Datafile.vkz1"}, folder);
  const auto before = archive_files(folder);
  std::filesystem::current_path(folder);
  for (const char* jobs : worker_counts) {
    const run_result result = run_with_jobs({"extract_all"}, jobs);
    EXPECT_EQ(result.status, failure_status) << jobs;
    EXPECT_EQ(result.output,
              "before.txt\nrefusing to overwrite archive file Backup.tmp\n"
              "refusing to overwrite archive file DATAFILE.VKZ\n"
              "refusing to overwrite archive file Datafile.vkz1\nafter.txt\n")
        << jobs;
    EXPECT_EQ(archive_files(folder), before) << jobs;
  }
  EXPECT_EQ(testing::run_vkz_tool({"restore"}).output, restore_output_);
}

// Through an overlay mount whose upper or lower folder is the archive's
// folder, the archive's files show under another device number, with their
// own inode numbers, sizes and modification times: they are the archive's
// files all the same, read through the mount or written through it. Runs in
// a mount namespace of its own (unshare -m), so the mount ends with it.
TEST_F(archive_files_guard_test, TheArchiveSeenThroughAnOverlayIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
  if (std::system("unshare -m true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no mount namespace here (unshare -m)";
  }
  const std::string tool = testing::vkz_tool_path();
  const std::filesystem::path archive_folder = work() / "A";
  const std::string a = archive_folder.string();
  const std::string m = (work() / "M").string();
  const std::string refusals = "refusing to overwrite archive file ";
  const struct {
    const char* layers;  // the archive's folder as which layer, the other empty
    const char* run_in;  // "A" or "M"
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {"upper", "M", {"extract_file", "datafile.vkz", a}, refusals + a + "/datafile.vkz\n"},
      {"lower", "M", {"extract_file", "datafile.vkz", a}, refusals + a + "/datafile.vkz\n"},
      {"upper", "M", {"extract_all", a},
       "before.txt\n" + refusals + a + "/datafile.vkz\n" + refusals + a + "/backup.tmp\n" +
           refusals + a + "/datafile.vkz7\nafter.txt\n"},
      {"upper", "A", {"extract_all", m},
       "before.txt\n" + refusals + m + "/datafile.vkz\n" + refusals + m + "/backup.tmp\n" +
           refusals + m + "/datafile.vkz7\nafter.txt\n"},
      {"upper", "A", {"extract_file", "datafile.vkz7", m}, refusals + m + "/datafile.vkz7\n"},
  };
  for (const auto& c : cases) {
    for (const char* jobs : worker_counts) {
      SCOPED_TRACE(std::string(c.layers) + " in " + c.run_in + ", " + c.arguments[0] + ", " +
                   jobs + " workers");
      clear_work();
      for (const char* folder : {"A", "empty", "W", "M"}) {
        std::filesystem::create_directory(work() / folder);
      }
      write_archive_with_entries({"datafile.vkz", "backup.tmp", "datafile.vkz7"}, archive_folder);
      const auto before = archive_files(archive_folder);
      const std::string e = (work() / "empty").string();
      const bool upper = std::string(c.layers) == "upper";
      std::string script = "mount -t overlay overlay -o lowerdir=" + (upper ? e : a) +
                           ",upperdir=" + (upper ? a : e) + ",workdir=" + (work() / "W").string() +
                           " " + m + " || exit 99\ncd " + (work() / c.run_in).string() +
                           " || exit 98\nVKZ_JOBS=" + jobs + " '" + tool + "'";
      for (const std::string& argument : c.arguments) script += " '" + argument + "'";
      script += " >" + (work() / "out").string() + " 2>&1\necho $? >" +
                (work() / "status").string() + "\n";
      testing::write_file(work() / "script", script);
      const int status = std::system(("unshare -m sh " + (work() / "script").string()).c_str());
      if (WIFEXITED(status) && WEXITSTATUS(status) == 99) {
        GTEST_SKIP() << "no overlay mount here: " << script;
      }
      ASSERT_EQ(status, 0) << script;
      EXPECT_EQ(read_file(work() / "status"), "255\n");
      EXPECT_EQ(read_file(work() / "out"), c.output);
      EXPECT_EQ(archive_files(archive_folder), before);
      EXPECT_FALSE(std::filesystem::exists(archive_folder / "datafile.vkz7"));
      std::filesystem::current_path(archive_folder);
      const run_result restored = testing::run_vkz_tool({"restore"});
      std::filesystem::current_path(work());
      EXPECT_EQ(restored.output, restore_output_);
    }
  }
}
#endif

#ifdef _WIN32
// A part's short 8.3 name is the part: an entry under it is refused.
TEST_F(archive_files_guard_test, APartsShortNameIsRefused) {
  write_archive_with_entries({}, work());
  wchar_t short_name[MAX_PATH];
  const DWORD length = GetShortPathNameW(L"datafile.vkz1", short_name, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || std::wstring(short_name) == L"datafile.vkz1") {
    GTEST_SKIP() << "this file system gives no short names";
  }
  const std::string name(short_name, short_name + length);
  clear_work();
  write_archive_with_entries({name}, work());
  const auto before = archive_files(work());
  for (const char* jobs : worker_counts) {
    const run_result result = run_with_jobs({"extract_all"}, jobs);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, "before.txt\nrefusing to overwrite archive file " + name +
                                 "\nafter.txt\n");
    EXPECT_EQ(archive_files(work()), before);
  }
}
#endif

}  // namespace
}  // namespace vkz

// End to end: extraction never destroys — the archive's own files are never
// written however the output folder is spelt, an older file survives a
// failed or interrupted replacement whole, and links below the output
// folder are never written through.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

class extract_safety_test : public testing::temp_dir_test {
 protected:
  // Two parts, a backup, and an entry named like one of the archive's files
  // between two ordinary ones.
  void write_archive_with_entry(const std::string& name) {
    spec_.part_size = 4096;
    spec_.entries = {{"before.txt", "before"}, {name, "bytes chosen by the archive"},
                     {"after.txt", "after"}};
    spec_.logical_size = 6000;
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    testing::write_file(work() / "backup.tmp", testing::backup_bytes({{1, 2}}));
  }

  fixture_archive spec_;
};

TEST_F(extract_safety_test, TheArchivesOwnFilesAreNeverWritten) {
  const std::string folder = work().filename().string();
  std::vector<std::string> names = {"datafile.vkz", "datafile.vkz1", "datafile.vkz3",
                                    "backup.tmp", "backup.tmp.0123456789abcdef.new"};
#ifdef _WIN32
  names.push_back("DataFile.VKZ");
  names.push_back("Backup.TMP");
#endif
  for (const std::string& name : names) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"extract_all"},
                                               {"extract_all", "./"},
                                               {"extract_all", "../" + folder},
                                               {"extract_file", name},
                                               {"extract_file", name, "./"}}) {
      SCOPED_TRACE(name + " " + arguments.back());
      clear_work();
      write_archive_with_entry(name);
      const auto before = snapshot_tree(work());
      const run_result result = run_vkz_tool(arguments);
      EXPECT_EQ(result.status, failure_status);
      std::string path = name;
      const std::string& last = arguments.back();
      const bool folder_given = arguments.size() > (arguments[0] == "extract_all" ? 1u : 2u);
      if (folder_given) path = last + (last.back() == '/' ? "" : "/") + name;
      if (arguments[0] == "extract_all") {
        EXPECT_EQ(result.output, "before.txt\nrefusing to overwrite archive file " + path +
                                     "\nafter.txt\n");
      } else {
        EXPECT_EQ(result.output, "refusing to overwrite archive file " + path + "\n");
      }
      auto after = snapshot_tree(work());
      if (arguments[0] == "extract_all") {
        EXPECT_EQ(after["before.txt"], "before");
        EXPECT_EQ(after["after.txt"], "after");
        after.erase("before.txt");
        after.erase("after.txt");
      }
      EXPECT_EQ(after, before);
    }
  }
  // Anywhere else these are ordinary names.
  write_archive_with_entry("datafile.vkz1");
  EXPECT_EQ(run_vkz_tool({"extract_all", "out"}).status, 0);
  EXPECT_EQ(read_file(work() / "out" / "datafile.vkz1"), "bytes chosen by the archive");
}

#ifndef _WIN32
// A full disk (every write failing, the kernel's copy included) while an
// older file is being replaced leaves it whole, and no temporary file behind.
TEST_F(extract_safety_test, AnOlderFileSurvivesAFailedReplacement) {
  spec_.entries = {{"big.bin", testing::pattern_bytes(200000, 4)}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  std::filesystem::create_directory(work() / "out");
  testing::write_file(work() / "out" / "big.bin", "an older file that must survive");
  const auto before = snapshot_tree(work());
  testing::failure_report report;
  const run_result result =
      testing::run_vkz_tool_with_failures({"extract_all", "out"}, "write:1+", &report);
  EXPECT_GT(report.failed, 0);
  EXPECT_EQ(result.status, failure_status);
  // The kernel's copy meets a full disk, as a full disk fails it; on
  // Windows, with no such copy, the write fails as the seam makes it.
  const std::string full_disk = testing::reason_line(ENOSPC, 29);
  EXPECT_EQ(result.output, "unable to write file out/big.binbig.bin\n" + full_disk);
  EXPECT_EQ(snapshot_tree(work()), before);

  // The full disk, the close and the rename failing through the failure seam.
  // "write:1" is the kernel's copy alone meeting the full disk: the copy
  // through memory that follows finds it full too.
  for (const char* plan : {"write:1+", "write:1", "close:1", "rename:1", "open_for_writing:1"}) {
    SCOPED_TRACE(plan);
    const run_result failed =
        testing::run_vkz_tool_with_failures({"extract_file", "big.bin", "out"}, plan, &report);
    EXPECT_GT(report.failed, 0);
    EXPECT_EQ(failed.status, failure_status);
    const std::string reason = std::string_view(plan).starts_with("write")
                                   ? full_disk
                                   : testing::injected_reason_line();
    EXPECT_EQ(failed.output, "unable to write file out/big.bin\n" + reason);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

// A file that replaces an older one is synced before the rename, so that a
// power cut leaves one of them whole; a new path is not (nothing is lost
// there): a failing sync fails only the replacement.
TEST_F(extract_safety_test, OnlyAReplacementIsSyncedBeforeItsRename) {
  spec_.entries = {{"a.bin", "new bytes"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  testing::failure_report fresh_report;
  const run_result fresh = testing::run_vkz_tool_with_failures({"extract_file", "a.bin", "out"},
                                                               "sync:1", &fresh_report);
  EXPECT_EQ(fresh.status, 0);
  ASSERT_TRUE(fresh_report.written);
  EXPECT_EQ(fresh_report.failed, 0);
  EXPECT_EQ(fresh_report.calls_of("sync"), 0);
  EXPECT_EQ(read_file(work() / "out" / "a.bin"), "new bytes");
  testing::write_file(work() / "out" / "a.bin", "older");
  const auto before = snapshot_tree(work());
  testing::failure_report replacing_report;
  const run_result replacing = testing::run_vkz_tool_with_failures(
      {"extract_file", "a.bin", "out"}, "sync:1", &replacing_report);
  EXPECT_EQ(replacing_report.failed, 1);
  EXPECT_EQ(replacing.status, failure_status);
  EXPECT_EQ(replacing.output, "unable to write file out/a.bin\n" + testing::injected_reason_line());
  EXPECT_EQ(snapshot_tree(work()), before);
  EXPECT_EQ(testing::run_vkz_tool({"extract_file", "a.bin", "out"}).status, 0);
  EXPECT_EQ(read_file(work() / "out" / "a.bin"), "new bytes");
}

// A failed entry leaves no empty folders behind that the run made for it;
// folders that other entries use, or that were there before, stay.
TEST_F(extract_safety_test, FailedEntriesLeaveNoFoldersMadeForThem) {
  spec_.entries = {{"deep\\er\\x", "x"}, {"kept\\y", "y"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  std::filesystem::create_directories(work() / "out" / "kept");
  const auto before = snapshot_tree(work());
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"extract_all", "out"},
                                             {"extract_file", "deep/er/x", "out/new/folder"}}) {
    testing::failure_report report;
    const run_result result =
        testing::run_vkz_tool_with_failures(arguments, "write:1+", &report);
    EXPECT_GT(report.failed, 0);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(snapshot_tree(work()), before) << arguments[0];
  }
}

// SIGINT in the middle of a large sparse entry removes the temporary file
// and leaves the older file whole.
TEST_F(extract_safety_test, AnInterruptedRunLeavesNoTemporaryFile) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "the signal must reach the tool itself";
  spec_.part_size = testing::large_part_size;
  const uint64_t huge = uint64_t{3} << 30;
  spec_.entries = {{"huge.bin", "", 4096, huge}, {"huge2.bin", "", 4096 + huge, huge}};
  spec_.logical_size = 4096 + 2 * huge;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  // extract_file writes one temporary file; extract_all two at once.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"extract_file", "huge.bin", "out"},
                                             {"extract_all", "out"}}) {
    SCOPED_TRACE(arguments[0]);
    bool interrupted = false;
    for (int trial = 0; trial < 5 && !interrupted; ++trial) {
      std::filesystem::remove_all(work() / "out");
      std::filesystem::create_directory(work() / "out");
      testing::write_file(work() / "out" / "huge.bin", "older");
      const int process = testing::start_vkz_tool(arguments);
      ASSERT_GT(process, 0);
      // Wait until a temporary file exists, then interrupt.
      for (int wait = 0; wait < 2000; ++wait) {
        bool found = false;
        for (const auto& entry : std::filesystem::directory_iterator(work() / "out")) {
          if (entry.path().filename().string().find(".partial") != std::string::npos) found = true;
        }
        if (found) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      kill(process, SIGINT);
      int status = 0;
      waitpid(process, &status, 0);
      interrupted = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
      for (const auto& entry : std::filesystem::directory_iterator(work() / "out")) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
      }
      if (interrupted) {
        EXPECT_EQ(read_file(work() / "out" / "huge.bin"), "older");
      }
    }
    EXPECT_TRUE(interrupted);
  }
}

// A reader of the listing that goes away ends the run as quietly as before,
// and the files being written at that moment go with it.
TEST_F(extract_safety_test, AClosedOutputLeavesNoTemporaryFile) {
  // A small first entry, then sparse ones that the workers copy side by side
  // while the listing waits for the first of them.
  constexpr uint64_t large = uint64_t{256} << 20;
  spec_.part_size = testing::large_part_size;
  spec_.entries = {{"f0", "first"}};
  // Enough names to fill the output's buffer, so that it is written while
  // the large entries are copied.
  for (int i = 0; i < 2000; ++i) {
    std::string name = "small";
    name += std::to_string(i);
    spec_.entries.emplace_back(name, "s");
  }
  for (uint64_t i = 1; i <= 8; ++i) {
    std::string name = "f";
    name += std::to_string(i);
    spec_.entries.emplace_back(name, "", i * large, large);
  }
  spec_.logical_size = 9 * large;
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  setenv("VKZ_JOBS", "8", 1);
  for (int trial = 0; trial < 3; ++trial) {
    std::filesystem::remove_all(work() / "out");
    std::string first_line, errors;
    testing::run_vkz_tool_into_closed_pipe({"extract_all", "out"}, &first_line, &errors);
    EXPECT_EQ(first_line, "f0\n");
    EXPECT_EQ(errors, "");
    for (const auto& entry : std::filesystem::directory_iterator(work() / "out")) {
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
  }
  unsetenv("VKZ_JOBS");
}

// Two extractions into one folder at the same moment: each writes through
// temporary files of its own, so every file ends whole and none is left.
TEST_F(extract_safety_test, ConcurrentExtractionsEndWithWholeFiles) {
  const auto numbered = [](char stem, int number) {
    std::string name(1, stem);
    name += std::to_string(number);
    return name;
  };
  for (int i = 0; i < 200; ++i) {
    std::string stored = numbered('d', i % 5);
    stored += '\\';
    stored += numbered('f', i);
    spec_.entries.emplace_back(stored,
                               testing::pattern_bytes(static_cast<std::size_t>(1000 + i * 37), i));
  }
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove_all(work() / "out");
    const int first = testing::start_vkz_tool({"extract_all", "out"});
    const int second = testing::start_vkz_tool({"extract_all", "out"});
    EXPECT_EQ(testing::wait_vkz_tool(first), 0);
    EXPECT_EQ(testing::wait_vkz_tool(second), 0);
    for (int i = 0; i < 200; ++i) {
      const std::filesystem::path name = work() / "out" / numbered('d', i % 5) / numbered('f', i);
      ASSERT_EQ(read_file(name), testing::pattern_bytes(static_cast<std::size_t>(1000 + i * 37), i));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work() / "out")) {
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    }
  }
}

// The files of `tree`'s snapshot that lie outside its folder `folder`.
std::map<std::string, std::string> outside_of(std::map<std::string, std::string> tree,
                                              const std::string& folder) {
  std::erase_if(tree, [&](const auto& item) { return item.first.starts_with(folder); });
  return tree;
}

// Whether a temporary file of the tool's is anywhere below `folder`.
bool holds_partial_file(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(".partial")) return true;
  }
  return false;
}

// Right before an entry's file is renamed into place, with every check made,
// a folder of its output path is swapped for a link to the archive's folder
// or to another folder, and the temporary file is linked there too, as a
// swap at the moment it was made would have put it there. The entry fails;
// nothing outside the output folder changes, and no temporary file is left.
TEST_F(extract_safety_test, AFolderSwappedForALinkBeforeTheRenameRedirectsNothing) {
  spec_.entries = {{"datafile.vkz", "entry bytes"},
                   {"sub/datafile.vkz", "entry bytes"},
                   {"sub/other", "other bytes"}};
  const std::filesystem::path elsewhere = work().parent_path() / "elsewhere";
  struct swap_case {
    std::vector<std::string> arguments;
    bool to_archive;  // the link points at the archive's folder, else elsewhere
    std::string jobs;
    std::string output;
  };
  const std::string failed = "unable to write file O/sub/datafile.vkz";
  const std::vector<swap_case> cases = {
      {{"extract_file", "datafile.vkz", "O/sub"}, true, "1", failed},
      {{"extract_file", "datafile.vkz", "O/sub"}, false, "1", failed},
      {{"extract_all", "O", "--include", "sub/datafile.vkz"}, true, "1",
       failed + "sub/datafile.vkz\n"},
      {{"extract_all", "O", "--include", "sub/datafile.vkz"}, false, "1",
       failed + "sub/datafile.vkz\n"},
      {{"extract_all", "O", "--include", "sub/*"}, true, "8", ""},
  };
  for (const swap_case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.jobs + (c.to_archive ? " archive" : " elsewhere"));
    clear_work();
    std::filesystem::remove_all(elsewhere);
    ASSERT_TRUE(testing::write_archive(spec_, work()));
    std::filesystem::create_directories(work() / "O" / "sub");
    std::filesystem::create_directories(elsewhere);
    testing::write_file(elsewhere / "datafile.vkz", "a user's file");
    const std::filesystem::path target = c.to_archive ? work() : elsewhere;
    const auto archive_before = outside_of(snapshot_tree(work()), "O/");
    const auto elsewhere_before = snapshot_tree(elsewhere);
    const std::string command =
        "for f in O/sub/.vkz_tool-*.partial; do ln \"$f\" '" + target.string() +
        "'/; done; mv O/sub O/away && ln -s '" + target.string() + "' O/sub";
    bool reached = false;
    const run_result result = testing::run_vkz_tool_at_point(
        c.arguments, "extract:before_rename:1", command, &reached, {{"VKZ_JOBS", c.jobs}});
    EXPECT_TRUE(reached);
    EXPECT_EQ(result.status, failure_status);
    if (!c.output.empty()) {
      EXPECT_EQ(result.output, c.output);
    }
    // The test's own links of the temporary file go; all else is as it was.
    for (const std::filesystem::path& folder : {work(), elsewhere}) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".partial")) {
          std::filesystem::remove(entry.path());
        }
      }
    }
    EXPECT_EQ(outside_of(snapshot_tree(work()), "O/"), archive_before);
    EXPECT_EQ(snapshot_tree(elsewhere), elsewhere_before);
    EXPECT_FALSE(holds_partial_file(work() / "O"));
  }
}

// An interrupt that comes once a folder of the path was swapped for a link
// removes the temporary file from the folder it was made in, not from
// wherever its path leads now.
TEST_F(extract_safety_test, AnInterruptRemovesTheTemporaryFileFromTheFolderItWasMadeIn) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "the signal must reach the tool itself";
  spec_.entries = {{"sub/datafile.vkz", "entry bytes"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  std::filesystem::create_directories(work() / "O" / "sub");
  const auto archive_before = snapshot_tree(work());
  bool reached = false;
  // The shell's parent is the run waiting for it at the point.
  const run_result result = testing::run_vkz_tool_at_point(
      {"extract_all", "O"}, "extract:before_rename:1",
      "mv O/sub O/away && ln -s '" + work().string() + "' O/sub && kill -TERM $PPID", &reached);
  EXPECT_TRUE(reached);
  EXPECT_EQ(result.status, 1000 + SIGTERM);
  EXPECT_FALSE(holds_partial_file(work() / "O"));
  EXPECT_EQ(outside_of(snapshot_tree(work()), "O/"), outside_of(archive_before, "O/"));
}

// A folder of the entry's path swapped for a link before the entry's file is
// made is refused as any link below the output folder is, and a refused
// entry leaves no temporary file.
TEST_F(extract_safety_test, ARefusedEntryLeavesNoTemporaryFile) {
  spec_.entries = {{"datafile.vkz", "entry bytes"}, {"sub/datafile.vkz", "entry bytes"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto archive_before = snapshot_tree(work());
  // The typed folder is the archive's through a link: its files are refused
  // right before the rename, with the temporary file made and then removed.
  std::filesystem::create_directory_symlink(work(), work().parent_path() / "to_archive");
  const run_result typed = run_vkz_tool({"extract_file", "datafile.vkz", "../to_archive"});
  EXPECT_EQ(typed.status, failure_status);
  EXPECT_EQ(typed.output, "refusing to overwrite archive file ../to_archive/datafile.vkz\n");
  EXPECT_EQ(snapshot_tree(work()), archive_before);
  // Swapped once its file is made, before the final check.
  std::filesystem::create_directories(work() / "O" / "sub");
  bool reached = false;
  const run_result swapped = testing::run_vkz_tool_at_point(
      {"extract_all", "O", "--include", "sub/*"}, "extract:before_rename:1",
      "mv O/sub O/away && ln -s '" + work().string() + "' O/sub", &reached);
  EXPECT_TRUE(reached);
  EXPECT_EQ(swapped.status, failure_status);
  EXPECT_FALSE(holds_partial_file(work() / "O"));
  EXPECT_EQ(outside_of(snapshot_tree(work()), "O/"), archive_before);
}

// Links planted in the output folder: nothing outside it changes; a folder
// link is refused, a file link is replaced by a regular file.
TEST_F(extract_safety_test, LinksBelowTheOutputFolderAreNeverWrittenThrough) {
  spec_.entries = {{"linkdir\\x", "through the folder link"},
                   {"dangling", "replaces a dangling link"},
                   {"to_outside", "replaces a link to an outside file"},
                   {"hard", "replaces a hard link"},
                   {"plain", "plain"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const std::filesystem::path outside = work().parent_path() / "outside";
  std::filesystem::create_directories(outside);
  testing::write_file(outside / "target", "outside file");
  std::filesystem::create_directories(work() / "out");
  std::filesystem::create_directory_symlink(outside, work() / "out" / "linkdir");
  std::filesystem::create_symlink(work() / "nowhere", work() / "out" / "dangling");
  std::filesystem::create_symlink(outside / "target", work() / "out" / "to_outside");
  testing::write_file(outside / "hard_target", "shared contents");
  std::filesystem::create_hard_link(outside / "hard_target", work() / "out" / "hard");
  const auto outside_before = snapshot_tree(outside);

  const run_result result = run_vkz_tool({"extract_all", "out"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output,
            "unable to write file out/linkdir/xlinkdir/x\nreason: File exists\n"
            "dangling\nto_outside\nhard\nplain\n");
  EXPECT_EQ(snapshot_tree(outside), outside_before);
  EXPECT_FALSE(std::filesystem::exists(work() / "nowhere"));
  for (const char* name : {"dangling", "to_outside", "hard"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(work() / "out" / name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(work() / "out" / name)) << name;
  }
  EXPECT_EQ(read_file(work() / "out" / "to_outside"), "replaces a link to an outside file");
  EXPECT_TRUE(std::filesystem::is_symlink(work() / "out" / "linkdir"));
  // The output folder as typed may itself be a link.
  std::filesystem::create_directory_symlink(work() / "out", work() / "typed_link");
  EXPECT_EQ(run_vkz_tool({"extract_file", "plain", "typed_link"}).status, 0);
}
#endif

}  // namespace
}  // namespace vkz

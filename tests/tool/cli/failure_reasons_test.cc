// End to end: a failure that the system explains is reported with the
// system's reason, on the message's own line or, for a message with no room
// for one, on the line "reason: ..." after it; and what the run was given is
// left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::run_result;
using testing::snapshot_tree;

#ifndef _WIN32
// The sanitizers' runtime needs descriptors of its own at moments of its
// choosing, and fails a run under a descriptor limit where the tool would not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool descriptor_limits_work = false;
#else
constexpr bool descriptor_limits_work = true;
#endif

class failure_reasons_test : public testing::temp_dir_test {
 protected:
  // Two parts: "a" in the first, "b" in the second.
  void SetUp() override {
    temp_dir_test::SetUp();
    spec_.part_size = 64;
    spec_.entries = {{"a", testing::pattern_bytes(40, 1)}, {"b", testing::pattern_bytes(40, 2)},
                     {"c", testing::pattern_bytes(4096, 3)}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }

  // Runs `command` with bash in the working folder, "$T" the tool; its
  // standard output is the result's. Only descriptors 0, 1 and 2 are open
  // then, so that a limit on descriptors leaves the tool the same number.
  run_result run_shell(const std::string& command) const {
    const std::string output = (work().parent_path() / "shell.out").string();
    const std::string script =
        "for open in /proc/$$/fd/*; do n=${open##*/}; [ $n -gt 2 ] && eval \"exec $n>&-\"; done; "
        "T=" + testing::vkz_tool_path() + "; " + command;
    std::string quoted = "'";
    for (const char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const int status = std::system(("bash -c " + quoted + " > " + output).c_str());
    run_result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
    result.output = testing::read_file(output);
    return result;
  }

  fixture_archive spec_;
};

struct reason_case {
  const char* name;
  std::function<void(const std::filesystem::path& work)> prepare;
  std::string command;
  std::string output;
};

// Each case fails with its message and the reason, exit 255, and leaves
// every file of the folder as it found them.
TEST_F(failure_reasons_test, FailuresSayWhy) {
  // The descriptor limits: enough for the archive's parts to be read and
  // the first part "b" lies in to open for writing (then also the backup's
  // new file), not the next.
  const auto nothing = [](const std::filesystem::path&) {};
  const reason_case cases[] = {
      {"no descriptor for a part", nothing, "ulimit -n 5; $T write_uint b 0 7",
       "unable to open arch datafile.vkz2 for writing\nreason: Too many open files\n"},
      {"no descriptor for the backup", nothing, "ulimit -n 6; $T write_uint b 0 7",
       "unable to save backup backup.tmp\nreason: Too many open files\n"},
      {"a folder at backup.tmp",
       [](const std::filesystem::path& work) {
         std::filesystem::create_directory(work / "backup.tmp");
       },
       "$T write_uint a 0 7", "unable to read backup backup.tmp: is a folder\n"},
      {"a copy of standard input that cannot be written", nothing,
       "ulimit -f 1; head -c 4096 /dev/zero | $T replace_file c -",
       "unable to read file -\nreason: File too large\n"},
      {"a folder to replace from",
       [](const std::filesystem::path& work) { std::filesystem::create_directory(work / "in"); },
       "$T replace_file a in", "unable to read file in\nreason: Is a directory\n"},
      {"a file where the output folder is wanted",
       [](const std::filesystem::path& work) { testing::write_file(work / "blocker", "x"); },
       "$T extract_file a blocker/out",
       "unable to write file blocker/out/a\nreason: Not a directory\n"},
      {"an output file that outgrows the file size limit", nothing,
       "ulimit -f 1; $T extract_all out; s=$?; rm -r out; exit $s",
       "a\nb\nunable to write file out/cc\nreason: File too large\n"},
      {"a FIFO at backup.tmp",
       [](const std::filesystem::path& work) {
         ASSERT_EQ(mkfifo((work / "backup.tmp").c_str(), 0600), 0);
       },
       "$T restore", "unable to read backup backup.tmp: is not a regular file\n"},
  };
  for (const reason_case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    if (!descriptor_limits_work && test_case.command.starts_with("ulimit -n")) continue;
    std::filesystem::remove_all(work() / "backup.tmp");
    test_case.prepare(work());
    const auto before = snapshot_tree(work());
    const run_result result = run_shell(test_case.command);
    EXPECT_EQ(result.output, test_case.output);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

// An input that is not a regular file (a FIFO, a pipe, "/dev/stdin") is
// read once, into a spill file that is then walked twice: the run is the one
// a regular file with the same bytes makes, and leaves no spill file.
TEST_F(failure_reasons_test, ReplaceFileReadsAnyStream) {
  std::string edit = spec_.entries[2].data;
  for (std::size_t at = 100; at < 4000; at += 300) edit[at] = '!';
  testing::write_file(work().parent_path() / "edit", edit);
  const auto before = snapshot_tree(work());
  const run_result regular = run_shell("$T replace_file c ../edit");
  ASSERT_EQ(regular.status, 0) << regular.output;
  const auto replaced = snapshot_tree(work());
  const char* const commands[] = {
      // A run that waits on a FIFO whose writer went away is ended.
      "mkfifo ../fifo; cat ../edit > ../fifo & timeout 60 $T replace_file c ../fifo; s=$?; "
      "kill %1 2>/dev/null; wait; rm ../fifo; exit $s",
      "$T replace_file c <(cat ../edit)",
      "cat ../edit | $T replace_file c /dev/stdin",
      "$T replace_file c - < ../edit",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ASSERT_EQ(run_shell("$T restore -q").status, 0);
    ASSERT_EQ(snapshot_tree(work())["datafile.vkz"], before.at("datafile.vkz"));
    const run_result result = run_shell(command);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, regular.output);
    EXPECT_EQ(snapshot_tree(work()), replaced);
  }
  // A stream of another size is read to its end; its record cannot change
  // here, where the table passes the part size.
  const auto kept = snapshot_tree(work());
  const run_result longer = run_shell("$T replace_file c <(cat ../edit ../edit)");
  EXPECT_EQ(longer.status, failure_status);
  EXPECT_EQ(longer.output, "archive layout not supported for patching\n");
  EXPECT_EQ(snapshot_tree(work()), kept);
}

// A folder or backup that only its owner may read, as another user meets
// them (root reads whatever the permissions say, so the tool runs as nobody).
TEST_F(failure_reasons_test, WhatCannotBeEnteredOrReadSaysWhy) {
  using std::filesystem::perms;
  std::filesystem::permissions(work().parent_path(), perms::others_read | perms::others_exec,
                               std::filesystem::perm_options::add);
  std::filesystem::create_directory(work() / "locked");
  std::filesystem::permissions(work() / "locked", perms::owner_all);
  testing::write_file(work() / "backup.tmp", std::string(4, '\0'));
  std::filesystem::permissions(work() / "backup.tmp", perms::none);
  const struct {
    std::vector<std::string> arguments;
    std::string last_line;
    int status;
  } cases[] = {
      {{"-C", "locked", "list_files"}, "reason: Permission denied\n", failure_status},
      {{"info"}, "backup: unreadable (Permission denied)\n", 0},
  };
  for (const auto& test_case : cases) {
    run_result result;
    switch (testing::run_vkz_tool_as_user(test_case.arguments, 65534, 65534, &result)) {
      case testing::user_run::ran:
        break;
      case testing::user_run::cannot_change_user:
        GTEST_SKIP() << "unable to change user to nobody";
      case testing::user_run::tool_out_of_reach:
        GTEST_SKIP() << "no copy of the tool that nobody can start could be made";
    }
    EXPECT_EQ(result.status, test_case.status);
    EXPECT_TRUE(result.output.ends_with(test_case.last_line)) << result.output;
  }
  // Its owner enters it, to find no archive there.
  EXPECT_EQ(run_shell("$T -C locked list_files").output, "unable to open archive datafile.vkz\n");
}

// info tells what it cannot read on its backup line, and ends well.
TEST_F(failure_reasons_test, InfoNamesAnUnreadableBackup) {
  std::filesystem::create_directory(work() / "backup.tmp");
  const run_result result = run_shell("$T info | tail -n 1");
  EXPECT_EQ(result.output, "backup: unreadable (is a folder)\n");
  EXPECT_EQ(run_shell("$T info >/dev/null").status, 0);
}
#endif

}  // namespace
}  // namespace vkz

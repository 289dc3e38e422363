// End to end: options among the arguments, each command's help, -C, quiet
// runs, worker counts and the hint after the usage text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file_range;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

using words = std::vector<std::string>;

// Runs the tool on small fixture archives and checks its exit status, its two output streams and
// the files left on disk. A test that needs an archive calls write_archive first, which fills
// spec_; the entry offsets in spec_ then tell where a.bin's bytes lie in datafile.vkz. Snapshots
// of the work folder taken around a run show whether a refused run or a help request touched
// anything, and whether a quiet run left the same files as a loud one. Several tests run their
// cases one after another on the same archive, so the order of those cases is part of what they
// expect.
class command_line_test : public testing::temp_dir_test {
 protected:
  // Returns void because gtest's ASSERT_TRUE can only stand in a function that does. No offset is
  // given for a.bin here; the tests read it from spec_ after this call, so nothing may use that
  // offset earlier. The name stored as dir\b.bin is the one the tool prints and extracts as
  // dir/b.bin.
  void write_archive(const std::filesystem::path& folder) {
    spec_.part_size = 256;
    spec_.entries = {{"a.bin", testing::pattern_bytes(64, 1)},
                     {"dir\\b.bin", testing::pattern_bytes(64, 2), 230}};
    ASSERT_TRUE(testing::write_archive(spec_, folder));
  }
  void write_archive() { write_archive(work()); }
  // The four bytes at `offset` of entry a.bin.
  std::string a_bytes(uint64_t offset) const {
    // The argument counts from the start of the entry, not of the file, so a_bytes(8) is the third
    // four-byte value of a.bin.
    return read_file_range(work() / "datafile.vkz", *spec_.entries[0].offset + offset, 4);
  }
  // Describes the archive last written. Tests compare extracted files with its data and locate
  // a.bin through its offset, so it must stay unchanged between write_archive and those checks.
  fixture_archive spec_;
};

TEST_F(command_line_test, EachCommandsHelpOpensNothing) {
  write_archive();
  // A backup with one value for the start of a.bin gives restore something to do, so a help
  // request that went on to run the command would show in the snapshot.
  testing::write_file(work() / "backup.tmp",
                      testing::backup_bytes({{*spec_.entries[0].offset, 0x01020304}}));
  const auto before = snapshot_tree(work());
  const std::vector<std::string> commands = testing::every_command_word();
  // Without this floor an empty command list would skip the loop below and the test would pass
  // having checked nothing.
  ASSERT_GE(commands.size(), 13u);
  for (const std::string& command : commands) {
    // Help is asked for alone in both spellings, then between ordinary arguments. The last form
    // puts an unknown option before -h, and there the unknown option wins: the run fails instead
    // of printing help.
    for (const words& tail : {words{"--help"}, words{"-h"}, words{"x", "--help", "y"},
                              words{"--bogus", "-h"}}) {
      words arguments{command};
      arguments.insert(arguments.end(), tail.begin(), tail.end());
      SCOPED_TRACE(arguments[0] + " " + tail[0]);
      const run_result result = run_vkz_tool(arguments);
      if (tail[0] == "--bogus") {
        EXPECT_EQ(result.status, failure_status);
        // cat's standard output is data: the message goes to standard error.
        const std::string& said = command == "cat" ? result.errors : result.output;
        // rfind with position 0 can only match at the very start, so comparing its result with 0
        // is a prefix test; text after the message is left unchecked.
        EXPECT_EQ(said.rfind("unknown option --bogus\n", 0), 0u);
        continue;
      }
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output.rfind(std::string("Usage: vkz_tool ") + command, 0), 0u);
      EXPECT_NE(result.output.find("  -h, --help"), std::string::npos);
      EXPECT_NE(result.output.find("Exit status: 0 on success, 255"), std::string::npos);
      EXPECT_EQ(snapshot_tree(work()), before);
    }
  }
  EXPECT_EQ(run_vkz_tool({"extract_file", "--help"}).output.rfind(
                "Usage: vkz_tool extract_file NAME [DIR]\n", 0),
            0u);
  EXPECT_EQ(run_vkz_tool({"write_uint", "-h"}).output.rfind(
                "Usage: vkz_tool write_uint NAME OFFSET VALUE [COUNT]\n", 0),
            0u);
  EXPECT_NE(run_vkz_tool({"--help"}).output.find("  vkz_tool extract_file NAME [DIR]\n"),
            std::string::npos);
}

TEST_F(command_line_test, UnknownOptionsPrintTheUsageLinesAndOpenNothing) {
  write_archive();
  testing::write_file(work() / "backup.tmp",
                      testing::backup_bytes({{*spec_.entries[0].offset, 0x01020304}}));
  const auto before = snapshot_tree(work());
  // Either write command prints the usage lines of both, so the cases for write_uint and
  // write_float share this text.
  const std::string write_usage =
      "vkz_tool write_float filename offset value\n"
      "vkz_tool write_float filename offset value count\n"
      "vkz_tool write_uint filename offset value\n"
      "vkz_tool write_uint filename offset value count\n";
  // Each case gives the whole output, so the message must come first and the usage lines must
  // follow with nothing between. The cases cover an option unknown to the command, a shortened
  // name (--progres is not taken for --progress), a value given to an option that takes none
  // (--quiet=yes), and -j as the last word with its value missing.
  const struct {
    words arguments;
    std::string output;
  } cases[] = {
      {{"extract_all", "--bogus"},
       "unknown option --bogus\nvkz_tool extract_all\nvkz_tool extract_all output_path\n"},
      {{"extract_all", "-v"},
       "unknown option -v\nvkz_tool extract_all\nvkz_tool extract_all output_path\n"},
      {{"restore", "--dry-run"}, "unknown option --dry-run\nvkz_tool restore\n"},
      {{"list_files", "-q"}, "unknown option -q\nvkz_tool list_files\n"},
      {{"write_uint", "a.bin", "0", "1", "--count=2"}, "unknown option --count=2\n" + write_usage},
      {{"write_float", "-x", "a.bin", "0", "1"}, "unknown option -x\n" + write_usage},
      {{"write_uint", "a.bin", "0", "1", "--quiet=yes"}, "unknown option --quiet=yes\n" + write_usage},
      {{"extract_file", "a.bin", "--progres"},
       "unknown option --progres\nvkz_tool extract_file\nvkz_tool extract_file output_path\n"},
      {{"extract_all", "out", "-j"},
       "option -j needs a value\nvkz_tool extract_all\nvkz_tool extract_all output_path\n"},
      {{"read_uint", "a.bin", "0", "--jobs", "2"},
       "unknown option --jobs\nvkz_tool read_float filename offset\n"
       "vkz_tool read_float filename offset count\nvkz_tool read_uint filename offset\n"
       "vkz_tool read_uint filename offset count\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const run_result result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(snapshot_tree(work()), before);
  }
}

TEST_F(command_line_test, WordsAfterTheEndOfOptionsAndNegativeNumbersAreArguments) {
  write_archive();
  // After -- the word --weird is no longer an option but the output folder, which the file read
  // below confirms.
  run_result result = run_vkz_tool({"extract_all", "--", "--weird"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "a.bin\ndir/b.bin\n");
  EXPECT_EQ(testing::read_file(work() / "--weird" / "dir" / "b.bin"), spec_.entries[1].data);

  // The cases run in order on the same four bytes: the -nan case expects the old value to be -inf,
  // which the case before it wrote. Negative integers are stored as 32-bit two's complement, low
  // byte first, so -5 is 0xFFFFFFFB and appears as FB FF FF FF. The explicit length 4 keeps
  // strings that begin with a zero byte from ending there.
  const struct {
    words arguments;
    std::string bytes;
    std::string report;
  } cases[] = {
      {{"write_uint", "a.bin", "0", "-5"}, std::string("\xFB\xFF\xFF\xFF", 4),
       "writing -5 instead of "},
      {{"write_float", "a.bin", "0", "-inf"}, std::string("\x00\x00\x80\xFF", 4),
       "writing -inf instead of "},
      {{"write_float", "a.bin", "0", "-INFINITY"}, std::string("\x00\x00\x80\xFF", 4),
       "writing -inf instead of "},
      // How printf shows a negative NaN differs between systems; the old value
      // does not.
      {{"write_float", "a.bin", "0", "-nan"}, std::string("\x00\x00\xC0\xFF", 4),
       " instead of -inf in archive a.bin "},
      {{"write_uint", "--", "a.bin", "0", "-7"}, std::string("\xF9\xFF\xFF\xFF", 4),
       "writing -7 instead of "},
      {{"write_uint", "a.bin", "0", "-q", "-6"}, std::string("\xFA\xFF\xFF\xFF", 4), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[3]);
    result = run_vkz_tool(c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(a_bytes(0), c.bytes);
    // An empty report marks the case with -q among its arguments, where the value must still be
    // written but nothing printed; find with an empty string would match any output.
    if (c.report.empty()) {
      EXPECT_EQ(result.output, "");
    } else {
      EXPECT_NE(result.output.find(c.report), std::string::npos) << result.output;
    }
  }
}

TEST_F(command_line_test, DirectoryOptionRunsAsIfStartedThere) {
  std::filesystem::create_directory(work() / "arch");
  write_archive(work() / "arch");
  std::filesystem::current_path(work() / "arch");
  // The listing made from inside the folder is the reference for the three spellings of the option
  // below. The working folder is then set back, because "arch" is a relative path.
  const run_result here = run_vkz_tool({"list_files"});
  std::filesystem::current_path(work());
  ASSERT_EQ(here.status, 0);
  for (const words& arguments : {words{"-C", "arch", "list_files"},
                                 words{"--directory", "arch", "list_files"},
                                 words{"--directory=arch", "list_files"}}) {
    const run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, here.output);
  }
  // The output folder and a patch list are relative to DIR too.
  testing::write_file(work() / "arch" / "list.txt", "uint a.bin 4 7\n");
  // -q belongs after the command word: placed before it the run fails, while the next line, with
  // -q after apply, succeeds.
  EXPECT_EQ(run_vkz_tool({"-C", "arch", "-q", "apply", "list.txt"}).status, failure_status);
  EXPECT_EQ(run_vkz_tool({"-C", "arch", "apply", "-q", "list.txt"}).status, 0);
  EXPECT_EQ(run_vkz_tool({"-C", "arch", "extract_all", "-q", "out"}).status, 0);
  EXPECT_EQ(testing::read_file(work() / "arch" / "out" / "dir" / "b.bin"), spec_.entries[1].data);
  // The patch list wrote 7 at offset 4 of a.bin, so the second value there reads 07 00 00 00.
  EXPECT_EQ(read_file_range(work() / "arch" / "datafile.vkz", *spec_.entries[0].offset + 4, 4),
            std::string("\x07\x00\x00\x00", 4));

  const auto before = snapshot_tree(work());
  testing::write_file(work() / "file", "");
  // ERROR_FILE_NOT_FOUND and ERROR_DIRECTORY on Windows.
  const std::pair<const char*, std::string> folders[] = {
      {"missing", testing::reason_line(ENOENT, 2)}, {"file", testing::reason_line(ENOTDIR, 267)}};
  for (const auto& [folder, reason] : folders) {
    const run_result result = run_vkz_tool({"-C", folder, "list_files"});
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, std::string("unable to enter directory ") + folder + "\n" + reason);
  }
}

TEST_F(command_line_test, QuietRunsPrintOnlyFailures) {
  write_archive();
  // Taken before any command runs, so that the end of the test can check that restore brings back
  // the original datafile.vkz.
  const auto archive_files = snapshot_tree(work());
  const run_result loud = run_vkz_tool({"extract_all", "out"});
  // Includes the out folder of the loud run, which is then removed so that each quiet run has to
  // produce the same files itself.
  const auto extracted = snapshot_tree(work());
  std::filesystem::remove_all(work() / "out");
  for (const words& arguments :
       {words{"extract_all", "-q", "out"}, words{"extract_all", "out", "--quiet"}}) {
    std::filesystem::remove_all(work() / "out");
    const run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, loud.status);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(snapshot_tree(work()), extracted);
  }
  std::filesystem::remove_all(work() / "out");
  EXPECT_EQ(run_vkz_tool({"write_uint", "-q", "a.bin", "0", "9", "3"}).output, "");
  // Three values from offset 0 fill offsets 0, 4 and 8, so this looks at the last one written.
  EXPECT_EQ(a_bytes(8), std::string("\x09\x00\x00\x00", 4));
  // A failure is still printed.
  run_result result = run_vkz_tool({"write_uint", "-q", "a.bin", "64", "9"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "offset out of range for file a.bin\n");
  result = run_vkz_tool({"restore", "-q"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "restored 3 values\n");
  EXPECT_EQ(testing::read_file(work() / "datafile.vkz"),
            archive_files.at("datafile.vkz"));
}

// -q does the same on every command that has it: no names and no report
// lines, while a summary line stays and the files are those of a loud run.
TEST_F(command_line_test, QuietIsTheSameOnEveryCommandThatTakesIt) {
  write_archive();
  testing::write_file(work() / "list", "uint a.bin 0 5\n");
  testing::write_file(work() / "edited", std::string(64, 'e'));
  std::filesystem::create_directory(work() / "tree");
  testing::write_file(work() / "tree" / "a.bin", std::string(64, 'e'));
  // The order matters, as each case starts from the files the one before left. compare needs the
  // out folder from extract_all. write_uint changes two values of a.bin, write_float one and apply
  // one, which makes the 4 that restore -i a.bin reports. replace_file changes all 64 / 4 = 16
  // values of dir/b.bin, left for the plain restore.
  const struct {
    words arguments;  // without -q
    std::string quiet_output;
  } cases[] = {
      {{"extract_all", "out"}, ""},
      {{"compare", "out"}, ""},
      {{"write_uint", "a.bin", "8", "9", "2"}, ""},
      {{"write_float", "a.bin", "16", "1.5"}, ""},
      {{"apply", "list"}, ""},
      {{"replace_file", "dir/b.bin", "edited"}, "replaced 16 of 16 values in dir/b.bin\n"},
      {{"restore", "-i", "a.bin"}, "restored 4 values\n"},
      {{"restore"}, "restored 16 values\n"},
      {{"update", "tree"}, "replaced 16 of 16 values in a.bin\nupdated 1 entries\n"},
  };
  std::vector<std::string> quiet_commands;
  // The commands with -q are taken from their own help texts, so a command that gains the option
  // without getting a case here makes the comparison below fail.
  for (const std::string& command : testing::every_command_word()) {
    if (run_vkz_tool({command, "--help"}).output.find("  -q, --quiet") != std::string::npos) {
      quiet_commands.push_back(command);
    }
  }
  // create is listed by hand because it is tested apart from the table, at the end of this test.
  std::vector<std::string> tested{"create"};
  for (const auto& c : cases) {
    if (tested.empty() || tested.back() != c.arguments[0]) tested.push_back(c.arguments[0]);
  }
  std::sort(quiet_commands.begin(), quiet_commands.end());
  std::sort(tested.begin(), tested.end());
  // unique only drops neighbours that are equal, so it has to follow the sort; restore, which has
  // two cases, then counts once.
  tested.erase(std::unique(tested.begin(), tested.end()), tested.end());
  EXPECT_EQ(tested, quiet_commands);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    // The loud run first, in a copy, for its files and its status.
    std::filesystem::remove_all(work().parent_path() / "loud");
    // Copied before either run so that both start from the same files. The old copy has to go
    // first, since copy without an overwrite option fails on files that already exist.
    std::filesystem::copy(work(), work().parent_path() / "loud",
                          std::filesystem::copy_options::recursive);
    words loud{"-C", "../loud"};
    loud.insert(loud.end(), c.arguments.begin(), c.arguments.end());
    const run_result said = run_vkz_tool(loud);
    words quiet = c.arguments;
    // Goes in right after the command word, the first element, because the option is not accepted
    // ahead of it.
    quiet.insert(quiet.begin() + 1, "-q");
    const run_result result = run_vkz_tool(quiet);
    EXPECT_EQ(result.status, said.status);
    EXPECT_EQ(result.output, c.quiet_output);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(snapshot_tree(work()), snapshot_tree(work().parent_path() / "loud"));
    if (!c.quiet_output.empty()) {
      EXPECT_NE(said.output.find(c.quiet_output), std::string::npos) << said.output;
    }
  }
  // create makes an archive where none is: each run in a folder of its own.
  const std::filesystem::path source = work().parent_path() / "source";
  std::filesystem::create_directories(source / "d");
  testing::write_file(source / "x.txt", "x");
  testing::write_file(source / "d" / "y.txt", "y");
  for (const char* folder : {"made_loud", "made_quiet"}) {
    std::filesystem::create_directory(work().parent_path() / folder);
  }
  const run_result loud = run_vkz_tool({"-C", "../made_loud", "create", "../source"});
  const run_result quiet = run_vkz_tool({"-C", "../made_quiet", "create", "-q", "../source"});
  EXPECT_EQ(loud.output, "d/y.txt\nx.txt\n");
  EXPECT_EQ(quiet.status, loud.status);
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(snapshot_tree(work().parent_path() / "made_quiet"),
            snapshot_tree(work().parent_path() / "made_loud"));
}

TEST_F(command_line_test, WorkerCountsAreCheckedEitherWay) {
  write_archive();
  const auto before = snapshot_tree(work());
  // The limits are 1 to 64: 0 and 65 are refused here, 1 and 64 accepted below. A leading space
  // and a hexadecimal form are refused in the variable too. The message shows the value as given
  // and is the same for the option and for VKZ_JOBS.
  const struct {
    words arguments;
    const char* variable;
    const char* shown;
  } invalid[] = {
      {{"extract_all", "-j", "0"}, "", "0"},    {{"extract_all", "--jobs=65"}, "", "65"},
      {{"extract_all", "-j", "-1"}, "", "-1"},  {{"extract_all", "-jx"}, "", "x"},
      {{"extract_all"}, "0", "0"},              {{"extract_all"}, "-1", "-1"},
      {{"extract_all"}, "abc", "abc"},          {{"extract_all"}, " 4", " 4"},
      {{"extract_all"}, "0x4", "0x4"},          {{"extract_all"}, "65", "65"},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.shown);
    const run_result result = testing::run_vkz_tool_with_variable(c.arguments, "VKZ_JOBS", c.variable);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.output, std::string("invalid jobs: ") + c.shown + "\n");
    // A bad count must be refused before anything is extracted.
    EXPECT_EQ(snapshot_tree(work()), before);
  }
  for (const words& arguments : {words{"extract_all", "-j", "1"}, words{"extract_all", "-j64"},
                                 words{"extract_all", "--jobs", "3"}}) {
    // VKZ_JOBS holds abc, which is refused when used on its own above; these runs succeed, so a
    // count given as an option takes the place of the variable.
    const run_result result = testing::run_vkz_tool_with_variable(arguments, "VKZ_JOBS", "abc");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "a.bin\ndir/b.bin\n");
  }
}

TEST_F(command_line_test, BareUsageHintsAtHelpOnStandardError) {
  // No command, a misspelt command and an unknown option in place of a command end alike: usage
  // text on standard output, the hint on standard error.
  for (const words& arguments : {words{}, words{"retsore"}, words{"--bogus"}}) {
    const run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, failure_status);
    EXPECT_EQ(result.errors, "Try 'vkz_tool --help' for more.\n");
    EXPECT_NE(result.output.find("vkz_tool restore\n"), std::string::npos);
  }
  EXPECT_EQ(run_vkz_tool({"--bogus"}).output.rfind("unknown option --bogus\nvkz_tool list_files\n", 0),
            0u);
  // This test writes no archive, and the command is a known one, so whatever the run reports, the
  // hint must not appear.
  EXPECT_EQ(run_vkz_tool({"list_files"}).errors, "");
}

}  // namespace
}  // namespace vkz

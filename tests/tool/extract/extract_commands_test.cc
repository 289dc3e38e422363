// End to end: extract_file and extract_all, the paths they write, the names
// they refuse and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <cerrno>
#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::read_file;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;

// Files written by a run: the tree after it, less what was there before.
std::map<std::string, std::string> added_files(const std::map<std::string, std::string>& before,
                                               const std::map<std::string, std::string>& after) {
  std::map<std::string, std::string> added;
  for (const auto& [name, bytes] : after) {
    auto it = before.find(name);
    // A name counts when it is new or when its bytes changed. A file the run removed does not show
    // here, so tests that need nothing touched compare whole snapshots instead.
    if (it == before.end() || it->second != bytes) added[name] = bytes;
  }
  return added;
}

// A test fills spec_, has it written as part files in work() and then runs the tool on them. Where
// it looks for stray output it takes a snapshot in between, so that the archive's own files do not
// count as extracted ones. Backslashes in stored names become forward slashes in the names the
// tool takes and prints.
class extract_test : public testing::temp_dir_test {
 protected:
  // An archive of 1000-byte parts whose entries sit inside one part, cross
  // one boundary and cross two.
  void write_tree_archive() {
    spec_.part_size = 1000;
    // The number after the bytes is the entry's offset counted across all parts: 300 bytes at 900
    // end at 1200 and so cross the boundary at 1000. dup.txt stands twice to show which of two
    // entries of one name stays on disk.
    spec_.entries = {{"textures\\sky\\a.dds", "sky texture"},
                     {"readme.txt", "hello"},
                     {"models\\one_boundary.bin", testing::pattern_bytes(300, 1), 900},
                     {"models\\two_boundaries.bin", testing::pattern_bytes(2100, 2), 1950},
                     {"empty.bin", ""},
                     {"dup.txt", "first"},
                     {"dup.txt", "second"}};
    ASSERT_TRUE(testing::write_archive(spec_, work()));
  }

  // GoogleTest builds a new fixture object for each test, so entries set by one test never reach
  // another.
  fixture_archive spec_;
};

TEST_F(extract_test, ExtractFileWritesBaseNameHereOrInOutputDirectory) {
  write_tree_archive();
  const auto archive_files = snapshot_tree(work());

  run_result result = run_vkz_tool({"extract_file", "textures/sky/a.dds"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  // Only the base name is used: no textures/sky folder may appear, and an exact match of the map
  // would show one.
  EXPECT_EQ(added_files(archive_files, snapshot_tree(work())),
            (std::map<std::string, std::string>{{"a.dds", "sky texture"}}));

  for (const char* directory : {"out", "out/", "deep/er/out"}) {
    // Clears what earlier rounds wrote. "out" and "out/" name the same folder, so a file left by
    // the first would let the second pass without writing anything.
    std::filesystem::remove_all(work() / "out");
    std::filesystem::remove_all(work() / "deep");
    std::filesystem::remove(work() / "a.dds");
    // The argument after the output folder is ignored: the run still succeeds and prints nothing.
    result = run_vkz_tool({"extract_file", "models/two_boundaries.bin", directory, "extra"});
    EXPECT_EQ(result.status, 0) << directory;
    EXPECT_EQ(result.output, "") << directory;
    // Gives the folder exactly one slash at its end, so both spellings of out lead to
    // out/two_boundaries.bin.
    const std::string base = std::string(directory).back() == '/' ? directory
                                                                   : std::string(directory) + "/";
    EXPECT_EQ(read_file(work() / (base + "two_boundaries.bin")), testing::pattern_bytes(2100, 2)) << directory;
  }
}

TEST_F(extract_test, ExtractFileUsageAndMissingEntry) {
  write_tree_archive();
  const auto before = snapshot_tree(work());
  run_result result = run_vkz_tool({"extract_file"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "vkz_tool extract_file\nvkz_tool extract_file output_path\n");
  // Lookup minds case: the archive holds textures/sky/a.dds, which this spelling must not find.
  // The message repeats the name as it was typed.
  result = run_vkz_tool({"extract_file", "Textures/Sky/A.dds", "out"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "file not found in arch: Textures/Sky/A.dds\n");
  // Neither failed run may leave anything, not even the out folder named in the second.
  EXPECT_EQ(snapshot_tree(work()), before);
}

TEST_F(extract_test, ExtractAllWritesTheWholeTreeInTableOrder) {
  write_tree_archive();
  const auto archive_files = snapshot_tree(work());
  // Seven lines for seven entries: dup.txt is listed once for each of its entries, though the tree
  // below holds a single file with the bytes of the later one.
  const std::string listing =
      "textures/sky/a.dds\nreadme.txt\nmodels/one_boundary.bin\n"
      "models/two_boundaries.bin\nempty.bin\ndup.txt\ndup.txt\n";
  const std::map<std::string, std::string> tree = {
      {"textures/sky/a.dds", "sky texture"},
      {"readme.txt", "hello"},
      {"models/one_boundary.bin", testing::pattern_bytes(300, 1)},
      {"models/two_boundaries.bin", testing::pattern_bytes(2100, 2)},
      {"empty.bin", ""},
      {"dup.txt", "second"},
      {"textures/", "<directory>"},
      {"textures/sky/", "<directory>"},
      {"models/", "<directory>"}};

  run_result result = run_vkz_tool({"extract_all", "dump"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, listing);
  // The output folder itself is also new, so it needs its own element beside the prefixed tree.
  std::map<std::string, std::string> expected{{"dump/", "<directory>"}};
  for (const auto& [name, bytes] : tree) expected["dump/" + name] = bytes;
  EXPECT_EQ(added_files(archive_files, snapshot_tree(work())), expected);

  // Without an output folder, or with an empty one, the tree lands in the
  // current directory.
  std::filesystem::remove_all(work() / "dump");
  // The second run goes over the files of the first. Both are held against the snapshot from
  // before any extraction, so the expected tree is the same.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"extract_all"}, {"extract_all", ""}}) {
    result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, listing);
    EXPECT_EQ(added_files(archive_files, snapshot_tree(work())), tree);
  }
  // Removed first, so that only extract_file can have brought it back. An empty output folder
  // means the current directory for this command too.
  std::filesystem::remove(work() / "readme.txt");
  result = run_vkz_tool({"extract_file", "readme.txt", ""});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(work() / "readme.txt"), "hello");
}

TEST_F(extract_test, HostileNamesAreRefusedAndSafeOnesExtracted) {
  // Seven names have to be refused: those with a ".." component, the absolute ones and the empty
  // one. The last three have to pass, since in ..hidden and a/..b/c the dots are only part of a
  // longer component.
  spec_.entries = {{"..\\x", "1"},        {"a\\..\\..\\x", "2"}, {"..", "3"},
                   {"/abs/x", "4"},       {"a\\b\\..", "5"},     {"", "6"},
                   {"\\..\\x", "7"},      {"safe\\ok.txt", "ok"}, {"..hidden", "8"},
                   {"a\\..b\\c", "9"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  // Watching the folder above work() is what makes an escape visible: ../x extracted from work()
  // would land there, outside a snapshot of work() alone.
  const std::filesystem::path root = work().parent_path();

  // Nothing may appear outside the output folder, or outside the current
  // directory when there is none.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"extract_all", "dump/inner"}, {"extract_all"}}) {
    // Taken anew for each round, because the first round's dump folder is still there in the
    // second.
    const auto tree_before = snapshot_tree(root);
    const run_result extracted = run_vkz_tool(arguments);
    EXPECT_EQ(extracted.status, failure_status);
    // A refused name gets its line and fails the run, but the entries after it are still
    // extracted. The empty name leaves nothing after the colon.
    EXPECT_EQ(extracted.output,
              "unsafe entry name: ../x\n"
              "unsafe entry name: a/../../x\n"
              "unsafe entry name: ..\n"
              "unsafe entry name: /abs/x\n"
              "unsafe entry name: a/b/..\n"
              "unsafe entry name: \n"
              "unsafe entry name: /../x\n"
              "safe/ok.txt\n..hidden\na/..b/c\n");
    // Keys are relative to the folder above, hence the leading work/ even when no output folder is
    // given.
    const std::string prefix = arguments.size() > 1 ? "work/dump/inner/" : "work/";
    std::map<std::string, std::string> expected = {{prefix + "safe/", "<directory>"},
                                                   {prefix + "safe/ok.txt", "ok"},
                                                   {prefix + "..hidden", "8"},
                                                   {prefix + "a/", "<directory>"},
                                                   {prefix + "a/..b/", "<directory>"},
                                                   {prefix + "a/..b/c", "9"}};
    // Both levels of dump/inner are made by the run, so each is expected as a new folder.
    if (arguments.size() > 1) {
      expected["work/dump/"] = "<directory>";
      expected["work/dump/inner/"] = "<directory>";
    }
    EXPECT_EQ(added_files(tree_before, snapshot_tree(root)), expected);
  }
}

TEST_F(extract_test, NamesWindowsReservesAreRefusedOnlyThere) {
  // Drive and stream forms, device names and trailing dots or spaces mean
  // something else to Windows; elsewhere they are ordinary file names.
  spec_.entries = {{"C:x", "1"},       {"dir\\CON", "2"},      {"nul.txt", "3"},
                   {"trailing.", "4"}, {"space \\inner", "5"}, {"dir\\com1.log", "6"},
                   {"data:stream", "7"}, {"plain\\console.txt", "8"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  // Both commands run before any check, so the snapshot taken in the Windows branch covers what
  // either of them made.
  const run_result all = run_vkz_tool({"extract_all", "out"});
  const run_result one = run_vkz_tool({"extract_file", "dir/CON", "single"});
#ifdef _WIN32
  EXPECT_EQ(all.status, failure_status);
  EXPECT_EQ(all.output,
            "unsafe entry name: C:x\nunsafe entry name: dir/CON\nunsafe entry name: nul.txt\n"
            "unsafe entry name: trailing.\nunsafe entry name: space /inner\n"
            "unsafe entry name: dir/com1.log\nunsafe entry name: data:stream\n"
            "plain/console.txt\n");
  EXPECT_EQ(one.status, failure_status);
  EXPECT_EQ(one.output, "unsafe entry name: dir/CON\n");
  // Refused entries leave no folders either: dir, "space " and the single folder of the second run
  // must all be absent.
  EXPECT_EQ(added_files(before, snapshot_tree(work())),
            (std::map<std::string, std::string>{{"out/", "<directory>"},
                                                {"out/plain/", "<directory>"},
                                                {"out/plain/console.txt", "8"}}));
#else
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.output,
            "C:x\ndir/CON\nnul.txt\ntrailing.\nspace /inner\ndir/com1.log\ndata:stream\n"
            "plain/console.txt\n");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(read_file(work() / "out" / "dir" / "CON"), "2");
  EXPECT_EQ(read_file(work() / "single" / "CON"), "2");
  // The blank at the end of the folder name is kept, not trimmed.
  EXPECT_EQ(read_file(work() / "out" / "space " / "inner"), "5");
#endif
}

TEST_F(extract_test, ExtractFileRefusesBaseNamesThatAreNotFiles) {
  spec_.entries = {{"a\\..", "1"}, {"dir\\", "2"}, {".", "3"}, {"..\\..\\evil", "4"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  // Taken one level above work(), since a base name of ".." would point out of the output folder.
  const auto before = snapshot_tree(work().parent_path());
  // The base names here are "..", the empty string and ".": each would name a folder and not a
  // file to write.
  for (const char* name : {"a/..", "dir/", "."}) {
    const run_result result = run_vkz_tool({"extract_file", name, "out"});
    EXPECT_EQ(result.status, failure_status) << name;
    EXPECT_EQ(result.output, "unsafe entry name: " + std::string(name) + "\n");
  }
  // Not even the out folder is made, so the name is checked before anything is created.
  EXPECT_EQ(snapshot_tree(work().parent_path()), before);
  // Only the base name is used, so a name that climbs lands harmlessly here.
  const run_result result = run_vkz_tool({"extract_file", "../../evil"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(work() / "evil"), "4");
}

TEST_F(extract_test, UnreadableEntriesLeaveNoFile) {
  spec_.part_size = 1000;
  // good.bin fills 300 to 1499 and after.bin the five bytes from 1500. The two empty entries have
  // only an offset and a claimed size: truncated.bin wants 1500 to 2499, of which five bytes
  // exist, and beyond.bin starts past the end.
  spec_.entries = {{"good.bin", testing::pattern_bytes(1200, 3), 300},
                   {"truncated.bin", "", 1500, 1000},  // the archive ends at 1505
                   {"beyond.bin", "", 5000, 10},
                   {"after.bin", "after"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  // Sits at the very path extract_file will write to. A tool that emptied the target before
  // reading the entry would lose these bytes, and the snapshot comparison below would show it.
  testing::write_file(work() / "truncated.bin", "an older file that must survive");
  const auto before = snapshot_tree(work());

  run_result result = run_vkz_tool({"extract_file", "truncated.bin"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to read entry truncated.bin\n");
  EXPECT_EQ(snapshot_tree(work()), before);

  result = run_vkz_tool({"extract_all", "dump"});
  EXPECT_EQ(result.status, failure_status);
  // Messages and names come in table order, and an unreadable entry does not stop the run:
  // after.bin follows two failures and is still written.
  EXPECT_EQ(result.output,
            "good.bin\nunable to read entry truncated.bin\n"
            "unable to read entry beyond.bin\nafter.bin\n");
  EXPECT_EQ(added_files(before, snapshot_tree(work())),
            (std::map<std::string, std::string>{{"dump/", "<directory>"},
                                                {"dump/good.bin", testing::pattern_bytes(1200, 3)},
                                                {"dump/after.bin", "after"}}));

  // A missing middle part makes the spanning entry unreadable too.
  std::filesystem::remove(work() / "datafile.vkz1");
  // Clears the good.bin extracted above, which would otherwise make the last check fail whatever
  // this run does.
  std::filesystem::remove_all(work() / "dump");
  // good.bin lies on both sides of the boundary at 1000, so it cannot be read whole once one of
  // its parts is gone, though the bytes in the other are still there.
  result = run_vkz_tool({"extract_file", "good.bin", "dump"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to read entry good.bin\n");
  EXPECT_FALSE(std::filesystem::exists(work() / "dump" / "good.bin"));
}

TEST_F(extract_test, UnwritableOutputFails) {
  write_tree_archive();
  // A plain file stands where the output path needs a folder, so no folder can be made below it.
  testing::write_file(work() / "blocker", "a file where a folder is wanted");
  const auto before = snapshot_tree(work());
  run_result result = run_vkz_tool({"extract_file", "readme.txt", "blocker/out"});
  EXPECT_EQ(result.status, failure_status);
  // ERROR_PATH_NOT_FOUND on Windows.
  EXPECT_EQ(result.output,
            "unable to write file blocker/out/readme.txt\n" + testing::reason_line(ENOTDIR, 3));
  result = run_vkz_tool({"extract_all", "blocker"});
  EXPECT_EQ(result.status, failure_status);
  // The failed path and the entry's name follow each other with no separator. The 53 characters
  // are 21 of message, 26 of path and the first six of the name, enough to show the join without
  // spelling out the rest of the output.
  EXPECT_EQ(result.output.substr(0, 53),
            "unable to write file blocker/textures/sky/a.ddstextur");
  EXPECT_EQ(snapshot_tree(work()), before);
}

#ifndef _WIN32
TEST_F(extract_test, FullDiskRemovesThePartialFile) {
  // The entries are written here without a limit; only the tool runs under one. No file it writes
  // may pass 1 MiB, so small.txt and tail.txt fit while big.bin with its 3 MiB fails partway.
  spec_.part_size = 1u << 20;
  spec_.entries = {{"small.txt", "fits"}, {"big.bin", testing::pattern_bytes(3u << 20, 4)}, {"tail.txt", "t"}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  const auto before = snapshot_tree(work());
  run_result result =
      testing::run_vkz_tool_with_file_size_limit({"extract_all", "out"}, 1u << 20);
  EXPECT_EQ(result.status, failure_status);
  // As above, path and name run together in extract_all; extract_file below prints the path alone.
  // The reason has a line of its own, and tail.txt shows that the run went on.
  EXPECT_EQ(result.output,
            "small.txt\nunable to write file out/big.binbig.bin\nreason: File too large\ntail.txt\n");
  const std::map<std::string, std::string> extracted = {
      {"out/", "<directory>"}, {"out/small.txt", "fits"}, {"out/tail.txt", "t"}};
  EXPECT_EQ(added_files(before, snapshot_tree(work())), extracted);
  result = testing::run_vkz_tool_with_file_size_limit({"extract_file", "big.bin"}, 1u << 20);
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to write file big.bin\nreason: File too large\n");
  // The same map as before: the second failure leaves no partial big.bin in the current directory
  // either.
  EXPECT_EQ(added_files(before, snapshot_tree(work())), extracted);
}
#endif

TEST_F(extract_test, EntriesDeepInLargePartsAndAcrossFullSizePartsStream) {
  // Full-size parts of 1572864000 bytes, sparse on disk: one entry crosses
  // from the first part into the second, one from the second into the third.
  spec_.part_size = testing::large_part_size;
  const uint64_t boundary = testing::large_part_size;
  const std::string first = testing::pattern_bytes(300000, 7);
  const std::string second = testing::pattern_bytes(5000, 8);
  // first.bin has 100000 bytes before the first boundary and 200000 after it; second.bin has five
  // bytes in the second part and 4995 in the third.
  spec_.entries = {{"big\\first.bin", first, boundary - 100000},
                   {"second.bin", second, 2 * boundary - 5}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  run_result result = run_vkz_tool({"extract_all", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "big/first.bin\nsecond.bin\n");
  EXPECT_EQ(read_file(work() / "out" / "big" / "first.bin"), first);
  EXPECT_EQ(read_file(work() / "out" / "second.bin"), second);

  // Parts of 3 GiB: in-part offsets past 2^31 (and absolute ones past 2^32)
  // need 64-bit reads and copies; an entry crosses from one part into the
  // next.
  clear_work();
  // The larger part size is needed to reach an in-part offset past 2^31, which a part of
  // 1572864000 bytes cannot hold.
  spec_.part_size = uint64_t{3} << 30;
  const std::string deep = testing::pattern_bytes(200000, 9);
  const std::string crossing = testing::pattern_bytes(70000, 10);
  // deep.bin starts at 2147495993, still in the first part. crossing.bin leaves three bytes there
  // and puts 69997 in the next. deeper.bin starts 2^31 into the second part, which is 5 GiB into
  // the whole archive.
  spec_.entries = {{"deep.bin", deep, (uint64_t{1} << 31) + 12345},
                   {"crossing.bin", crossing, spec_.part_size - 3},
                   {"deeper.bin", "past 4 GiB", spec_.part_size + (uint64_t{1} << 32) / 2}};
  ASSERT_TRUE(testing::write_archive(spec_, work()));
  result = run_vkz_tool({"extract_all", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "deep.bin\ncrossing.bin\ndeeper.bin\n");
  EXPECT_EQ(read_file(work() / "out" / "deep.bin"), deep);
  EXPECT_EQ(read_file(work() / "out" / "crossing.bin"), crossing);
  EXPECT_EQ(read_file(work() / "out" / "deeper.bin"), "past 4 GiB");
  // Reads the same deep offset through the other command, so that both are covered.
  result = run_vkz_tool({"extract_file", "deep.bin", "one"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(read_file(work() / "one" / "deep.bin"), deep);
}

}  // namespace
}  // namespace vkz

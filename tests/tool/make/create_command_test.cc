// End to end: create makes an archive from a folder's files that
// extract_all gives back byte for byte, in the layout asked for; what it
// refuses leaves nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using file_tree = std::map<std::string, std::string>;
using testing::pattern_bytes;
using testing::run_result;
using testing::run_vkz_tool;
using testing::snapshot_tree;
using testing::utf8_path;
using testing::write_file;

// The regular files of a snapshot, without its folders.
file_tree files_of(const file_tree& tree) {
  file_tree files;
  for (const auto& [path, bytes] : tree) {
    // A snapshot names a folder with a trailing '/', which is what tells it from a file. back()
    // needs a path that is not empty.
    if (path.back() != '/') files.emplace(path, bytes);
  }
  return files;
}

// Whether `got` holds exactly the files of `wanted`, naming those that
// differ rather than printing their bytes.
::testing::AssertionResult same_files(const file_tree& got, const file_tree& wanted) {
  // Two passes are needed: the first finds files missing or changed, the second those in `got`
  // alone. An empty `differ` after both is the only success.
  std::string differ;
  for (const auto& [path, bytes] : wanted) {
    const auto found = got.find(path);
    if (found == got.end()) {
      differ += " missing " + path;
    } else if (found->second != bytes) {
      differ += " changed " + path;
    }
  }
  for (const auto& [path, bytes] : got) {
    if (wanted.count(path) == 0) differ += " extra " + path;
  }
  if (differ.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differ;
}

// Each test starts with the six files of source_ on disk under "src" and an empty "arc" for the
// archive. The tests name the same folders both as "arc" and as work() / "arc", so they rely on
// work() being the current folder.
class create_test : public testing::temp_dir_test {
 protected:
  void SetUp() override {
    // The base fixture goes first, since everything below is written under work().
    temp_dir_test::SetUp();
    // One source for each case of interest: a blank in a folder and in a file name, an empty file,
    // names outside ASCII, nested folders, and a file larger than the small part sizes used below.
    source_ = {{"a.txt", "alpha"},
               {"a b/with blank.bin", pattern_bytes(3000, 1)},
               {"a.b", ""},
               {"deep/er/\xC3\xA9t\xC3\xA9.dat", pattern_bytes(70000, 2)},
               {"deep/z", "z"},
               {"top.bin", pattern_bytes(5000, 3)}};
    for (const auto& [name, bytes] : source_) {
      const std::filesystem::path path = work() / "src" / utf8_path(name);
      std::filesystem::create_directories(path.parent_path());
      write_file(path, bytes);
    }
    std::filesystem::create_directories(work() / "arc");
  }

  // Runs `arguments` in the folder "arc".
  static run_result in_archive_folder(std::vector<std::string> arguments) {
    // "-C" goes in front of the command, so the paths in `arguments` are read from inside "arc":
    // the source is "../src", not "src".
    arguments.insert(arguments.begin(), {"-C", "arc"});
    return run_vkz_tool(arguments);
  }

  // Extracts the archive in "arc" into "out" and gives what it holds.
  static file_tree extracted() {
    // Files left by an earlier extraction in the same test would otherwise count as extra ones.
    std::filesystem::remove_all("out");
    const run_result result = in_archive_folder({"extract_all", "-q", "../out"});
    // The ASSERT_ macros return without a value and cannot be used in a function that returns a
    // tree. After a failure here the caller still gets whatever was extracted.
    EXPECT_EQ(result.status, 0) << result.output;
    return files_of(snapshot_tree("out"));
  }

  // Path to bytes, with '/' between folders. The map's order is the bytewise order of whole paths,
  // the same as in sorted_names. A test that adds a source file can add it here too, to have it
  // compared.
  file_tree source_;
};

// The names in bytewise order of their whole paths: ' ' (0x20) before '.'
// (0x2E) before '/' (0x2F).
constexpr const char* sorted_names =
    "a b/with blank.bin\n"
    "a.b\n"
    "a.txt\n"
    "deep/er/\xC3\xA9t\xC3\xA9.dat\n"
    "deep/z\n"
    "top.bin\n";

// Every layout is checked twice: by extracting the files, and by working out from the listing
// where each entry must lie.
TEST_F(create_test, RoundTripsInEveryLayout) {
  struct layout {
    std::vector<std::string> options;
    // The part size and alignment repeat in numbers what the options ask for, or the defaults
    // where they ask for nothing. They must be changed together with the options.
    uint64_t part_size;
    uint64_t align;
  };
  const layout layouts[] = {
      {{}, testing::large_part_size, 1},
      {{"--align", "4096"}, testing::large_part_size, 4096},
      // Entries cross parts, some of them several.
      {{"--part-size", "1000", "--align", "16"}, 1000, 16},
      {{"--part-size=333"}, 333, 1},
  };
  for (const layout& l : layouts) {
    // create refuses a folder that already holds an archive, so each layout starts with an empty
    // one.
    std::filesystem::remove_all("arc");
    std::filesystem::create_directory("arc");
    std::vector<std::string> arguments{"create", "../src"};
    arguments.insert(arguments.end(), l.options.begin(), l.options.end());
    const run_result result = in_archive_folder(arguments);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, sorted_names);
    EXPECT_TRUE(same_files(extracted(), source_)) << l.options.size();
    // The table first, then each entry at the next offset the alignment
    // divides: back to back.
    const run_result listing = in_archive_folder({"list_files", "-l"});
    std::istringstream lines(listing.output);
    // The table's bytes: 25 a record, and the names.
    uint64_t end = 24 + 25 * source_.size();
    for (const auto& [name, bytes] : source_) end += name.size();
    std::string part;
    int entries = 0;
    // Each line gives size, part and offset, then the name. The name is taken with getline because
    // one of them holds blanks, which >> would split.
    for (uint64_t size = 0, offset = 0; lines >> size >> part >> offset; ++entries) {
      std::string name;
      std::getline(lines, name);
      // "datafile.vkz" is 12 characters long and a numbered part only adds digits, so the rest
      // from 12 on is the part's number. The main file has none and counts as 0.
      const uint64_t number = part == "datafile.vkz" ? 0 : std::stoull(part.substr(12));
      // The position in all parts laid end to end. With parts of 333 bytes, part 9 at offset 233
      // is 9 * 333 + 233 = 3230, where the first entry, 3000 bytes from 230, ends.
      const uint64_t at = number * l.part_size + offset;
      // Rounds `end` up to a multiple of the alignment. For 4096, 230 becomes 4096; that entry
      // ends at 7096, so the next lies at 8192. An empty entry moves nothing, and the one after it
      // gets the same offset.
      EXPECT_EQ(at, (end + l.align - 1) / l.align * l.align) << name;
      end = at + size;
    }
    // Without this count, a listing that could not be parsed would end the loop early and pass
    // with nothing checked.
    EXPECT_EQ(entries, 6);
  }
}

// More files than are read ahead of the writer at once, some too big to be
// read ahead whole: every one in its place, in order.
TEST_F(create_test, RoundTripsManyFilesInOrder) {
  // The fixture's own files go, so that the names expected are just those made here.
  std::filesystem::remove_all(work() / "src");
  file_tree files;
  std::string names;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "f";
    name += std::to_string(i % 37);
    name += "/n";
    name += std::to_string(i);
    // Every hundredth file has 70000 bytes or more, which is more than one part of 65536 holds.
    // The others have 1 to 299 bytes, as the multiples of 300 are among the big ones.
    files[name] = pattern_bytes(i % 100 == 0 ? 70000 + i : i % 300, static_cast<unsigned>(i));
  }
  // The map gives the files in the order create must list them, not the order they were made in:
  // "f1/" comes before "f10/" because '/' sorts before '0'.
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories((work() / "src" / name).parent_path());
    write_file(work() / "src" / name, bytes);
    names += name + "\n";
  }
  const run_result result = in_archive_folder({"create", "--part-size", "65536", "../src"});
  ASSERT_EQ(result.status, 0) << result.output.substr(0, 200);
  EXPECT_EQ(result.output, names);
  EXPECT_TRUE(same_files(extracted(), files));
}

// A file big enough to be copied by several threads, each a piece of it,
// between small ones, at an offset of no alignment in particular.
TEST_F(create_test, RoundTripsABigFile) {
  std::filesystem::create_directories(work() / "src" / "big");
  // That is 34,615,353 bytes. The table takes 262 bytes with this name in it, and 3005 bytes of
  // files come before, so the entry starts at 3267.
  write_file(work() / "src" / "big" / "one", pattern_bytes((std::size_t{33} << 20) + 12345, 9));
  // Past 16 MiB a snapshot holds a digest of the file, the same for the same
  // bytes.
  const file_tree source = files_of(snapshot_tree("src"));
  ASSERT_EQ(source.size(), source_.size() + 1);
  // The first size holds the whole archive in one part; with the second the big file runs from the
  // main file into part 1.
  for (const char* part_size : {"1572864000", "20000000"}) {
    std::filesystem::remove_all("arc");
    std::filesystem::create_directory("arc");
    const run_result result = in_archive_folder({"create", "-q", "--part-size", part_size, "../src"});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(same_files(extracted(), source)) << part_size;
    // The trees compare this file by digest only, so its bytes are compared here. EXPECT_TRUE
    // keeps a failure from printing 33 MiB.
    EXPECT_TRUE(testing::read_file("out/big/one") == testing::read_file("src/big/one"));
  }
}

// Paths far longer than the 260 characters of Windows' old limit, below a
// source folder, make entries as any others.
TEST_F(create_test, RoundTripsLongPaths) {
  std::string name;
  // Five folders of 60 letters and a '/' make 305 bytes, and the file name adds 66. Each single
  // name stays well below 255 bytes, a common limit of file systems; only the whole path is long.
  for (int level = 0; level < 5; ++level) name += std::string(60, static_cast<char>('a' + level)) + "/";
  name += "\xC3\xBC" + std::string(60, 'z') + ".bin";
  // Added to source_ so that the loop at the end checks it with the other files.
  source_[name] = pattern_bytes(1000, 7);
  std::filesystem::create_directories((work() / "src" / utf8_path(name)).parent_path());
  write_file(work() / "src" / utf8_path(name), source_[name]);
  const run_result result = in_archive_folder({"create", "-q", "../src"});
  ASSERT_EQ(result.status, 0) << result.output;
  const run_result listing = in_archive_folder({"list_files"});
  EXPECT_NE(listing.output.find(name + "\n"), std::string::npos);
  ASSERT_EQ(in_archive_folder({"extract_all", "-q", "../out"}).status, 0);
  for (const auto& [path, bytes] : source_) {
    EXPECT_EQ(testing::read_file(work() / "out" / utf8_path(path)), bytes) << path;
  }
}

TEST_F(create_test, WritesTheHeaderTheTableAndTheDataExactly) {
  std::filesystem::remove_all(work() / "src");
  std::filesystem::create_directories(work() / "src");
  write_file(work() / "src" / "b", "BB");
  std::filesystem::create_directories(work() / "src" / "d");
  write_file(work() / "src" / "d" / "a", "A");
  const run_result result = in_archive_folder({"create", "-q", "--align", "8", "../src"});
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
  // Header and table take 24 + 54 = 78 bytes, where 54 is 25 + 1 and 25 + 3. Aligned to 8, "BB"
  // lies at 80 after two zeros and ends at 82; "A" lies at 88 after six more. Nothing pads the
  // end. The table has '\' between folders where the disk has '/'.
  const std::string table = testing::record_bytes("b", 80, 2) + testing::record_bytes("d\\a", 88, 1);
  const std::string expected = testing::header_bytes(testing::valid_signature,
                                                     testing::large_part_size, 2, 54) +
                               table + std::string(2, '\0') + "BB" + std::string(6, '\0') + "A";
  // Comparing the whole folder also shows that no temporary file or further part is left.
  EXPECT_EQ(snapshot_tree("arc"), (file_tree{{"datafile.vkz", expected}}));
}

TEST_F(create_test, TakesTheFilesOfAListInItsOrderAndPatterns) {
  // UTF-16 with its mark, as Windows PowerShell writes it; '\' between
  // folders, a line break of Windows, an empty line.
  std::string list = "\xFF\xFE";
  // All characters here are ASCII, so a zero byte after each one makes it little-endian UTF-16, as
  // the mark FF FE announces.
  for (const char c : std::string("top.bin\r\ndeep\\z\r\n\r\na.txt\r\n")) {
    list += c;
    list += '\0';
  }
  write_file("list", list);
  const run_result listed = in_archive_folder({"create", "-T", "../list", "../src"});
  ASSERT_EQ(listed.status, 0) << listed.output;
  // The list's order, not the sorted one. Only this output shows it, since the extracted files are
  // compared as a map.
  EXPECT_EQ(listed.output, "top.bin\ndeep/z\na.txt\n");
  EXPECT_TRUE(same_files(extracted(), file_tree{{"top.bin", source_.at("top.bin")},
                                                {"deep/z", "z"},
                                                {"a.txt", "alpha"}}));

  std::filesystem::remove_all("arc");
  std::filesystem::create_directory("arc");
  const run_result picked =
      in_archive_folder({"create", "-i", "deep", "-i", "*.txt", "-x", "**/z", "../src"});
  ASSERT_EQ(picked.status, 0) << picked.output;
  EXPECT_EQ(picked.output, "a.txt\ndeep/er/\xC3\xA9t\xC3\xA9.dat\n");

  std::filesystem::remove_all("arc");
  std::filesystem::create_directory("arc");
  // "-T -" reads the list from standard input. This helper does not add "-C arc", so it is spelled
  // out.
  const run_result from_input =
      testing::run_vkz_tool_with_input({"-C", "arc", "create", "-T", "-", "../src"}, "a.b\n");
  EXPECT_EQ(from_input.status, 0) << from_input.output;
  EXPECT_EQ(extracted(), (file_tree{{"a.b", ""}}));
}

TEST_F(create_test, SaysHowManyEmptyFoldersHaveNoEntry) {
  // Makes two of the three counted: "void" holds nothing but an empty folder and so counts as
  // empty itself. "deep" has files and does not count.
  std::filesystem::create_directories(work() / "src" / "void" / "inner");
  std::filesystem::create_directories(work() / "src" / "deep" / "nothing");
  const run_result result = in_archive_folder({"create", "-q", "../src"});
  EXPECT_EQ(result.status, 0);
  // The note appears even under "-q", and the run still succeeds.
  EXPECT_EQ(result.output, "3 empty folders have no entry\n");
  EXPECT_TRUE(same_files(extracted(), source_));
}

// Every refusal is said before a byte is written: the folder stays as it
// was, and no temporary file is left.
TEST_F(create_test, RefusesWithNothingWritten) {
#ifdef _WIN32
  const std::string missing_reason = "File not found";
#else
  const std::string missing_reason = "No such file or directory";
#endif
  struct refusal {
    const char* why;
    std::vector<std::string> arguments;
    std::string output;
    // Puts in place what the run must refuse, given work(); null when the arguments alone are
    // enough. A plain function pointer takes only lambdas without captures.
    void (*prepare)(const std::filesystem::path& work);
  };
  // The name checks ignore case, and an empty Backup.tmp is refused like any other. 229 is one
  // byte less than the 230 that the header and table of the six files need. The list with two bad
  // lines shows that both are reported, not just the first.
  const refusal refusals[] = {
      {"a file", {"create", "../src/a.txt"}, "../src/a.txt is not a folder\n", nullptr},
      {"nothing", {"create", "../none"}, "../none is not a folder\n", nullptr},
      {"main file", {"create", "../src"}, "archive file DataFile.VKZ already exists\n",
       [](const std::filesystem::path& w) { write_file(w / "arc" / "DataFile.VKZ", "x"); }},
      {"a part", {"create", "../src"}, "archive file datafile.vkz7 already exists\n",
       [](const std::filesystem::path& w) { write_file(w / "arc" / "datafile.vkz7", "x"); }},
      {"backup", {"create", "../src"}, "archive file Backup.tmp already exists\n",
       [](const std::filesystem::path& w) { write_file(w / "arc" / "Backup.tmp", ""); }},
      {"table", {"create", "--part-size", "229", "../src"},
       "the table does not fit in a part of 229 bytes\n", nullptr},
      {"unmatched", {"create", "-i", "nothing*", "../src"}, "no entry matches nothing*\n",
       nullptr},
      {"list", {"create", "-T", "../list", "../src"},
       "unable to read file ../src/missing\nreason: " + missing_reason + "\n"
       "unsafe entry name: a/../a.txt\n",
       [](const std::filesystem::path& w) { write_file(w / "list", "missing\na/../a.txt\n"); }},
#ifndef _WIN32
      {"link", {"create", "../src"}, "../src/deep/link is not a regular file\n",
       [](const std::filesystem::path& w) {
         // The target is relative to the link's own folder, so the link leads to the regular file
         // deep/z. It is refused all the same, for being a link.
         std::filesystem::create_symlink("z", w / "src" / "deep" / "link");
       }},
      {"backslash", {"create", "../src"}, "unsafe entry name: deep/a\\b\n",
       [](const std::filesystem::path& w) { write_file(w / "src" / "deep" / "a\\b", "x"); }},
#endif
  };
  for (const refusal& r : refusals) {
    std::filesystem::remove_all("arc");
    std::filesystem::create_directory("arc");
    if (r.prepare != nullptr) r.prepare(work());
    // Taken after `prepare`, so that the file it planted must survive unchanged and anything the
    // run leaves shows up as extra.
    const file_tree before = snapshot_tree("arc");
    const run_result result = in_archive_folder(r.arguments);
    EXPECT_EQ(result.status, failure_status) << r.why;
    EXPECT_EQ(result.output, r.output) << r.why;
    EXPECT_TRUE(same_files(snapshot_tree("arc"), before)) << r.why;
    // A link or odd name left in "src" would make the following rows fail for the wrong reason.
    // Removing a path that does not exist is no error, and removing a link leaves its target
    // alone.
    std::filesystem::remove_all(work() / "src" / "deep" / "link");
    std::filesystem::remove(work() / "src" / "deep" / "a\\b");
  }
}

#ifndef _WIN32
TEST_F(create_test, SkipsWhatIsNoRegularFileWhenAskedNamingEach) {
  std::filesystem::create_symlink("z", work() / "src" / "deep" / "link");
  const run_result result = in_archive_folder({"create", "-q", "--skip-special", "../src"});
  EXPECT_EQ(result.status, 0);
  // Each skipped path is named even under "-q", and the status stays 0.
  EXPECT_EQ(result.output, "skipped ../src/deep/link: not a regular file\n");
  EXPECT_TRUE(same_files(extracted(), source_));
}
#endif

// The commands run at the test points are a POSIX shell's.
#ifndef _WIN32
TEST_F(create_test, AFileThatGrowsWhileItIsReadLeavesNothing) {
  // Shows that the run really came to the point where the shell command is run; otherwise the test
  // could not tell what it had tested.
  bool reached = false;
  const run_result result = testing::run_vkz_tool_at_point(
      {"-C", "arc", "create", "../src"}, "create:reading:4",
      "printf more >> '" + (work() / "src" / "deep" / "er" / utf8_path("\xC3\xA9t\xC3\xA9.dat")).string() + "'",
      &reached);
  EXPECT_TRUE(reached);
  EXPECT_EQ(result.status, failure_status);
  // The file is the fourth in sorted order, which matches the 4 in the point's name, so the three
  // names before it are already printed when the run fails.
  EXPECT_EQ(result.output, "a b/with blank.bin\na.b\na.txt\n../src/deep/er/\xC3\xA9t\xC3\xA9.dat "
                           "changed while it was read\n");
  // Not even a temporary file may stay in "arc".
  EXPECT_TRUE(same_files(snapshot_tree("arc"), file_tree{}));
}

TEST_F(create_test, ANameTakenWhileItRunsIsNeverReplaced) {
  bool reached = false;
  // The archive takes 78236 bytes here, so at 20000 a part it has four: the main file and three
  // numbered ones.
  const run_result result = testing::run_vkz_tool_at_point(
      {"-C", "arc", "create", "-q", "--part-size", "20000", "../src"}, "make:before_rename",
      "printf theirs > '" + (work() / "arc" / "datafile.vkz").string() + "'", &reached);
  EXPECT_TRUE(reached);
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to write archive file datafile.vkz\nreason: File exists\n");
  // The other file keeps its bytes, and the run's own numbered parts and temporary files are gone.
  EXPECT_EQ(snapshot_tree("arc"), (file_tree{{"datafile.vkz", "theirs"}}));
}
#endif

}  // namespace
}  // namespace vkz

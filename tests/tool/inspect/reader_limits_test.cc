// End to end: the reader at its limits — many parts under a small
// file-descriptor limit, FIFOs where files should be, tables far larger than
// their records, too little memory, and a standard output that fails.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::run_result;
using testing::run_vkz_tool;

class reader_limits_test : public testing::temp_dir_test {};

#ifndef _WIN32
// Runs the tool under `ulimit -v KIB` through the shell, its output into
// "limited.out"; the exit status.
int run_with_memory_limit(const std::string& arguments, int limit_kib) {
  const std::string command = "ulimit -v " + std::to_string(limit_kib) + "; exec " +
                              testing::vkz_tool_path() + " " + arguments + " > ../limited.out";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
}

// The sanitizers reserve far more address space than any limit here allows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memory_limits_work = false;
#else
constexpr bool memory_limits_work = true;
#endif

std::string numbered(const char* stem, int number) {
  std::string name = stem;
  name += std::to_string(number);
  return name;
}

TEST_F(reader_limits_test, FiveThousandPartsUnderASmallDescriptorLimit) {
  fixture_archive spec;
  spec.part_size = 64;
  constexpr int parts = 5000;
  std::string names;
  for (int i = 0; i < 40; ++i) {
    // Spread over the parts: entry i lies in part 120 i + 10.
    spec.entries.push_back({numbered("e", i), testing::pattern_bytes(48, i),
                            uint64_t{64} * (120 * i + 10)});
    names += numbered("e", i);
    names += "\n";
  }
  spec.logical_size = uint64_t{64} * parts;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  ASSERT_TRUE(std::filesystem::exists(work() / numbered("datafile.vkz", parts - 1)));
  const auto before = testing::snapshot_tree(work());

  run_result result = testing::run_vkz_tool_with_limit({"list_files"}, RLIMIT_NOFILE, 64);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, names);
  result = testing::run_vkz_tool_with_limit({"extract_all", "out"}, RLIMIT_NOFILE, 64);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, names);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(testing::read_file(work() / "out" / (numbered("e", i))),
              testing::pattern_bytes(48, i));
  }
  std::filesystem::remove_all(work() / "out");
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(testing::run_vkz_tool_with_limit({"write_uint", numbered("e", i), "4", "9", "4"},
                                               RLIMIT_NOFILE, 64).status, 0);
  }
  EXPECT_EQ(testing::run_vkz_tool_with_limit({"restore"}, RLIMIT_NOFILE, 64).status, 0);
  expect_restored(before);

  // Under 20 descriptors, eight workers each holding a file being written:
  // every entry still comes out whole, and one patch list over all 40 parts
  // writes them all, with the report an unlimited run gives.
  std::string list;
  for (int i = 0; i < 40; ++i) list += "uint " + numbered("e", i) + " 8 " + std::to_string(i) + "\n";
  testing::write_file(work().parent_path() / "forty.txt", list);
  run_result limited_apply;
  {
    const testing::scoped_resource_limit few_descriptors(RLIMIT_NOFILE, 20);
    result = testing::run_vkz_tool_with_variable({"extract_all", "out"}, "VKZ_JOBS", "8");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, names);
    limited_apply = run_vkz_tool({"apply", "../forty.txt"});
    EXPECT_EQ(limited_apply.status, 0);
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(testing::read_file(work() / "out" / (numbered("e", i))),
              testing::pattern_bytes(48, i));
    const std::string value{static_cast<char>(i), '\0', '\0', '\0'};
    EXPECT_EQ(testing::read_file_range(work() / numbered("datafile.vkz", 120 * i + 10), 8, 4),
              value);
  }
  std::filesystem::remove_all(work() / "out");
  EXPECT_EQ(testing::run_vkz_tool_with_limit({"restore"}, RLIMIT_NOFILE, 20).status, 0);
  expect_restored(before);
  EXPECT_EQ(run_vkz_tool({"apply", "../forty.txt"}).output, limited_apply.output);
}

TEST_F(reader_limits_test, FifosAreRefusedNotWaitedOn) {
  fixture_archive spec;
  spec.entries = {{"x", "data"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  ASSERT_EQ(mkfifo((work() / "backup.tmp").c_str(), 0666), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_vkz_tool({"list_files"}).output, "x\n");
  run_result result = run_vkz_tool({"write_uint", "x", "0", "1"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to read backup backup.tmp: is not a regular file\n");
  std::filesystem::remove(work() / "backup.tmp");
  ASSERT_EQ(mkfifo((work() / "datafile.vkz1").c_str(), 0666), 0);
  result = run_vkz_tool({"list_files"});
  EXPECT_EQ(result.status, failure_status);
  EXPECT_EQ(result.output, "unable to open archive datafile.vkz1\n");
  // Three runs that end at once, not one that waits (Valgrind is slower).
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::seconds(testing::tool_wrapper().empty() ? 3 : 60));
}

// A table announced far larger than its records: only the records are read.
TEST_F(reader_limits_test, SlackAfterTheLastRecordIsNeverRead) {
  if (!memory_limits_work || !testing::tool_wrapper().empty()) GTEST_SKIP();
  fixture_archive spec;
  spec.part_size = uint64_t{8} << 30;
  spec.entries = {{"only", "bytes", 0x100000000}};
  spec.table_size = 0xFFFFFF00;
  spec.logical_size = 0x100000100;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_with_memory_limit("list_files", 256 << 10), 0);
  EXPECT_EQ(testing::read_file(work().parent_path() / "limited.out"), "only\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Too little memory for the table's index is a message, not an abort; a
// command that streams the table needs no more memory for a larger one.
TEST_F(reader_limits_test, TooLittleMemoryIsAMessageNotAnAbort) {
  if (!memory_limits_work || !testing::tool_wrapper().empty()) GTEST_SKIP();
  // 3,000,000 entries: more than 64 MiB of table.
  fixture_archive spec;
  std::string table;
  constexpr uint32_t count = 3000000;
  for (uint32_t i = 0; i < count; ++i) table += testing::record_bytes("name_of_some_length", 0, 0);
  const std::string header =
      testing::header_bytes(testing::valid_signature, 4096, count, static_cast<uint32_t>(table.size()));
  testing::write_file(work() / "datafile.vkz", header + table);
  // extract_all keeps the table indexed: it cannot have it here.
  EXPECT_EQ(run_with_memory_limit("extract_all out", 64 << 10), failure_status);
  EXPECT_EQ(testing::read_file(work().parent_path() / "limited.out"), "out of memory\n");
  // list_files streams it: its memory does not grow with the table.
  EXPECT_EQ(run_with_memory_limit("list_files", 64 << 10), 0);
  EXPECT_EQ(std::filesystem::file_size(work().parent_path() / "limited.out"),
            uint64_t{count} * (std::string_view("name_of_some_length").size() + 1));
}

TEST_F(reader_limits_test, AFailingStandardOutputFailsTheRun) {
  fixture_archive spec;
  spec.entries = {{"a", "1"}, {"b", "2"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  std::string errors;
  EXPECT_EQ(testing::run_vkz_tool_into({"list_files"}, "/dev/full", &errors), failure_status);
  EXPECT_EQ(errors, "vkz_tool: write error: No space left on device\n");
  EXPECT_EQ(testing::run_vkz_tool_into({"extract_all", "out"}, "/dev/full", &errors),
            failure_status);
  EXPECT_EQ(errors, "vkz_tool: write error: No space left on device\n");
  // The files were still written.
  EXPECT_EQ(testing::read_file(work() / "out" / "b"), "2");
  // A closed pipe ends the run quietly, as it ends cat.
  EXPECT_EQ(std::system((testing::vkz_tool_path() + " list_files | head -n 1 > head.out").c_str()), 0);
  EXPECT_EQ(testing::read_file(work() / "head.out"), "a\n");
}

// The commands that only read end on a closed pipe as cat does: quietly, by
// SIGPIPE, however much was still to come.
TEST_F(reader_limits_test, ReadingCommandsEndQuietlyOnAClosedPipe) {
  fixture_archive spec;
  for (int i = 0; i < 10000; ++i) spec.entries.push_back({numbered("entry_", i), "x"});
  spec.entries.push_back({"values", std::string(400000, '\x01')});
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const auto before = testing::snapshot_tree(work());
  const struct {
    std::vector<std::string> arguments;
    std::string first_line;
  } cases[] = {
      {{"list_files"}, "entry_0\n"},
      {{"read_uint", "values", "0", "100000"}, "0 16843009\n"},
  };
  for (const auto& run : cases) {
    SCOPED_TRACE(run.arguments[0]);
    std::string first_line, errors;
    EXPECT_EQ(testing::run_vkz_tool_into_closed_pipe(run.arguments, &first_line, &errors),
              1000 + SIGPIPE);
    EXPECT_EQ(first_line, run.first_line);
    EXPECT_EQ(errors, "");
  }
  EXPECT_EQ(testing::snapshot_tree(work()), before);
}

// The commands that stream the table keep none of it: on a table of 30 MB
// they stay within 16 MiB, as the tool's own peak measures it. Under the
// sanitizers, whose runtime and shadow of the program itself take tens of
// MiB that grow with the program's size, the bound is what a run that opens
// nothing takes (--version) plus 16 MiB. The last entry is found after every
// other, and the whole listing arrives.
TEST_F(reader_limits_test, StreamingCommandsStayWithinSixteenMiBWhateverTheTable) {
  if (!testing::tool_wrapper().empty()) GTEST_SKIP() << "too slow under a wrapper";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer also keeps every block freed, and a cache for each of the
  // threads that check and list the table.
  long bare_kib = 0;
  ASSERT_EQ(testing::wait_vkz_tool(testing::start_vkz_tool_measuring_peak({"--version"}), &bare_kib),
            0);
  const long bound_kib = bare_kib + (16 << 10);
#else
  constexpr long bound_kib = 16 << 10;
#endif
  constexpr int count = 600000;
  std::string table;
  uint64_t listing_size = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = numbered("folder_", i % 100) + "\\entry_of_a_name" + std::to_string(i);
    table += testing::record_bytes(name, 0, 0);
    listing_size += name.size() + 1;
  }
  // The last entry holds the archive's first eight bytes.
  table += testing::record_bytes("last\\entry", 0, 8);
  listing_size += std::string_view("last/entry\n").size();
  ASSERT_GT(table.size(), std::size_t{30} << 20);
  testing::write_file(work() / "datafile.vkz",
                      testing::header_bytes(testing::valid_signature, 4096, count + 1,
                                            static_cast<uint32_t>(table.size())) +
                          table);
  const std::vector<std::string> runs[] = {{"list_files"},
                                           {"list_files", "-l"},
                                           {"list_files", "--json"},
                                           {"extract_file", "last/entry", "out"},
                                           {"cat", "last/entry"},
                                           {"read_uint", "last/entry", "4"}};
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments[0]);
    long peak_kib = 0;
    const int process = testing::start_vkz_tool_measuring_peak(arguments);
    EXPECT_EQ(testing::wait_vkz_tool(process, &peak_kib), 0);
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, bound_kib);
  }
  EXPECT_EQ(testing::read_file(work() / "out" / "entry"), testing::read_file_range(work() / "datafile.vkz", 0, 8));
  std::string errors;
  const std::filesystem::path listing = work().parent_path() / "listing.out";
  testing::write_file(listing, "");
  EXPECT_EQ(testing::run_vkz_tool_into({"list_files"}, listing.string(), &errors), 0);
  EXPECT_EQ(errors, "");
  EXPECT_EQ(std::filesystem::file_size(listing), listing_size);
  const std::string tail = "folder_99/entry_of_a_name" + std::to_string(count - 1) + "\nlast/entry\n";
  EXPECT_EQ(testing::read_file_range(listing, listing_size - tail.size(), tail.size()), tail);
}
#endif

}  // namespace
}  // namespace vkz

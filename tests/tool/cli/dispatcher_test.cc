// End to end: the usage text, command-word dispatch, the archive open that
// every command needs, and list_files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "archive/format.h"

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;
using testing::run_vkz_tool;
using testing::snapshot_tree;

const char* const usage_text =
    "vkz_tool list_files\n"
    "\n"
    "vkz_tool extract_file\n"
    "vkz_tool extract_file output_path\n"
    "\n"
    "vkz_tool extract_all\n"
    "vkz_tool extract_all output_path\n"
    "\n"
    "vkz_tool write_float filename offset value\n"
    "vkz_tool write_float filename offset value count\n"
    "\n"
    "vkz_tool write_uint filename offset value\n"
    "vkz_tool write_uint filename offset value count\n"
    "\n"
    "vkz_tool restore\n";

class dispatcher_test : public testing::temp_dir_test {
 protected:
  void write_sample_archive() {
    fixture_archive spec;
    spec.entries = {{"textures\\sky\\a.dds", "sky"}, {"readme.txt", "hi"}};
    ASSERT_TRUE(testing::write_archive(spec, work()));
    testing::write_file(work() / "backup.tmp", std::string(4, '\0'));
  }
};

TEST_F(dispatcher_test, UsageErrorsPrintUsageAndWriteNothing) {
  for (bool with_archive : {false, true}) {
    if (with_archive) write_sample_archive();
    const auto before = snapshot_tree(work());
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{
             {}, {"retsore"}, {"LIST_FILES"}, {"list_files "}, {""}}) {
      const testing::run_result result = run_vkz_tool(arguments);
      const std::string word = arguments.empty() ? "<none>" : arguments[0];
      EXPECT_EQ(result.status, failure_status) << word;
      EXPECT_EQ(result.output, usage_text) << word;
      EXPECT_EQ(snapshot_tree(work()), before) << word;
    }
  }
}

TEST_F(dispatcher_test, ListFilesPrintsEveryNameInTableOrder) {
  fixture_archive spec;
  spec.part_size = 64;
  spec.entries = {{"b\\second", std::string(100, 'x')},
                  {"a\\first\\deep.bin", "y"},
                  {"", ""},
                  {"plain", "z"}};
  ASSERT_TRUE(testing::write_archive(spec, work()));
  ASSERT_TRUE(std::filesystem::exists(work() / "datafile.vkz2"));
  const auto before = snapshot_tree(work());
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"list_files"}, {"list_files", "extra", "args"}}) {
    const testing::run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "b/second\na/first/deep.bin\n\nplain\n");
  }
  EXPECT_EQ(snapshot_tree(work()), before);
}

TEST_F(dispatcher_test, ListFilesOnEmptyArchivePrintsNothing) {
  fixture_archive spec;
  ASSERT_TRUE(testing::write_archive(spec, work()));
  const testing::run_result result = run_vkz_tool({"list_files"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
}

struct unopenable_case {
  const char* label;
  std::string main_file;  // empty label "missing" means no file at all
  const char* message;
};

void PrintTo(const unopenable_case& test_case, std::ostream* out) { *out << test_case.label; }

class unopenable_archive_test
    : public dispatcher_test,
      public ::testing::WithParamInterface<unopenable_case> {};

TEST_P(unopenable_archive_test, EveryCommandFailsWithTheReadersMessage) {
  if (std::string(GetParam().label) != "missing") {
    testing::write_file(work() / "datafile.vkz", GetParam().main_file);
  }
  testing::write_file(work() / "backup.tmp", testing::backup_bytes({{0x0202020202020202, 0x02020202}}));
  const auto before = snapshot_tree(work());
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"list_files"}, {"restore"}}) {
    const testing::run_result result = run_vkz_tool(arguments);
    EXPECT_EQ(result.status, failure_status) << arguments[0];
    EXPECT_EQ(result.output, GetParam().message) << arguments[0];
    EXPECT_EQ(snapshot_tree(work()), before) << arguments[0];
  }
}

// A table far larger than a block of the listing and than the window its
// walk shows, checked on several threads: `count` records with no zero byte
// but the one that ends each name.
constexpr uint32_t large_count = 300000;
std::string large_table() {
  std::string table;
  for (uint32_t i = 0; i < large_count; ++i) {
    table += testing::record_bytes("dir\\entry" + std::to_string(i), uint64_t{0x0101010101010101},
                                   uint64_t{0x0202020202020202}, 0xFFFFFFFF, 0xFFFFFFFF);
  }
  return table;
}

std::string large_table_header(const std::string& table) {
  return testing::header_bytes(testing::valid_signature, 4096, large_count,
                               static_cast<uint32_t>(table.size()));
}

// A fault in the last record, or in the middle, still prints no name,
// whatever picks, forms or patterns the listing has.
TEST_F(dispatcher_test, ALargeTableDamagedAnywherePrintsOnlyItsMessage) {
  const std::string table = large_table();
  std::string last_not_ended = table;
  last_not_ended.back() = 'x';
  std::string merged = table;
  merged[table.find('\0', table.size() / 3)] = 'x';
  for (const std::string* damaged : {&last_not_ended, &merged}) {
    testing::write_file(work() / "datafile.vkz", large_table_header(table) + *damaged);
    const auto before = snapshot_tree(work());
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"list_files"}, {"list_files", "-l"}, {"list_files", "-0"},
             {"list_files", "-i", "dir/entry1*"}, {"cat", "dir/entry0"}}) {
      const testing::run_result result = run_vkz_tool(arguments);
      EXPECT_EQ(result.status, failure_status) << arguments.back();
      // The standard output of cat and of list_files -0 is data: their
      // messages go to standard error.
      const bool data = arguments[0] == "cat" || arguments.back() == "-0";
      EXPECT_EQ((data ? result.errors : result.output).substr(0, 100), "invalid archive table\n")
          << arguments.back();
      EXPECT_EQ((data ? result.output : result.errors), "") << arguments.back();
      EXPECT_EQ(snapshot_tree(work()), before);
    }
  }
}

// A table of many pieces, as the threads that list it side by side take
// it: short names, long ones with '\\' between folders, and one name longer
// than a piece.
struct mixed_table {
  std::string bytes;
  std::string listing;  // as list_files prints it
};
mixed_table mixed_large_table() {
  mixed_table table;
  for (uint32_t i = 0; i < large_count; ++i) {
    std::string name = "dir\\entry" + std::to_string(i);
    if (i % 997 == 0) name = "deep\\" + std::string(90 + i % 7, 'n') + "\\leaf" + name;
    if (i == large_count / 2) name = "huge\\" + std::string(300 << 10, 'h');
    table.bytes += testing::record_bytes(name, i, 7, 0, 0);
    std::replace(name.begin(), name.end(), '\\', '/');
    table.listing += name + "\n";
  }
  return table;
}

// The helpers that check the table and make a listing's pieces, and the
// thread that reads its windows ahead, only make it sooner: whichever of
// them cannot start or has no memory, the listing is the same.
TEST_F(dispatcher_test, ALargeListingIsTheSameWhicheverThreadCannotStartOrHasNoMemory) {
  const mixed_table table = mixed_large_table();
  testing::write_file(work() / "datafile.vkz",
                      testing::header_bytes(testing::valid_signature, 4096, large_count,
                                            static_cast<uint32_t>(table.bytes.size())) +
                          table.bytes);
  const testing::run_result whole = run_vkz_tool({"list_files"});
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole.output, table.listing);
  std::string null_ended = table.listing;
  std::replace(null_ended.begin(), null_ended.end(), '\n', '\0');
  EXPECT_EQ(run_vkz_tool({"list_files", "-0"}).output, null_ended);
  for (const std::string operation : {"start_thread", "quiet_memory"}) {
    // On one processor no helper starts, so none asks for memory.
    if (operation == "quiet_memory" && std::thread::hardware_concurrency() < 2) continue;
    bool fired = true;
    for (int start = 1; fired; ++start) {
      const std::string first = operation + ":" + std::to_string(start);
      for (const std::string& plan : {first, first + "+"}) {
        testing::failure_report report;
        const testing::run_result result =
            testing::run_vkz_tool_with_failures({"list_files"}, plan, &report);
        EXPECT_EQ(result.status, 0) << plan;
        EXPECT_EQ(result.output, whole.output) << plan;
        if (start == 1) {
          EXPECT_GE(report.failed, 1) << plan;
        }
        // A plan past the calls the run made cannot fire; one within them
        // must.
        EXPECT_EQ(report.failed, testing::failures_due(plan, report.calls_of(operation))) << plan;
        fired = fired && report.failed > 0;
      }
    }
  }
}

std::string header_bytes(const std::string& signature, uint32_t count, uint32_t table_size) {
  return testing::header_bytes(signature, 64, count, table_size);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, unopenable_archive_test,
    ::testing::Values(
        unopenable_case{"missing", "", "unable to open archive datafile.vkz\n"},
        unopenable_case{"short_header", std::string("VKZ\0", 4), "invalid archive signature\n"},
        unopenable_case{"wrong_signature", header_bytes(std::string("VKZ!"), 0, 0),
                        "invalid archive signature\n"},
        unopenable_case{"table_past_file", header_bytes(std::string("VKZ\0", 4), 0, 1000),
                        "invalid archive table\n"},
        unopenable_case{"count_too_large",
                        header_bytes(std::string("VKZ\0", 4), 0xFFFFFFFF, 25) +
                            std::string(25, '\0'),
                        "invalid archive table\n"},
        unopenable_case{"name_not_ended",
                        header_bytes(std::string("VKZ\0", 4), 1, 27) + std::string(24, '\0') +
                            "abc",
                        "invalid archive table\n"}),
    [](const ::testing::TestParamInfo<unopenable_case>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vkz

// End to end: archives built to break the reader. Each is listed, extracted
// and patched; whatever a command needs that is broken gives one message and
// exit 255, nothing is written, and nothing crashes.
#include <gtest/gtest.h>

#include "tests/support/fixture_writer.h"
#include "tests/support/test_env.h"

namespace vkz {
namespace {

using testing::failure_status;
using testing::fixture_archive;

struct command_outcome {
  int status;
  std::string output;
};

struct hostile_case {
  const char* label;
  // Writes the archive into the current directory.
  void (*write)(const std::filesystem::path& directory);
  command_outcome list;
  command_outcome extract;  // extract_all out
  command_outcome patch;    // write_uint x 0 1
};

void PrintTo(const hostile_case& test_case, std::ostream* out) { *out << test_case.label; }

using testing::header_bytes;
using testing::valid_signature;

void write_raw(const std::filesystem::path& directory, const std::string& bytes) {
  testing::write_file(directory / "datafile.vkz", bytes);
}

void write_spec(const std::filesystem::path& directory, fixture_archive spec) {
  ASSERT_TRUE(testing::write_archive(spec, directory));
}

const command_outcome bad_signature{failure_status, "invalid archive signature\n"};
const command_outcome bad_table{failure_status, "invalid archive table\n"};
const command_outcome lists_x{0, "x\n"};
const command_outcome unreadable_x{failure_status, "unable to read entry x\n"};
const command_outcome unpatchable{failure_status, "archive layout not supported for patching\n"};

class hostile_archive_test : public testing::temp_dir_test,
                             public ::testing::WithParamInterface<hostile_case> {};

TEST_P(hostile_archive_test, EachCommandFailsCleanly) {
  GetParam().write(work());
  const auto before = testing::snapshot_tree(work());
  const struct {
    std::vector<std::string> arguments;
    const command_outcome& expected;
  } runs[] = {{{"list_files"}, GetParam().list},
              {{"extract_all", "out"}, GetParam().extract},
              {{"extract_file", "x", "out"}, GetParam().extract},
              {{"write_uint", "x", "0", "1"}, GetParam().patch},
              {{"write_float", "x", "0", "1.5", "2"}, GetParam().patch}};
  for (const auto& run : runs) {
    const testing::run_result result = testing::run_vkz_tool(run.arguments);
    EXPECT_EQ(result.status, run.expected.status) << run.arguments[0];
    EXPECT_EQ(result.output, run.expected.output) << run.arguments[0];
    if (run.expected.status != 0) {
      EXPECT_EQ(testing::snapshot_tree(work()), before) << run.arguments[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, hostile_archive_test,
    ::testing::Values(
        hostile_case{"empty_header", [](const std::filesystem::path& d) { write_raw(d, ""); },
                     bad_signature, bad_signature, bad_signature},
        hostile_case{"one_byte_header", [](const std::filesystem::path& d) { write_raw(d, "V"); },
                     bad_signature, bad_signature, bad_signature},
        hostile_case{"23_byte_header",
                     [](const std::filesystem::path& d) {
                       write_raw(d, header_bytes(valid_signature, 64, 0, 0).substr(0, 23));
                     },
                     bad_signature, bad_signature, bad_signature},
        hostile_case{"signature_with_non_zero_byte",
                     [](const std::filesystem::path& d) {
                       write_raw(d, header_bytes(std::string("VKZ\x01", 4), 64, 0, 0));
                     },
                     bad_signature, bad_signature, bad_signature},
        hostile_case{"four_billion_entries_small_table",
                     [](const std::filesystem::path& d) {
                       write_raw(d, header_bytes(valid_signature, 64, 0xFFFFFFFF, 26) +
                                        std::string(24, '\0') + "x" + std::string(1, '\0'));
                     },
                     bad_table, bad_table, bad_table},
        hostile_case{"table_larger_than_main_file",
                     [](const std::filesystem::path& d) {
                       write_raw(d, header_bytes(valid_signature, 64, 1, 0x10000) +
                                        std::string(24, '\0') + "x" + std::string(1, '\0'));
                     },
                     bad_table, bad_table, bad_table},
        hostile_case{"name_without_zero_byte",
                     [](const std::filesystem::path& d) {
                       write_raw(d, header_bytes(valid_signature, 64, 1, 25) + std::string(24, '\0') + "x");
                     },
                     bad_table, bad_table, bad_table},
        hostile_case{"offset_plus_size_overflows",
                     [](const std::filesystem::path& d) {
                       fixture_archive spec;
                       spec.entries = {{"x", "", UINT64_MAX - 10, 100}};
                       write_spec(d, spec);
                     },
                     lists_x, unreadable_x, unreadable_x},
        hostile_case{"data_past_last_part",
                     [](const std::filesystem::path& d) {
                       fixture_archive spec;
                       spec.entries = {{"x", "", 4096, 64}};
                       write_spec(d, spec);
                     },
                     lists_x, unreadable_x, unreadable_x},
        hostile_case{"data_in_missing_part",
                     [](const std::filesystem::path& d) {
                       fixture_archive spec;
                       spec.entries = {{"x", "", testing::large_part_size * 3, 64}};
                       write_spec(d, spec);
                     },
                     lists_x, unreadable_x, unreadable_x},
        hostile_case{"part_size_zero",
                     [](const std::filesystem::path& d) {
                       fixture_archive spec;
                       spec.part_size = 0;
                       spec.entries = {{"x", "12345678"}};
                       write_spec(d, spec);
                     },
                     lists_x, unreadable_x, unpatchable}),
    [](const ::testing::TestParamInfo<hostile_case>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace vkz
